// The processor's view of the outside world: memory and devices behind one
// interface. The core knows nothing of any particular board.
#pragma once

#include <cstdint>

namespace armemu {

// A contiguous block of plain memory that the core may access directly,
// bypassing the virtual bus calls (the fast path for RAM and ROM).
struct FastRegion {
    std::uint32_t base = 0;    // first address
    std::uint32_t size = 0;    // bytes; a power of two is not required
    std::uint8_t* host = nullptr;  // host memory holding the bytes, little-endian
    bool writable = false;     // false: writes go through the bus (ROM)
};

// Every access answers true on success, false for "no device here": the core
// then raises a prefetch abort (instruction fetch) or a data abort (load/store).
// Addresses passed for 16-bit and 32-bit accesses are aligned by the core.
class Bus {
public:
    virtual ~Bus() = default;

    virtual bool read8(std::uint32_t addr, std::uint8_t& value) = 0;
    virtual bool read16(std::uint32_t addr, std::uint16_t& value) = 0;
    virtual bool read32(std::uint32_t addr, std::uint32_t& value) = 0;
    virtual bool write8(std::uint32_t addr, std::uint8_t value) = 0;
    virtual bool write16(std::uint32_t addr, std::uint16_t value) = 0;
    virtual bool write32(std::uint32_t addr, std::uint32_t value) = 0;

    // The same by the width of the value (for code written once for all).
    bool read(std::uint32_t a, std::uint8_t& v) { return read8(a, v); }
    bool read(std::uint32_t a, std::uint16_t& v) { return read16(a, v); }
    bool read(std::uint32_t a, std::uint32_t& v) { return read32(a, v); }
    bool write(std::uint32_t a, std::uint8_t v) { return write8(a, v); }
    bool write(std::uint32_t a, std::uint16_t v) { return write16(a, v); }
    bool write(std::uint32_t a, std::uint32_t v) { return write32(a, v); }

    // For the idle fast-forward: true when a word load from addr would now
    // read `value` and change nothing, and every such load would read the
    // same before cycle `until` (as the core counts them) while the core
    // stores to plain memory only. The default: no register is steady.
    virtual bool steady_read32(std::uint32_t addr, std::uint32_t& value, std::uint64_t& until) {
        (void)addr;
        (void)value;
        (void)until;
        return false;
    }

    // Regions the core may access directly. Called by Cpu::attach() and again
    // by Cpu::refresh_fast_regions(); the array must stay valid until then.
    virtual const FastRegion* fast_regions(std::size_t& count) {
        count = 0;
        return nullptr;
    }
};

// A bus that answers every width with one pair of templates, as test and
// benchmark buses do: Derived defines
//     template <class T> bool get(std::uint32_t addr, T& value);
//     template <class T> bool put(std::uint32_t addr, T value);
// (private ones with `friend UniformBus<Derived>;`).
template <class Derived> class UniformBus : public Bus {
public:
    bool read8(std::uint32_t a, std::uint8_t& v) override { return self().get(a, v); }
    bool read16(std::uint32_t a, std::uint16_t& v) override { return self().get(a, v); }
    bool read32(std::uint32_t a, std::uint32_t& v) override { return self().get(a, v); }
    bool write8(std::uint32_t a, std::uint8_t v) override { return self().put(a, v); }
    bool write16(std::uint32_t a, std::uint16_t v) override { return self().put(a, v); }
    bool write32(std::uint32_t a, std::uint32_t v) override { return self().put(a, v); }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace armemu
