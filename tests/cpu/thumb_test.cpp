// Thumb state: a table over the instruction formats, the two halves of BL,
// and the changes of state by BX.
#include "test_bus.h"

namespace cputest {
namespace {

// Supplies the memory that the load and store rows of Formats read. The other tests inherit the
// class but place their own code and never call check(), so the hook does not run for them.
class Thumb : public CpuTest {
protected:
    // Runs before every row, in both passes of check(), because store rows overwrite these words:
    // a str row leaves 0xAB at 0x8004, where a later ldr row expects the pattern again.
    void before_row() override {
        // Each word holds its own address under a 0xD tag, so a loaded value shows where it came
        // from: 0xD0008004 can only be the word at 0x8004. The range extends to both sides of
        // 0x8000, the base most rows use.
        for (std::uint32_t a = 0x7F00; a < 0x8100; a += 4) bus.set_word(a, 0xD0000000 | a);
        // All eight bytes differ, so a wrong byte lane shows up: storing 0xAB at 0x9001 must give
        // 0x4433AB11. The upper word has bit 7 set in its top byte, which the sign-extending loads
        // need: byte 7 is 0x88 and must load as 0xFFFFFF88.
        bus.set_word(0x9000, 0x44332211);
        bus.set_word(0x9004, 0x88776655);
        // Literal for the PC-relative load: R15 reads as 0x1004, plus 4 is 0x1008. The row's
        // instruction is written afterwards but covers only the two bytes at kCode.
        bus.set_word(kCode + 8, 0x600D600D);
    }
};

// Holds only for an instruction placed at kCode, as every table row is. Branch rows build on it:
// beq with offset field 2 goes 2 * 2 bytes past it, to 0x1008.
constexpr std::uint32_t kPc = kCode + 4;  // R15 as Thumb code reads it

TEST_F(Thumb, Formats) {
    const Regs mem = {{1, 0x8000}, {2, 4}};
    // Rows run as single halfwords in Thumb state, so the PC must end at kCode + 2 unless the row
    // names R15; rows without a cycle count leave timing unchecked. Some encodings have special
    // meanings: a zero lsr offset shifts by 32, so bit 31 goes to C, and an empty stmia list
    // stores only R15 yet moves the base by 0x40, as if 16 registers were listed.
    check(
        {
            // 1: move shifted register
            {"lsl r0, r1, #2", 0x0088, {{1, 0x40000001}}, 0, {{0, 4}}, C, 1},
            {"lsr r0, r1, #32 (offset 0)", 0x0808, {{1, 0x80000000}}, 0, {{0, 0}}, Z | C},
            {"asr r0, r1, #1", 0x1048, {{1, 0x80000001}}, 0, {{0, 0xC0000000}}, N | C},
            // 2: add/subtract
            {"add r0, r1, r2", 0x1888, {{1, 0xFFFFFFFF}, {2, 1}}, 0, {{0, 0}}, Z | C},
            {"sub r0, r1, #3", 0x1ec8, {{1, 3}}, 0, {{0, 0}}, Z | C},
            // 3: immediate operations
            {"mov r0, #0x80 keeps C and V", 0x2080, {}, C | V, {{0, 0x80}}, C | V},
            {"cmp r0, #5", 0x2805, {{0, 3}}, 0, {{0, 3}}, N},
            {"add r0, #1", 0x3001, {{0, 0x7FFFFFFF}}, 0, {{0, 0x80000000}}, N | V},
            {"sub r0, #1", 0x3801, {{0, 0}}, 0, {{0, 0xFFFFFFFF}}, N},
            // 4: ALU operations
            {"and", 0x4008, {{0, 0xF0}, {1, 0x3C}}, 0, {{0, 0x30}}, 0},
            {"eor", 0x4048, {{0, 0xF0}, {1, 0x3C}}, 0, {{0, 0xCC}}, 0},
            {"lsl by 32", 0x4088, {{0, 1}, {1, 32}}, 0, {{0, 0}}, Z | C, 2},
            {"lsr by 31", 0x40c8, {{0, 0x80000000}, {1, 31}}, C, {{0, 1}}, 0, 2},
            {"asr by 40", 0x4108, {{0, 0x80000000}, {1, 40}}, 0, {{0, 0xFFFFFFFF}}, N | C},
            {"adc", 0x4148, {{0, 1}, {1, 1}}, C, {{0, 3}}, 0},
            {"sbc", 0x4188, {{0, 5}, {1, 2}}, 0, {{0, 2}}, C},
            {"ror by 1", 0x41c8, {{0, 1}, {1, 1}}, 0, {{0, 0x80000000}}, N | C},
            {"tst", 0x4208, {{0, 1}, {1, 2}}, 0, {{0, 1}}, Z},
            {"neg 1", 0x4248, {{1, 1}}, 0, {{0, 0xFFFFFFFF}}, N},
            {"neg 0", 0x4248, {{1, 0}}, 0, {{0, 0}}, Z | C},
            {"cmp", 0x4288, {{0, 5}, {1, 5}}, 0, {}, Z | C},
            {"cmn", 0x42c8, {{0, 1}, {1, 0xFFFFFFFF}}, 0, {}, Z | C},
            {"orr", 0x4308, {{0, 0xF0}, {1, 0x0F}}, 0, {{0, 0xFF}}, 0},
            {"mul", 0x4348, {{0, 3}, {1, 7}}, 0, {{0, 21}}, 0, 2},
            {"bic", 0x4388, {{0, 0xFF}, {1, 0x0F}}, 0, {{0, 0xF0}}, 0},
            {"mvn", 0x43c8, {{1, 0}}, 0, {{0, 0xFFFFFFFF}}, N},
            // 5: high registers
            {"add r0, r8 leaves the flags", 0x4440, {{0, 1}, {8, 2}}, N, {{0, 3}}, N},
            {"add r8, r0", 0x4480, {{0, 1}, {8, 2}}, 0, {{8, 3}}, 0},
            {"cmp r8, r0", 0x4580, {{0, 2}, {8, 1}}, 0, {}, N},
            {"mov r0, pc", 0x4678, {}, 0, {{0, kPc}}, 0},
            {"mov pc, r1", 0x468f, {{1, 0x2001}}, 0, {{15, 0x2000}}, 0, 3},
            {"add pc, r1", 0x448f, {{1, 0x10}}, 0, {{15, kPc + 0x10}}, 0, 3},
            // 6: PC-relative load
            {"ldr r0, [pc, #4]", 0x4801, {}, 0, {{0, 0x600D600D}}, 0, 3},
            // 7, 8: register offset
            {"str r0, [r1, r2]", 0x5088, {{0, 0xAB}, {1, 0x8000}, {2, 4}}, 0, {}, 0, 2, {{0x8004, 0xAB}}},
            {"strb r0, [r1, r2]", 0x5488, {{0, 0x1AB}, {1, 0x9000}, {2, 1}}, 0, {}, 0, 2, {{0x9000, 0x4433AB11}}},
            {"ldr r0, [r1, r2]", 0x5888, mem, 0, {{0, 0xD0008004}}, 0, 3},
            {"ldrb r0, [r1, r2]", 0x5c88, {{1, 0x9000}, {2, 3}}, 0, {{0, 0x44}}, 0},
            {"strh r0, [r1, r2]", 0x5288, {{0, 0x1BEEF}, {1, 0x9000}, {2, 2}}, 0, {}, 0, 2, {{0x9000, 0xBEEF2211}}},
            {"ldsb r0, [r1, r2]", 0x5688, {{1, 0x9000}, {2, 7}}, 0, {{0, 0xFFFFFF88}}, 0},
            {"ldrh r0, [r1, r2]", 0x5a88, {{1, 0x9000}, {2, 6}}, 0, {{0, 0x8877}}, 0},
            {"ldsh r0, [r1, r2]", 0x5e88, {{1, 0x9000}, {2, 6}}, 0, {{0, 0xFFFF8877}}, 0},
            // 9, 10: immediate offset
            {"str r0, [r1, #4]", 0x6048, {{0, 0xAB}, {1, 0x8000}}, 0, {}, 0, 2, {{0x8004, 0xAB}}},
            {"ldr r0, [r1, #4]", 0x6848, {{1, 0x8000}}, 0, {{0, 0xD0008004}}, 0},
            {"strb r0, [r1, #1]", 0x7048, {{0, 0xAB}, {1, 0x9000}}, 0, {}, 0, 2, {{0x9000, 0x4433AB11}}},
            {"ldrb r0, [r1, #1]", 0x7848, {{1, 0x9000}}, 0, {{0, 0x22}}, 0},
            {"strh r0, [r1, #2]", 0x8048, {{0, 0xBEEF}, {1, 0x9000}}, 0, {}, 0, 2, {{0x9000, 0xBEEF2211}}},
            {"ldrh r0, [r1, #2]", 0x8848, {{1, 0x9000}}, 0, {{0, 0x4433}}, 0},
            // 11: SP-relative
            {"str r0, [sp, #8]", 0x9002, {{0, 0xAB}, {13, 0x8000}}, 0, {}, 0, 2, {{0x8008, 0xAB}}},
            {"ldr r0, [sp, #8]", 0x9802, {{13, 0x8000}}, 0, {{0, 0xD0008008}}, 0},
            // 12, 13: load address, SP offset
            {"add r0, pc, #8", 0xa002, {}, 0, {{0, kPc + 8}}, 0},
            {"add r0, sp, #8", 0xa802, {{13, 0x8000}}, 0, {{0, 0x8008}}, 0},
            {"add sp, #16", 0xb004, {{13, 0x8000}}, 0, {{13, 0x8010}}, 0},
            {"sub sp, #16", 0xb084, {{13, 0x8000}}, 0, {{13, 0x7FF0}}, 0},
            // 14, 15: push/pop, multiple
            {"push {r0, r1, lr}", 0xb503, {{0, 1}, {1, 2}, {14, 3}, {13, 0x8010}}, 0, {{13, 0x8004}}, 0, 4,
             {{0x8004, 1}, {0x8008, 2}, {0x800C, 3}}},
            {"pop {r0, r1, pc}", 0xbd03, {{13, 0x8000}}, 0,
             {{0, 0xD0008000}, {1, 0xD0008004}, {13, 0x800C}, {15, 0xD0008008}}, 0, 7},
            {"stmia r0!, {r1, r2}", 0xc006, {{0, 0x8000}, {1, 1}, {2, 2}}, 0, {{0, 0x8008}}, 0, 3,
             {{0x8000, 1}, {0x8004, 2}}},
            {"stmia r0!, {} stores the address + 6", 0xc000, {{0, 0x8000}}, 0, {{0, 0x8040}}, 0, 2,
             {{0x8000, kCode + 6}, {0x8004, 0xD0008004}}},
            {"ldmia r0!, {r1, r2}", 0xc806, {{0, 0x8000}}, 0, {{0, 0x8008}, {1, 0xD0008000}, {2, 0xD0008004}}, 0, 4},
            {"ldmia r0!, {r0, r1}: no write-back", 0xc803, {{0, 0x8000}}, 0, {{0, 0xD0008000}}, 0},
            // 16, 18: branches
            {"beq taken", 0xd002, {}, Z, {{15, kPc + 4}}, Z, 3},
            {"beq not taken", 0xd002, {}, 0, {}, 0, 1},
            {"bgt taken", 0xdc02, {}, N | V, {{15, kPc + 4}}, N | V, 3},
            {"b backwards", 0xe7fc, {}, 0, {{15, kPc - 8}}, 0, 3},
        },
        true);
}

// Each half of BL executes on its own: an interrupt between them returns
// to the second half, which still branches and links.
TEST_F(Thumb, BranchWithLinkHalves) {
    // This ARM instruction also copies the IRQ mode's SPSR back to CPSR, which restores Thumb
    // state along with the address.
    bus.set_word(0x18, 0xe25ef004);  // IRQ: subs pc, lr, #4
    // The first half puts R15 plus the high offset, here 0, in LR: 0x1004. The second adds 0x7FE *
    // 2 = 0xFFC, giving 0x2000.
    thumb({0xF000, 0xFFFE});         // bl .+0x1000
    cpu.set_cpsr(cpu.cpsr() & ~psr::I);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(cpu.r(14), kPc);
    EXPECT_EQ(cpu.pc(), kCode + 2);
    // Raised only now, so the first half has completed. The half-built target in LR survives the
    // interrupt because IRQ mode has its own R14.
    cpu.set_irq(true);
    steps();
    cpu.set_irq(false);
    steps();
    EXPECT_TRUE(cpu.thumb());
    EXPECT_EQ(cpu.pc(), kCode + 2);
    EXPECT_EQ(steps(), 3u);
    EXPECT_EQ(cpu.pc(), kCode + 0x1000);
    // The return address is the halfword after the pair, with bit 0 set so that a later BX to it
    // stays in Thumb state.
    EXPECT_EQ(cpu.r(14), (kCode + 4) | 1);
}

TEST_F(Thumb, BxChangesState) {
    arm({0xe12fff11});         // bx r1
    thumb({0x4710}, 0x2000);   // bx r2
    // The thumb() call above left T set and the PC at 0x2000; this line and the next put the
    // processor back at the ARM word.
    cpu.set_cpsr(cpu.cpsr() & ~psr::T);
    cpu.set_pc(kCode);
    // Bit 0 of the BX operand selects the state and is not part of the address: 0x2001 means Thumb
    // at 0x2000, and 0x3000 means ARM. Nothing is placed at 0x3000, as the test stops on arriving
    // there.
    regs({{1, 0x2001}, {2, 0x3000}});
    EXPECT_EQ(steps(), 3u);
    EXPECT_TRUE(cpu.thumb());
    EXPECT_EQ(cpu.pc(), 0x2000u);
    EXPECT_EQ(steps(), 3u);
    EXPECT_FALSE(cpu.thumb());
    EXPECT_EQ(cpu.pc(), 0x3000u);

    // R15 reads as 0x1004 here, with bit 0 clear, hence ARM state. The instruction has to sit on a
    // word boundary for that target to be word-aligned.
    thumb({0x4778});           // bx pc: to ARM at the next word
    steps();
    EXPECT_FALSE(cpu.thumb());
    EXPECT_EQ(cpu.pc(), kPc);
}

}  // namespace
}  // namespace cputest
