// The examples of examples/ on the emulated board, each checked against
// what its README promises.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/fw_image.h"
#include "example_board.h"

namespace {

using examples::example_path;
using examples::ExampleBoard;
using fwtest::visible;

// The first line comes right after the banner, then one a second.
TEST(Examples, HelloPrintsOnceASecondWithAFloat) {
    ExampleBoard b(example_path("hello"));
    EXPECT_EQ(visible(b.run_ms(3500)),
              visible("Hello from MERIDOX: 0 s, 0.000 min\r\n"
                      "Hello from MERIDOX: 1 s, 0.017 min\r\n"
                      "Hello from MERIDOX: 2 s, 0.033 min\r\n"
                      "Hello from MERIDOX: 3 s, 0.050 min\r\n"));
}

// Every fourth round Pong's wait runs out after its 300 ticks; the round
// after it the ball comes 100 ms into the next wait.
TEST(Examples, PingpongShowsTheWaitsAndTheTimeOuts) {
    ExampleBoard b(example_path("pingpong"));
    EXPECT_EQ(visible(b.run_ms(1700)),
              visible("ping 1\r\n  pong after 0 ms\r\n"
                      "ping 2\r\n  pong after 200 ms\r\n"
                      "ping 3\r\n  pong after 200 ms\r\n"
                      "ping 4: skipped\r\n  pong: time-out after 300 ms\r\n"
                      "ping 5\r\n  pong after 99 ms\r\n"
                      "ping 6\r\n  pong after 200 ms\r\n"
                      "ping 7\r\n  pong after 200 ms\r\n"
                      "ping 8: skipped\r\n  pong: time-out after 300 ms\r\n"
                      "ping 9\r\n  pong after 99 ms\r\n"));
}

// Lines edited with backspace come back; a line longer than the buffer's 15
// characters rings the bell for each extra key and the task runs on.
TEST(Examples, UartEchoEditsBoundedLines) {
    ExampleBoard b(example_path("uart-echo"));
    b.board().uart_input_at(1, 200, "hellp\bo\r");
    b.board().uart_input_at(1, 300, "abcdefghijklmnopqrst\r");
    b.board().uart_input_at(1, 400, "\r");
    EXPECT_EQ(visible(b.run_ms(500)),
              visible("Type a line (at most 15 characters) and press Enter.\r\n"
                      "> hellp\b \bo\r\necho: \"hello\" (5 characters)\r\n"
                      "> abcdefghijklmno\a\a\a\a\a\r\necho: \"abcdefghijklmno\" (15 characters)\r\n"
                      "> \r\necho: \"\" (0 characters)\r\n"
                      "> "));
}

// The busy task's work shows as jitter, but within the tick: no tick is
// missed and the latest wake-up stays well under a millisecond.
TEST(Examples, TicksMeasuresItsJitter) {
    ExampleBoard b(example_path("ticks"));
    const std::string out = b.run_ms(3100);
    static const std::regex line(
        "wake-up after the tick: min ([0-9]+) us, max ([0-9]+) us, jitter ([0-9]+) us, missed ticks ([0-9]+)\r\n");
    int lines = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it, ++lines) {
        const int min = std::stoi((*it)[1]), max = std::stoi((*it)[2]), jitter = std::stoi((*it)[3]);
        EXPECT_LT(min, 50) << it->str();                  // an idle wake-up takes a few microseconds
        EXPECT_GT(max, 300) << it->str();                 // behind the busy task's 0.45 ms of work
        EXPECT_LT(max, 1000) << it->str();
        EXPECT_EQ(jitter, max - min) << it->str();
        EXPECT_EQ((*it)[4], "0") << it->str();
    }
    EXPECT_EQ(lines, 3) << visible(out);
}

}  // namespace
