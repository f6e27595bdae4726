// ARM data processing (all sixteen operations with every shifter operand)
// and the status register transfers MRS and MSR.
#include <array>
#include <utility>

#include "core.h"

namespace armemu {

namespace {

// A result written to the PC; the S form returns from an exception by
// copying the SPSR to the CPSR first. Kept out of line so that the common
// handlers need no stack frame.
template <bool S>
[[gnu::noinline]] std::uint32_t write_pc(Core& c, std::uint32_t value, std::uint32_t cycles) {
    if constexpr (S) Exec::restore_spsr(c);
    Exec::branch(c, value);
    return cycles + kPcWriteCycles;
}

// Kind: 0 immediate, 1..4 shift by immediate, 5..8 shift by register.
template <unsigned Op, bool S, unsigned Kind>
std::uint32_t data_processing(Core& c, std::uint32_t i) {
    constexpr bool kLogicalFlags = S && is_logical(Op);
    const unsigned rn = (i >> 16) & 15, rd = (i >> 12) & 15;
    const std::uint32_t cin = Exec::flag_c(c);
    std::uint32_t op2, sc = 0, a;
    std::uint32_t cycles = 1;
    if constexpr (Kind == 0) {
        const unsigned rot = (i >> 7) & 0x1E;
        op2 = ror32(i & 0xFF, rot);
        if constexpr (kLogicalFlags) sc = rot ? op2 >> 31 : cin;
        a = Exec::regs(c)[rn];
    } else if constexpr (Kind <= 4) {
        op2 = shift_imm<Kind - 1>(Exec::regs(c)[i & 15], (i >> 7) & 31, cin, sc);
        a = Exec::regs(c)[rn];
    } else {
        // The shift amount takes an extra internal cycle, during which the
        // PC has advanced once more: R15 operands read as address + 12.
        cycles = 2;
        op2 = shift_reg<Kind - 5>(Exec::reg_plus12(c, i & 15), Exec::reg_plus12(c, (i >> 8) & 15) & 0xFF, cin, sc);
        a = Exec::reg_plus12(c, rn);
    }
    std::uint32_t carry = 0, ovf = 0;
    const std::uint32_t res = alu<Op>(a, op2, cin, carry, ovf);

    if constexpr (!is_test(Op)) {
        if (rd == 15) return write_pc<S>(c, res, cycles);
        Exec::regs(c)[rd] = res;
    }
    if constexpr (S) {
        if constexpr (is_logical(Op)) Exec::set_nzc(c, res, sc);
        else Exec::set_nzcv(c, res, carry, ovf);
    }
    // A test with R15 as destination copies the SPSR to the CPSR as the
    // other S forms with R15 do (it writes no register and does not branch).
    if constexpr (is_test(Op)) {
        if (rd == 15) Exec::restore_spsr(c);
    }
    return cycles;
}

template <std::size_t... I>
constexpr std::array<Handler, sizeof...(I)> make_dp_table(std::index_sequence<I...>) {
    // index = op * 18 + s * 9 + kind
    return {&data_processing<(I / 18), ((I / 9) & 1) != 0, (I % 9)>...};
}

constexpr auto kDpTable = make_dp_table(std::make_index_sequence<16 * 2 * 9>{});

// ---- status register transfers ------------------------------------------

// Bits of a PSR that MSR can write, by field mask (bits 19..16: f s x c).
// Only the flags (f) and the control byte (c) exist on this core; T is
// never written by MSR to the CPSR.
std::uint32_t msr_mask(std::uint32_t i, bool spsr, bool privileged) {
    std::uint32_t mask = 0;
    if (i & (1u << 19)) mask |= 0xF0000000;
    if ((i & (1u << 16)) && privileged) mask |= spsr ? 0xFFu : 0xDFu;
    return mask;
}

[[gnu::always_inline]] inline std::uint32_t msr(Core& c, std::uint32_t i, std::uint32_t value) {
    const bool spsr = i & (1u << 22);
    const std::uint32_t mask = msr_mask(i, spsr, Exec::privileged(c));
    if (spsr) {
        if (std::uint32_t* p = Exec::current_spsr(c)) *p = ((*p & ~mask) | (value & mask)) & 0xF00000FF;
    } else {
        Exec::write_cpsr_bits(c, (Exec::cpsr(c) & ~mask) | (value & mask));
    }
    return 1;
}

std::uint32_t mrs(Core& c, std::uint32_t i) {
    std::uint32_t v = Exec::cpsr(c);
    if (i & (1u << 22)) {
        const std::uint32_t* p = Exec::current_spsr(c);
        v = p ? *p : 0;
    }
    Exec::set_reg(c, (i >> 12) & 15, v);
    return 1;
}

std::uint32_t msr_reg(Core& c, std::uint32_t i) { return msr(c, i, Exec::regs(c)[i & 15]); }
std::uint32_t msr_imm(Core& c, std::uint32_t i) { return msr(c, i, ror32(i & 0xFF, (i >> 7) & 0x1E)); }

}  // namespace

Handler Exec::dataproc_handler(unsigned op, bool s, unsigned kind) {
    return kDpTable[op * 18 + (s ? 9 : 0) + kind];
}

// The handler of an MRS, MSR or BX.
Handler Exec::misc_handler(const Insn& i) {
    if (i.kind == InsnKind::Msr) return i.imm_operand ? msr_imm : msr_reg;
    if (i.kind == InsnKind::Mrs) return mrs;
    return Exec::bx;
}

}  // namespace armemu
