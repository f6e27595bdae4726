// The board's memory: boot flash, on-chip SRAM and SDRAM, with injectable
// RAM faults. Pages that carry a fault are left out of the fast regions so
// that every access to them comes through here.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ep7312/memory_map.h"
#include "cpu/bus.h"
#include "cpu/state_stream.h"

namespace ep7312 {

class Memory {
public:
    static constexpr std::uint32_t kFaultPage = 0x1000;

    Memory();

    // Fill SRAM and SDRAM with the word `fill`, clear the flash.
    void power_on(std::uint32_t fill);

    // Host pointer to `len` bytes at `addr` when all of them lie in one
    // memory (flash, SRAM or SDRAM), else null. Ignores faults.
    std::uint8_t* host(std::uint32_t addr, std::uint32_t len);
    static bool in_ram(std::uint32_t addr, std::uint32_t len);
    static bool in_flash(std::uint32_t addr, std::uint32_t len);

    // Accesses as the bus makes them: faults applied, flash not writable
    // (writes to it are ignored). False if no memory is there.
    bool read(std::uint32_t addr, std::uint32_t& value, unsigned size);
    bool write(std::uint32_t addr, std::uint32_t value, unsigned size);
    // Flash too, for loading boot code and for debuggers.
    bool write_any(std::uint32_t addr, const void* src, std::size_t len);
    bool read_any(std::uint32_t addr, void* dst, std::size_t len);

    // False if the fault's address is not in RAM.
    bool add_fault(const RamFault& fault);
    bool has_faults() const { return !faults_.empty(); }

    const std::vector<armemu::FastRegion>& fast_regions() const { return fast_; }

    // Flash, SRAM and SDRAM for a snapshot, page by page (a page of one
    // repeated word takes that word only). Injected faults are the board's
    // setup, not its state, and stay out.
    static constexpr std::uint32_t kStatePage = 0x1000;
    void save(armemu::StateWriter& out) const;
    // With `write` false only reads and checks the section.
    bool restore(armemu::StateReader& in, bool write = true);
    // Each memory's bytes in order (flash, SRAM, SDRAM), for copies kept
    // in the host's memory.
    struct Block {
        std::uint8_t* host;
        std::uint32_t size;
    };
    std::vector<Block> blocks() { return {{flash_.data(), kFlashSize}, {sram_.data(), kSramSize}, {sdram_.data(), kSdramSize}}; }

private:
    std::uint32_t reached(std::uint32_t word_addr) const;  // the cell after aliasing
    std::uint8_t* cell(std::uint32_t word_addr);
    std::uint32_t load_word(std::uint32_t word_addr);
    void store_word(std::uint32_t word_addr, std::uint32_t value);
    void rebuild_fast_regions();

    std::vector<std::uint8_t> flash_, sram_, sdram_;
    std::vector<RamFault> faults_;
    std::vector<std::uint32_t> fault_pages_;
    std::vector<armemu::FastRegion> fast_;
};

}  // namespace ep7312
