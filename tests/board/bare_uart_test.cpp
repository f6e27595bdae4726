// The bare UART image: its own start-up code, polled output on UART1 as the
// boot monitor left it, and timer 1 interrupts through the forwarded IRQ
// vector.
#include <algorithm>
#include <string>

#include "board_fixture.h"

namespace boardtest {
namespace {

const std::string kImage = MERIDOX_FIRMWARE_DIR "/tests/bare_uart.elf";

TEST(BareUart, PrintsGreetingThreeTicksAndStops) {
    Board board;
    const LoadResult r = board.load_elf(kImage);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(board.symbol("bare_halt").has_value());
    EXPECT_EQ(r.entry, *board.symbol("bare_reset"));
    EXPECT_EQ(r.entry, kDefaultLoadAddress);

    ASSERT_EQ(board.run_until_symbol("bare_done", 74'000'000), RunResult::Reached);
    EXPECT_EQ(board.run_until_sent(1, 74'000'000), RunResult::Reached);
    EXPECT_EQ(board.uart_output(1).substr(board.uart_output(1).size() - 6), "done\r\n");
    EXPECT_EQ(board.run_until_symbol("bare_halt", 74'000'000), RunResult::Reached);
    EXPECT_EQ(board.uart_output(1),
              "bare_uart: hello over UART1\r\n"
              "tick 1\r\n"
              "tick 2\r\n"
              "tick 3\r\n"
              "bare_uart: done\r\n");
    EXPECT_EQ(board.describe(board.cpu().pc()), "bare_halt");
    EXPECT_EQ(board.describe(*board.symbol("bare_done") + 4), "bare_done+0x4");
    EXPECT_TRUE(board.uart_output(2).empty());
    // Greeting (29 characters) and three ticks of 1 ms, each with its line.
    EXPECT_GT(board.seconds(), 0.004);
    EXPECT_LT(board.seconds(), 0.008);
    // Stopped for good: no more output, however long it runs.
    EXPECT_EQ(board.run_ms(20), RunResult::Reached);
    EXPECT_EQ(board.uart_output(1).size(), 29u + 3 * 8 + 17);
}

// A board that keeps only the newest output: every byte still reaches the
// sink, and text is still found as it is sent.
TEST(BareUart, KeptOutputIsBoundedAndTextIsStillFound) {
    for (std::size_t kept : {std::size_t{0}, std::size_t{5}, std::size_t{16}}) {
        SCOPED_TRACE(kept);
        BoardOptions options;
        options.uart_output_kept = kept;
        Board board(options);
        std::string sunk;
        board.set_uart_sink(1, [&](std::uint8_t b) { sunk.push_back(static_cast<char>(b)); });
        ASSERT_TRUE(board.load_elf(kImage).ok);
        std::size_t most = 0;
        for (const char* text : {"tick 1\r\n", "tick 2\r\n", "tick 3\r\n"}) {
            EXPECT_EQ(board.run_until_output(1, text, 2'000'000),
                      kept >= 8 ? RunResult::Reached : RunResult::Limit);
            most = std::max(most, board.uart_output(1).size());
            if (kept < 8) break;   // too little kept to hold the text
        }
        ASSERT_EQ(board.run_until_symbol("bare_halt", 74'000'000), RunResult::Reached);
        EXPECT_EQ(board.run_until_sent(1, 74'000'000), RunResult::Reached);
        EXPECT_EQ(sunk.size(), 29u + 3 * 8 + 17);
        const std::string& out = board.uart_output(1);
        EXPECT_LE(std::max(most, out.size()), 2 * kept);
        EXPECT_GE(out.size(), kept);
        EXPECT_EQ(out, sunk.substr(sunk.size() - out.size()));
    }
}

TEST(BareUart, TicksComeOneMillisecondApart) {
    Board board;
    ASSERT_TRUE(board.load_elf(kImage).ok);
    std::uint64_t at[4] = {};
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(board.run_until_symbol("bare_tick", 74'000'000), RunResult::Reached);
        at[n] = board.cycles();
    }
    // The IRQ is taken within a few instructions of the underflow.
    EXPECT_NEAR(double(at[2] - at[1]), 74000.0, 8.0);
    EXPECT_NEAR(double(at[3] - at[2]), 74000.0, 8.0);
}

TEST(BareUart, RunUntilLimitsAndStops) {
    Board board;
    ASSERT_TRUE(board.load_elf(kImage).ok);
    EXPECT_EQ(board.run_until_output(1, "never printed", 200000), RunResult::Limit);
    EXPECT_GE(board.cycles(), 200000u);
    EXPECT_LT(board.cycles(), 200010u);
    board.request_stop();
    EXPECT_EQ(board.run_cycles(1000000), RunResult::Stopped);
    EXPECT_EQ(board.run_until([&] { return board.uart_output(1).find("tick 2") != std::string::npos; },
                              74'000'000),
              RunResult::Reached);
    EXPECT_EQ(board.run_until_output(1, "tick 1\r\n", 1), RunResult::Reached)
        << "text already sent and not matched before";
    EXPECT_EQ(board.run_until_output(1, "tick 1\r\n", 500000), RunResult::Limit) << "matched once only";
}

}  // namespace
}  // namespace boardtest
