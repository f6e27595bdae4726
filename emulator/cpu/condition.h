// The condition codes of ARM instructions (and of Thumb B<cond>): for each
// code, which values of the flags let the instruction execute. The one
// table every engine reads, the translator's emitted code too.
#pragma once

#include <cstdint>

namespace armemu {

// For each condition code, bit f is set when the condition holds for the
// flags f = NZCV (N in bit 3).
constexpr std::uint16_t make_cond_mask(unsigned cond) {
    std::uint16_t mask = 0;
    for (unsigned f = 0; f < 16; ++f) {
        const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
        bool ok = false;
        switch (cond) {
            case 0x0: ok = z; break;
            case 0x1: ok = !z; break;
            case 0x2: ok = c; break;
            case 0x3: ok = !c; break;
            case 0x4: ok = n; break;
            case 0x5: ok = !n; break;
            case 0x6: ok = v; break;
            case 0x7: ok = !v; break;
            case 0x8: ok = c && !z; break;
            case 0x9: ok = !c || z; break;
            case 0xA: ok = n == v; break;
            case 0xB: ok = n != v; break;
            case 0xC: ok = !z && n == v; break;
            case 0xD: ok = z || n != v; break;
            case 0xE: ok = true; break;
            default: ok = false; break;  // 0xF: decoded as undefined
        }
        if (ok) mask |= static_cast<std::uint16_t>(1u << f);
    }
    return mask;
}

inline constexpr std::uint16_t kCondMask[16] = {
    make_cond_mask(0),  make_cond_mask(1),  make_cond_mask(2),  make_cond_mask(3),
    make_cond_mask(4),  make_cond_mask(5),  make_cond_mask(6),  make_cond_mask(7),
    make_cond_mask(8),  make_cond_mask(9),  make_cond_mask(10), make_cond_mask(11),
    make_cond_mask(12), make_cond_mask(13), make_cond_mask(14), make_cond_mask(15),
};

inline bool condition_passed(unsigned cond, std::uint32_t cpsr) { return (kCondMask[cond] >> (cpsr >> 28)) & 1; }

}  // namespace armemu
