// The one decoder per instruction set: the form, the operands and the facts
// the engines act on (ends the block, may store, cycle bound, flags), for
// each kind and for the encodings whose should-be bits are off. The
// handler tables are indexed by a few bits only: the kind must not depend
// on the others.
#include <gtest/gtest.h>

#include <random>

#include "cpu/decode.h"

namespace {

using armemu::decode_arm;
using armemu::decode_thumb;
using armemu::Insn;
using K = armemu::InsnKind;
// These are the decoder's own flag masks, held in eight bits, not the CPSR positions 31 to 28.
constexpr std::uint8_t N = armemu::kFlagN, Z = armemu::kFlagZ, C = armemu::kFlagC, V = armemu::kFlagV;
constexpr std::uint8_t All = armemu::kAllFlags;

// One expected decoding, shared by the ARM and Thumb tables; a Thumb halfword sits in the low half
// of word.
struct Row {
    const char* text;
    std::uint32_t word;
    K kind;
    unsigned cycles;  // 0: it ends the block
    bool store;
    // Flags whose incoming value matters, through the condition, a carry in or a C that may be
    // kept, and flags the instruction may change. ADCNE reads Z for its condition and C for its
    // sum, and without S writes none.
    std::uint8_t reads, writes;
};

// The cycle count doubles as the end-of-block mark, so the decoder must report 0 exactly for the
// instructions that end a block.
void expect_row(const Row& r, const Insn& d) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(d.kind, r.kind);
    EXPECT_EQ(d.cycles, r.cycles);
    EXPECT_EQ(d.ends_block, r.cycles == 0);
    EXPECT_EQ(d.may_store, r.store);
    EXPECT_EQ(d.reads, r.reads);
    EXPECT_EQ(d.writes, r.writes);
}

// Writing R15 ends a block in whatever form it comes: a move, a load, a multiply, a write-back or
// an empty LDM list. Some rows end it without that, such as SWP and the STM of user registers.
// Other counts are upper bounds, as a multiply's real time depends on its operand.
TEST(Decoder, ArmFormsAndTheirFacts) {
    // A shift by register both reads and writes C, because an amount of 0 keeps the old one; ADDS
    // with such a shift reads nothing, since its C comes from the adder. SWI and undefined words
    // read all the flags because the exception saves the CPSR in an SPSR. MOVS to PC writes them
    // all from the SPSR.
    const Row rows[] = {
        {"add r0, r1, r2", 0xe0810002, K::DataProc, 1, false, 0, 0},
        {"adds r0, r1, r2, lsl r3", 0xe0910312, K::DataProc, 2, false, 0, All},
        {"movs r0, r0, rrx", 0xe1b00060, K::DataProc, 1, false, C, N | Z | C},
        {"movs r0, #0 (unrotated: C kept)", 0xe3b00000, K::DataProc, 1, false, 0, N | Z},
        {"movs r0, #0xff000000", 0xe3b004ff, K::DataProc, 1, false, 0, N | Z | C},
        {"ands r0, r0, r1, lsl r2 (a shift by 0 keeps C)", 0xe0100211, K::DataProc, 2, false, C, N | Z | C},
        {"adcne r0, r0, #1", 0x12a00001, K::DataProc, 1, false, Z | C, 0},
        {"mov pc, lr", 0xe1a0f00e, K::DataProc, 0, false, 0, 0},
        {"movs pc, lr (the SPSR copied)", 0xe1b0f00e, K::DataProc, 0, false, 0, All},
        {"mrs r0, cpsr", 0xe10f0000, K::Mrs, 1, false, All, 0},
        {"mrs pc, cpsr", 0xe10ff000, K::Mrs, 0, false, All, 0},
        {"mrs r0, cpsr, should-be bits off", 0xe1000f0f, K::Mrs, 1, false, All, 0},
        {"msr cpsr_c, r0", 0xe121f000, K::Msr, 1, false, 0, 0},
        {"msr cpsr_f, #0xf0000000", 0xe328f20f, K::Msr, 1, false, 0, All},
        {"msr cpsr_c, r0, should-be bits off", 0xe1210f00, K::Msr, 1, false, 0, 0},
        {"bx lr", 0xe12fff1e, K::Bx, 0, false, 0, 0},
        {"bx r0, should-be bits off", 0xe1200010, K::Bx, 0, false, 0, 0},
        {"mul r0, r1, r2", 0xe0000291, K::Multiply, 6, false, 0, 0},
        {"muls pc, r1, r2", 0xe01f0291, K::Multiply, 0, false, 0, N | Z},
        {"umlal r0, r1, r2, r3", 0xe0a10392, K::MultiplyLong, 7, false, 0, 0},
        {"swp r0, r1, [r2]", 0xe1020091, K::Swap, 0, true, 0, 0},
        {"ldrh r0, [r1, #2]", 0xe1d100b2, K::HalfTransfer, 3, false, 0, 0},
        {"strh r0, [r1], #2", 0xe0c100b2, K::HalfTransfer, 2, true, 0, 0},
        {"ldrsb pc, [r1]", 0xe1d1f0d0, K::HalfTransfer, 0, false, 0, 0},
        {"str r0, [r1, #4]", 0xe5810004, K::Transfer, 2, true, 0, 0},
        {"str r0, [pc, #4]! (write-back to R15)", 0xe5af0004, K::Transfer, 0, true, 0, 0},
        {"ldr r0, [r1, r2, rrx]", 0xe7910062, K::Transfer, 3, false, C, 0},
        {"ldr pc, [pc, #4]", 0xe59ff004, K::Transfer, 0, false, 0, 0},
        {"push {r4, lr}", 0xe92d4010, K::Multiple, 3, true, 0, 0},
        {"ldmia r0, {r1-r3}", 0xe890000e, K::Multiple, 5, false, 0, 0},
        {"pop {r4, pc}", 0xe8bd8010, K::Multiple, 0, false, 0, 0},
        {"stmia r0, {r1}^", 0xe8c00002, K::Multiple, 0, true, 0, 0},
        {"ldmia r0, {} (transfers R15)", 0xe8900000, K::Multiple, 0, false, 0, 0},
        {"b .", 0xeafffffe, K::Branch, 0, false, 0, 0},
        {"blne .", 0x1bfffffe, K::Branch, 0, false, Z, 0},
        {"mrc p15, 0, r0, c1, c0", 0xee110f10, K::CoprocTransfer, 0, false, 0, 0},
        {"swi 0", 0xef000000, K::Swi, 0, false, All, 0},
        {"the undefined space", 0xe7f000f0, K::Undefined, 0, false, All, 0},
        {"strd (not in ARMv4T)", 0xe1c100f0, K::Undefined, 0, false, All, 0},
        {"the multiply space's gap", 0xe0400091, K::Undefined, 0, false, All, 0},
        {"stc (no coprocessor)", 0xed810000, K::Undefined, 0, false, All, 0},
        {"condition 0xF", 0xf5810004, K::Undefined, 0, false, All, 0},
    };
    for (const Row& r : rows) expect_row(r, decode_arm(r.word));
}

TEST(Decoder, ArmOperands) {
    // The immediate is stored already rotated: 0x01 with a rotate field of 12 turns right by 24,
    // giving 0x100. The op field is bits 24 to 21, where 4 is ADD.
    const Insn add = decode_arm(0xe2810c01);  // add r0, r1, #0x100
    EXPECT_EQ(add.op, 4);
    EXPECT_EQ(add.rd, 0);
    EXPECT_EQ(add.rn, 1);
    EXPECT_TRUE(add.imm_operand);
    EXPECT_EQ(add.imm, 0x100u);
    // The three 2s come from separate fields: shift type in bits 6 and 5 (ASR), amount in bits 11
    // to 7, register in bits 3 to 0.
    const Insn shifted = decode_arm(0xe1a00142);  // mov r0, r2, asr #2
    EXPECT_EQ(shifted.shift, 2);
    EXPECT_EQ(shifted.amount, 2);
    EXPECT_EQ(shifted.rm, 2);
    // The offset stays a magnitude; its sign is in up, so #-8 gives imm 8 with up false.
    const Insn ldr = decode_arm(0xe5110008);  // ldr r0, [r1, #-8]
    EXPECT_TRUE(ldr.load && ldr.pre && !ldr.up && !ldr.writeback && !ldr.user);
    EXPECT_EQ(ldr.imm, 8u);
    // Post-indexing always writes back, so the W bit is free to ask for a user-mode access here.
    EXPECT_TRUE(decode_arm(0xe4b10004).user);  // ldrt r0, [r1], #4
    // The offset is sign-extended and scaled: 0xFFFFFE is -2 words, or -8 bytes, which cancels the
    // 8 that R15 reads ahead.
    const Insn b = decode_arm(0xebfffffe);     // bl .
    EXPECT_TRUE(b.link);
    EXPECT_EQ(b.imm, static_cast<std::uint32_t>(-8));
    // Fields is the raw mask of bits 19 to 16: 8 for the flags byte plus 1 for the control byte
    // makes 9.
    const Insn msr = decode_arm(0xe169f000);  // msr spsr_fc, r0
    EXPECT_TRUE(msr.spsr);
    EXPECT_EQ(msr.fields, 9);
    EXPECT_FALSE(msr.may_change_mode);  // the SPSR only
    EXPECT_TRUE(decode_arm(0xe121f000).may_change_mode);
    // With R15 in the list, the S bit of LDM restores the CPSR from the SPSR, so the mode may
    // change although this is no MSR.
    EXPECT_TRUE(decode_arm(0xe8fd8000).may_change_mode);  // ldm sp!, {pc}^
}

// Thumb has no S bit, so most low-register operations set flags while the high-register ADD and
// MOV do not. LSL #0 keeps C, but a count of 0 in LSR means 32 and writes it. The ALU rows share a
// bound of 6, set by the multiply, even for ADC. CMP with PC writes no register, so the block goes
// on.
TEST(Decoder, ThumbFormsAndTheirFacts) {
    const Row rows[] = {
        {"lsl r0, r1, #2", 0x0088, K::ThumbShift, 1, false, 0, N | Z | C},
        {"lsl r0, r1, #0 (C kept)", 0x0008, K::ThumbShift, 1, false, 0, N | Z},
        {"lsr r0, r1, #32", 0x0808, K::ThumbShift, 1, false, 0, N | Z | C},
        {"add r0, r1, r2", 0x1888, K::ThumbAddSub, 1, false, 0, All},
        {"mov r0, #1", 0x2001, K::ThumbImm8, 1, false, 0, N | Z},
        {"cmp r0, #1", 0x2801, K::ThumbImm8, 1, false, 0, All},
        {"adc r0, r1", 0x4148, K::ThumbAlu, 6, false, C, All},
        {"lsl r0, r1", 0x4088, K::ThumbAlu, 6, false, C, N | Z | C},
        {"mul r0, r1", 0x4348, K::ThumbAlu, 6, false, 0, N | Z},
        {"add r8, r0", 0x4480, K::ThumbHiReg, 1, false, 0, 0},
        {"cmp pc, r0", 0x4587, K::ThumbHiReg, 1, false, 0, All},
        {"mov pc, r0", 0x4687, K::ThumbHiReg, 0, false, 0, 0},
        {"bx lr", 0x4770, K::ThumbHiReg, 0, false, 0, 0},
        {"bx r0, should-be-zero bits set", 0x4701, K::ThumbHiReg, 0, false, 0, 0},
        {"ldr r0, [pc, #4]", 0x4801, K::ThumbLoadPc, 3, false, 0, 0},
        {"str r0, [r1, r2]", 0x5088, K::ThumbRegOffset, 2, true, 0, 0},
        {"strh r0, [r1, r2]", 0x5288, K::ThumbRegOffset, 2, true, 0, 0},
        {"ldrsb r0, [r1, r2]", 0x5688, K::ThumbRegOffset, 3, false, 0, 0},
        {"str r0, [r1, #4]", 0x6048, K::ThumbImmOffset, 2, true, 0, 0},
        {"ldrb r0, [r1, #1]", 0x7848, K::ThumbImmOffset, 3, false, 0, 0},
        {"strh r0, [r1, #2]", 0x8048, K::ThumbImmOffset, 2, true, 0, 0},
        {"str r0, [sp, #4]", 0x9001, K::ThumbSpRel, 2, true, 0, 0},
        {"add r0, pc, #4", 0xa001, K::ThumbAddress, 1, false, 0, 0},
        {"sub sp, #8", 0xb082, K::ThumbAddSp, 1, false, 0, 0},
        {"push {r4, lr}", 0xb510, K::ThumbPushPop, 4, true, 0, 0},
        {"push {} (stores R15)", 0xb400, K::ThumbPushPop, 0, true, 0, 0},
        {"pop {r4}", 0xbc10, K::ThumbPushPop, 4, false, 0, 0},
        {"pop {r4, pc}", 0xbd10, K::ThumbPushPop, 0, false, 0, 0},
        {"stmia r1!, {r0, r1}", 0xc103, K::ThumbMultiple, 4, true, 0, 0},
        {"ldmia r0!, {} (transfers R15)", 0xc800, K::ThumbMultiple, 0, false, 0, 0},
        {"beq .", 0xd0fe, K::ThumbBranch, 0, false, Z, 0},
        {"b .", 0xe7fe, K::ThumbBranch, 0, false, 0, 0},
        {"swi 0", 0xdf00, K::Swi, 0, false, All, 0},
        {"b<cond> 1110", 0xde00, K::Undefined, 0, false, All, 0},
        {"0xb8xx (not in ARMv4T)", 0xb800, K::Undefined, 0, false, All, 0},
        {"blx suffix (ARMv5)", 0xe800, K::Undefined, 0, false, All, 0},
        {"bl, first half", 0xf000, K::ThumbBlHigh, 1, false, 0, 0},
        {"bl, second half", 0xf800, K::ThumbBlLow, 0, false, 0, 0},
    };
    for (const Row& r : rows) expect_row(r, decode_thumb(static_cast<std::uint16_t>(r.word)));
}

// These operands come out ready for use: register numbers joined from split bits, lists with R15
// or R14 merged in, and offsets scaled and sign-extended.
TEST(Decoder, ThumbOperands) {
    const Insn hi = decode_thumb(0x4780);  // blx r0 (undefined in ARMv4T)
    EXPECT_TRUE(hi.link);
    EXPECT_EQ(hi.rm, 0);
    // Bit 6 is the top bit of the register number: 8 + 6 makes 14. Bit 7 does the same for rd in
    // the next check.
    EXPECT_EQ(decode_thumb(0x4770).rm, 14);  // bx lr
    EXPECT_EQ(decode_thumb(0x46c0).rd, 8);    // mov r8, r8
    // The extra bit 8 means LR (bit 14) in a push and PC (bit 15) in a pop; with r4 that gives
    // 0x4010 and 0x8010.
    EXPECT_EQ(decode_thumb(0xb510).list, 0x4010);
    EXPECT_EQ(decode_thumb(0xbd10).list, 0x8010);
    // 0xFE is -2 halfwords, or -4 bytes, which cancels the 4 that R15 reads ahead in Thumb state.
    EXPECT_EQ(decode_thumb(0xd0fe).imm, static_cast<std::uint32_t>(-4));
    // The first half carries the upper offset bits, sign-extended and shifted left by 12, so 0x7FF
    // is -1 and gives -4096. The second half below adds its own field times 2.
    EXPECT_EQ(decode_thumb(0xf7ff).imm, static_cast<std::uint32_t>(-4096));  // bl, high part of the offset
    EXPECT_EQ(decode_thumb(0xf801).imm, 2u);
    EXPECT_EQ(decode_thumb(0x6848).imm, 4u);  // ldr r0, [r1, #4]: the offset scaled
    EXPECT_EQ(decode_thumb(0xa8ff).rn, 13);   // add r0, sp, #1020
}

// The handler tables hold one handler per ARM bits 27..20 and 7..4 and per
// Thumb bits 15..6: no other bit may change the kind.
TEST(Decoder, KindDependsOnTheTableIndexOnly) {
    // The fixed seed gives the same words on every run, so a failure can be repeated.
    std::mt19937 random(22);
    for (std::uint32_t index = 0; index < 4096; ++index) {
        // The upper eight bits of the index go to bits 27 to 20 and the lower four to bits 7 to 4.
        // Index 0x121 gives 0xE1200010, the BX with its should-be bits off from the table above.
        const std::uint32_t fixed = 0xE0000000u | ((index >> 4) << 20) | ((index & 15) << 4);
        const K kind = decode_arm(fixed).kind;
        for (int k = 0; k < 16; ++k) {
            // The mask covers exactly the bits outside the index, 19 to 8 and 3 to 0. The
            // remainder by 15 yields conditions 0 to 14 only, since condition 0xF is undefined
            // whatever the index says and would break the comparison.
            const std::uint32_t word = (fixed & 0x0FFFFFFFu) | (random() & 0x000FFF0Fu) | ((random() % 15) << 28);
            ASSERT_EQ(decode_arm(word).kind, kind) << std::hex << word;
        }
    }
    for (std::uint32_t index = 0; index < 1024; ++index) {
        const K kind = decode_thumb(static_cast<std::uint16_t>(index << 6)).kind;
        // Low bits of 0 gave the reference kind, so 1 to 63 complete the check of all 65536
        // halfwords, with no sampling needed.
        for (std::uint32_t low = 1; low < 64; ++low)
            ASSERT_EQ(decode_thumb(static_cast<std::uint16_t>((index << 6) | low)).kind, kind) << std::hex << index;
    }
}

}  // namespace
