// Internals shared by the core's source files: register and memory access
// from the instruction handlers, the barrel shifter, flag updates and the
// exception helpers. Not part of the public interface.
//
// Where the architecture leaves the behaviour open, the core does this:
// - A CPSR write whose mode field names no mode keeps the current mode.
//   MSR writes only the flags (f) and the control byte (c); MSR never sets
//   T in the CPSR. MRS of the SPSR in User or System mode reads 0, MSR to
//   it is ignored; the S-with-PC forms there leave the CPSR as it is
//   (TST, TEQ, CMP, CMN with R15 there set the flags only).
// - Misaligned accesses as on the ARM7TDMI: LDR and SWP rotate the aligned
//   word; LDRH returns the aligned halfword rotated right by 8 across the
//   register; LDRSH from an odd address loads the sign-extended byte;
//   stores go to the aligned address.
// - LDM/STM with an empty list transfer R15 and move the base by 0x40 (a
//   Thumb STMIA stores the instruction's address + 6).
// - Multiplies with S leave C and V unchanged.
// - Data aborts: see arm_memory.cpp. Instructions are fetched when they
//   execute, so a store into the next instructions takes effect at once.
// - CP15: opcode_1, CRm and opcode_2 are not decoded; register 1 reads
//   0x70 after reset.
// - Thumb ADD/CMP/MOV with two low registers in the high-register format
//   execute as the high-register forms.
#pragma once

#include <cstring>

#include "condition.h"
#include "core_impl.h"
#include "decode.h"

namespace armemu {

using Handler = Core::Handler;

// An ARM instruction decoded in advance: the handler of its form and the
// operands it needs, taken out of the word once. The run loop uses a slot
// only while its tag equals the word it fetched. fn is body itself for the
// condition AL, else a check of the condition that calls body when it
// holds; it is kept XORed with decoded_nop, so that a zero-filled slot
// stands for the word 0 (ANDEQ r0, r0, r0, which takes one cycle and
// changes nothing whether or not the condition holds). Handlers read every
// field before they touch memory.
struct DecodedInsn {
    using Fn = std::uint32_t (*)(Core&, const DecodedInsn&);
    std::uint32_t tag = 0;
    std::uint32_t imm = 0;     // immediate operand, offset, branch target or table index
    std::uint8_t rd = 0, rn = 0, rm = 0;
    // One byte that each form reads as its own:
    union {
        std::uint8_t shift = 0;  // shifted register: the amount (0..31, 0 as the encoding says)
        std::uint8_t rotated;    // rotated immediate: 0 unrotated, else 2 | the shifter's carry out
        std::uint8_t fields;     // MSR: bit 0 the flags field, bit 1 the control field
        std::uint8_t slot;       // a store in a block of the block engine: its index in the block
    };
    // Address of the next instruction when the decoder knows it (the word
    // never branches or raises an exception, or is an unconditional
    // branch), else 0: the run loop then reads it from R15.
    std::uint32_t next = 0;
    std::uintptr_t fn_key = 0;  // fn ^ decoded_nop
    Fn body = nullptr;
};
static_assert(sizeof(DecodedInsn) == 32, "the run loop indexes the slots by byte offset * 8");

// One cycle, no effect: the handler of a zero-filled slot.
std::uint32_t decoded_nop(Core&, const DecodedInsn&);

inline std::uintptr_t decoded_key(DecodedInsn::Fn fn) {
    return reinterpret_cast<std::uintptr_t>(fn) ^ reinterpret_cast<std::uintptr_t>(&decoded_nop);
}
inline DecodedInsn::Fn decoded_fn(const DecodedInsn& d) {
    return reinterpret_cast<DecodedInsn::Fn>(d.fn_key ^ reinterpret_cast<std::uintptr_t>(&decoded_nop));
}

// Fill d for the ARM instruction insn at address pc (condition 0xF is
// never decoded in advance).
void decode_in_advance(std::uint32_t insn, std::uint32_t pc, DecodedInsn& d);

// Index of an ARM instruction in its handler table: bits 27..20 and 7..4.
[[gnu::always_inline]] inline unsigned arm_table_index(std::uint32_t insn) {
    return ((insn >> 16) & 0xFF0) | ((insn >> 4) & 0xF);
}

// Data-processing opcodes (bits 24..21) and their classes: the logical
// operations set C from the shifter, the tests write no register.
enum DpOpcode : unsigned {
    kAnd, kEor, kSub, kRsb, kAdd, kAdc, kSbc, kRsc, kTst, kTeq, kCmp, kCmn, kOrr, kMov, kBic, kMvn,
};

constexpr bool is_logical(unsigned op) {
    return op == kAnd || op == kEor || op == kTst || op == kTeq || op == kOrr || op == kMov || op == kBic ||
           op == kMvn;
}
constexpr bool is_test(unsigned op) { return op >= kTst && op <= kCmn; }

inline std::uint32_t ror32(std::uint32_t v, unsigned n) {
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}

inline std::uint32_t sign_extend(std::uint32_t v, unsigned bits) {
    const std::uint32_t m = 1u << (bits - 1);
    v &= (m << 1) - 1;
    return (v ^ m) - m;
}

// Shift kinds of the barrel shifter, in encoding order.
enum Shift : unsigned { kLsl = 0, kLsr = 1, kAsr = 2, kRor = 3 };

// Shift by an immediate amount (0..31, with the encodings of 0 meaning
// LSR #32, ASR #32 and RRX). carry_in is 0 or 1; carry receives the
// shifter carry-out.
template <unsigned K>
inline std::uint32_t shift_imm(std::uint32_t m, unsigned amt, std::uint32_t carry_in, std::uint32_t& carry) {
    if constexpr (K == kLsl) {
        if (amt == 0) { carry = carry_in; return m; }
        carry = (m >> (32 - amt)) & 1;
        return m << amt;
    } else if constexpr (K == kLsr) {
        if (amt == 0) { carry = m >> 31; return 0; }
        carry = (m >> (amt - 1)) & 1;
        return m >> amt;
    } else if constexpr (K == kAsr) {
        if (amt == 0) { carry = m >> 31; return static_cast<std::uint32_t>(static_cast<std::int32_t>(m) >> 31); }
        carry = (m >> (amt - 1)) & 1;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(m) >> amt);
    } else {
        if (amt == 0) { carry = m & 1; return (carry_in << 31) | (m >> 1); }  // RRX
        carry = (m >> (amt - 1)) & 1;
        return ror32(m, amt);
    }
}

// Shift by a register amount (the bottom byte of the register, 0..255).
template <unsigned K>
inline std::uint32_t shift_reg(std::uint32_t m, unsigned amt, std::uint32_t carry_in, std::uint32_t& carry) {
    if (amt == 0) { carry = carry_in; return m; }
    if constexpr (K == kLsl) {
        if (amt < 32) { carry = (m >> (32 - amt)) & 1; return m << amt; }
        carry = amt == 32 ? (m & 1) : 0;
        return 0;
    } else if constexpr (K == kLsr) {
        if (amt < 32) { carry = (m >> (amt - 1)) & 1; return m >> amt; }
        carry = amt == 32 ? (m >> 31) : 0;
        return 0;
    } else if constexpr (K == kAsr) {
        if (amt < 32) {
            carry = (m >> (amt - 1)) & 1;
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(m) >> amt);
        }
        carry = m >> 31;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(m) >> 31);
    } else {
        const unsigned r = amt & 31;
        if (r == 0) { carry = m >> 31; return m; }
        carry = (m >> (r - 1)) & 1;
        return ror32(m, r);
    }
}

// Shift with the kind chosen at run time (load/store register offsets).
inline std::uint32_t shift_imm_any(unsigned kind, std::uint32_t m, unsigned amt, std::uint32_t carry_in) {
    std::uint32_t c;
    switch (kind & 3) {
        case kLsl: return shift_imm<kLsl>(m, amt, carry_in, c);
        case kLsr: return shift_imm<kLsr>(m, amt, carry_in, c);
        case kAsr: return shift_imm<kAsr>(m, amt, carry_in, c);
        default: return shift_imm<kRor>(m, amt, carry_in, c);
    }
}

// a + b + carry_in with the carry and overflow of the 32-bit addition.
inline std::uint32_t add_with_carry(std::uint32_t a, std::uint32_t b, std::uint32_t carry_in,
                                    std::uint32_t& carry, std::uint32_t& overflow) {
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b + carry_in;
    const std::uint32_t res = static_cast<std::uint32_t>(sum);
    carry = static_cast<std::uint32_t>(sum >> 32);
    overflow = ((a ^ res) & (b ^ res)) >> 31;
    return res;
}

// a + b and a - b with their carry (for SUB: no borrow) and overflow.
inline std::uint32_t add_flags(std::uint32_t a, std::uint32_t b, std::uint32_t& carry, std::uint32_t& overflow) {
    std::uint32_t res;
    std::int32_t sres;
    carry = __builtin_add_overflow(a, b, &res);
    overflow = __builtin_add_overflow(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), &sres);
    return res;
}
inline std::uint32_t sub_flags(std::uint32_t a, std::uint32_t b, std::uint32_t& carry, std::uint32_t& overflow) {
    std::int32_t sres;
    carry = a >= b;
    overflow = __builtin_sub_overflow(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), &sres);
    return a - b;
}

// The operation of data-processing opcode Op on a and the shifter operand
// op2; carry and overflow are those of the arithmetic operations (the
// logical ones take C from the shifter instead).
template <unsigned Op>
[[gnu::always_inline]] inline std::uint32_t alu(std::uint32_t a, std::uint32_t op2, std::uint32_t cin,
                                                std::uint32_t& carry, std::uint32_t& ovf) {
    if constexpr (Op == kAnd || Op == kTst) return a & op2;
    else if constexpr (Op == kEor || Op == kTeq) return a ^ op2;
    else if constexpr (Op == kOrr) return a | op2;
    else if constexpr (Op == kMov) return op2;
    else if constexpr (Op == kBic) return a & ~op2;
    else if constexpr (Op == kMvn) return ~op2;
    else if constexpr (Op == kSub || Op == kCmp) return sub_flags(a, op2, carry, ovf);
    else if constexpr (Op == kRsb) return sub_flags(op2, a, carry, ovf);
    else if constexpr (Op == kAdd || Op == kCmn) return add_flags(a, op2, carry, ovf);
    else if constexpr (Op == kAdc) return add_with_carry(a, op2, cin, carry, ovf);
    else if constexpr (Op == kSbc) return add_with_carry(a, ~op2, cin, carry, ovf);
    else return add_with_carry(op2, ~a, cin, carry, ovf);  // kRsc
}

// Early-termination count of the multiplier array: the number of 8-bit
// steps needed for the multiplier m (1..4).
inline unsigned mul_steps_signed(std::uint32_t m) {
    if ((m >> 8) == 0 || (m >> 8) == 0xFFFFFF) return 1;
    if ((m >> 16) == 0 || (m >> 16) == 0xFFFF) return 2;
    if ((m >> 24) == 0 || (m >> 24) == 0xFF) return 3;
    return 4;
}
inline unsigned mul_steps_unsigned(std::uint32_t m) {
    if ((m >> 8) == 0) return 1;
    if ((m >> 16) == 0) return 2;
    if ((m >> 24) == 0) return 3;
    return 4;
}


// Cycle counts (zero wait states: every S, N and I cycle is one).
constexpr std::uint32_t kExceptionCycles = 3;  // 2S + 1N
constexpr std::uint32_t kUndefinedCycles = 4;  // 2S + 1I + 1N
constexpr std::uint32_t kBranchCycles = 3;     // 2S + 1N
constexpr std::uint32_t kPcWriteCycles = 2;    // the refill: 1S + 1N

// The instruction handlers and their helpers. A handler executes one
// instruction word and returns its cycles.
struct Exec {
    // ---- registers and status ----------------------------------------
    static std::uint32_t* regs(Core& c) { return c.st.r; }
    static std::uint32_t& cpsr(Core& c) { return c.st.cpsr; }
    // Address of the executing instruction (valid until the handler branches).
    static std::uint32_t cur_pc(const Core& c) { return c.st.r[15] - (c.thumb_ ? 4 : 8); }
    static bool thumb(const Core& c) { return c.thumb_; }
    static void set_thumb(Core& c, bool on) {
        if (on != c.thumb_) c.leave_inner_loop();
        c.thumb_ = on;
        c.st.cpsr = on ? (c.st.cpsr | psr::T) : (c.st.cpsr & ~psr::T);
    }
    static std::uint32_t* cp15(Core& c) { return c.st.cp15; }
    // A conditional instruction at addr whose condition held, told to the
    // execution observer if one is set.
    static void condition_held(Core& c, std::uint32_t addr) {
        if (c.observer_) [[unlikely]] c.observer_->passed(addr, 1);
    }
    static std::uint32_t flag_c(const Core& c) { return (c.st.cpsr >> 29) & 1; }
    static void set_nz(Core& c, std::uint32_t res) {
        c.st.cpsr = (c.st.cpsr & 0x3FFFFFFF) | (res & psr::N) | (res == 0 ? psr::Z : 0);
    }
    static void set_nzc(Core& c, std::uint32_t res, std::uint32_t carry) {
        c.st.cpsr = (c.st.cpsr & 0x1FFFFFFF) | (res & psr::N) | (res == 0 ? psr::Z : 0) | (carry << 29);
    }
    static void set_nzcv(Core& c, std::uint32_t res, std::uint32_t carry, std::uint32_t overflow) {
        c.st.cpsr = (c.st.cpsr & 0x0FFFFFFF) | (res & psr::N) | (res == 0 ? psr::Z : 0) | (carry << 29) |
                  (overflow << 28);
    }

    // Continue at addr (aligned to the current state) after the handler.
    static void branch(Core& c, std::uint32_t addr) {
        c.st.r[15] = c.thumb_ ? (addr & ~1u) + 2 : (addr & ~3u) + 4;
    }
    // Write a register from a result; writing R15 branches.
    static void set_reg(Core& c, unsigned n, std::uint32_t v) {
        if (n == 15) branch(c, v);
        else c.st.r[n] = v;
    }
    // R15 as read by a register-specified shift or a stored value: +12.
    static std::uint32_t reg_plus12(const Core& c, unsigned n) { return n == 15 ? c.st.r[15] + 4 : c.st.r[n]; }

    // User-bank register n (for the ^ forms of LDM and STM).
    static std::uint32_t& user_reg(Core& c, unsigned n) {
        if (n >= 8 && n <= 12) return c.bank_ == 1 ? c.st.usr_r8_12[n - 8] : c.st.r[n];
        if (n == 13) return c.bank_ == 0 ? c.st.r[13] : c.st.r13[0];
        if (n == 14) return c.bank_ == 0 ? c.st.r[14] : c.st.r14[0];
        return c.st.r[n];
    }
    static bool privileged(const Core& c) { return (c.st.cpsr & psr::ModeMask) != static_cast<std::uint32_t>(Mode::User); }

    // A CPSR write by MSR. When the mode and T stay, only the bits change
    // (no bank swap); the interrupt mask may have changed.
    static void write_cpsr_bits(Core& c, std::uint32_t value) {
        if (((value ^ c.st.cpsr) & (psr::ModeMask | psr::T)) == 0) [[likely]] {
            c.st.cpsr = value & 0xF00000FF;
            c.update_pending();
        } else {
            c.set_cpsr(value);
        }
    }
    // After a write of I or F alone.
    static void mask_changed(Core& c) { c.update_pending(); }
    // The SPSR of the current mode, or null in User and System mode.
    static std::uint32_t* current_spsr(Core& c) { return c.bank_ != 0 ? &c.st.spsr[c.bank_] : nullptr; }

    // Copy the SPSR of the current mode to the CPSR (exception return).
    // The run loop looks for an idle loop where an exception returns to.
    static void restore_spsr(Core& c) {
        if (c.bank_ == 0) return;
        c.write_cpsr(c.st.spsr[c.bank_]);
        if (c.idle_skip_) {
            c.leave_inner_loop();
            c.idle_tries_ = Core::kIdleTries;
        }
    }

    // ---- exceptions raised by an executing instruction ----------------
    static std::uint32_t raise(Core& c, Exception e, std::uint32_t lr) {
        c.take_exception(e, lr);
        c.st.r[15] += 4;  // undone, with the ARM state, when the handler returns
        return kExceptionCycles;
    }
    static std::uint32_t undefined(Core& c, std::uint32_t = 0) {
        raise(c, Exception::Undefined, cur_pc(c) + (c.thumb_ ? 2 : 4));
        return kUndefinedCycles;
    }
    static std::uint32_t data_abort(Core& c) { return raise(c, Exception::DataAbort, cur_pc(c) + 8); }

    // ---- data memory: fast regions inline, then the bus ----------------
    // The host address of an access of width W (0 byte, 1 halfword, 2
    // word) at a in the regions the data path uses, or null.
    template <unsigned W, bool Write>
    static std::uint8_t* fast_data(Core& c, std::uint32_t a) {
        for (unsigned i = 0; i < c.nfast_data_; ++i) {
            const Core::Fast& f = c.fast_[i];
            const std::uint32_t off = a - f.base;
            if (off < (Write ? f.wlim[W] : f.rlim[W])) return f.host + off;
        }
        return nullptr;
    }
    template <class T> static bool load(Core& c, std::uint32_t a, T& v) {
        if (const std::uint8_t* p = fast_data<Core::width_index<T>, false>(c, a)) {
            std::memcpy(&v, p, sizeof(T));
            return true;
        }
        return c.read_slow(a, v);
    }
    template <class T> static bool store(Core& c, std::uint32_t a, T v) {
        if (std::uint8_t* p = fast_data<Core::width_index<T>, true>(c, a)) {
            std::memcpy(p, &v, sizeof(T));
            return true;
        }
        return c.write_slow(a, v);
    }
    static bool load32(Core& c, std::uint32_t a, std::uint32_t& v) { return load(c, a, v); }
    static bool load16(Core& c, std::uint32_t a, std::uint16_t& v) { return load(c, a, v); }
    static bool load8(Core& c, std::uint32_t a, std::uint8_t& v) { return load(c, a, v); }
    static bool store32(Core& c, std::uint32_t a, std::uint32_t v) { return store(c, a, v); }
    static bool store16(Core& c, std::uint32_t a, std::uint16_t v) { return store(c, a, v); }
    static bool store8(Core& c, std::uint32_t a, std::uint8_t v) { return store(c, a, v); }

    // Word load as the ARM7TDMI does it: an unaligned address reads the
    // aligned word rotated so that the addressed byte is the lowest.
    static bool load_word_rotated(Core& c, std::uint32_t a, std::uint32_t& v) {
        if (!load32(c, a & ~3u, v)) return false;
        v = ror32(v, (a & 3) * 8);
        return true;
    }
    // Unsigned halfword: an odd address reads the aligned halfword rotated
    // right by 8 across the 32-bit register (ARM7TDMI).
    static bool load_half_rotated(Core& c, std::uint32_t a, std::uint32_t& v) {
        std::uint16_t h;
        if (!load16(c, a & ~1u, h)) return false;
        v = ror32(h, (a & 1) * 8);
        return true;
    }
    // Signed halfword: an odd address loads the sign-extended byte (ARM7TDMI).
    static bool load_signed_half(Core& c, std::uint32_t a, std::uint32_t& v) {
        if (a & 1) {
            std::uint8_t b;
            if (!load8(c, a, b)) return false;
            v = sign_extend(b, 8);
            return true;
        }
        std::uint16_t h;
        if (!load16(c, a, h)) return false;
        v = sign_extend(h, 16);
        return true;
    }

    // ---- block transfer shared by LDM/STM and the Thumb forms ----------
    // bits: P U S W L as in bits 24..20 of the ARM encoding.
    static std::uint32_t block_transfer(Core& c, unsigned rn, std::uint32_t list, unsigned bits);

    // ---- decode tables (one per source file's group) -------------------
    static void fill_arm_table(Handler* table);
    static void fill_thumb_table(Handler* table);
    static Handler dataproc_handler(unsigned op, bool s, unsigned kind);
    static Handler misc_handler(const Insn& i);  // MRS, MSR, BX
    static Handler single_transfer_handler(bool reg, unsigned pubwl);
    static Handler half_transfer_handler(unsigned pu_iwl, unsigned sh);
    static Handler block_handler(unsigned pu_swl);
    static Handler multiply_handler(bool long_form, unsigned bits);
    static Handler swap_handler(bool byte);
    static Handler branch_handler(bool link);
    static std::uint32_t bx(Core& c, std::uint32_t i);
    static std::uint32_t swi(Core& c, std::uint32_t i);
    static std::uint32_t coprocessor_transfer(Core& c, std::uint32_t i);
    // A word decoded in advance without a handler of its own: its decode
    // table entry (index in d.imm).
    static std::uint32_t run_decoded_generic(Core& c, const DecodedInsn& d);
};

}  // namespace armemu
