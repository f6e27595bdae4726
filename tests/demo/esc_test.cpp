// ESC on the console stops the demonstration for good: the statistics line
// of the pass that reads it is the last output, and no task but the start
// task runs again while the tick goes on.
#include "demo_board.h"

namespace {

using demo::DemoBoard;

struct EscCase {
    const char* name;
    double at_ms;            // emulated time at which the keys are typed
    const char* keys;
    std::size_t lines;       // statistics lines printed in all
};

// One key is read per report pass, so every key before ESC costs a pass.
const EscCase kCases[] = {
    {"EscDuringBanner", 20, "\x1b", 1},
    {"EscDuringCalibration", 600, "\x1b", 1},
    {"EscAfterOneKey", 600, "a\x1b", 2},
    {"EscAfterTwoKeys", 600, "x \x1b", 3},
    {"EscWhileReporting", 2500, "\x1b", 3},
};

void PrintTo(const EscCase& c, std::ostream* os) { *os << c.name; }

class Esc : public ::testing::TestWithParam<EscCase> {};

TEST_P(Esc, LastLineIsThePassThatReadsIt) {
    const EscCase& c = GetParam();
    DemoBoard b;
    ASSERT_TRUE(b.loaded());
    b.board().uart_input_at(1, c.at_ms, c.keys);
    ASSERT_TRUE(b.run_to_kernel_start());
    // A line comes every second after the first; run well past the one
    // that should be the last.
    b.run_ms(1000.0 * c.lines + 1500 - b.now_ms());

    std::string report = b.after_legend();
    auto lines = demo::parse_stat_lines(report);
    ASSERT_EQ(lines.size(), c.lines) << demo::visible(report, 200);
    EXPECT_EQ(report.substr(report.size() - 2), "\r\n") << "output after the last line";
    if (c.lines == 1) {
        EXPECT_EQ(report, " 13 0 5\r\n") << "a worker ran";
    }
    for (std::size_t i = 1; i < lines.size(); ++i) demo::expect_steady_line(lines[i], i);

    // Stopped: the start task spins at the highest priority.
    std::size_t printed = b.out().size();
    std::uint32_t ticks = b.os_time();
    std::uint32_t switches = b.word(b.sym("OSCtxSwCtr"));
    auto idle_ctr = b.find("OSIdleCtr");
    std::uint32_t idle = idle_ctr ? b.word(*idle_ctr) : 0;
    b.run_ms(4000);
    EXPECT_EQ(b.out().size(), printed) << demo::visible(b.out().substr(printed), 80);
    EXPECT_NEAR(double(b.os_time() - ticks), 4000.0, 1.0) << "the tick stopped";
    EXPECT_EQ(switches, 0u) << "switches after the last line";
    EXPECT_EQ(b.word(b.sym("OSCtxSwCtr")), 0u) << "a task switch happened after the stop";
    if (idle_ctr) {
        EXPECT_EQ(b.word(*idle_ctr), idle) << "the idle task ran after the stop";
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, Esc, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
