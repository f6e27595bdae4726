// The decoders' bodies (decode.h), inline so that each caller keeps only
// what it reads of the record.
#pragma once

#include "condition.h"

namespace armemu {


namespace decode_detail {

// The flags whose value decides a condition's outcome.
constexpr std::uint8_t reads_of(unsigned cond) {
    // Bit f of the condition's mask is its outcome when NZCV equals f. A flag counts as read if
    // flipping it alone changes the outcome for some f; for EQ that happens just with Z, giving 4.
    std::uint8_t reads = 0;
    for (unsigned f = 0; f < 16; ++f)
        for (unsigned bit = 1; bit < 16; bit <<= 1)
            if (((kCondMask[cond] >> f) ^ (kCondMask[cond] >> (f ^ bit))) & 1) reads |= static_cast<std::uint8_t>(bit);
    return reads;
}

constexpr std::uint8_t kConditionReads[16] = {
    reads_of(0), reads_of(1), reads_of(2),  reads_of(3),  reads_of(4),  reads_of(5),  reads_of(6),  reads_of(7),
    reads_of(8), reads_of(9), reads_of(10), reads_of(11), reads_of(12), reads_of(13), reads_of(14), reads_of(15),
};


// Sign-extends the low bits of v, for a width from 1 to 32. With bits 24 and v 0xFFFFFE, m is
// 0x800000, the exclusive or gives 0x7FFFFE, and taking m away wraps to 0xFFFFFFFE, that is -2.
constexpr std::uint32_t sext(std::uint32_t v, unsigned bits) {
    const std::uint32_t m = 1u << (bits - 1);
    v &= (m << 1) - 1;
    return (v ^ m) - m;
}

constexpr std::uint32_t rotated(std::uint32_t w) {
    // The field in bits 11..8 counts in steps of two; shifting by 7 instead of 8 doubles it. Low
    // bits 0x4FF give a rotation of 8 and the value 0xFF000000.
    const unsigned rot = (w >> 7) & 0x1E;
    const std::uint32_t v = w & 0xFF;
    // Rotation 0 is kept apart because a shift by 32 is undefined in C++.
    return rot ? (v >> rot) | (v << (32 - rot)) : v;
}

inline unsigned count_bits(std::uint32_t list) { return static_cast<unsigned>(__builtin_popcount(list)); }

// The opcodes whose C comes from the shifter and which leave V alone: AND, EOR, TST, TEQ, ORR,
// MOV, BIC, MVN. arm_dataproc chooses the flags read and written by this.
constexpr bool logical(unsigned op) {
    return op == 0 || op == 1 || op == 8 || op == 9 || op == 12 || op == 13 || op == 14 || op == 15;
}

// A load that writes no R15: the destination and, with write-back, the base.
inline bool keeps_pc(const Insn& d) { return d.rd != 15 && !(d.writeback && d.rn == 15); }

// The most cycles of a single transfer that goes on in its block, and
// whether it ends it (a load of R15, a write-back to R15).
inline void transfer_facts(Insn& d) {
    if (!d.load) {
        d.may_store = true;
        // A count of 0 means that the block ends here, since decode_arm sets ends_block from it.
        d.cycles = d.writeback && d.rn == 15 ? 0 : 2;
    } else {
        d.cycles = keeps_pc(d) ? 3 : 0;
    }
}

// ---- ARM --------------------------------------------------------------------

inline void arm_dataproc(Insn& d, std::uint32_t w) {
    d.kind = InsnKind::DataProc;
    d.op = static_cast<std::uint8_t>((w >> 21) & 15);
    d.set_flags = w & (1u << 20);
    d.imm_operand = w & (1u << 25);
    if (d.imm_operand) {
        d.imm = rotated(w);
        d.amount = static_cast<std::uint8_t>((w >> 7) & 0x1E);
    } else {
        d.shift = static_cast<std::uint8_t>((w >> 5) & 3);
        // The field as encoded: for LSR and ASR a 0 stands for 32, which whoever applies the shift
        // must allow for. With reg_shift these bits hold Rs instead, so amount means nothing then.
        d.amount = static_cast<std::uint8_t>((w >> 7) & 31);
        d.reg_shift = w & 0x10;
    }
    const bool adds_carry = d.op == 5 || d.op == 6 || d.op == 7;  // ADC SBC RSC
    if (adds_carry) d.reads |= kFlagC;
    // ROR by an immediate 0 encodes RRX, which shifts the old C into bit 31, so C is read with or
    // without S.
    if (!d.imm_operand && !d.reg_shift && d.shift == 3 && d.amount == 0) d.reads |= kFlagC;  // RRX
    if (d.reg_shift && d.set_flags && logical(d.op)) d.reads |= kFlagC;  // a shift by 0 keeps C
    if (d.set_flags) {
        if (d.rd == 15) {
            d.writes = kAllFlags;  // the SPSR is copied
            d.may_change_mode = true;
        } else {
            d.writes = kFlagN | kFlagZ;
            // Arithmetic sets C and V from the result. A logical operation writes C only where the
            // shifter makes one: MOVS R0, #1 has rotation 0 and writes 12 (N, Z), MOVS R0, R1, LSR
            // #1 writes 14 with C.
            if (!logical(d.op)) d.writes |= kFlagC | kFlagV;
            else if (d.imm_operand ? d.amount != 0 : (d.reg_shift || !(d.shift == 0 && d.amount == 0)))
                d.writes |= kFlagC;
        }
    }
    if (d.rd == 15) d.cycles = 0;
    else d.cycles = d.reg_shift ? 2 : 1;  // a register-specified shift takes an I cycle
}

// 0001 0xx0 and 0011 0x10: MRS, MSR, BX; the rest of that space is undefined.
inline void arm_misc(Insn& d, std::uint32_t w, unsigned hi, unsigned lo) {
    const bool imm = hi & 0x20, write = hi & 0x02;
    d.spsr = w & (1u << 22);
    if (imm ? write : lo == 0) {
        if (write) {
            d.kind = InsnKind::Msr;
            d.fields = static_cast<std::uint8_t>((w >> 16) & 15);
            d.imm_operand = imm;
            if (imm) {
                d.imm = rotated(w);
                d.amount = static_cast<std::uint8_t>((w >> 7) & 0x1E);
            }
            if (d.fields & 8) d.writes = kAllFlags;
            // Mode and state bits lie in the control field of the CPSR; a write to the SPSR or to
            // the flags alone leaves them.
            d.may_change_mode = !d.spsr && (d.fields & 1);
            d.cycles = 1;
        } else {
            d.kind = InsnKind::Mrs;
            d.reads = kAllFlags;
            d.cycles = d.rd != 15 ? 1 : 0;
        }
        return;
    }
    if (!imm && lo == 1 && (hi & 0x06) == 0x02) {
        d.kind = InsnKind::Bx;
        d.may_change_mode = true;  // the state
        d.ends_block = true;
        return;
    }
    d.kind = InsnKind::Undefined;  // CLZ, BLX, BKPT, saturating and DSP multiplies
}

// Bits 7 and 4 set in 000x xxxx: multiplies, swaps, halfword transfers.
inline void arm_extra(Insn& d, std::uint32_t w, unsigned hi, unsigned lo) {
    if (lo == 9) {
        if ((hi & 0xFC) == 0x00) {
            d.kind = InsnKind::Multiply;
            d.accumulate = hi & 2;
            d.set_flags = hi & 1;
            d.cycles = d.rn != 15 ? 6 : 0;  // Rd in bits 19..16
        } else if ((hi & 0xF8) == 0x08) {
            d.kind = InsnKind::MultiplyLong;
            d.is_signed = hi & 4;
            d.accumulate = hi & 2;
            d.set_flags = hi & 1;
            d.cycles = d.rn != 15 && d.rd != 15 ? 7 : 0;
        } else if ((hi & 0xFB) == 0x10) {
            d.kind = InsnKind::Swap;
            d.byte = hi & 4;
            d.may_store = true;
        }
        if (d.set_flags) d.writes = kFlagN | kFlagZ;
        // A pattern that matched none of the three keeps the default kind, Undefined, which
        // decode_arm completes.
        return;
    }
    // Bits 6..5: lo 0xB gives 1 (H), 0xD gives 2 (SB) and 0xF gives 3 (SH); 0 cannot occur, as lo
    // 9 was handled above.
    const unsigned half = (lo >> 1) & 3;
    d.pre = hi & 0x10;
    d.up = hi & 0x08;
    d.imm_operand = hi & 0x04;
    d.writeback = !d.pre || (hi & 0x02);
    d.user = !d.pre && (hi & 0x02);
    d.load = hi & 1;
    if (half != 1 && !d.load) return;  // LDRD, STRD: undefined
    d.kind = InsnKind::HalfTransfer;
    d.half = static_cast<std::uint8_t>(half);
    // The offset is split over bits 11..8 and 3..0: low bits 0x1B4 give 0x10 | 4 = 0x14. It is
    // filled in for the register form too, where imm_operand is false and it means nothing.
    d.imm = ((w >> 4) & 0xF0) | (w & 0xF);
    transfer_facts(d);
}

inline void arm_transfer(Insn& d, std::uint32_t w, unsigned hi) {
    d.kind = InsnKind::Transfer;
    // Bit 25 has the opposite sense to data processing: set, it means a register offset.
    d.imm_operand = !(hi & 0x20);
    d.pre = hi & 0x10;
    d.up = hi & 0x08;
    d.byte = hi & 0x04;
    d.writeback = !d.pre || (hi & 0x02);
    d.user = !d.pre && (hi & 0x02);  // LDRT, STRT
    d.load = hi & 1;
    if (d.imm_operand) {
        d.imm = w & 0xFFF;
    } else {
        d.shift = static_cast<std::uint8_t>((w >> 5) & 3);
        d.amount = static_cast<std::uint8_t>((w >> 7) & 31);
        if (d.shift == 3 && d.amount == 0) d.reads |= kFlagC;  // RRX
    }
    transfer_facts(d);
}

inline void arm_multiple(Insn& d, std::uint32_t w, unsigned hi) {
    d.kind = InsnKind::Multiple;
    d.pre = hi & 0x10;
    d.up = hi & 0x08;
    d.user = hi & 0x04;
    d.writeback = hi & 0x02;
    d.load = hi & 1;
    d.list = static_cast<std::uint16_t>(w & 0xFFFF);
    d.may_store = !d.load;
    // An LDM with the S bit and R15 copies the SPSR into the CPSR, so mode and state can change.
    d.may_change_mode = d.user && d.load && (d.list & 0x8000);
    // Neither with the S bit nor with the empty list (which transfers R15)
    // nor with write-back to R15 goes on in its block, nor an LDM of R15.
    if (d.user || d.list == 0 || (d.writeback && d.rn == 15)) return;
    // Four registers make 5 cycles for a store and 6 for a load; an LDM of R15 keeps 0 and ends
    // the block.
    if (!d.load) d.cycles = static_cast<std::uint8_t>(count_bits(d.list) + 1);
    else if (!(d.list & 0x8000)) d.cycles = static_cast<std::uint8_t>(count_bits(d.list) + 2);
}

inline void arm_kind(Insn& d, std::uint32_t w) {
    const unsigned hi = (w >> 20) & 0xFF;  // bits 27..20
    const unsigned lo = (w >> 4) & 0xF;    // bits 7..4
    // TST, TEQ, CMP and CMN without S: bits 24..23 are 10 and bit 20 is 0. These encodings hold
    // the status moves and BX, so arm_dataproc gets no test without S.
    const bool misc = (hi & 0x19) == 0x10;
    switch (hi >> 5) {
        case 0:
            // Must come before the misc test: SWP has bits 27..20 equal to 0x10 and would match
            // that as well.
            if ((lo & 9) == 9) return arm_extra(d, w, hi, lo);
            if (misc) return arm_misc(d, w, hi, lo);
            return arm_dataproc(d, w);
        case 1:
            if (misc) return arm_misc(d, w, hi, lo);
            return arm_dataproc(d, w);
        case 2:
            return arm_transfer(d, w, hi);
        case 3:
            if (lo & 1) return;  // undefined
            return arm_transfer(d, w, hi);
        case 4:
            return arm_multiple(d, w, hi);
        case 5:
            d.kind = InsnKind::Branch;
            d.link = hi & 0x10;
            // 0xEAFFFFFE has the field -2, so imm is -8 and, counted from the address + 8, the
            // branch goes to itself.
            d.imm = sext(w, 24) << 2;
            return;
        case 6:
            return;  // LDC, STC: no coprocessor takes them
        default:
            if (hi & 0x10) {
                d.kind = InsnKind::Swi;
            } else if (lo & 1) {
                d.kind = InsnKind::CoprocTransfer;  // MRC (load), MCR
                d.load = hi & 1;
            }
            return;  // CDP: undefined
    }
}

// ---- Thumb --------------------------------------------------------------------

inline void thumb_kind(Insn& d, std::uint32_t h) {
    const std::uint8_t lo0 = h & 7, lo3 = (h >> 3) & 7, lo6 = (h >> 6) & 7, lo8 = (h >> 8) & 7;
    d.rd = lo0;
    d.rn = lo3;
    d.rm = lo6;
    // One cycle unless a case says otherwise. Cases that return must leave the right count
    // themselves, with 0 for a form that ends the block; the single loads and stores leave by
    // break and get theirs after the switch.
    d.cycles = 1;
    switch (h >> 12) {
        case 0x0: case 0x1:
            if (((h >> 11) & 3) != 3) {
                d.kind = InsnKind::ThumbShift;
                d.op = static_cast<std::uint8_t>((h >> 11) & 3);
                d.rm = lo3;
                d.amount = static_cast<std::uint8_t>((h >> 6) & 31);
                // LSL #0 is a plain move and keeps C; LSR and ASR #0 mean 32 and do write it.
                d.writes = kFlagN | kFlagZ | (d.op == 0 && d.amount == 0 ? 0 : kFlagC);
            } else {
                d.kind = InsnKind::ThumbAddSub;
                d.imm_operand = h & 0x400;
                d.op = (h >> 9) & 1;
                d.imm = lo6;
                d.writes = kAllFlags;
            }
            return;
        case 0x2: case 0x3:
            d.kind = InsnKind::ThumbImm8;
            d.op = static_cast<std::uint8_t>((h >> 11) & 3);
            d.rd = d.rn = lo8;
            d.imm = h & 0xFF;
            d.writes = d.op == 0 ? kFlagN | kFlagZ : kAllFlags;
            return;
        case 0x4:
            if ((h >> 10) == 0x10) {
                d.kind = InsnKind::ThumbAlu;
                d.op = static_cast<std::uint8_t>((h >> 6) & 15);
                d.rm = lo3;
                d.rn = lo0;
                d.cycles = 6;  // MUL the longest
                switch (d.op) {
                    case 0x2: case 0x3: case 0x4: case 0x7:  // shifts by register
                        // The amount is in a register, and 0 keeps C, so the old C counts as read
                        // although C may also be written.
                        d.reads = kFlagC;
                        d.writes = kFlagN | kFlagZ | kFlagC;
                        break;
                    case 0x5: case 0x6:  // ADC SBC
                        d.reads = kFlagC;
                        d.writes = kAllFlags;
                        break;
                    case 0x9: case 0xA: case 0xB:  // NEG CMP CMN
                        d.writes = kAllFlags;
                        break;
                    default:
                        d.writes = kFlagN | kFlagZ;
                        break;
                }
                return;
            }
            if ((h >> 10) == 0x11) {
                d.kind = InsnKind::ThumbHiReg;
                d.op = static_cast<std::uint8_t>((h >> 8) & 3);
                // Bit 7 is the top bit of Rd. 0x4687 has low bits 7 and bit 7 set, giving rd 15,
                // and rm 0: MOV PC, R0, so cycles becomes 0.
                d.rd = d.rn = static_cast<std::uint8_t>(lo0 | ((h >> 4) & 8));
                d.rm = (h >> 3) & 15;
                d.link = h & 0x80;
                if (d.op == 1) d.writes = kAllFlags;
                if (d.op == 3) {
                    d.may_change_mode = true;  // the state (BLX: undefined)
                    d.cycles = 0;
                } else if (d.op != 1 && d.rd == 15) {
                    d.cycles = 0;
                }
                return;
            }
            d.kind = InsnKind::ThumbLoadPc;
            d.rd = lo8;
            d.rn = 15;
            d.load = true;
            d.imm = (h & 0xFF) << 2;
            break;
        case 0x5:
            d.kind = InsnKind::ThumbRegOffset;
            d.op = (h >> 9) & 7;
            // Works because the three stores come first in this numbering: STR 0, STRH 1, STRB 2.
            d.load = d.op >= 3;
            d.byte = d.op == 2 || d.op == 3 || d.op == 6;
            break;
        case 0x6: case 0x7: {
            static constexpr std::uint8_t kOps[4] = {0, 4, 2, 6};  // STR LDR STRB LDRB
            d.kind = InsnKind::ThumbImmOffset;
            d.byte = h & 0x1000;
            d.load = h & 0x800;
            d.op = kOps[(h >> 11) & 3];
            d.imm = ((h >> 6) & 31) << (d.byte ? 0 : 2);
            break;
        }
        case 0x8:
            d.kind = InsnKind::ThumbImmOffset;
            d.load = h & 0x800;
            d.op = d.load ? 5 : 1;  // LDRH, STRH
            d.imm = ((h >> 6) & 31) << 1;
            break;
        case 0x9:
            d.kind = InsnKind::ThumbSpRel;
            d.load = h & 0x800;
            d.rd = lo8;
            d.rn = 13;
            d.imm = (h & 0xFF) << 2;
            break;
        case 0xA:
            d.kind = InsnKind::ThumbAddress;
            d.rd = lo8;
            d.rn = (h & 0x800) ? 13 : 15;
            d.imm = (h & 0xFF) << 2;
            return;
        case 0xB:
            d.rd = d.rn = 13;
            d.load = h & 0x800;
            switch ((h >> 8) & 0xF) {
                case 0x0:
                    d.kind = InsnKind::ThumbAddSp;
                    d.up = !(h & 0x80);
                    d.imm = (h & 0x7F) << 2;
                    return;
                case 0x4: case 0x5: case 0xC: case 0xD:
                    d.kind = InsnKind::ThumbPushPop;
                    // Bit 8 adds LR to a PUSH and PC to a POP: 0xB510, PUSH {R4, LR}, gives
                    // 0x4010.
                    d.list = static_cast<std::uint16_t>((h & 0xFF) | ((h & 0x100) ? (d.load ? 0x8000 : 0x4000) : 0));
                    if (!d.load) {
                        // the empty list stores R15
                        d.may_store = true;
                        d.cycles = (h & 0x1FF) ? static_cast<std::uint8_t>(count_bits(h & 0x1FF) + 2) : 0;
                    } else {
                        d.cycles = (h & 0x1FF) && !(h & 0x100) ? static_cast<std::uint8_t>(count_bits(h & 0xFF) + 3) : 0;
                    }
                    return;
                default:
                    d.kind = InsnKind::Undefined;
                    d.load = false;
                    // decode_thumb completes no undefined or SWI record as decode_arm does, so
                    // each such case sets these facts itself.
                    d.reads = kAllFlags;
                    d.may_change_mode = true;
                    d.cycles = 0;
                    return;
            }
        case 0xC:
            d.kind = InsnKind::ThumbMultiple;
            d.load = h & 0x800;
            d.rn = lo8;
            d.list = h & 0xFF;
            d.may_store = !d.load;  // the empty list transfers R15
            if (!d.list) d.cycles = 0;
            else d.cycles = static_cast<std::uint8_t>(count_bits(d.list) + (d.load ? 3 : 2));
            return;
        case 0xD: {
            const unsigned cond = (h >> 8) & 15;
            d.cycles = 0;
            if (cond >= 0xE) {
                d.kind = cond == 0xE ? InsnKind::Undefined : InsnKind::Swi;
                d.reads = kAllFlags;
                d.may_change_mode = true;
                return;
            }
            d.kind = InsnKind::ThumbBranch;
            d.cond = static_cast<std::uint8_t>(cond);
            d.reads = condition_reads(cond);
            d.imm = sext(h, 8) << 1;
            return;
        }
        default:
            switch ((h >> 11) & 3) {
                case 0:
                    d.kind = InsnKind::ThumbBranch;
                    d.imm = sext(h, 11) << 1;
                    d.cycles = 0;
                    return;
                case 1:
                    d.kind = InsnKind::Undefined;  // BLX suffix (ARMv5)
                    d.reads = kAllFlags;
                    d.may_change_mode = true;
                    d.cycles = 0;
                    return;
                case 2:
                    d.kind = InsnKind::ThumbBlHigh;  // sets LR only
                    d.imm = sext(h, 11) << 12;
                    return;
                default:
                    d.kind = InsnKind::ThumbBlLow;
                    // The halves add up: 0xF7FF gives -4096 and 0xFFFE gives 4092, -4 in all,
                    // which from the first half's address + 4 is that half itself.
                    d.imm = (h & 0x7FF) << 1;
                    d.cycles = 0;
                    return;
            }
    }
    // The loads and stores.
    if (!d.load) {
        d.may_store = true;
        // These forms reach only R0 to R7 and write no base back, so unlike in transfer_facts none
        // can end the block.
        d.cycles = 2;
    } else {
        d.cycles = 3;
    }
}


}  // namespace decode_detail


inline std::uint8_t condition_reads(unsigned cond) { return decode_detail::kConditionReads[cond & 15]; }

// Takes the register fields from their usual places before the form is known, lets arm_kind set
// the kind and its facts, then completes what the forms share: exceptions, condition flags and
// ends_block.
inline Insn decode_arm(std::uint32_t w) {
    Insn d;
    d.cond = static_cast<std::uint8_t>(w >> 28);
    d.rd = (w >> 12) & 15;
    d.rn = (w >> 16) & 15;
    d.rm = w & 15;
    d.rs = (w >> 8) & 15;
    if (d.cond != 0xF) decode_detail::arm_kind(d, w);
    switch (d.kind) {
        case InsnKind::Undefined:
        case InsnKind::Swi:
            d.reads = kAllFlags;  // into the SPSR
            d.writes = 0;
            d.may_store = false;
            d.may_change_mode = true;
            d.cycles = 0;
            break;
        case InsnKind::Branch:
        case InsnKind::CoprocTransfer:
            d.cycles = 0;
            break;
        default:
            break;
    }
    // Adds to what the operation reads: ADCEQ needs C for the sum and Z for the condition, 6
    // together.
    if (d.cond != 14) d.reads |= condition_reads(d.cond);
    // Last, because it rests on the final cycles and replaces any earlier value; a form that sets
    // no cycles therefore ends its block.
    d.ends_block = d.cycles == 0;
    return d;
}

// The facts other than ends_block come from thumb_kind, condition flags included; cond stays 14
// except in a conditional branch.
inline Insn decode_thumb(std::uint16_t h) {
    Insn d;
    decode_detail::thumb_kind(d, h);
    d.ends_block = d.cycles == 0;
    return d;
}

}  // namespace armemu
