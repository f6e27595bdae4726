// The decoders: what an ARM word or a Thumb halfword is, worked out once
// into one record that every engine reads. The interpreter's handler
// tables, its decoded slots, the block builder, the translator and the idle
// fast-forward all switch on the record's kind and take its operands from
// it, so that each form is recognised in one place.
//
// The kind is the form the interpreter executes. It depends only on the
// bits the handler tables are indexed by (ARM bits 27..20 and 7..4, Thumb
// bits 15..6) and, for ARM, on the condition 0xF (undefined). Bits the
// architecture says should be one or zero are not looked at: the handlers
// ignore them, and so does every other engine.
//
// Decoding happens when a slot, a block or a translation is made, never per
// executed instruction.
#pragma once

#include <cstdint>

namespace armemu {

enum class InsnKind : std::uint8_t {
    // ARM state
    DataProc,      // op, set_flags; imm (rotated immediate), or rm shifted by amount or by rs (reg_shift)
    Mrs,           // rd = CPSR or SPSR (spsr)
    Msr,           // CPSR or SPSR (spsr) fields from imm (imm_operand) or rm
    Bx,            // rm
    Multiply,      // MUL, MLA (accumulate): rn = Rd, rd = Rn, rs, rm
    MultiplyLong,  // UMULL UMLAL SMULL SMLAL: rn = RdHi, rd = RdLo, rs, rm
    Swap,          // SWP, SWPB (byte)
    HalfTransfer,  // LDRH STRH LDRSB LDRSH: half (the SH bits), offset imm (imm_operand) or rm
    Transfer,      // LDR STR LDRB STRB: offset imm (imm_operand) or rm shifted by amount
    Multiple,      // LDM, STM: list; user (the S bit)
    Branch,        // B, BL (link): target offset in imm (ARM: from the word's address + 8)
    CoprocTransfer,// MRC, MCR
    Swi,
    Undefined,     // the undefined space, coprocessor forms nothing takes, condition 0xF
    // Thumb state (the formats of ARMv4T); Swi and Undefined as above
    ThumbShift,     // LSL LSR ASR rd, rm, #amount (op = shift kind)
    ThumbAddSub,    // ADD SUB rd, rn, rm / #imm (imm_operand); op 0 ADD, 1 SUB
    ThumbImm8,      // MOV CMP ADD SUB rd, #imm (op 0..3)
    ThumbAlu,       // ALU operation rd, rm (op 0..15: AND .. MVN, 13 MUL)
    ThumbHiReg,     // ADD CMP MOV rd, rm with high registers, BX rm (op 0..3); link: BLX (undefined)
    ThumbLoadPc,    // LDR rd, [PC, #imm]
    ThumbRegOffset, // op (bits 11..9: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH) rd, [rn, rm]
    ThumbImmOffset, // op as above (STR LDR STRB LDRB STRH LDRH only) rd, [rn, #imm]
    ThumbSpRel,     // LDR STR (load) rd, [SP, #imm]
    ThumbAddress,   // ADD rd, PC or SP (rn = 13), #imm
    ThumbAddSp,     // ADD SP, #imm (imm as a two's complement offset)
    ThumbPushPop,   // PUSH, POP (load): list with LR or PC folded in
    ThumbMultiple,  // STMIA LDMIA (load) rn!, {list}
    ThumbBranch,    // B, B<cond>: imm is the offset from the halfword's address + 4
    ThumbBlHigh,    // first half of BL: imm the high part of the offset
    ThumbBlLow,     // second half of BL: imm the low part (halfwords * 2)
};

// NZCV, in the order of CPSR bits 31..28.
constexpr std::uint8_t kFlagN = 8, kFlagZ = 4, kFlagC = 2, kFlagV = 1, kAllFlags = 15;

struct Insn {
    InsnKind kind = InsnKind::Undefined;
    std::uint8_t cond = 14;  // condition code (Thumb: 14 but in B<cond>)
    std::uint8_t op = 0;     // opcode of the form (see the kinds)
    std::uint8_t rd = 0, rn = 0, rm = 0, rs = 0;
    std::uint8_t shift = 0;   // shift kind (LSL LSR ASR ROR) of a shifted register
    std::uint8_t amount = 0;  // immediate shift amount; rotated immediate: the rotation (0, 2 .. 30)
    std::uint8_t half = 0;    // HalfTransfer: 1 H, 2 SB, 3 SH
    std::uint8_t fields = 0;  // Msr: the field mask (bit 0 c, bit 3 f)
    bool set_flags = false;   // S (DataProc, the multiplies)
    bool imm_operand = false; // the operand or offset is imm
    bool reg_shift = false;   // DataProc: rm shifted by rs
    bool load = false;        // L
    bool pre = false, up = false, byte = false;  // P U B
    bool writeback = false;   // the base is written back (W, or post-indexed)
    bool user = false;        // Multiple: S (the user bank, or the SPSR with R15); the transfers:
                              // post-indexed with W set (LDRT, STRT; unpredictable for halfwords)
    bool spsr = false;        // Mrs, Msr: R
    bool link = false;        // Branch: BL
    bool accumulate = false, is_signed = false;  // the multiplies
    std::uint16_t list = 0;   // register list
    std::uint32_t imm = 0;    // immediate operand (rotated), offset, or branch offset

    // What the engines need to know beyond the form:
    bool ends_block = false;   // may write R15 or always leave the straight line
    bool may_store = false;    // may write memory
    bool may_change_mode = false;  // may change the mode or the state, or take an exception
    std::uint8_t cycles = 0;   // most cycles it takes when it does not end the block (else 0)
    std::uint8_t reads = 0;    // flags it reads (its condition included)
    std::uint8_t writes = 0;   // flags it may write when it executes
};

inline Insn decode_arm(std::uint32_t word);
inline Insn decode_thumb(std::uint16_t halfword);

// The flags a condition code reads.
inline std::uint8_t condition_reads(unsigned cond);

}  // namespace armemu

#include "decode_impl.h"
