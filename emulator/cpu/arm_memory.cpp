// ARM loads and stores: LDR/STR(B)(T), the halfword and signed transfers,
// LDM/STM in all modes, SWP/SWPB.
//
// Aborts follow the ARM7TDMI base-updated model: a requested base
// write-back has happened when the data abort is taken, and the register
// that a load would have written keeps its old value. A load multiple stops
// at the first failing word: the registers before it are loaded, none
// after it, the PC never; the base then holds its write-back value, or its
// original value if it was in the list. A store multiple stops storing at
// the first failing word and writes the base back as usual.
#include <array>
#include <bit>
#include <utility>

#include "core.h"

namespace armemu {

namespace {

constexpr unsigned kP = 0x10, kU = 0x08, kB = 0x04, kW = 0x02, kL = 0x01;  // bits 24..20

// LDR, STR, LDRB, STRB (the T forms behave the same: the bus has no
// permissions). Bits: P U B W L.
template <bool Reg, unsigned Bits>
std::uint32_t single_transfer(Core& c, std::uint32_t i) {
    constexpr bool P = Bits & kP, U = Bits & kU, B = Bits & kB, W = Bits & kW, L = Bits & kL;
    std::uint32_t* r = Exec::regs(c);
    const unsigned rn = (i >> 16) & 15, rd = (i >> 12) & 15;
    std::uint32_t off;
    if constexpr (Reg) off = shift_imm_any((i >> 5) & 3, r[i & 15], (i >> 7) & 31, Exec::flag_c(c));
    else off = i & 0xFFF;
    const std::uint32_t base = r[rn];
    const std::uint32_t offset_addr = U ? base + off : base - off;
    const std::uint32_t addr = P ? offset_addr : base;
    constexpr bool kWriteBack = !P || W;
    if constexpr (L) {
        std::uint32_t v;
        bool ok;
        if constexpr (B) {
            std::uint8_t b;
            ok = Exec::load8(c, addr, b);
            v = b;
        } else {
            ok = Exec::load_word_rotated(c, addr, v);
        }
        if (kWriteBack && rn != 15) r[rn] = offset_addr;
        if (!ok) return 3 + Exec::data_abort(c);
        if (rd == 15) {
            Exec::branch(c, v);
            return 3 + kPcWriteCycles;
        }
        r[rd] = v;
        return 3;  // 1S + 1N + 1I
    } else {
        const std::uint32_t v = Exec::reg_plus12(c, rd);
        const bool ok = B ? Exec::store8(c, addr, static_cast<std::uint8_t>(v)) : Exec::store32(c, addr & ~3u, v);
        if (kWriteBack && rn != 15) r[rn] = offset_addr;
        if (!ok) return 2 + Exec::data_abort(c);
        return 2;  // 2N
    }
}

template <std::size_t... I>
constexpr std::array<Handler, 64> make_single_table(std::index_sequence<I...>) {
    return {&single_transfer<(I >> 5) != 0, (I & 31)>...};
}
constexpr auto kSingleTable = make_single_table(std::make_index_sequence<64>{});

// LDRH, STRH, LDRSB, LDRSH. Bits: P U I W L; Sh: 1 halfword, 2 signed
// byte, 3 signed halfword.
template <unsigned Bits, unsigned Sh>
std::uint32_t half_transfer(Core& c, std::uint32_t i) {
    constexpr bool P = Bits & kP, U = Bits & kU, I = Bits & kB, W = Bits & kW, L = Bits & kL;
    std::uint32_t* r = Exec::regs(c);
    const unsigned rn = (i >> 16) & 15, rd = (i >> 12) & 15;
    const std::uint32_t off = I ? (((i >> 4) & 0xF0) | (i & 0xF)) : r[i & 15];
    const std::uint32_t base = r[rn];
    const std::uint32_t offset_addr = U ? base + off : base - off;
    const std::uint32_t addr = P ? offset_addr : base;
    constexpr bool kWriteBack = !P || W;
    if constexpr (L) {
        std::uint32_t v = 0;
        bool ok;
        if constexpr (Sh == 1) {
            ok = Exec::load_half_rotated(c, addr, v);
        } else if constexpr (Sh == 2) {
            std::uint8_t b;
            ok = Exec::load8(c, addr, b);
            v = sign_extend(b, 8);
        } else {
            ok = Exec::load_signed_half(c, addr, v);
        }
        if (kWriteBack && rn != 15) r[rn] = offset_addr;
        if (!ok) return 3 + Exec::data_abort(c);
        if (rd == 15) {
            Exec::branch(c, v);
            return 3 + kPcWriteCycles;
        }
        r[rd] = v;
        return 3;
    } else {
        const bool ok = Exec::store16(c, addr & ~1u, static_cast<std::uint16_t>(Exec::reg_plus12(c, rd)));
        if (kWriteBack && rn != 15) r[rn] = offset_addr;
        if (!ok) return 2 + Exec::data_abort(c);
        return 2;
    }
}

template <std::size_t... I>
constexpr std::array<Handler, 96> make_half_table(std::index_sequence<I...>) {
    // index = (sh - 1) * 32 + bits
    return {&half_transfer<(I & 31), (I >> 5) + 1>...};
}
constexpr auto kHalfTable = make_half_table(std::make_index_sequence<96>{});

// LDM and STM. Bits: P U S W L.
template <unsigned Bits>
std::uint32_t block_transfer(Core& c, unsigned rn, std::uint32_t list) {
    constexpr bool P = Bits & kP, U = Bits & kU, S = Bits & kB, W = Bits & kW, L = Bits & kL;
    std::uint32_t* r = Exec::regs(c);
    const std::uint32_t base = r[rn];
    unsigned n = static_cast<unsigned>(std::popcount(list));
    std::uint32_t size = n * 4;
    if (list == 0) {
        // ARM7TDMI: an empty list transfers R15 and moves the base by 16 words.
        list = 0x8000;
        n = 1;
        size = 0x40;
    }
    std::uint32_t addr = U ? base + (P ? 4 : 0) : base - size + (P ? 0 : 4);
    const std::uint32_t written_back = U ? base + size : base - size;

    if constexpr (!L) {
        const bool base_first = (list & ((1u << rn) - 1)) == 0;
        bool ok = true;
        for (std::uint32_t m = list; m; m &= m - 1) {
            const unsigned reg = static_cast<unsigned>(std::countr_zero(m));
            std::uint32_t v;
            if (reg == 15) v = r[15] + (Exec::thumb(c) ? 2 : 4);  // + 12, or + 6 in Thumb state
            else if (reg == rn && W && !base_first) v = written_back;
            else v = S ? Exec::user_reg(c, reg) : r[reg];
            if (!Exec::store32(c, addr & ~3u, v)) { ok = false; break; }
            addr += 4;
        }
        if (W && rn != 15) r[rn] = written_back;
        if (!ok) return n + 1 + Exec::data_abort(c);
        return n + 1;  // (n-1)S + 2N
    } else {
        const bool base_in_list = list & (1u << rn);
        const bool user_bank = S && !(list & 0x8000);
        std::uint32_t pc_value = 0;
        bool ok = true;
        for (std::uint32_t m = list; m; m &= m - 1) {
            const unsigned reg = static_cast<unsigned>(std::countr_zero(m));
            std::uint32_t v;
            if (!Exec::load32(c, addr & ~3u, v)) { ok = false; break; }
            if (reg == 15) pc_value = v;
            else if (user_bank) Exec::user_reg(c, reg) = v;
            else r[reg] = v;
            addr += 4;
        }
        if (!ok) {
            if (base_in_list) r[rn] = base;
            else if (W && rn != 15) r[rn] = written_back;
            return n + 2 + Exec::data_abort(c);
        }
        if (W && !base_in_list) r[rn] = written_back;
        if (list & 0x8000) {
            if constexpr (S) Exec::restore_spsr(c);
            Exec::branch(c, pc_value);
            return n + 2 + kPcWriteCycles;
        }
        return n + 2;  // nS + 1N + 1I
    }
}

template <unsigned Bits>
std::uint32_t block(Core& c, std::uint32_t i) {
    return block_transfer<Bits>(c, (i >> 16) & 15, i & 0xFFFF);
}

template <std::size_t... I>
constexpr std::array<Handler, 32> make_block_table(std::index_sequence<I...>) {
    return {&block<I>...};
}
constexpr auto kBlockTable = make_block_table(std::make_index_sequence<32>{});

using BlockFn = std::uint32_t (*)(Core&, unsigned, std::uint32_t);
template <std::size_t... I>
constexpr std::array<BlockFn, 32> make_block_core_table(std::index_sequence<I...>) {
    return {&block_transfer<I>...};
}
constexpr auto kBlockCoreTable = make_block_core_table(std::make_index_sequence<32>{});

// SWP, SWPB: the load and the store are one locked transfer; an abort on
// either leaves the destination register unchanged.
template <bool Byte>
std::uint32_t swap(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    const std::uint32_t addr = r[(i >> 16) & 15];
    const std::uint32_t src = r[i & 15];
    std::uint32_t old;
    bool ok;
    if constexpr (Byte) {
        std::uint8_t b = 0;
        ok = Exec::load8(c, addr, b) && Exec::store8(c, addr, static_cast<std::uint8_t>(src));
        old = b;
    } else {
        ok = Exec::load_word_rotated(c, addr, old) && Exec::store32(c, addr & ~3u, src);
    }
    if (!ok) return 4 + Exec::data_abort(c);
    Exec::set_reg(c, (i >> 12) & 15, old);
    return 4;  // 1S + 2N + 1I
}

}  // namespace

Handler Exec::single_transfer_handler(bool reg, unsigned pubwl) { return kSingleTable[(reg ? 32 : 0) + pubwl]; }
Handler Exec::half_transfer_handler(unsigned pu_iwl, unsigned sh) { return kHalfTable[(sh - 1) * 32 + pu_iwl]; }
Handler Exec::block_handler(unsigned pu_swl) { return kBlockTable[pu_swl & 31]; }
Handler Exec::swap_handler(bool byte) { return byte ? swap<true> : swap<false>; }

std::uint32_t Exec::block_transfer(Core& c, unsigned rn, std::uint32_t list, unsigned bits) {
    return kBlockCoreTable[bits & 31](c, rn, list);
}

}  // namespace armemu
