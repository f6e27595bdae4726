// Small programs on every engine against the interpreter: one machine per
// engine, the same program on each, run by the same budgets, compared
// after every run (every register of every bank, the status registers,
// CP15, the counters, all of memory, the device's window and accesses,
// the stop reasons). The programs hit what a block must end for: device
// accesses that raise an interrupt, read the cycle counter or move the end
// of the run, a data abort, stores into the block's own next instruction
// and into code run later, code written by a debugger between runs, an
// interrupt let in by MSR inside a block, breakpoints and watchpoints.
// Where a case knows its outcome it checks it on every machine, so that a
// fault shared by all engines is seen too.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cores.h"

namespace enginetest {
namespace {

using armemu::Cpu;
using armemu::Engine;
using armemu::Mode;
using armemu::StopReason;
namespace psr = armemu::psr;

// ---- on the processor tests' bus, its device wired to the core ----------

using Wired = Cores<WiredMachine>;
constexpr std::uint32_t kDmaTarget = WiredMachine::kDmaTarget;
using cputest::kDevBase;
using cputest::kHole;

// Vectors: undefined and SWI return past the instruction, a data abort
// past the aborting one, an IRQ writes 0 to the device (lowering the line)
// and returns.
constexpr std::uint32_t kVectors[] = {
    0xEAFFFFFE,  // 0x00 b .
    0xE1B0F00E,  // 0x04 movs pc, lr
    0xE1B0F00E,  // 0x08 movs pc, lr
    0xEAFFFFFE,  // 0x0C b .
    0xE25EF004,  // 0x10 subs pc, lr, #4
    0xEAFFFFFE,  // 0x14
    0xEA000038,  // 0x18 b 0x100
    0xEAFFFFFE,  // 0x1C
};
constexpr std::uint32_t kIrqHandler[] = {
    0xE3A0D602,  // 0x100 mov sp, #0x200000
    0xE5CDD000,  // strb sp, [sp]
    0xE25EF004,  // subs pc, lr, #4
};

void load(Wired& w, std::uint32_t addr, const std::uint32_t* words, std::size_t n) {
    w.each([&](Cpu&, WiredMachine& m) {
        for (std::size_t k = 0; k < n; ++k) m.bus.set_word(addr + 4 * static_cast<std::uint32_t>(k), words[k]);
    });
}
void load16(Wired& w, std::uint32_t addr, const std::uint16_t* halves, std::size_t n) {
    w.each([&](Cpu&, WiredMachine& m) { std::memcpy(&m.bus.ram[addr], halves, 2 * n); });
}

// The vectors and the IRQ handler loaded, SVC mode with IRQs enabled. The
// idle fast-forward is on, as by default.
struct WiredCores : Wired {
    WiredCores() : Wired(true) {
        each([](Cpu& c, WiredMachine&) { c.set_cpsr(static_cast<std::uint32_t>(Mode::Svc) | psr::F); });
        load(*this, 0, kVectors, std::size(kVectors));
        load(*this, 0x100, kIrqHandler, std::size(kIrqHandler));
    }
};

// Budgets that end runs anywhere in a block, and some long ones.
constexpr std::uint64_t kBudgets[] = {1, 2, 3, 5, 7, 11, 13, 17, 40, 97, 500, 4000};

// Runs by every budget in turn until `cycles` have passed; between rounds,
// between(round) may change every core alike.
template <class F> void compare_runs(Wired& w, std::uint64_t cycles, F between) {
    unsigned round = 0;
    while (w.interpreter().cycles() < cycles) {
        for (std::uint64_t budget : kBudgets) {
            const std::string d = w.run(budget);
            ASSERT_EQ(d, "") << "round " << round << ", budget " << budget;
        }
        between(round++);
    }
}

void set_regs(Cpu& c, std::initializer_list<std::pair<unsigned, std::uint32_t>> regs) {
    for (auto [n, v] : regs) c.set_r(n, v);
}

// The ARM loop: arithmetic, a load and store of data, a device read (which
// moves the deadline) and write (which raises the IRQ on odd values), a
// data abort, and a store that rewrites the loop's first instruction.
constexpr std::uint32_t kArmLoop[] = {
    0xE0811002,  // 0x1000 loop: add r1, r1, r2
    0xE0213181,  //        eor r3, r1, r1, lsl #3
    0xE5905004,  //        ldr r5, [r0, #4]
    0xE0855003,  //        add r5, r5, r3
    0xE5805004,  //        str r5, [r0, #4]
    0xE5976000,  //        ldr r6, [r7]        device: deadline
    0xE5C71000,  //        strb r1, [r7]       device: IRQ line
    0xE2544001,  //        subs r4, r4, #1
    0x1AFFFFF6,  //        bne loop
    0xE5998000,  //        ldr r8, [r9]        data abort
    0xE3A04064,  //        mov r4, #100
    0xE22AA080,  //        eor r10, r10, #0x80
    0xE58BA000,  //        str r10, [r11]      add r1, r1, r2 <-> add r1, r1, r2, lsl #1
    0xEAFFFFF1,  //        b loop
};

// The loop loaded and started on every core, adding `step` to r1.
void start_arm_loop(Wired& w, std::uint32_t step) {
    load(w, 0x1000, kArmLoop, std::size(kArmLoop));
    w.each([step](Cpu& c, WiredMachine&) {
        set_regs(c, {{0, 0x8000}, {2, step}, {4, 100}, {7, kDevBase}, {9, kHole}, {10, 0xE0811002}, {11, 0x1000}});
        c.set_pc(0x1000);
    });
}

TEST(Engines, ArmLoopWithDevicesAbortsAndRewrittenCode) {
    WiredCores w;
    start_arm_loop(w, 0x9E3779B9);
    // Halfway, a debugger writes another instruction into the loop.
    compare_runs(w, 400000, [&](unsigned round) {
        if (round == 20) w.each([](Cpu& c, WiredMachine&) { EXPECT_TRUE(c.poke32(0x1004, 0xE0233181)); });
    });
}

// The next instruction of a block rewritten by the instruction before it:
// every pass runs the word just written (mov r0, #0 and mov r0, #1 in
// turn), whether the core stored it or a device did during the access.
TEST(Engines, NextInstructionOfTheBlockRewritten) {
    const struct {
        const char* text;
        std::uint32_t store;
    } writers[] = {
        {"by a store", 0xE5821000},         // str r1, [r2]
        {"by a device's DMA", 0xE5871004},  // str r1, [r7, #4]
    };
    for (const auto& wr : writers) {
        SCOPED_TRACE(wr.text);
        const std::uint32_t code[] = {
            wr.store,    // 0x2400 loop: (the store)
            0xE3A00001,  // 0x2404       mov r0, #1 (rewritten)
            0xE0833000,  //              add r3, r3, r0
            0xE2211001,  //              eor r1, r1, #1
            0xE2544001,  //              subs r4, r4, #1
            0x1AFFFFF9,  //              bne loop
            0xEAFFFFFE,  //              b .
        };
        WiredCores w;
        load(w, 0x2400, code, std::size(code));
        w.each([](Cpu& c, WiredMachine&) {
            set_regs(c, {{1, 0xE3A00000}, {2, kDmaTarget}, {4, 50}, {7, kDevBase}});
            c.set_pc(0x2400);
        });
        compare_runs(w, 2000, [](unsigned) {});
        w.each([](Cpu& c, WiredMachine&) { EXPECT_EQ(c.r(3), 25u); });  // mov r0, #1 ran every other pass
    }
}

// Thumb: arithmetic, a load and a store of data, a halfword store that
// rewrites the next instruction (movs r4, #n with n counting up).
TEST(Engines, ThumbLoopRewritingItsNextInstruction) {
    constexpr std::uint16_t code[] = {
        0x1889,  // 0x3000 loop: adds r1, r1, r2
        0x6845,  //              ldr r5, [r0, #4]
        0x194D,  //              adds r5, r1, r5
        0x6045,  //              str r5, [r0, #4]
        0x8037,  //              strh r7, [r6]
        0x2401,  //              movs r4, #1 (rewritten)
        0x1909,  //              adds r1, r1, r4
        0x3701,  //              adds r7, #1
        0x3B01,  //              subs r3, #1
        0xD1F5,  //              bne loop
        0xE7FE,  //              b .
    };
    WiredCores w;
    load16(w, 0x3000, code, std::size(code));
    w.each([](Cpu& c, WiredMachine&) {
        c.set_cpsr(c.cpsr() | psr::T);
        set_regs(c, {{0, 0x8000}, {2, 0x9E3779B9}, {3, 150}, {6, 0x300A}, {7, 0x2402}});
        c.set_pc(0x3000);
    });
    compare_runs(w, 20000, [](unsigned) {});
}

// Thumb: an empty PUSH stores R15 and moves SP down by 0x40; the 61st
// writes over the first two instructions of its own block (late enough
// for the long runs), which runs again at once and must run as written.
TEST(Engines, ThumbEmptyPushOverItsOwnBlock) {
    constexpr std::uint16_t code[] = {
        0x2000,  // 0x3000       movs r0, #0
        0xE005,  //              b 0x3010
        0, 0, 0, 0, 0, 0,
        0x2100,  // 0x3010 loop: movs r1, #0 (written over)
        0x2100,  //              movs r1, #0 (written over)
        0x1849,  //              adds r1, r1, r1
        0xB400,  //              push {}
        0xE7FA,  //              b loop
    };
    WiredCores w;
    load16(w, 0x3000, code, std::size(code));
    w.each([](Cpu& c, WiredMachine&) {
        c.set_cpsr(c.cpsr() | psr::T);
        c.set_r(13, 0x3010 + 61 * 0x40);
        c.set_pc(0x3000);
    });
    compare_runs(w, 1500, [](unsigned) {});
    w.each([](Cpu& c, WiredMachine&) { EXPECT_NE(c.r(0), 0u); });  // the stored word ran as code
}

// Breakpoints and watchpoints stop every engine at the same instruction.
TEST(Engines, BreakpointsAndWatchpointsStopAlike) {
    WiredCores w;
    start_arm_loop(w, 3);
    w.each([](Cpu& c, WiredMachine&) { c.add_breakpoint(0x100C); });
    for (int k = 0; k < 5; ++k) ASSERT_EQ(w.run(1u << 20), "") << "breakpoint " << k;
    EXPECT_EQ(w.interpreter().pc(), 0x100Cu);
    w.each([](Cpu& c, WiredMachine&) {
        c.remove_breakpoint(0x100C);
        c.add_watchpoint(0x8004, 4, armemu::WatchKind::Write);
    });
    for (int k = 0; k < 5; ++k) ASSERT_EQ(w.run(1u << 20), "") << "watchpoint " << k;
    EXPECT_EQ(w.interpreter().watch_hit().addr, 0x8004u);
    w.each([](Cpu& c, WiredMachine&) { c.remove_watchpoint(0x8004, 4, armemu::WatchKind::Write); });
    ASSERT_EQ(w.run(100000), "");
}

// The JIT by default where the host has it, else blocks (and the JIT's
// setting runs as blocks there); every other engine reads back as set.
TEST(Engines, SettingReadsBackAndTheJitIsTheDefaultWhereItExists) {
    Cpu cpu;
    const Engine jit = Cpu::jit_available() ? Engine::Jit : Engine::Blocks;
    EXPECT_EQ(cpu.engine(), jit);
    for (const EngineRow& row : kEngineRows) {
        cpu.set_engine(row.engine);
        EXPECT_EQ(cpu.engine(), row.engine == Engine::Jit ? jit : row.engine) << row.name;
    }
}

// ---- on a bus whose device reads the cycle counter -----------------------

using Counting = Cores<CountingMachine>;
using Bus = CountingMachine::Bus;

constexpr std::uint32_t kCode = kProgramAt, kData = 0x2000;
constexpr std::uint32_t kBranchSelf = 0xEAFFFFFE;  // b .
constexpr std::uint64_t kCaseBudgets[] = {100, 1, 2, 3, 5, 7, 11, 4, 40, 13, 6, 200};

struct Case {
    const char* name;
    std::vector<std::uint32_t> code;
    std::function<void(Cpu&)> setup;
    std::function<void(Cpu&)> between;  // after the first budgets, on every core (may be empty)
    std::function<void(Cpu&)> check;    // on every core at the end
};

void load(Counting& cores, const Case& c) {
    load_program(cores, c.code.data(), 4 * c.code.size());
    if (c.setup) cores.each([&](Cpu& cpu, CountingMachine&) { c.setup(cpu); });
}

// Blocks were made and run by the JIT, where the host has it.
void expect_jit_entered(Counting& cores) {
    if (CountingMachine* jit = cores.of(Engine::Jit)) {
        EXPECT_GT(armemu::jit::Jit::stats(jit->cpu).entered, 0u);
    }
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
     [](Cpu& c) { c.set_r(4, Bus::kDevBase); },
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

class Program : public ::testing::TestWithParam<Case> {};

TEST_P(Program, RunsAsOnTheInterpreter) {
    const Case& c = GetParam();
    Counting cores;
    load(cores, c);
    unsigned n = 0;
    for (std::uint64_t budget : kCaseBudgets) {
        if (n++ == 6 && c.between) cores.each([&](Cpu& cpu, CountingMachine&) { c.between(cpu); });
        const std::string d = cores.run(budget);
        ASSERT_EQ(d, "") << c.name << ", after a budget of " << budget;
    }
    cores.each([&](Cpu& cpu, CountingMachine&) { c.check(cpu); });
    expect_jit_entered(cores);
}

INSTANTIATE_TEST_SUITE_P(EveryEngine, Program, ::testing::ValuesIn(kCases));

// add r2, r2, #1 / str r2, [r0] / subs r6, r6, #1 / bne loop / b .
const std::vector<std::uint32_t> kStoreLoop = {0xE2822001, 0xE5802000, 0xE2566001, 0x1AFFFFFB, kBranchSelf};

TEST(EnginesDebug, BreakpointsAndWatchpointsStopInsideTranslatedLoops) {
    Counting cores;
    load(cores, {"", kStoreLoop, [](Cpu& c) { c.set_r(0, kData); c.set_r(6, 1000); }, nullptr, nullptr});
    cores.each([](Cpu& cpu, CountingMachine&) { cpu.run(300); });  // the loop is made into blocks by now
    expect_jit_entered(cores);

    cores.each([](Cpu& cpu, CountingMachine&) {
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
    EXPECT_EQ(cores.differences(), "");
}

}  // namespace
}  // namespace enginetest
