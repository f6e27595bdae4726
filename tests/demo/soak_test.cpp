// A long run of the demonstration: every second the same kind of line, no
// tick lost, and the IRQ stack never near its end. MERIDOX_SOAK_SECONDS sets
// the emulated length (default ten minutes).
#include "demo_board.h"

namespace {

using demo::DemoBoard;

TEST(DemoSoak, SameLineEverySecondAndNoLostTick) {
    const double seconds = demo::seconds_from_env("MERIDOX_SOAK_SECONDS", 600);
    DemoBoard b;
    ASSERT_TRUE(b.loaded());
    ASSERT_TRUE(b.run_to_kernel_start());
    ASSERT_TRUE(b.run_until_text(demo::kLegendEnd, 3000));
    ASSERT_TRUE(b.run_until_text("\r\n", 100));
    b.board().clear_uart_output(1);

    std::string pending;  // output not yet ended by a line end
    std::size_t seen = 1;  // statistics lines, the first one included
    std::size_t drifts = 0;
    long cpu = -1, switches = -1;  // figures of the first measured second
    char next = '0';
    for (int s = 1; s <= seconds; ++s) {
        b.run_ms(1000);
        pending += b.out();
        b.board().clear_uart_output(1);
        std::size_t cut = pending.rfind("\r\n");
        if (cut != std::string::npos) {
            for (const auto& l : demo::parse_stat_lines(std::string_view(pending).substr(0, cut + 2))) {
                demo::expect_steady_line(l, seen++);
                EXPECT_TRUE(demo::continues_rounds(l.digits, next)) << "line " << seen;
                // Once measured, the same load gives the same figures.
                if (seen == 4) {
                    cpu = l.cpu;
                    switches = l.switches;
                } else if (seen > 4 && (std::abs(l.cpu - cpu) > 1 || std::abs(l.switches - switches) > 2)) {
                    if (drifts++ < 5) ADD_FAILURE() << "line " << seen << ": " << l.cpu << " " << l.switches;
                }
            }
            pending.erase(0, cut + 2);
        }
        ASSERT_NEAR(double(b.os_time()), b.ticks_expected(), 1.0) << "after " << s << " s";
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_NEAR(double(seen), seconds + 1, 1.0) << "statistics lines in " << seconds << " s";
    EXPECT_EQ(drifts, 0u) << "lines whose figures left " << cpu << "% and " << switches << " switches";

    std::uint32_t words = (demo::kIrqStackTop - demo::kIrqStackLow) / 4;
    std::uint32_t free_words = b.untouched_words(demo::kIrqStackLow, words, ep7312::kDefaultRamFill);
    EXPECT_GE(free_words, words / 2) << "IRQ stack: " << words - free_words << " of " << words << " words used";
    auto st = b.board().stats();
    std::printf("  %.0f emulated s in %.1f host s (%.2fx real time), CPU usage %ld%%, %ld switches/s\n",
                st.emulated_seconds, st.host_seconds, st.emulated_seconds / st.host_seconds, cpu, switches);
}

}  // namespace
