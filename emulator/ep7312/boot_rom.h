// The boot code in flash. Every exception vector at 0x00..0x1C holds
// `LDR PC, [PC, #0x18]`, which loads the word 0x20 above the vector: a
// table at 0x20..0x3C sends each vector to the entry of the same offset in
// the image's vector block (entry + offset); the reset vector enters the
// image itself.
#pragma once

#include <cstdint>

namespace ep7312 {

constexpr std::uint32_t kBootVectorInstruction = 0xE59FF018;  // LDR PC, [PC, #0x18]
constexpr std::uint32_t kBootTableOffset = 0x20;
constexpr std::uint32_t kBootCodeSize = 0x40;

// Writes the boot code for an image entered at `entry` into `flash`
// (kBootCodeSize bytes, little-endian).
void build_boot_code(std::uint8_t* flash, std::uint32_t entry);

}  // namespace ep7312
