// Boot code: the exception forwarding table in flash.
#include "ep7312/boot_rom.h"

namespace ep7312 {

namespace {
void put_word(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

void build_boot_code(std::uint8_t* flash, std::uint32_t entry) {
    for (std::uint32_t vector = 0; vector < kBootTableOffset; vector += 4) {
        put_word(flash + vector, kBootVectorInstruction);
        put_word(flash + kBootTableOffset + vector, entry + vector);
    }
}

}  // namespace ep7312
