// Timing and control: cycles of instruction classes, run() against its
// budget and a deadline lowered from a bus access, stop requests, and the
// debugger's breakpoints and watchpoints.
#include <algorithm>

#include "test_bus.h"

namespace cputest {
namespace {

using RunControl = CpuTest;

constexpr std::uint32_t kLoop = 0xeafffffe;  // b .
constexpr std::uint32_t kNop = 0xe1a00000;   // mov r0, r0

TEST_F(RunControl, CyclesOfInstructionClasses) {
    const Regs mem = {{1, 0x8000}};
    check({
        {"nop", kNop, {}, 0, {}, 0, 1},
        {"movne not executed", 0x11a00000, {}, Z, {}, Z, 1},
        {"b", 0xeafffffe, {}, 0, {{15, kCode}}, 0, 3},
        {"bl", 0xeb000000, {}, 0, {{15, kCode + 8}, {14, kCode + 4}}, 0, 3},
        {"bx lr", 0xe12fff1e, {{14, 0x2000}}, 0, {{15, 0x2000}}, 0, 3},
        {"ldr", 0xe5910000, mem, 0, {}, 0, 3},
        {"ldr pc", 0xe591f000, mem, 0, {{15, 0}}, 0, 5},
        {"str", 0xe5810000, mem, 0, {}, 0, 2},
        {"ldm, 4 registers", 0xe891003c, mem, 0, {}, 0, 6},
        {"ldm with pc", 0xe8918004, mem, 0, {{15, 0}}, 0, 6},
        {"stm, 4 registers", 0xe881003c, mem, 0, {}, 0, 5},
        {"swp", 0xe1010090, mem, 0, {}, 0, 4},
        {"mrs", 0xe10f0000, {}, 0, {{0, 0x13 | psr::I | psr::F}}, 0, 1},
        {"msr", 0xe128f000, {}, 0, {}, 0, 1},
        {"add with register-specified shift", 0xe0810312, {}, 0, {}, 0, 2},
        {"mov pc", 0xe1a0f000, {{0, 0x2000}}, 0, {{15, 0x2000}}, 0, 3},
    });
}

TEST_F(RunControl, StopsWithinOneInstructionOfTheBudget) {
    arm({kLoop});
    EXPECT_EQ(cpu.run(0), armemu::StopReason::Budget);
    EXPECT_EQ(cpu.cycles(), 0u);
    EXPECT_EQ(cpu.run(10), armemu::StopReason::Budget);
    EXPECT_EQ(cpu.cycles(), 12u);  // four 3-cycle branches: the first to reach 10
    EXPECT_EQ(cpu.instructions(), 4u);
    cpu.add_cycles(100);
    cpu.run(1);
    EXPECT_EQ(cpu.cycles(), 115u);
}

// A device lowers the deadline, raises an interrupt or asks for a stop from
// inside a bus access.
TEST_F(RunControl, DevicesActFromBusAccesses) {
    struct Ctx {
        Cpu* cpu;
        int action;
        std::uint64_t at = 0;
    } ctx{&cpu, 0};
    bus.on_dev_ctx = &ctx;
    bus.on_dev = [](void* p, std::uint32_t, bool) {
        auto* c = static_cast<Ctx*>(p);
        c->at = c->cpu->cycles();
        if (c->action == 0) c->cpu->set_deadline(c->at + 5);
        if (c->action == 1) c->cpu->set_irq(true);
        if (c->action == 2) c->cpu->request_stop();
    };
    bus.set_word(0x18, kLoop);
    arm({kNop, 0xe5810000, kLoop});  // nop; str r0, [r1]; b .
    cpu.set_r(1, kDevBase);
    EXPECT_EQ(cpu.run(1000), armemu::StopReason::Budget);
    EXPECT_EQ(ctx.at, 1u);
    EXPECT_EQ(cpu.cycles(), 1u + 2 + 3);  // the deadline at 6 ends the run after the store and one branch

    ctx.action = 1;
    arm({kNop, 0xe5810000, kLoop});
    cpu.set_cpsr(cpu.cpsr() & ~psr::I);
    cpu.run(100);
    EXPECT_EQ(cpu.mode(), Mode::Irq);
    EXPECT_EQ(cpu.r(14), kCode + 8 + 4);
    cpu.set_irq(false);

    ctx.action = 2;
    cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Svc) | psr::I | psr::F);
    arm({kNop, 0xe5810000, kLoop});
    EXPECT_EQ(cpu.run(1000), armemu::StopReason::Requested);
    EXPECT_EQ(cpu.pc(), kCode + 8);
}

TEST_F(RunControl, BreakpointsStopBeforeTheInstructionOnce) {
    arm({kNop, kNop, 0xe2800001, 0xeafffffc});  // nop; nop; add r0, r0, #1; b back to the add
    ASSERT_TRUE(cpu.add_breakpoint(kCode + 8));
    EXPECT_EQ(cpu.run(1000), armemu::StopReason::Breakpoint);
    EXPECT_EQ(cpu.pc(), kCode + 8);
    EXPECT_EQ(cpu.r(0), 0u);
    EXPECT_EQ(cpu.run(1000), armemu::StopReason::Breakpoint);  // executes it, loops, stops again
    EXPECT_EQ(cpu.r(0), 1u);
    EXPECT_EQ(cpu.pc(), kCode + 8);
    EXPECT_TRUE(cpu.remove_breakpoint(kCode + 8));
    EXPECT_FALSE(cpu.remove_breakpoint(kCode + 8));
    EXPECT_EQ(cpu.run(40), armemu::StopReason::Budget);
    EXPECT_GT(cpu.r(0), 2u);

    thumb({0x3001, 0x3001, 0xe7fc});  // add r0, #1; add r0, #1; b back
    cpu.set_r(0, 0);
    cpu.add_breakpoint(kCode + 2);
    EXPECT_EQ(cpu.run(1000), armemu::StopReason::Breakpoint);
    EXPECT_EQ(cpu.pc(), kCode + 2);
    EXPECT_EQ(cpu.r(0), 1u);
}

// Breakpoints count their uses: one added by two owners (a debugger and a
// run to an address) stays until both have removed it.
TEST_F(RunControl, BreakpointsStayUntilEveryUseIsRemoved) {
    arm({kNop, kNop, 0xe2800001, 0xeafffffc});
    ASSERT_TRUE(cpu.add_breakpoint(kCode + 8));
    ASSERT_TRUE(cpu.add_breakpoint(kCode + 8));
    EXPECT_TRUE(cpu.remove_breakpoint(kCode + 8));
    EXPECT_EQ(cpu.run(1000), armemu::StopReason::Breakpoint);
    EXPECT_EQ(cpu.pc(), kCode + 8);
    EXPECT_TRUE(cpu.remove_breakpoint(kCode + 8));
    EXPECT_FALSE(cpu.remove_breakpoint(kCode + 8));
    EXPECT_EQ(cpu.run(40), armemu::StopReason::Budget);
}

// Where watchpoints of two kinds cover a byte, the hit names the one of the
// access's own kind.
TEST_F(RunControl, WatchHitNamesTheWatchpointOfTheAccess) {
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "store" : "load");
        arm({write ? 0xe5c10002 : 0xe5910000, kLoop});
        cpu.set_r(1, 0x8000);
        ASSERT_TRUE(cpu.add_watchpoint(0x8000, 8, armemu::WatchKind::Access));
        ASSERT_TRUE(cpu.add_watchpoint(0x8002, 2, armemu::WatchKind::Write));
        ASSERT_TRUE(cpu.add_watchpoint(0x8000, 4, armemu::WatchKind::Read));
        EXPECT_EQ(cpu.run(30), armemu::StopReason::Watchpoint);
        const armemu::WatchHit hit = cpu.watch_hit();
        EXPECT_EQ(hit.kind, write ? armemu::WatchKind::Write : armemu::WatchKind::Read);
        EXPECT_EQ(hit.watch_addr, write ? 0x8002u : 0x8000u);
        EXPECT_EQ(hit.watch_len, write ? 2u : 4u);
        cpu.remove_watchpoint(0x8000, 8, armemu::WatchKind::Access);
        cpu.remove_watchpoint(0x8002, 2, armemu::WatchKind::Write);
        cpu.remove_watchpoint(0x8000, 4, armemu::WatchKind::Read);
    }
}

TEST_F(RunControl, WatchpointsStopAfterTheAccess) {
    struct Case {
        const char* text;
        armemu::WatchKind kind;
        std::uint32_t addr, len;
        bool hit_read, hit_write;
    };
    const Case cases[] = {
        {"write watch", armemu::WatchKind::Write, 0x8000, 4, false, true},
        {"read watch", armemu::WatchKind::Read, 0x8000, 4, true, false},
        {"access watch", armemu::WatchKind::Access, 0x8000, 4, true, true},
        {"write watch on the byte stored", armemu::WatchKind::Write, 0x8002, 1, false, true},
        {"write watch elsewhere", armemu::WatchKind::Write, 0x8004, 4, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        for (bool write : {false, true}) {
            // ldr r0, [r1] or strb r0, [r1, #2]; then a loop
            arm({write ? 0xe5c10002 : 0xe5910000, kLoop});
            cpu.set_r(1, 0x8000);
            ASSERT_TRUE(cpu.add_watchpoint(k.addr, k.len, k.kind));
            const bool expect_hit = write ? k.hit_write : k.hit_read;
            EXPECT_EQ(cpu.run(30), expect_hit ? armemu::StopReason::Watchpoint : armemu::StopReason::Budget);
            if (expect_hit) {
                EXPECT_EQ(cpu.pc(), kCode + 4);
                EXPECT_EQ(cpu.watch_hit().write, write);
                EXPECT_EQ(cpu.watch_hit().kind, k.kind);
                EXPECT_EQ(cpu.watch_hit().addr, write ? std::max(0x8002u, k.addr) : 0x8000u);
            }
            ASSERT_TRUE(cpu.remove_watchpoint(k.addr, k.len, k.kind));
        }
    }
    // Removed: the same store runs through.
    arm({0xe5810000, kLoop});
    EXPECT_EQ(cpu.run(30), armemu::StopReason::Budget);
}

}  // namespace
}  // namespace cputest
