// Multiplies: MUL, MLA and the long forms UMULL, UMLAL, SMULL, SMLAL.
// The S forms set N and Z; C and V are left as they were. Cycles follow the
// multiplier's early termination: m is the number of significant bytes of
// Rs (signed for MUL, MLA, SMULL, SMLAL; unsigned for UMULL, UMLAL).
#include "core.h"

namespace armemu {

namespace {

template <bool Accumulate, bool S>
std::uint32_t multiply(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    const std::uint32_t rs = r[(i >> 8) & 15];
    std::uint32_t res = r[i & 15] * rs;
    if constexpr (Accumulate) res += r[(i >> 12) & 15];
    Exec::set_reg(c, (i >> 16) & 15, res);
    if constexpr (S) Exec::set_nz(c, res);
    return 1 + mul_steps_signed(rs) + (Accumulate ? 1 : 0);  // 1S + mI (+1I)
}

template <bool Signed, bool Accumulate, bool S>
std::uint32_t multiply_long(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    const unsigned hi = (i >> 16) & 15, lo = (i >> 12) & 15;
    const std::uint32_t rm = r[i & 15], rs = r[(i >> 8) & 15];
    std::uint64_t res;
    if constexpr (Signed)
        res = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(rm)) *
                                         static_cast<std::int32_t>(rs));
    else
        res = static_cast<std::uint64_t>(rm) * rs;
    if constexpr (Accumulate) res += (static_cast<std::uint64_t>(r[hi]) << 32) | r[lo];
    Exec::set_reg(c, lo, static_cast<std::uint32_t>(res));
    Exec::set_reg(c, hi, static_cast<std::uint32_t>(res >> 32));
    if constexpr (S)
        Exec::cpsr(c) = (Exec::cpsr(c) & 0x3FFFFFFF) | (static_cast<std::uint32_t>(res >> 32) & psr::N) |
                        (res == 0 ? psr::Z : 0);
    const unsigned m = Signed ? mul_steps_signed(rs) : mul_steps_unsigned(rs);
    return 1 + (m + 1) + (Accumulate ? 1 : 0);  // 1S + (m+1)I (+1I)
}

}  // namespace

// bits: instruction bits 22..20 (signed, accumulate, S; bit 22 is zero for
// MUL and MLA).
Handler Exec::multiply_handler(bool long_form, unsigned bits) {
    const bool sign = bits & 4, acc = bits & 2, s = bits & 1;
    if (!long_form) {
        if (acc) return s ? multiply<true, true> : multiply<true, false>;
        return s ? multiply<false, true> : multiply<false, false>;
    }
    if (sign) {
        if (acc) return s ? multiply_long<true, true, true> : multiply_long<true, true, false>;
        return s ? multiply_long<true, false, true> : multiply_long<true, false, false>;
    }
    if (acc) return s ? multiply_long<false, true, true> : multiply_long<false, true, false>;
    return s ? multiply_long<false, false, true> : multiply_long<false, false, false>;
}

}  // namespace armemu
