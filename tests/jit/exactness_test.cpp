// What the JIT must do as the interpreter does, one small program each:
// code written by the program or by the debugger, an abort in the middle
// of a block, device accesses that read the cycle counter or move the end
// of the run, an interrupt let in by MSR inside a block, breakpoints and
// watchpoints. Each program runs on both engines in the same budgets and
// the two cores are compared after each; then the case checks the outcome
// itself, so that a fault shared by both engines is seen too.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "engine_pair.h"

namespace {

using armemu::Cpu;
using armemu::Mode;
using armemu::StopReason;
using jittest::EnginePair;

constexpr std::uint32_t kCode = 0x1000, kData = 0x2000;
constexpr std::uint32_t kBranchSelf = 0xEAFFFFFE;  // b .
constexpr std::uint64_t kBudgets[] = {100, 1, 2, 3, 5, 7, 11, 4, 40, 13, 6, 200};

struct Case {
    const char* name;
    std::vector<std::uint32_t> code;
    std::function<void(Cpu&)> setup;
    std::function<void(Cpu&)> between;     // after the first budgets, on both (may be empty)
    std::function<void(Cpu&)> check;        // on the JIT's core at the end
};

void load(EnginePair& pair, const Case& c) {
    pair.both([&](Cpu& cpu, jittest::PairBus& bus) {
        for (std::uint32_t v = 0; v < 0x20; v += 4) std::memcpy(bus.ram() + v, &kBranchSelf, 4);
        std::memcpy(bus.ram() + kCode, c.code.data(), 4 * c.code.size());
        cpu.set_cpsr(0xD3);  // SVC, interrupts masked
        cpu.set_pc(kCode);
        if (c.setup) c.setup(cpu);
    });
}

const Case kCases[] = {
    {"a store into the next instruction of its block takes effect at once",
     {0xE59F100C, 0xE58F1000, 0xE3A03003, 0xE3A02001, kBranchSelf, 0xE3A02007},  // ldr/str over "mov r2, #1"
     nullptr, nullptr,
     [](const Cpu& c) { EXPECT_EQ(c.r(2), 7u); }},
    {"a store through a base it moves past the block still ends the block",
     {0xE59F1008, 0xE4841100, 0xE3A02001, kBranchSelf, 0xE3A02007},  // str r1, [r4], #0x100 over "mov r2, #1"
     [](Cpu& c) { c.set_r(4, kCode + 8); },
     nullptr,
     [](const Cpu& c) {
         EXPECT_EQ(c.r(2), 7u);
         EXPECT_EQ(c.r(4), kCode + 0x108);
     }},
    {"a push and a pop inside a block, and a store of two registers",
     {0xE92D000E, 0xE2811001, 0xE8BD0070, 0xE8800012, kBranchSelf},  // stmdb sp!, ldmia sp!, stmia r0
     [](Cpu& c) {
         c.set_r(0, kData);
         c.set_r(13, kData + 0x100);
         c.set_r(1, 0x11); c.set_r(2, 0x22); c.set_r(3, 0x33);
     },
     nullptr,
     [](Cpu& c) {
         EXPECT_EQ(c.r(4), 0x11u);
         EXPECT_EQ(c.r(5), 0x22u);
         EXPECT_EQ(c.r(6), 0x33u);
         EXPECT_EQ(c.r(13), kData + 0x100);
         std::uint32_t w[2] = {};
         EXPECT_TRUE(c.peek32(kData, w[0]) && c.peek32(kData + 4, w[1]));
         EXPECT_EQ(w[0], 0x12u);
         EXPECT_EQ(w[1], 0x11u);
     }},
    {"code the debugger writes into a translated loop runs",
     {0xE2822001, 0xEAFFFFFD},  // add r2, r2, #1 / b loop
     nullptr,
     [](Cpu& c) {
         c.set_r(2, 0);
         EXPECT_TRUE(c.poke32(kCode, 0xE2822002));  // add r2, r2, #2
     },
     [](const Cpu& c) {
         EXPECT_EQ(c.r(2) % 2, 0u);
         EXPECT_GT(c.r(2), 0u);
     }},
    {"a load that aborts in the middle of a block leaves the state before it",
     {0xE3A01005, 0xE2812001, 0xE5943000, 0xE3A05009, kBranchSelf},  // ldr r3, [r4] with r4 unmapped
     [](Cpu& c) { c.set_r(4, 0x00F00000); c.set_r(3, 0x33); c.set_r(5, 0x55); },
     nullptr,
     [](const Cpu& c) {
         EXPECT_EQ(c.mode(), Mode::Abort);
         EXPECT_EQ(c.r(Mode::Abort, 14), kCode + 8 + 8);
         EXPECT_EQ(c.r(2), 6u);
         EXPECT_EQ(c.r(3), 0x33u);
         EXPECT_EQ(c.r(5), 0x55u);
         EXPECT_EQ(c.pc(), 0x10u);
     }},
    {"device accesses inside a block see the exact cycle count and move the end of the run",
     {0xE5941000, 0xE2822001, 0xE5842000, 0xE0813003, 0xEAFFFFFA},  // ldr r1, [dev] / str r2, [dev]
     [](Cpu& c) { c.set_r(4, jittest::kDevBase); },
     nullptr,
     [](const Cpu& c) { EXPECT_GE(c.r(2), 5u); }},
    {"an interrupt let in by MSR inside a block is taken after the MSR",
     {0xE2822001, 0xE321F013, 0xE2833001, 0xE321F093, 0xEAFFFFFA},  // msr cpsr_c, #0x13 with IRQ high
     [](Cpu& c) { c.set_irq(true); },
     nullptr,
     [](const Cpu& c) {
         EXPECT_EQ(c.mode(), Mode::Irq);
         EXPECT_EQ(c.r(Mode::Irq, 14), kCode + 8 + 4);
         EXPECT_EQ(c.r(Mode::Svc, 3), 0u);
         EXPECT_EQ(c.r(Mode::Svc, 2), 1u);
     }},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Exactness : public ::testing::TestWithParam<Case> {};

TEST_P(Exactness, AsOnTheInterpreter) {
    if (!Cpu::jit_available()) GTEST_SKIP() << "no JIT on this host";
    const Case& c = GetParam();
    EnginePair pair;
    load(pair, c);
    unsigned n = 0;
    for (std::uint64_t budget : kBudgets) {
        if (n++ == 6 && c.between) pair.both([&](Cpu& cpu, jittest::PairBus&) { c.between(cpu); });
        pair.both([&](Cpu& cpu, jittest::PairBus&) { cpu.run(budget); });
        const std::string d = pair.differences();
        ASSERT_EQ(d, "") << c.name << ", after a budget of " << budget;
    }
    c.check(pair.jit);
    EXPECT_GT(armemu::jit::Jit::stats(pair.jit).entered, 0u);
}

INSTANTIATE_TEST_SUITE_P(Jit, Exactness, ::testing::ValuesIn(kCases));

// add r2, r2, #1 / str r2, [r0] / subs r6, r6, #1 / bne loop / b .
const std::vector<std::uint32_t> kStoreLoop = {0xE2822001, 0xE5802000, 0xE2566001, 0x1AFFFFFB, kBranchSelf};

TEST(JitDebug, BreakpointsAndWatchpointsStopInsideTranslatedLoops) {
    if (!Cpu::jit_available()) GTEST_SKIP() << "no JIT on this host";
    EnginePair pair;
    load(pair, {"", kStoreLoop, [](Cpu& c) { c.set_r(0, kData); c.set_r(6, 1000); }, nullptr, nullptr});
    pair.both([](Cpu& cpu, jittest::PairBus&) { cpu.run(300); });  // the loop is translated by now
    ASSERT_GT(armemu::jit::Jit::stats(pair.jit).entered, 0u);

    pair.both([](Cpu& cpu, jittest::PairBus&) {
        ASSERT_TRUE(cpu.add_breakpoint(kCode + 8));
        EXPECT_EQ(cpu.run(1000), StopReason::Breakpoint);
        EXPECT_EQ(cpu.pc(), kCode + 8);
        ASSERT_TRUE(cpu.remove_breakpoint(kCode + 8));
        ASSERT_TRUE(cpu.add_watchpoint(kData, 4, armemu::WatchKind::Write));
        EXPECT_EQ(cpu.run(1000), StopReason::Watchpoint);
        EXPECT_EQ(cpu.watch_hit().addr, kData);
        EXPECT_EQ(cpu.pc(), kCode + 8);  // stopped after the store
        ASSERT_TRUE(cpu.remove_watchpoint(kData, 4, armemu::WatchKind::Write));
        cpu.run(500);
    });
    EXPECT_EQ(pair.differences(), "");
}

}  // namespace
