// Blocks that go on into each other through the JIT's links: the state at
// every place a run can stop, an interrupt, a breakpoint or a change of
// code can come, as the interpreter has it (every engine runs them). Two
// blocks go on into each other in a loop (loop: ... / b sub ; sub: ... /
// b loop), ARM and Thumb.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cores.h"

namespace enginetest {
namespace {

using armemu::Cpu;
using armemu::Mode;
using armemu::StopReason;
using Counting = Cores<CountingMachine>;

std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

constexpr std::uint32_t kCode = kProgramAt;

struct Program {
    const char* name;
    std::vector<std::uint16_t> halves;  // the code, as halfwords
    bool thumb;
    std::uint32_t sub;  // the second block's address
};

// loop: add r2, r2, #1 / subs r7, r7, #1 / b sub ; sub: add r3, r3, #1 / b loop
const Program kArm{"ARM",
                   {0x2001, 0xE282, 0x7001, 0xE257, 0xFFFF, 0xEAFF, 0x3001, 0xE283, 0xFFFA, 0xEAFF},
                   false,
                   kCode + 12};
// loop: adds r2, #1 / subs r7, #1 / b sub ; sub: adds r3, #1 / b loop
const Program kThumb{"Thumb", {0x3201, 0x3F01, 0xE7FF, 0x3301, 0xE7FA}, true, kCode + 6};

void load(Counting& cores, const Program& p, std::uint32_t cpsr) {
    load_program(cores, p.halves.data(), 2 * p.halves.size(), cpsr | (p.thumb ? armemu::psr::T : 0));
    cores.each([](Cpu& cpu, CountingMachine&) { cpu.set_r(7, 1000); });
}

// The links the JIT made (where the host has it, else 1).
std::uint64_t links(Counting& cores) {
    CountingMachine* jit = cores.of(armemu::Engine::Jit);
    return jit ? armemu::jit::Jit::stats(jit->cpu).linked : 1;
}

// An interrupt raised after each number of cycles up to a few passes: it
// comes where the interpreter takes it, also where one block goes on into
// the other (the run before it stopped there on its bound).
TEST(JitLinks, AnInterruptComesAtTheSameCycleAtEveryPlaceOfALinkedLoop) {
    for (const Program* p : {&kArm, &kThumb}) {
        for (std::uint64_t before = 20; before < 80; ++before) {
            Counting cores;
            load(cores, *p, 0x13);  // SVC, interrupts enabled
            cores.each([&](Cpu& cpu, CountingMachine&) {
                cpu.run(before);
                cpu.set_irq(true);
                cpu.run(40);
            });
            ASSERT_EQ(cores.differences(), "") << p->name << ", the interrupt raised after " << before << " cycles";
            ASSERT_EQ(cores.interpreter().mode(), Mode::Irq);
        }
        Counting cores;
        load(cores, *p, 0x13);
        cores.run(200);
        EXPECT_GT(links(cores), 0u) << p->name;
    }
}

// A breakpoint on the first instruction of a block that the other goes on
// into through a link, and on the loop's start: the run stops there, with
// the state before it, and goes on from there as the interpreter does.
TEST(JitLinks, ABreakpointOnALinkedBlocksFirstInstructionStopsThere) {
    for (const Program* p : {&kArm, &kThumb}) {
        for (const std::uint32_t at : {p->sub, kCode}) {
            Counting cores;
            load(cores, *p, 0xD3);
            cores.run(300);
            ASSERT_GT(links(cores), 0u);
            cores.each([&](Cpu& cpu, CountingMachine&) {
                ASSERT_TRUE(cpu.add_breakpoint(at));
                EXPECT_EQ(cpu.run(1000), StopReason::Breakpoint);
                EXPECT_EQ(cpu.pc(), at);
            });
            ASSERT_EQ(cores.differences(), "") << p->name << ", stopped at " << hex(at);
            cores.each([&](Cpu& cpu, CountingMachine&) {
                EXPECT_EQ(cpu.run(1000), StopReason::Breakpoint);  // once round the loop
                ASSERT_TRUE(cpu.remove_breakpoint(at));
                cpu.run(333);
            });
            ASSERT_EQ(cores.differences(), "") << p->name << ", went on from " << hex(at);
        }
    }
}

// The block a link goes into is overwritten, by the program itself (a
// store in the first block, once its count runs out) and by the debugger
// between runs: the new code runs from the next pass on.
TEST(JitLinks, ALinkIntoABlockThatIsThenOverwrittenRunsTheNewCode) {
    // loop: add r2, r2, #1 / subs r7, r7, #1 / streq r5, [r6] / b sub ;
    // sub: add r3, r3, #1 / b loop  (r5: add r3, r3, #0x100; r6: sub)
    const std::uint32_t code[] = {0xE2822001, 0xE2577001, 0x05865000, 0xEAFFFFFF, 0xE2833001, 0xEAFFFFF9};
    constexpr std::uint32_t kSub = kCode + 16;
    Counting cores;
    load_program(cores, code, sizeof code);
    cores.each([&](Cpu& cpu, CountingMachine&) {
        cpu.set_r(5, 0xE2833C01);
        cpu.set_r(6, kSub);
        cpu.set_r(7, 40);
    });
    for (std::uint64_t budget : {150, 7, 90, 3, 200, 11, 400})
        ASSERT_EQ(cores.run(budget), "") << "after a budget of " << budget;
    EXPECT_GT(links(cores), 0u);
    EXPECT_EQ(cores.interpreter().r(3) & 0xFF, 39u);  // the old sub ran until the store
    EXPECT_GT(cores.interpreter().r(3) >> 8, 0u);     // the new one since
    // the debugger puts the old instruction back
    cores.each([&](Cpu& cpu, CountingMachine&) {
        ASSERT_TRUE(cpu.poke32(kSub, 0xE2833001));
        const std::uint32_t before = cpu.r(3);
        cpu.run(500);
        EXPECT_EQ((cpu.r(3) - before) >> 8, 0u);
        EXPECT_GT(cpu.r(3) - before, 0u);
    });
    EXPECT_EQ(cores.differences(), "");
}

// Two linked blocks that keep r1, r2 and r3 in one another's host
// registers (each block gives its most used registers the first ones: a
// cycle of three moves at each link), looping 50 times.
// a: add r1, r1, #1 (4 times) / add r2, r2, #1 (3) / add r3, r3, #1 (2) / b b ;
// b: add r2 (4) / add r3 (3) / add r1 (2) / subs r7, r7, #1 / bne a / b .
TEST(JitLinks, RegistersKeptInEachOthersHostRegistersCrossALinkIntact) {
    const std::uint32_t code[] = {0xE2811001, 0xE2811001, 0xE2811001, 0xE2811001, 0xE2822001, 0xE2822001,
                                  0xE2822001, 0xE2833001, 0xE2833001, 0xEAFFFFFF, 0xE2822001, 0xE2822001,
                                  0xE2822001, 0xE2822001, 0xE2833001, 0xE2833001, 0xE2833001, 0xE2811001,
                                  0xE2811001, 0xE2577001, 0x1AFFFFEA, 0xEAFFFFFE};
    Counting cores;
    load_program(cores, code, sizeof code);
    cores.each([](Cpu& cpu, CountingMachine&) { cpu.set_r(7, 50); });
    for (std::uint64_t budget : {100, 7, 90, 3, 200, 11, 2000})
        ASSERT_EQ(cores.run(budget), "") << "after a budget of " << budget;
    EXPECT_GT(links(cores), 0u);
    EXPECT_EQ(cores.interpreter().r(1), 50u * 6u);
    EXPECT_EQ(cores.interpreter().r(2), 50u * 7u);
    EXPECT_EQ(cores.interpreter().r(3), 50u * 5u);
}

// A function called from ten places (more than the ways an exit to an
// address found as it runs keeps) returns with BX LR to each.
// loop: bl f / add r3, r3, #1 / ... bl f / add r3, r3, #10 / teq r7, #25 /
// streq r5, [r6] / subs r7, r7, #1 / bne loop / b . ; f: add r2, r2, #1 / bx lr
const std::uint32_t kArmCalls[] = {0xEB000017, 0xE2833001, 0xEB000015, 0xE2833002, 0xEB000013, 0xE2833003, 0xEB000011,
                                   0xE2833004, 0xEB00000F, 0xE2833005, 0xEB00000D, 0xE2833006, 0xEB00000B, 0xE2833007,
                                   0xEB000009, 0xE2833008, 0xEB000007, 0xE2833009, 0xEB000005, 0xE283300A, 0xE3370019,
                                   0x05865000, 0xE2577001, 0x1AFFFFE7, 0xEAFFFFFE, 0xE2822001, 0xE12FFF1E};
// the same in Thumb, without the store: ... adds r3, #10 / subs r7, #1 / bne loop / b . ; f: adds r2, #1 / bx lr
const std::uint16_t kThumbCalls[] = {0xF000, 0xF81F, 0x3301, 0xF000, 0xF81C, 0x3302, 0xF000, 0xF819, 0x3303, 0xF000,
                                     0xF816, 0x3304, 0xF000, 0xF813, 0x3305, 0xF000, 0xF810, 0x3306, 0xF000, 0xF80D,
                                     0x3307, 0xF000, 0xF80A, 0x3308, 0xF000, 0xF807, 0x3309, 0xF000, 0xF804, 0x330A,
                                     0x3F01, 0xD1DF, 0xE7FE, 0x3201, 0x4770};
static_assert(armemu::jit::Jit::kWays < 10);

void load_calls(Counting& cores, bool thumb, std::uint32_t cpsr) {
    if (thumb) load_program(cores, kThumbCalls, sizeof kThumbCalls, cpsr | armemu::psr::T);
    else load_program(cores, kArmCalls, sizeof kArmCalls, cpsr);
    cores.each([](Cpu& cpu, CountingMachine&) {
        cpu.set_r(5, 0xE2833C01);  // (ARM) add r3, r3, #0x100, stored over the first return's add when r7 is 25
        cpu.set_r(6, kCode + 4);
        cpu.set_r(7, 40);
    });
}

// An interrupt raised after each number of cycles over a few passes: it
// comes where the interpreter takes it, also at a return through a way and
// at one that finds no way left.
TEST(JitLinks, ReturnsToManyCallersComeBackWhereTheInterpreterDoes) {
    for (const bool thumb : {false, true}) {
        for (std::uint64_t before = 20; before < 400; before += 3) {
            Counting cores;
            load_calls(cores, thumb, 0x13);
            cores.each([&](Cpu& cpu, CountingMachine&) {
                cpu.run(before);
                cpu.set_irq(true);
                cpu.run(60);
            });
            ASSERT_EQ(cores.differences(), "") << (thumb ? "Thumb" : "ARM") << ", the interrupt after " << before;
            ASSERT_EQ(cores.interpreter().mode(), Mode::Irq);
        }
        Counting cores;
        load_calls(cores, thumb, 0xD3);
        for (std::uint64_t budget : {500, 7, 90, 3, 200, 11, 400, 1000})
            ASSERT_EQ(cores.run(budget), "") << (thumb ? "Thumb" : "ARM") << ", after a budget of " << budget;
        // the ten calls and the ways of the return
        EXPECT_GE(links(cores), 10u + armemu::jit::Jit::kWays) << (thumb ? "Thumb" : "ARM");
    }
}

// The block a way of the return goes into is overwritten while it is
// linked, by the program's store and then by the debugger: the new code
// runs from the next return on, and the way is made again.
TEST(JitLinks, AReturnIntoABlockThatIsThenOverwrittenRunsTheNewCode) {
    Counting cores;
    load_calls(cores, false, 0xD3);
    for (std::uint64_t budget : {600, 7, 90, 3, 200, 11, 400, 1200, 5000})
        ASSERT_EQ(cores.run(budget), "") << "after a budget of " << budget;
    EXPECT_EQ(cores.interpreter().r(7), 0u);
    // 55 a pass while r7 is 40 to 25, 54 + 0x100 with the new first add from 24 to 1
    EXPECT_EQ(cores.interpreter().r(3), 16u * 55u + 24u * (54u + 0x100u));
    cores.each([&](Cpu& cpu, CountingMachine&) {
        ASSERT_TRUE(cpu.poke32(kCode + 4, 0xE2833001));  // the old add back
        cpu.set_r(7, 10);
        cpu.set_r(5, 0xE2833001);
        cpu.set_pc(kCode);
        const std::uint32_t before = cpu.r(3);
        cpu.run(6000);
        EXPECT_EQ(cpu.r(3) - before, 10u * 55u);
    });
    EXPECT_EQ(cores.differences(), "");
}

}  // namespace
}  // namespace enginetest
