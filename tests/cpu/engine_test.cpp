// The block engine against the interpreter: the same program on two cores,
// one per engine, run by the same budgets, must leave the same registers
// (every bank), status registers, cycle and instruction counts, memory and
// device accesses after every run. The programs hit what a block must end
// for: device accesses that raise an interrupt or move the deadline, a data
// abort, stores into the block's own next instruction and into code run
// later, code written by a debugger between runs, breakpoints and
// watchpoints.
#include <string>

#include "common/cpu_state_diff.h"
#include "test_bus.h"

namespace cputest {
namespace {

using armemu::Engine;
using armemu::StopReason;

// The device window drives the core: a write of its first byte sets the IRQ
// line to bit 0 of the byte, a read of it ends the current run three
// cycles later, a word written at +4 is copied into RAM at kDmaTarget (as
// a DMA would, behind the core's back).
constexpr std::uint32_t kDmaTarget = 0x2404;
struct Wiring {
    TestBus* bus;
    Cpu* cpu;
    static void on_dev(void* ctx, std::uint32_t addr, bool write) {
        auto& w = *static_cast<Wiring*>(ctx);
        if (addr == kDevBase + 4 && write) std::memcpy(&w.bus->ram[kDmaTarget], &w.bus->dev[4], 4);
        if (addr != kDevBase) return;
        if (write) w.cpu->set_irq(w.bus->dev[0] & 1);
        else w.cpu->set_deadline(w.cpu->cycles() + 3);
    }
};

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

class Twin {
public:
    Twin() {
        for (int i = 0; i < 2; ++i) {
            wiring_[i] = {&bus_[i], &cpu_[i]};
            bus_[i].on_dev = Wiring::on_dev;
            bus_[i].on_dev_ctx = &wiring_[i];
            cpu_[i].attach(bus_[i]);
            cpu_[i].set_engine(i == 0 ? Engine::Interpreter : Engine::Blocks);
            cpu_[i].set_cpsr(static_cast<std::uint32_t>(Mode::Svc) | psr::F);  // IRQ enabled
            load(0, kVectors, sizeof kVectors / 4);
            load(0x100, kIrqHandler, sizeof kIrqHandler / 4);
        }
    }
    void load(std::uint32_t addr, const std::uint32_t* words, std::size_t n) {
        for (TestBus& b : bus_)
            for (std::size_t k = 0; k < n; ++k) b.set_word(addr + 4 * static_cast<std::uint32_t>(k), words[k]);
    }
    void load16(std::uint32_t addr, const std::uint16_t* halves, std::size_t n) {
        for (TestBus& b : bus_) std::memcpy(&b.ram[addr], halves, 2 * n);
    }
    template <class F> void each(F f) {
        for (int i = 0; i < 2; ++i) f(cpu_[i], bus_[i]);
    }
    // Both run the budget; the first difference, or empty.
    std::string run(std::uint64_t budget) {
        const StopReason a = cpu_[0].run(budget), b = cpu_[1].run(budget);
        std::string d = differences();
        if (a != b) d += " stop reason " + std::to_string(int(a)) + " vs " + std::to_string(int(b));
        return d;
    }
    std::string differences() {
        Cpu& a = cpu_[0];
        Cpu& b = cpu_[1];
        std::string d;
        auto check = [&](const char* what, std::uint64_t x, std::uint64_t y) {
            if (x != y) d += std::string(" ") + what + " " + std::to_string(x) + " vs " + std::to_string(y);
        };
        d += cputest_common::state_differences(a, b);
        check("watch hit", a.watch_hit().addr, b.watch_hit().addr);
        if (bus_[0].ram != bus_[1].ram) d += " RAM differs";
        if (std::memcmp(bus_[0].dev, bus_[1].dev, kDevSize) != 0) d += " device window differs";
        check("device accesses", bus_[0].log.size(), bus_[1].log.size());
        return d;
    }
    Cpu& interpreter() { return cpu_[0]; }

private:
    TestBus bus_[2];
    Cpu cpu_[2];
    Wiring wiring_[2];
};

// Budgets that end runs anywhere in a block, and some long ones.
constexpr std::uint64_t kBudgets[] = {1, 2, 3, 5, 7, 11, 13, 17, 40, 97, 500, 4000};

// Runs by every budget in turn until `cycles` have passed; between rounds,
// between(round) may change both cores alike.
template <class F>
void compare_runs(Twin& twin, std::uint64_t cycles, F between) {
    unsigned round = 0;
    while (twin.interpreter().cycles() < cycles) {
        for (std::uint64_t budget : kBudgets) {
            const std::string d = twin.run(budget);
            ASSERT_EQ(d, "") << "round " << round << ", budget " << budget;
        }
        between(round++);
    }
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

TEST(Engines, ArmLoopWithDevicesAbortsAndRewrittenCode) {
    Twin twin;
    twin.load(0x1000, kArmLoop, sizeof kArmLoop / 4);
    twin.each([](Cpu& c, TestBus&) {
        const std::pair<unsigned, std::uint32_t> regs[] = {
            {0, 0x8000}, {2, 0x9E3779B9}, {4, 100}, {7, kDevBase}, {9, kHole}, {10, 0xE0811002}, {11, 0x1000}};
        for (auto [n, v] : regs) c.set_r(n, v);
        c.set_pc(0x1000);
    });
    // Halfway, a debugger writes another instruction into the loop.
    compare_runs(twin, 400000, [&](unsigned round) {
        if (round == 20) twin.each([](Cpu& c, TestBus&) { EXPECT_TRUE(c.poke32(0x1004, 0xE0233181)); });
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
        {"by a store", 0xE5821000},               // str r1, [r2]
        {"by a device's DMA", 0xE5871004},        // str r1, [r7, #4]
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.text);
        const std::uint32_t code[] = {
            w.store,     // 0x2400 loop: (the store)
            0xE3A00001,  // 0x2404       mov r0, #1 (rewritten)
            0xE0833000,  //              add r3, r3, r0
            0xE2211001,  //              eor r1, r1, #1
            0xE2544001,  //              subs r4, r4, #1
            0x1AFFFFF9,  //              bne loop
            0xEAFFFFFE,  //              b .
        };
        Twin twin;
        twin.load(0x2400, code, sizeof code / 4);
        twin.each([](Cpu& c, TestBus&) {
            const std::pair<unsigned, std::uint32_t> regs[] = {{1, 0xE3A00000}, {2, kDmaTarget}, {4, 50}, {7, kDevBase}};
            for (auto [n, v] : regs) c.set_r(n, v);
            c.set_pc(0x2400);
        });
        compare_runs(twin, 2000, [](unsigned) {});
        EXPECT_EQ(twin.interpreter().r(3), 25u);  // mov r0, #1 ran every other pass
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
    Twin twin;
    twin.load16(0x3000, code, sizeof code / 2);
    twin.each([](Cpu& c, TestBus&) {
        c.set_cpsr(c.cpsr() | psr::T);
        const std::pair<unsigned, std::uint32_t> regs[] = {{0, 0x8000}, {2, 0x9E3779B9}, {3, 150}, {6, 0x300A}, {7, 0x2402}};
        for (auto [n, v] : regs) c.set_r(n, v);
        c.set_pc(0x3000);
    });
    compare_runs(twin, 20000, [](unsigned) {});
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
    Twin twin;
    twin.load16(0x3000, code, sizeof code / 2);
    twin.each([](Cpu& c, TestBus&) {
        c.set_cpsr(c.cpsr() | psr::T);
        c.set_r(13, 0x3010 + 61 * 0x40);
        c.set_pc(0x3000);
    });
    compare_runs(twin, 1500, [](unsigned) {});
    EXPECT_NE(twin.interpreter().r(0), 0u);  // the stored word ran as code
}

// Breakpoints and watchpoints stop both engines at the same instruction.
TEST(Engines, BreakpointsAndWatchpointsStopAlike) {
    Twin twin;
    twin.load(0x1000, kArmLoop, sizeof kArmLoop / 4);
    twin.each([](Cpu& c, TestBus&) {
        const std::pair<unsigned, std::uint32_t> regs[] = {
            {0, 0x8000}, {2, 3}, {4, 100}, {7, kDevBase}, {9, kHole}, {10, 0xE0811002}, {11, 0x1000}};
        for (auto [n, v] : regs) c.set_r(n, v);
        c.set_pc(0x1000);
        c.add_breakpoint(0x100C);
    });
    for (int k = 0; k < 5; ++k) ASSERT_EQ(twin.run(1u << 20), "") << "breakpoint " << k;
    EXPECT_EQ(twin.interpreter().pc(), 0x100Cu);
    twin.each([](Cpu& c, TestBus&) {
        c.remove_breakpoint(0x100C);
        c.add_watchpoint(0x8004, 4, armemu::WatchKind::Write);
    });
    for (int k = 0; k < 5; ++k) ASSERT_EQ(twin.run(1u << 20), "") << "watchpoint " << k;
    EXPECT_EQ(twin.interpreter().watch_hit().addr, 0x8004u);
    twin.each([](Cpu& c, TestBus&) { c.remove_watchpoint(0x8004, 4, armemu::WatchKind::Write); });
    ASSERT_EQ(twin.run(100000), "");
}

// The JIT by default where the host has it, else blocks (and the JIT's
// setting runs as blocks there).
TEST(Engines, SettingReadsBackAndTheJitIsTheDefaultWhereItExists) {
    Cpu cpu;
    const Engine jit = Cpu::jit_available() ? Engine::Jit : Engine::Blocks;
    EXPECT_EQ(cpu.engine(), jit);
    for (Engine e : {Engine::Interpreter, Engine::Jit, Engine::Blocks}) {
        cpu.set_engine(e);
        EXPECT_EQ(cpu.engine(), e == Engine::Jit ? jit : e);
    }
}

}  // namespace
}  // namespace cputest
