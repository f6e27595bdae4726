// A small fixed-capacity ring buffer, the UARTs' hardware FIFOs.
#pragma once

#include <array>
#include <cstddef>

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

private:
    std::array<T, N> buf_{};
    std::size_t head_ = 0, count_ = 0;
};

}  // namespace ep7312
