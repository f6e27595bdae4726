// Timers 1 and 2: underflow times in cycles for both clocks and both modes,
// the count as read, and the end of interrupt.
#include "board_fixture.h"

namespace boardtest {
namespace {

// One row gives the timer's setup and the cycle counts at which its interrupt bit must rise, each
// checked to the single cycle.
struct TimerCase {
    const char* what;
    int timer;                 // 1 or 2
    bool prescale, fast;
    std::uint32_t load;
    std::uint64_t first;       // cycles from the write to the first underflow
    // The fraction of a cycle carries over instead of being rounded in each period. With reload
    // 169 the underflows fall at 24570.3 and 49140.6, seen at cycles 24571 and 49141, so the
    // period is 24570 although the first took 24571.
    std::uint64_t period;      // cycles between the first and the second (0: not checked)
};

// 512 kHz: 4625/32 cycles per clock; 2 kHz: 37000 cycles per clock. A load
// of N underflows N+1 clocks after the write.
const TimerCase kTimerCases[] = {
    {"1 ms tick at 512 kHz", 1, true, true, 511, 74000, 74000},
    {"reload 0 at 512 kHz: every clock", 1, true, true, 0, 145, 145},  // 144.53, 289.06
    {"3000 Hz tick: reload 169", 1, true, true, 169, 24571, 24570},    // 24570.3, 49140.6
    {"free-running at 512 kHz wraps to 0xFFFF", 1, false, true, 100, 14598, 9472000},
    {"prescale at 2 kHz", 1, true, false, 1, 74000, 74000},
    {"free-running at 2 kHz", 1, false, false, 0, 37000, 0},
    {"timer 2 in prescale mode at 512 kHz", 2, true, true, 511, 74000, 74000},
    {"timer 2 free-running at 2 kHz", 2, false, false, 3, 148000, 0},
};

class TimerTable : public IdleBoard, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerTable, UnderflowsAtTheExactCycle) {
    const TimerCase& c = GetParam();
    const std::uint32_t mode = c.timer == 1 ? reg::SYSCON1_TC1M : reg::SYSCON1_TC2M;
    const std::uint32_t clock = c.timer == 1 ? reg::SYSCON1_TC1S : reg::SYSCON1_TC2S;
    const std::uint32_t data = c.timer == 1 ? reg::TC1D : reg::TC2D;
    const std::uint32_t eoi = c.timer == 1 ? reg::TC1EOI : reg::TC2EOI;
    const std::uint32_t bit = 1u << (c.timer == 1 ? irq::TC1OI : irq::TC2OI);

    // One write sets the whole register, so the UART enable bit is included to keep it on. Mode
    // and clock come before the load because `first` counts from the load's write.
    set_reg(reg::SYSCON1, reg::SYSCON_UARTEN | (c.prescale ? mode : 0) | (c.fast ? clock : 0));
    set_reg(data, c.load);
    EXPECT_EQ(peek(data), c.load);

    skip(c.first - 1);
    EXPECT_EQ(peek(reg::INTSR1) & bit, 0u) << "one cycle early";
    // A load of 511 reads 0 after 511 clocks and underflows on clock 512, so the last clock before
    // the underflow shows 0. A load of 0 shows it from the start.
    EXPECT_EQ(reg(data), 0u) << "the count has reached 0 before the underflow";
    skip(1);
    EXPECT_EQ(peek(reg::INTSR1) & bit, bit);
    // Prescale mode reloads the written value; free-running mode wraps to 0xFFFF, which makes the
    // next period 65536 clocks: 65536 * 4625 / 32 = 9472000 cycles.
    EXPECT_EQ(reg(data), c.prescale ? c.load : 0xFFFFu);

    set_reg(eoi, 0);
    EXPECT_EQ(peek(reg::INTSR1) & bit, 0u) << "end of interrupt clears it";
    if (c.period == 0) return;
    // Counted from the first underflow: the register accesses in between take no emulated time.
    skip(c.period - 1);
    EXPECT_EQ(peek(reg::INTSR1) & bit, 0u);
    skip(1);
    EXPECT_EQ(peek(reg::INTSR1) & bit, bit);
}

INSTANTIATE_TEST_SUITE_P(Timers, TimerTable, ::testing::ValuesIn(kTimerCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

using TimerTest = IdleBoard;

TEST_F(TimerTest, ThousandTicksTakeExactlyOneSecond) {
    set_reg(reg::SYSCON1, reg::SYSCON1_TC1M | reg::SYSCON1_TC1S);
    set_reg(reg::TC1D, 511);
    unsigned ticks = 0;
    for (int ms = 0; ms < 1000; ++ms) {
        skip(74000);
        if (peek(reg::INTSR1) & (1u << irq::TC1OI)) ++ticks;
        // Without this the bit would stay set and every later pass would count a tick, even if the
        // timer had stopped.
        set_reg(reg::TC1EOI, 0);
    }
    EXPECT_EQ(ticks, 1000u);
    // 1000 ticks of 512 clocks at 4625/32 cycles make exactly 74,000,000, so any rounding per tick
    // would show up as drift here.
    EXPECT_EQ(board.cycles(), 74'000'000u);
    EXPECT_EQ(reg(reg::TC1D), 511u) << "an underflow has just reloaded the counter";
}

TEST_F(TimerTest, CountDescendsOneStepPerClockAndWritesKeepSixteenBits) {
    set_reg(reg::SYSCON1, reg::SYSCON1_TC1M);  // 2 kHz
    set_reg(reg::TC1D, 0xFFFFFFFF);             // as a too-fast tick rate would write
    EXPECT_EQ(reg(reg::TC1D), 0xFFFFu);
    skip(37000 * 10);
    EXPECT_EQ(reg(reg::TC1D), 0xFFFFu - 10);
    // Ends one cycle short of the eleventh clock edge, so the count must still be 0xFFF5.
    skip(36999);
    EXPECT_EQ(reg(reg::TC1D), 0xFFFFu - 10) << "no step before the clock edge";
}

TEST_F(TimerTest, UnderflowRaisesIrqOnlyWhenUnmasked) {
    set_reg(reg::SYSCON1, reg::SYSCON1_TC1M | reg::SYSCON1_TC1S);
    set_reg(reg::TC1D, 511);
    skip(74000);
    EXPECT_TRUE(peek(reg::INTSR1) & (1u << irq::TC1OI));
    EXPECT_FALSE(board.cpu().irq_line()) << "masked";
    // Unmasking a source that is already pending raises the line at once, with no cycle run in
    // between; the mask gates the line, not the bit in INTSR1.
    set_reg(reg::INTMR1, 1u << irq::TC1OI);
    EXPECT_TRUE(board.cpu().irq_line());
    set_reg(reg::TC1EOI, 0);
    EXPECT_FALSE(board.cpu().irq_line());
}

}  // namespace
}  // namespace boardtest
