// The byte stream that state owners write their state into and read it
// back from (snapshots of the board, time travel). Little-endian, no
// padding; every section starts with a four-letter tag. A reader never
// reads past its end: a short or damaged stream sets the failure once,
// with what was being read, and every later read gives zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace armemu {

class StateWriter {
public:
    explicit StateWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void tag(const char (&name)[5]) { bytes(name, 4); }
    void u8(std::uint8_t v) { out_.push_back(v); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u32(std::uint32_t v) { put(v); }
    void u64(std::uint64_t v) { put(v); }
    void bytes(const void* data, std::size_t len) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + len);
    }
    // A length, then the bytes.
    void blob(const void* data, std::size_t len) {
        u64(len);
        bytes(data, len);
    }

private:
    template <typename T>
    void put(T v) {
        for (std::size_t i = 0; i < sizeof v; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t>& out_;
};

class StateReader {
public:
    StateReader(const std::uint8_t* data, std::size_t len) : p_(data), end_(data + len) {}

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool at_end() const { return p_ == end_; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

    // The first failure is kept; "what" says which part of the state.
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = what;
        p_ = end_;
        return false;
    }
    bool check(bool good, const char* what) { return good || fail(what); }

    bool tag(const char (&name)[5]) {
        if (!ok()) return false;
        if (left() < 4 || std::memcmp(p_, name, 4) != 0) return fail(std::string("section ") + name + " missing");
        p_ += 4;
        return true;
    }
    std::uint8_t u8() { return get<std::uint8_t>(); }
    bool boolean() {
        const std::uint8_t v = u8();
        check(v <= 1, "a flag that is neither 0 nor 1");
        return v == 1;
    }
    std::uint32_t u32() { return get<std::uint32_t>(); }
    std::uint64_t u64() { return get<std::uint64_t>(); }
    bool bytes(void* dst, std::size_t len) {
        if (!ok() || left() < len) {
            std::memset(dst, 0, len);
            return fail("the state ends early");
        }
        std::memcpy(dst, p_, len);
        p_ += len;
        return true;
    }
    bool skip(std::size_t len) {
        if (!ok() || left() < len) return fail("the state ends early");
        p_ += len;
        return true;
    }
    // A blob of at most `limit` bytes.
    bool blob(std::string& out, std::size_t limit) {
        const std::uint64_t len = u64();
        if (!ok()) return false;
        if (len > limit || len > left()) return fail("a buffer longer than it may be");
        out.assign(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(len));
        p_ += len;
        return true;
    }

private:
    template <typename T>
    T get() {
        if (!ok() || left() < sizeof(T)) {
            fail("the state ends early");
            return 0;
        }
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(p_[i]) << (8 * i)));
        p_ += sizeof(T);
        return v;
    }
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::string error_;
};

}  // namespace armemu
