// Data processing: the barrel shifter and its carry-out, the arithmetic
// flags, R15 as an operand and as the destination.
#include "test_bus.h"

namespace cputest {
namespace {

using DataProc = CpuTest;

// With an immediate amount, a count field of 0 has special meanings: LSR and ASR take it as 32, so
// C is bit 31 of the source, and ROR takes it as RRX, a 33-bit rotation through C. With an amount
// from a register, 0 leaves both value and C alone, 32 puts the last bit shifted out into C, and a
// longer LSL or LSR clears C.
TEST_F(DataProc, ShifterResultAndCarryOut) {
    // Except for RRX with C in, a row whose shifter produces C starts with the opposite C, so a
    // flag merely left alone cannot pass. Only the low byte of a register amount counts: 0x101
    // shifts by 1, turning 0x80000001 into 2 with C from bit 31. ROR by 36 acts as ROR by 4.
    check({
        {"movs r0, r1 (LSL #0 keeps C)", 0xe1b00001, {{1, 0x80000001}}, C, {{0, 0x80000001}}, N | C},
        {"movs r0, r1 (LSL #0, C clear)", 0xe1b00001, {{1, 0x80000001}}, 0, {{0, 0x80000001}}, N},
        {"lsls r0, r1, #1", 0xe1b00081, {{1, 0x80000001}}, 0, {{0, 2}}, C},
        {"lsrs r0, r1, #1", 0xe1b000a1, {{1, 3}}, 0, {{0, 1}}, C},
        {"lsrs r0, r1, #32", 0xe1b00021, {{1, 0x80000000}}, 0, {{0, 0}}, Z | C},
        {"asrs r0, r1, #32 (negative)", 0xe1b00041, {{1, 0x80000000}}, 0, {{0, 0xFFFFFFFF}}, N | C},
        {"asrs r0, r1, #32 (positive)", 0xe1b00041, {{1, 0x7FFFFFFF}}, C, {{0, 0}}, Z},
        {"asrs r0, r1, #4", 0xe1b00241, {{1, 0x80000010}}, C, {{0, 0xF8000001}}, N},
        {"rrxs r0, r1 (C in)", 0xe1b00061, {{1, 3}}, C, {{0, 0x80000001}}, N | C},
        {"rrxs r0, r1 (C clear)", 0xe1b00061, {{1, 2}}, C, {{0, 0x80000001}}, N},
        {"rors r0, r1, #4", 0xe1b00261, {{1, 0xF}}, 0, {{0, 0xF0000000}}, N | C},
        {"lsls r0, r1, r2 (by 0)", 0xe1b00211, {{1, 5}, {2, 0}}, C, {{0, 5}}, C},
        {"lsls r0, r1, r2 (by 32)", 0xe1b00211, {{1, 1}, {2, 32}}, 0, {{0, 0}}, Z | C},
        {"lsls r0, r1, r2 (by 33)", 0xe1b00211, {{1, 1}, {2, 33}}, C, {{0, 0}}, Z},
        {"lsls r0, r1, r2 (bottom byte only)", 0xe1b00211, {{1, 0x80000001}, {2, 0x101}}, 0, {{0, 2}}, C},
        {"lsrs r0, r1, r2 (by 32)", 0xe1b00231, {{1, 0x80000000}, {2, 32}}, 0, {{0, 0}}, Z | C},
        {"lsrs r0, r1, r2 (by 33)", 0xe1b00231, {{1, 0x80000000}, {2, 33}}, C, {{0, 0}}, Z},
        {"asrs r0, r1, r2 (by 40)", 0xe1b00251, {{1, 0x80000000}, {2, 40}}, 0, {{0, 0xFFFFFFFF}}, N | C},
        {"rors r0, r1, r2 (by 32)", 0xe1b00271, {{1, 0x80000000}, {2, 32}}, 0, {{0, 0x80000000}}, N | C},
        {"rors r0, r1, r2 (by 36)", 0xe1b00271, {{1, 0xF}, {2, 36}}, 0, {{0, 0xF0000000}}, N | C},
        {"movs r0, #0x80000000 (rotated: C = bit 31)", 0xe3b00102, {}, 0, {{0, 0x80000000}}, N | C},
        {"movs r0, #1 (unrotated: C, V kept)", 0xe3b00001, {}, C | V, {{0, 1}}, C | V},
    });
}

// After a subtraction C means no borrow: 5 - 7 clears it and 7 - 5 sets it. So SBC with C clear
// takes one more away, 5 - 3 - 1 = 1, while RSC with C set gives plain 5 - 3 = 2.
TEST_F(DataProc, ArithmeticAndLogicalFlags) {
    // The logical operations take C from the shifter, which keeps it for an unshifted operand, and
    // never touch V; the TEQ row therefore starts with both set. The CMP row preloads r0, its Rd
    // field, to show that the result is dropped.
    check({
        {"adds overflow", 0xe0910002, {{1, 0x7FFFFFFF}, {2, 1}}, 0, {{0, 0x80000000}}, N | V},
        {"adds carry and zero", 0xe0910002, {{1, 0xFFFFFFFF}, {2, 1}}, 0, {{0, 0}}, Z | C},
        {"subs borrow", 0xe0510002, {{1, 5}, {2, 7}}, C, {{0, 0xFFFFFFFE}}, N},
        {"subs no borrow", 0xe0510002, {{1, 7}, {2, 5}}, 0, {{0, 2}}, C},
        {"subs overflow", 0xe0510002, {{1, 0x80000000}, {2, 1}}, 0, {{0, 0x7FFFFFFF}}, C | V},
        {"adcs adds C", 0xe0b10002, {{1, 1}, {2, 2}}, C, {{0, 4}}, 0},
        {"sbcs subtracts !C", 0xe0d10002, {{1, 5}, {2, 3}}, 0, {{0, 1}}, C},
        {"rscs reversed, C set", 0xe0f10002, {{1, 3}, {2, 5}}, C, {{0, 2}}, C},
        {"rsbs reversed", 0xe0710002, {{1, 1}, {2, 0}}, 0, {{0, 0xFFFFFFFF}}, N},
        {"cmp equal writes no register", 0xe1510002, {{0, 0x1234}, {1, 5}, {2, 5}}, 0, {{0, 0x1234}}, Z | C},
        {"cmn", 0xe1710002, {{1, 0xFFFFFFFF}, {2, 1}}, 0, {}, Z | C},
        {"teq keeps C and V", 0xe1310002, {{1, 0x80000000}, {2, 0x80000000}}, C | V, {}, Z | C | V},
        {"tst", 0xe3110001, {{1, 2}}, 0, {}, Z},
        {"bics", 0xe1d10002, {{1, 0xFF}, {2, 0x0F}}, 0, {{0, 0xF0}}, 0},
        {"mvns", 0xe1f00001, {{1, 0}}, 0, {{0, 0xFFFFFFFF}}, N},
        {"orr leaves the flags", 0xe1810002, {{1, 0xF0}, {2, 0x0F}}, N | Z | C | V, {{0, 0xFF}}, N | Z | C | V},
        {"eor", 0xe0210002, {{1, 0xFF}, {2, 0x0F}}, 0, {{0, 0xF0}}, 0},
        {"and", 0xe0010002, {{1, 0xFF}, {2, 0x0F}}, 0, {{0, 0x0F}}, 0},
    });
}

// R15 reads as the instruction's address plus 8, but plus 12 when the shift amount comes from a
// register, since the extra cycle lets the prefetch move on. Writing R15 in ARM state drops the
// two low bits, so 0x2003 lands on 0x2000.
TEST_F(DataProc, ProgramCounterAsOperandAndDestination) {
    check({
        {"mov r0, pc reads +8", 0xe1a0000f, {}, 0, {{0, kCode + 8}}, 0, 1},
        {"add r0, r1, pc reads +8", 0xe081000f, {{1, 1}}, 0, {{0, kCode + 9}}, 0, 1},
        {"add r0, pc, r1, lsl r2 reads +12", 0xe08f0211, {{1, 0}, {2, 0}}, 0, {{0, kCode + 12}}, 0, 2},
        {"mov pc, r1 branches", 0xe1a0f001, {{1, 0x2000}}, 0, {{15, 0x2000}}, 0, 3},
        {"mov pc, r1 ignores bits 1..0", 0xe1a0f001, {{1, 0x2003}}, 0, {{15, 0x2000}}, 0, 3},
    });
}

// MOVS/SUBS with PC as destination copy the SPSR to the CPSR: the return
// from an exception, with the mode's banks swapped back.
TEST_F(DataProc, SFormWithPcReturnsFromException) {
    cpu.set_r(Mode::User, 13, 0x5000);
    // The mode must change before the next line: a set_r without a mode writes the bank in use,
    // here the IRQ stack pointer, while the User one was set by name above.
    cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Irq) | psr::I);
    cpu.set_r(13, 0x6000);
    cpu.set_spsr(Mode::Irq, static_cast<std::uint32_t>(Mode::User) | N | C);
    arm({0xe25ef004});  // subs pc, lr, #4
    cpu.set_r(14, 0x2004);
    EXPECT_EQ(steps(), 3u);
    EXPECT_EQ(cpu.mode(), Mode::User);
    EXPECT_EQ(cpu.pc(), 0x2000u);
    // N can only have come from the SPSR, as 0x2004 - 4 by itself would give C alone.
    EXPECT_EQ(cpu.cpsr(), static_cast<std::uint32_t>(Mode::User) | N | C);
    EXPECT_EQ(cpu.r(13), 0x5000u);
    EXPECT_EQ(cpu.r(Mode::Irq, 13), 0x6000u);

    // ... and into Thumb state when the SPSR says so.
    cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Svc) | psr::I);
    cpu.set_spsr(Mode::Svc, static_cast<std::uint32_t>(Mode::Svc) | psr::T);
    arm({0xe1b0f00e});  // movs pc, lr
    cpu.set_r(14, 0x3003);
    steps();
    EXPECT_TRUE(cpu.thumb());
    // The target is aligned for the state being entered: Thumb drops bit 0 only, so 0x3003 becomes
    // 0x3002, where ARM alignment would give 0x3000.
    EXPECT_EQ(cpu.pc(), 0x3002u);
}

// TST, TEQ, CMP and CMN with R15 as destination copy the SPSR to the CPSR
// as well, without a branch; where there is no SPSR they set the flags.
TEST_F(DataProc, TestsWithPcCopyTheSpsr) {
    // Differs from the starting CPSR in mode, F and flags, and Z | V is the outcome of none of the
    // four tests, so a match proves a copy of the whole word.
    const std::uint32_t spsr = static_cast<std::uint32_t>(Mode::Irq) | psr::I | Z | V;
    const struct {
        const char* text;
        std::uint32_t insn;
        std::uint32_t flags_without_spsr;  // r0 = 1
    } rows[] = {
        {"tst pc, r0, #1", 0xe310f001, 0},
        {"teq pc, r0, #1", 0xe330f001, Z},
        {"cmp pc, r0, #1", 0xe350f001, Z | C},
        {"cmn pc, r0, #1", 0xe370f001, 0},
    };
    // Each row goes through both ways of executing, single step and run loop, which must agree.
    for (const bool via_run : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.text) + (via_run ? " by run()" : " by step()"));
            cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Svc) | psr::I | psr::F | N);
            cpu.set_spsr(Mode::Svc, spsr);
            arm({row.insn});
            cpu.set_r(0, 1);
            const std::uint64_t before = cpu.cycles();
            if (via_run) cpu.run(1);
            else steps();
            EXPECT_EQ(cpu.cpsr(), spsr);
            EXPECT_EQ(cpu.pc(), kCode + 4);
            // One cycle and the next address show that the pipeline was not refilled; a write to
            // R15 takes three.
            EXPECT_EQ(cpu.cycles() - before, 1u);

            cpu.set_cpsr(static_cast<std::uint32_t>(Mode::System) | psr::I | psr::F | N);
            arm({row.insn});
            if (via_run) cpu.run(1);
            else steps();
            EXPECT_EQ(cpu.cpsr(), static_cast<std::uint32_t>(Mode::System) | psr::I | psr::F | row.flags_without_spsr);
        }
    }
}

}  // namespace
}  // namespace cputest
