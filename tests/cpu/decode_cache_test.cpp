// The run loop keeps ARM instructions decoded in advance. Whatever writes
// code after it ran once, the next execution runs the new word; ARM and
// Thumb code share pages; words never seen before decode right.
#include <functional>

#include "test_bus.h"

namespace cputest {
namespace {

using DecodeCache = CpuTest;

constexpr std::uint32_t kMovR0_1 = 0xe3a00001;  // mov r0, #1
constexpr std::uint32_t kMovR0_2 = 0xe3a00002;  // mov r0, #2
constexpr std::uint32_t kLoop = 0xeafffffe;     // b .

// Each way of putting a new word at kCode, from outside or by the program.
TEST_F(DecodeCache, RewrittenCodeRunsTheNewInstruction) {
    struct Writer {
        const char* text;
        std::function<void(TestBus&, Cpu&)> write;  // writes kMovR0_2 over kMovR0_1 at kCode
    };
    // The program's stores run from kCode + 0x100 with r1 = value, r2 = kCode.
    auto by_program = [](std::uint32_t store, std::uint32_t value) {
        return [=](TestBus& bus, Cpu& cpu) {
            bus.set_word(kCode + 0x100, store);
            cpu.set_pc(kCode + 0x100);
            cpu.set_r(1, value);
            cpu.set_r(2, kCode);
            cpu.run(1);
        };
    };
    const Writer writers[] = {
        {"str from the core", by_program(0xe5821000, kMovR0_2)},           // str r1, [r2]
        {"strb of the low byte", by_program(0xe5c21000, 2)},               // strb r1, [r2]
        {"strh of the low half", by_program(0xe1c210b0, 2)},               // strh r1, [r2]
        {"stm from the core", by_program(0xe8820002, kMovR0_2)},           // stm r2, {r1}
        {"bus write (a loader, a DMA)", [](TestBus& bus, Cpu&) { bus.write32(kCode, kMovR0_2); }},
        {"host memory written directly", [](TestBus& bus, Cpu&) { bus.set_word(kCode, kMovR0_2); }},
        {"poke32 from a debugger", [](TestBus&, Cpu& cpu) { EXPECT_TRUE(cpu.poke32(kCode, kMovR0_2)); }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.text);
        arm({kMovR0_1, kLoop});
        cpu.run(1);
        ASSERT_EQ(cpu.r(0), 1u);
        w.write(bus, cpu);
        cpu.set_r(0, 0);
        cpu.set_pc(kCode);
        cpu.run(1);
        EXPECT_EQ(cpu.r(0), 2u);
        EXPECT_EQ(cpu.pc(), kCode + 4);
    }
}

// A store into the very next instruction takes effect at once, also when
// that instruction has run (and been decoded) before.
TEST_F(DecodeCache, StoreIntoTheNextInstruction) {
    // str r1, [r2]; mov r0, #1; b back to the str
    arm({0xe5821000, kMovR0_1, 0xeafffffc});
    cpu.set_r(1, kMovR0_1);
    cpu.set_r(2, kCode + 4);
    cpu.run(6);
    ASSERT_EQ(cpu.r(0), 1u);
    ASSERT_EQ(cpu.pc(), kCode);
    cpu.set_r(1, kMovR0_2);
    cpu.run(3);  // the str and the word it wrote
    EXPECT_EQ(cpu.r(0), 2u);
}

// ARM and Thumb code on one page, calling each other with BX, then swapping
// places: each runs as the state it is executed in.
TEST_F(DecodeCache, ArmAndThumbCodeOnTheSamePage) {
    constexpr std::uint32_t kArmAdd = 0xe2800001;  // add r0, r0, #1
    constexpr std::uint32_t kArmBx = 0xe12fff13;   // bx r3
    constexpr std::uint16_t kThumbAdd = 0x3101;    // adds r1, #1
    constexpr std::uint16_t kThumbBx = 0x4720;     // bx r4
    auto place = [&](std::uint32_t arm_at, std::uint32_t thumb_at) {
        bus.set_word(arm_at, kArmAdd);
        bus.set_word(arm_at + 4, kArmBx);
        std::memcpy(&bus.ram[thumb_at], &kThumbAdd, 2);
        std::memcpy(&bus.ram[thumb_at + 2], &kThumbBx, 2);
        cpu.set_r(3, thumb_at | 1);
        cpu.set_r(4, arm_at);
        cpu.set_cpsr(cpu.cpsr() & ~psr::T);
        cpu.set_pc(arm_at);
    };
    place(kCode, kCode + 0x10);
    cpu.run(100);  // 1 + 3 + 1 + 3 cycles a round
    const std::uint32_t rounds = cpu.r(0);
    EXPECT_GE(rounds, 12u);
    EXPECT_GE(cpu.r(1) + 1, rounds);

    // The Thumb halfwords now lie where the ARM words ran, and the other way.
    place(kCode + 0x10, kCode);
    cpu.set_r(0, 0);
    cpu.set_r(1, 0);
    cpu.run(100);
    EXPECT_GE(cpu.r(0), 12u);
    EXPECT_GE(cpu.r(1) + 1, cpu.r(0));
    EXPECT_LE(cpu.r(1), cpu.r(0));
    EXPECT_EQ(cpu.cycles() % 4, 0u);
}

// Memory never executed before: zero words run as ANDEQ r0, r0, r0 (one
// cycle, no change, whatever the flags) and all-ones words are undefined.
TEST_F(DecodeCache, WordsNeverDecodedBefore) {
    for (const std::uint32_t flags : {0u, Z}) {
        SCOPED_TRACE(flags ? "Z set" : "Z clear");
        const std::uint32_t at = flags ? 0x40000 : 0x30000;
        cpu.set_pc(at);
        cpu.set_r(0, 0x1234);
        this->flags(flags);
        const std::uint64_t before = cpu.cycles();
        cpu.run(5);
        EXPECT_EQ(cpu.cycles() - before, 5u);
        EXPECT_EQ(cpu.pc(), at + 20);
        EXPECT_EQ(cpu.r(0), 0x1234u);
    }
    arm({0xffffffff});
    cpu.run(1);
    EXPECT_EQ(cpu.mode(), Mode::Undefined);
    EXPECT_EQ(cpu.pc(), 0x04u);
    EXPECT_EQ(cpu.r(14), kCode + 4);
}

// Conditional forms decoded in advance follow the flags of each execution.
TEST_F(DecodeCache, ConditionsAreTestedEachTime) {
    // loop: subs r6, r6, #1; addne r0, r0, #1; ldrne r1, [r2]; bne loop; b .
    arm({0xe2566001, 0x12800001, 0x15921000, 0x1afffffb, kLoop});
    bus.set_word(0x8000, 77);
    cpu.set_r(6, 5);
    cpu.set_r(2, 0x8000);
    cpu.run(1 + 1 + 3 + 3 + (1 + 1 + 3 + 3) * 3 + (1 + 1 + 1 + 1) + 3);
    EXPECT_EQ(cpu.r(0), 4u);
    EXPECT_EQ(cpu.r(1), 77u);
    EXPECT_EQ(cpu.r(6), 0u);
    EXPECT_EQ(cpu.pc(), kCode + 16);
}

// The slots belong to the regions of the bus: after the fast path has been
// off and on again, and after the regions were read again, code still runs
// the words in memory.
TEST_F(DecodeCache, FastPathTurnedOffAndRegionsRefreshed) {
    arm({kMovR0_1, kLoop});
    cpu.run(1);
    bus.set_word(kCode, kMovR0_2);
    cpu.set_fast_memory(false);
    cpu.set_pc(kCode);
    cpu.run(1);
    EXPECT_EQ(cpu.r(0), 2u);
    bus.set_word(kCode, kMovR0_1);
    cpu.set_fast_memory(true);
    cpu.set_pc(kCode);
    cpu.run(1);
    EXPECT_EQ(cpu.r(0), 1u);
    bus.set_word(kCode, kMovR0_2);
    cpu.refresh_fast_regions();
    cpu.set_pc(kCode);
    cpu.run(1);
    EXPECT_EQ(cpu.r(0), 2u);
}

}  // namespace
}  // namespace cputest
