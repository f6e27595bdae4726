// A small fixed-capacity ring buffer, the UARTs' hardware FIFOs.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>

#include "cpu/state_stream.h"

namespace ep7312 {

template <typename T, std::size_t N>
class Fifo {
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear() { head_ = count_ = 0; }
    // The caller checks the room it allows (the FIFO may be limited to one entry).
    void push(T v) {
        buf_[(head_ + count_) % N] = v;
        ++count_;
    }
    T pop() {
        T v = buf_[head_];
        head_ = (head_ + 1) % N;
        --count_;
        return v;
    }
    const T& front() const { return buf_[head_]; }
    T& back() { return buf_[(head_ + count_ - 1) % N]; }

    // The entries, oldest first (each as 32 bits).
    void save(armemu::StateWriter& out) const {
        out.u32(static_cast<std::uint32_t>(count_));
        for (std::size_t i = 0; i < count_; ++i) out.u32(buf_[(head_ + i) % N]);
    }
    bool restore(armemu::StateReader& in) {
        const std::uint32_t n = in.u32();
        if (!in.check(n <= N, "a FIFO with more entries than it holds")) return false;
        clear();
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t v = in.u32();
            if (!in.check(v == static_cast<T>(v), "a FIFO entry wider than the FIFO")) return false;
            push(static_cast<T>(v));
        }
        return in.ok();
    }

private:
    std::array<T, N> buf_{};
    std::size_t head_ = 0, count_ = 0;
};

}  // namespace ep7312
