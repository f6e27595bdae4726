// Exceptions: entry from ARM and Thumb state, return, priorities, the
// prefetch abort only for executed instructions, Undefined for encodings
// that ARMv4T lacks, and coprocessor 15.
#include "test_bus.h"

namespace cputest {
namespace {

using armemu::Exception;
using Exceptions = CpuTest;

constexpr std::uint32_t kUsr = static_cast<std::uint32_t>(Mode::User);

TEST_F(Exceptions, EntryFromArmAndThumb) {
    struct Case {
        const char* text;
        bool thumb_state;
        std::uint32_t insn;      // at kCode (ARM word or Thumb halfword)
        std::uint32_t pc;        // where execution starts
        int line;                // 0 none, 1 IRQ, 2 FIQ
        Mode mode;
        std::uint32_t lr, vector, cycles;
    };
    const std::uint32_t h = kHole;
    const Case cases[] = {
        {"undefined (ARM)", false, 0xe7f000f0, kCode, 0, Mode::Undefined, kCode + 4, 0x04, 4},
        {"undefined (Thumb)", true, 0xDE00, kCode, 0, Mode::Undefined, kCode + 2, 0x04, 4},
        {"SWI (ARM)", false, 0xef000123, kCode, 0, Mode::Svc, kCode + 4, 0x08, 3},
        {"SWI (Thumb)", true, 0xDF12, kCode, 0, Mode::Svc, kCode + 2, 0x08, 3},
        {"prefetch abort (ARM)", false, 0, h, 0, Mode::Abort, h + 4, 0x0C, 3},
        {"prefetch abort (Thumb)", true, 0, h, 0, Mode::Abort, h + 4, 0x0C, 3},
        {"data abort (ARM): ldr r0, [r1]", false, 0xe5910000, kCode, 0, Mode::Abort, kCode + 8, 0x10, 6},
        {"data abort (Thumb): ldr r0, [r1]", true, 0x6808, kCode, 0, Mode::Abort, kCode + 8, 0x10, 6},
        {"IRQ (ARM)", false, 0, kCode, 1, Mode::Irq, kCode + 4, 0x18, 3},
        {"IRQ (Thumb)", true, 0, kCode, 1, Mode::Irq, kCode + 4, 0x18, 3},
        {"FIQ (ARM)", false, 0, kCode, 2, Mode::Fiq, kCode + 4, 0x1C, 3},
        {"FIQ (Thumb)", true, 0, kCode, 2, Mode::Fiq, kCode + 4, 0x1C, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        cpu.set_irq(false);
        cpu.set_fiq(false);
        const std::uint32_t before = kUsr | N | (k.thumb_state ? psr::T : 0);
        cpu.set_cpsr(before);
        if (k.thumb_state) std::memcpy(&bus.ram[kCode], &k.insn, 2);
        else bus.set_word(kCode, k.insn);
        cpu.set_pc(k.pc);
        cpu.set_r(1, kHole);
        cpu.set_irq(k.line == 1);
        cpu.set_fiq(k.line == 2);
        EXPECT_EQ(cpu.step(), k.cycles);
        EXPECT_EQ(cpu.mode(), k.mode);
        EXPECT_EQ(cpu.r(14), k.lr);
        EXPECT_EQ(cpu.spsr(k.mode), before);
        EXPECT_EQ(cpu.pc(), k.vector);
        EXPECT_FALSE(cpu.thumb());
        EXPECT_TRUE(cpu.cpsr() & psr::I);
        EXPECT_EQ((cpu.cpsr() & psr::F) != 0, k.mode == Mode::Fiq);
        EXPECT_EQ(nzcv(), N);
    }
}

TEST_F(Exceptions, ResetEntersSvcAtZero) {
    cpu.set_cpsr(kUsr | psr::T);
    cpu.enter_exception(Exception::Reset);
    EXPECT_EQ(cpu.cpsr(), static_cast<std::uint32_t>(Mode::Svc) | psr::I | psr::F);
    EXPECT_EQ(cpu.pc(), 0u);
    cpu.set_cpsr(kUsr);
    cpu.set_pc(0x4000);
    cpu.reset();
    EXPECT_EQ(cpu.cpsr(), static_cast<std::uint32_t>(Mode::Svc) | psr::I | psr::F);
    EXPECT_EQ(cpu.pc(), 0u);
}

// The handler's conventional return resumes the interrupted program.
TEST_F(Exceptions, HandlersReturnToTheProgram) {
    bus.set_word(0x08, 0xe1b0f00e);  // SWI: movs pc, lr
    bus.set_word(0x18, 0xe25ef004);  // IRQ: subs pc, lr, #4
    thumb({0xDF12, 0x2005});         // swi 0x12; mov r0, #5
    cpu.set_cpsr(cpu.cpsr() & ~(psr::I | psr::F));
    steps(2);
    EXPECT_EQ(cpu.pc(), kCode + 2);
    EXPECT_TRUE(cpu.thumb());
    EXPECT_EQ(cpu.mode(), Mode::Svc);

    arm({0xe3a00001, 0xe3a01002});   // mov r0, #1; mov r1, #2
    cpu.set_cpsr(kUsr);
    cpu.set_r(1, 0);
    steps();
    cpu.set_irq(true);
    steps();                          // IRQ entry
    cpu.set_irq(false);
    steps();                          // subs pc, lr, #4
    EXPECT_EQ(cpu.pc(), kCode + 4);
    EXPECT_EQ(cpu.cpsr(), kUsr);
    steps();
    EXPECT_EQ(cpu.r(1), 2u);
}

TEST_F(Exceptions, Priorities) {
    for (std::uint32_t v = 0; v < 0x20; v += 4) bus.set_word(v, 0xe1a00000);  // nop at each vector
    // FIQ before IRQ; the FIQ entry masks IRQ too.
    arm({0xe1a00000});
    cpu.set_cpsr(kUsr);
    cpu.set_irq(true);
    cpu.set_fiq(true);
    steps();
    EXPECT_EQ(cpu.mode(), Mode::Fiq);
    steps();
    EXPECT_EQ(cpu.pc(), 0x20u);  // executed the FIQ vector, IRQ still masked
    cpu.set_irq(false);
    cpu.set_fiq(false);

    // A data abort is entered first; an FIQ then comes before the abort
    // handler's first instruction.
    arm({0xe5910000});  // ldr r0, [r1] from the hole
    cpu.set_cpsr(kUsr);
    cpu.set_r(1, kHole);
    cpu.set_fiq(true);
    cpu.set_fiq(false);
    steps();
    EXPECT_EQ(cpu.mode(), Mode::Abort);
    cpu.set_fiq(true);
    steps();
    EXPECT_EQ(cpu.mode(), Mode::Fiq);
    EXPECT_EQ(cpu.r(14), 0x10u + 4);
    cpu.set_fiq(false);

    // IRQ before a prefetch abort of the next instruction: the abort is not
    // taken, since that instruction never executes.
    cpu.set_cpsr(kUsr);
    cpu.set_pc(kHole);
    cpu.set_irq(true);
    steps();
    EXPECT_EQ(cpu.mode(), Mode::Irq);
    EXPECT_EQ(cpu.r(14), kHole + 4);
    cpu.set_irq(false);
}

// Only an instruction that reaches execution aborts on its fetch: code
// that ends just before unmapped memory, and a taken branch whose fall-through
// is unmapped, run without a prefetch abort.
TEST_F(Exceptions, PrefetchAbortOnlyWhenExecuted) {
    arm({0xe2500001,    // subs r0, r0, #1
         0x1afffffd},   // bne the subs
        kHole - 8);
    cpu.set_r(0, 3);
    steps(6);
    EXPECT_EQ(cpu.mode(), Mode::Svc);
    EXPECT_EQ(cpu.r(0), 0u);
    EXPECT_EQ(cpu.pc(), kHole);
    steps();
    EXPECT_EQ(cpu.mode(), Mode::Abort);
    EXPECT_EQ(cpu.r(14), kHole + 4);
}

// Every encoding that ARMv4T does not define, and coprocessors other than
// 15, raise Undefined.
TEST_F(Exceptions, UndefinedEncodings) {
    struct Case {
        const char* text;
        std::uint32_t insn;
    };
    const Case arm_cases[] = {
        {"clz", 0xe16f0f11},       {"blx r0", 0xe12fff30},       {"blx imm", 0xfa00003e},
        {"qadd", 0xe1020051},      {"qsub", 0xe1220051},         {"qdadd", 0xe1420051},
        {"qdsub", 0xe1620051},     {"smlabb", 0xe1003281},       {"smulwb", 0xe12002a1},
        {"smlalbb", 0xe1410382},   {"smultt", 0xe16002e1},       {"ldrd", 0xe1c200d0},
        {"strd", 0xe1c200f0},      {"bkpt", 0xe1200071},         {"pld", 0xf5d0f000},
        {"mcr2", 0xfe010f10},      {"ldrex", 0xe1910f9f},        {"strex", 0xe1820f91},
        {"umaal", 0xe0410392},     {"mls", 0xe0603291},          {"rev", 0xe6bf0f31},
        {"sxtb", 0xe6af0071},      {"movw", 0xe3000001},         {"udf", 0xe7f000f0},
        {"cond NV data processing", 0xf0000000},
        {"mrc p14", 0xee100e10},   {"mcr p10", 0xee000a10},      {"cdp p15", 0xee000f00},
        {"cdp p1", 0xee000100},    {"ldc p15", 0xed900f00},      {"stc p2", 0xed800200},
        {"mrc p15, c4 (no such register)", 0xee140f10},
    };
    for (const Case& k : arm_cases) {
        SCOPED_TRACE(k.text);
        cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Svc));
        arm({k.insn});
        EXPECT_EQ(steps(), 4u);
        EXPECT_EQ(cpu.mode(), Mode::Undefined);
        EXPECT_EQ(cpu.pc(), 0x04u);
        EXPECT_EQ(cpu.r(14), kCode + 4);
    }
    const Case thumb_cases[] = {
        {"b<cond 1110>", 0xDE00}, {"blx suffix", 0xE800}, {"blx r0", 0x4780},
        {"bkpt", 0xBE00},         {"cbz", 0xB100},        {"sxth", 0xB200},
        {"rev", 0xBA00},
    };
    for (const Case& k : thumb_cases) {
        SCOPED_TRACE(k.text);
        cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Svc));
        thumb({static_cast<std::uint16_t>(k.insn)});
        EXPECT_EQ(steps(), 4u);
        EXPECT_EQ(cpu.mode(), Mode::Undefined);
        EXPECT_EQ(cpu.r(14), kCode + 2);
        EXPECT_FALSE(cpu.thumb());
    }
}

TEST_F(Exceptions, Coprocessor15) {
    arm({0xee100f10,    // mrc p15, 0, r0, c0, c0, 0
         0xee011f10,    // mcr p15, 0, r1, c1, c0, 0
         0xee112f10,    // mrc p15, 0, r2, c1, c0, 0
         0xee0d1f10,    // mcr p15, 0, r1, c13, c0, 0
         0xee1d3f10,    // mrc p15, 0, r3, c13, c0, 0
         0xee11ff10});  // mrc p15, 0, pc, c1, c0, 0 (to the flags)
    cpu.set_r(1, 0xA000107D);
    EXPECT_EQ(steps(6), 12u);
    EXPECT_EQ(cpu.r(0), Cpu::kArm720tId);
    EXPECT_EQ(cpu.r(2), 0xA000107Du);
    EXPECT_EQ(cpu.r(3), 0xA000107Du);
    EXPECT_EQ(nzcv(), N | C);

    arm({0xee100f10});
    cpu.set_cpsr(kUsr);
    steps();
    EXPECT_EQ(cpu.mode(), Mode::Undefined);
}

}  // namespace
}  // namespace cputest
