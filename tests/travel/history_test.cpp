// The recorded history of a run: stepping back and forth gives the same
// states one run went through (over an interrupt's entry and a task
// switch), a reverse continue finds the last breakpoint or watchpoint stop
// before now, recorded input comes again in a replay, and the history
// stays within its budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "travel/history.h"

namespace {

using ep7312::Board;
using ep7312::travel::History;
using ep7312::travel::HistoryOptions;
using ep7312::travel::ReverseStop;

const std::string kDemo = std::string(MERIDOX_FIRMWARE_DIR) + "/meridox.elf";

// Checkpoints by emulated time alone, so that every run places them alike.
HistoryOptions every(double ms) {
    HistoryOptions o;
    o.min_interval = Board::ms_to_cycles(ms);
    o.host_ratio = 0;
    return o;
}

// The run loop's way forward: slices, the history told after each.
void run_recorded(Board& b, History& h, double ms) {
    const std::uint64_t end = b.cpu().cycles() + Board::ms_to_cycles(ms);
    while (b.cpu().cycles() < end) {
        b.run_cycles(std::min<std::uint64_t>(Board::ms_to_cycles(1), end - b.cpu().cycles()));
        h.tick();
    }
}

struct State {
    std::uint64_t cycles, instructions;
    std::vector<std::uint32_t> regs;
    std::uint32_t stack_word;
    bool operator==(const State&) const = default;
};

State state(Board& b) {
    const armemu::Cpu& c = b.cpu();
    State s{c.cycles(), c.instructions(), {}, 0};
    for (armemu::Mode m : {armemu::Mode::User, armemu::Mode::Irq, armemu::Mode::Svc}) {
        for (unsigned n = 0; n < 15; ++n) s.regs.push_back(c.r(m, n));
        s.regs.push_back(c.spsr(m));
    }
    s.regs.push_back(c.cpsr());
    s.regs.push_back(c.pc());
    s.stack_word = b.read32_or(c.r(13));
    return s;
}

// Steps forward from the current point, then all the way back and forward
// again: each point the same both ways.
void walk(Board& b, History& h, int steps) {
    std::vector<State> seen{state(b)};
    for (int i = 0; i < steps; ++i) {
        b.run_cycles(1);
        seen.push_back(state(b));
    }
    for (int i = steps - 1; i >= 0; --i) {
        ASSERT_EQ(h.step_back().kind, ReverseStop::Kind::Step);
        ASSERT_EQ(state(b), seen[i]) << "stepping back, " << i << " steps from the start";
    }
    for (int i = 1; i <= steps; ++i) {
        b.run_cycles(1);
        ASSERT_EQ(state(b), seen[i]) << "stepping forward again, step " << i;
    }
}

TEST(History, SteppingBackAndForthOverAnInterruptAndATaskSwitchGivesTheSameStates) {
    Board b;
    ASSERT_TRUE(b.load_elf(kDemo).ok);
    History h(b, every(5));
    run_recorded(b, h, 30);
    // Some way before the next IRQ entry (the vector at 0x18) and before
    // the next task-level switch.
    for (const std::uint32_t at : {0x18u, *b.symbol("OSCtxSw")}) {
        SCOPED_TRACE(at == 0x18 ? "interrupt" : "task switch");
        const std::uint64_t start = b.cpu().cycles();
        ASSERT_EQ(b.run_until_pc(at, Board::ms_to_cycles(50)), ep7312::RunResult::Reached);
        const std::uint64_t reached = b.cpu().cycles();
        h.tick();
        ASSERT_TRUE(h.seek(reached - 300 > start ? reached - 300 : start));
        walk(b, h, 160);
        run_recorded(b, h, 7);
    }
}

TEST(History, ReverseContinueStopsAtTheLastBreakpointHitBeforeNow) {
    Board b;
    ASSERT_TRUE(b.load_elf(kDemo).ok);
    const std::uint32_t tick = *b.symbol("OSTimeTick");
    // Where the breakpoint stops in one run forward.
    std::vector<std::uint64_t> hits;
    {
        Board ref;
        ASSERT_TRUE(ref.load_elf(kDemo).ok);
        ref.cpu().add_breakpoint(tick);
        while (ref.cpu().cycles() < Board::ms_to_cycles(300))
            if (ref.run_cycles(Board::ms_to_cycles(300) - ref.cpu().cycles()) == ep7312::RunResult::Breakpoint)
                hits.push_back(ref.cpu().cycles());
        ASSERT_GT(hits.size(), 20u);
    }
    History h(b, every(7));
    run_recorded(b, h, 300);
    b.cpu().add_breakpoint(tick);
    const History::Stops stops{{tick}, false};
    for (std::size_t k = hits.size(); k-- > hits.size() - 12;) {
        const ReverseStop s = h.continue_back(stops);
        ASSERT_EQ(s.kind, ReverseStop::Kind::Breakpoint);
        EXPECT_EQ(b.cpu().cycles(), hits[k]);
        EXPECT_EQ(b.cpu().pc(), tick);
    }
    // Before the first hit there is none: back to where the history begins.
    b.cpu().remove_breakpoint(tick);
    const std::uint32_t init = *b.symbol("OSInit");
    b.cpu().add_breakpoint(init);
    EXPECT_EQ(h.continue_back({{init}, false}).kind, ReverseStop::Kind::Breakpoint);
    EXPECT_EQ(b.cpu().pc(), init);
    EXPECT_EQ(h.continue_back({{init}, false}).kind, ReverseStop::Kind::Begin);
    EXPECT_EQ(b.cpu().cycles(), h.stats().first);
    EXPECT_EQ(h.step_back().kind, ReverseStop::Kind::Begin);
}

TEST(History, AWatchpointBackwardsFindsTheStoreThatCorruptedAWord) {
    Board b;
    ASSERT_TRUE(b.load_elf(std::string(MERIDOX_FIRMWARE_DIR) + "/tests/corrupt.elf").ok);
    History h(b, every(20));
    const std::uint32_t report = *b.symbol("CrReport");
    ASSERT_EQ(b.run_until_pc(report, Board::ms_to_cycles(500)), ep7312::RunResult::Reached);
    h.tick();
    const std::uint32_t guard = *b.symbol("CrData") + 8 * 4;
    ASSERT_NE(b.read32_or(guard), 0x600DF00Du);
    b.cpu().add_watchpoint(guard, 4, armemu::WatchKind::Write);
    const ReverseStop s = h.continue_back({{}, true});
    ASSERT_EQ(s.kind, ReverseStop::Kind::Watchpoint);
    EXPECT_TRUE(s.watch.write);
    EXPECT_EQ(s.watch.addr, guard);
    EXPECT_EQ(b.read32_or(guard), 37u) << "right after the store";
    // One step back: the store itself, in CrRecord, the guard as it was.
    ASSERT_EQ(h.step_back().kind, ReverseStop::Kind::Step);
    EXPECT_EQ(b.describe(b.cpu().pc()).rfind("CrRecord", 0), 0u) << b.describe(b.cpu().pc());
    EXPECT_EQ(b.read32_or(guard), 0x600DF00Du);
}

TEST(History, RecordedInputComesAgainInAReplayAndWaitsWhileInThePast) {
    Board b;
    ASSERT_TRUE(b.load_elf(std::string(MERIDOX_FIRMWARE_DIR) + "/tests/host_echo.elf").ok);
    History h(b, every(2));
    run_recorded(b, h, 5);
    const std::uint64_t before = b.cpu().cycles();
    h.input(1, "hello");
    run_recorded(b, h, 5);
    const std::uint64_t end = b.cpu().cycles();
    const std::string once = b.uart_output(1);
    ASSERT_NE(once.find("hello"), std::string::npos);
    const State at_end = state(b);
    ASSERT_TRUE(h.seek(before - 1000));
    EXPECT_TRUE(h.in_past());
    h.input(1, "later");   // waits for the present
    b.run_cycles(end - b.cpu().cycles());
    EXPECT_EQ(state(b), at_end);
    EXPECT_EQ(b.uart_output(1).find("later"), std::string::npos);
    h.tick();
    run_recorded(b, h, 3);
    EXPECT_NE(b.uart_output(1).find("hellolater"), std::string::npos) << b.uart_output(1);
}

TEST(History, AChangeInThePastStartsANewFutureAndTheBudgetHolds) {
    Board b;
    ASSERT_TRUE(b.load_elf(kDemo).ok);
    HistoryOptions o = every(1);
    o.budget_bytes = 4u << 20;
    History h(b, o);
    run_recorded(b, h, 400);
    const History::Stats s = h.stats();
    EXPECT_LE(s.bytes, o.budget_bytes);
    EXPECT_GT(s.checkpoints, 2u);
    EXPECT_GT(s.first, 0u) << "the oldest checkpoints were dropped";
    EXPECT_FALSE(h.seek(s.first - 1));
    ASSERT_TRUE(h.seek(s.first + (s.present - s.first) / 2));
    const std::uint64_t at = b.cpu().cycles();
    h.changed();
    EXPECT_EQ(h.stats().present, at);
    EXPECT_FALSE(h.in_past());
    ASSERT_EQ(h.step_back().kind, ReverseStop::Kind::Step);
    // A snapshot of another run loaded: its past is not this history's.
    run_recorded(b, h, 5);
    h.start_over();
    EXPECT_EQ(h.stats().checkpoints, 1u);
    EXPECT_EQ(h.step_back().kind, ReverseStop::Kind::Begin);
}

}  // namespace
