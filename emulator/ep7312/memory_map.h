// Where the board's memories and registers are, what RAM holds at power
// on, and the faults the board can inject into RAM for memory tests.
#pragma once

#include <cstdint>

namespace ep7312 {

// Memory map of the board.
constexpr std::uint32_t kFlashBase = 0x00000000, kFlashSize = 0x00010000;   // boot code
constexpr std::uint32_t kSramBase = 0x06000000, kSramSize = 0xC000;         // 48 KiB on-chip
constexpr std::uint32_t kSfrBase = 0x08000000, kSfrSize = 0x00004000;       // EP7312 registers
constexpr std::uint32_t kSdramBase = 0x09000000, kSdramSize = 0x01000000;   // 16 MiB
constexpr std::uint32_t kDefaultLoadAddress = 0x0909C200;
constexpr std::uint32_t kDefaultRamFill = 0xE7FFDEFE;  // an undefined instruction, unlikely data

// A fault the board injects into RAM, for memory tests.
struct RamFault {
    enum class Kind { StuckBit, Alias } kind = Kind::StuckBit;
    std::uint32_t addr = 0;     // word address affected
    std::uint32_t bit = 0;      // StuckBit: bit number 0..31
    bool stuck_value = false;   // StuckBit: the value the bit always reads
    std::uint32_t alias_of = 0; // Alias: addr reaches the same cell as alias_of
};

}  // namespace ep7312
