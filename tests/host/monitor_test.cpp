// The monitor's commands as GDB's `monitor` and the Ctrl-A c prompt run
// them: one rule for arguments, and the prompt's keys.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "host/monitor.h"
#include "host/monitor_prompt.h"
#include "probe/probes.h"

namespace {

using emuhost::Monitor;
using emuhost::MonitorPrompt;

// The rows run in order on one board, one probe set and one monitor, so what a row leaves behind
// is what the next one meets. The bare `trace` row, coming right after the refused category lists,
// also proves that a refused list changes nothing: `trace int,` must not leave `int` switched on.
TEST(Monitor, ArgumentsACommandDoesNotTakeAreAnErrorWithItsUsage) {
    ep7312::Board board;
    ASSERT_TRUE(board.load_elf(MERIDOX_FIRMWARE_DIR "/meridox.elf").ok);
    ep7312::probe::ProbeOptions options;
    options.reports = false;
    ep7312::probe::Probes probes(board, options);
    std::string error;
    ASSERT_TRUE(probes.open(error));
    probes.attach();
    int reloads = 0;
    // Stands in for the reload of the image: it counts the call and reports success through the
    // comma expression, leaving the error text untouched.
    Monitor monitor(board, probes, [&reloads](std::string&) { return ++reloads, true; });
    const struct {
        const char* line;
        std::string answer;  // its start
    } cases[] = {
        {"reset now", "reset: unexpected argument 'now'; usage: reset\n"},
        {"tasks extra", "tasks: unexpected argument 'extra'; usage: tasks\n"},
        {"stats 1", "stats: unexpected argument '1'; usage: stats\n"},
        {"help me", "help: unexpected argument 'me'; usage: help\n"},
        {"trace int,", "trace: an empty category in 'int,' (int, guest, switch, in_asm, uart, all or none); usage: "
                       "trace [CATEGORIES]\n"},
        {"trace ,int", "trace: an empty category in ',int'"},
        {"trace int,,uart", "trace: an empty category in 'int,,uart'"},
        {"trace bogus", "trace: unknown category 'bogus'"},
        {"trace", "trace: none\n"},
        {"trace int,uart", "trace: int,uart\n"},
        {"  trace\tnone ", "trace: none\n"},
        {"reset", "the board is powered on again, the image reloaded\n"},
        {"bogus", "unknown command 'bogus'; try help\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string answer = monitor.execute(c.line);
        // Only the start is compared, so a row may stop before the usage text that follows; the
        // whole answer is printed on a mismatch.
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
    }
    // `reset now` has to be refused before the callback runs, otherwise the count would be 2.
    EXPECT_EQ(reloads, 1) << "only the plain reset reloaded";
    probes.detach();
}

TEST(MonitorPrompt, KeysMakeOneLineAndEscapeSequencesAreSwallowed) {
    const struct {
        std::string typed;   // one read from the terminal
        const char* outcome; // r: the line runs, l: the prompt is left, t: still typing
        std::string line;
        std::string echo;
    } cases[] = {
        {"stats\r", "r", "stats", "stats\n"},
        {"statx\x7fs\r", "r", "stats", "statx\b \bs\n"},
        {"ta\x1b[Asks\r", "r", "tasks", "tasks\n"},          // arrow up
        {"\x1b[1;5Ctrace\r", "r", "trace", "trace\n"},       // Ctrl-arrow, with parameters
        {"\x1bOPhelp\r", "r", "help", "help\n"},             // F1
        {"res\x1b", "l", "res", "res\n"},                    // ESC alone leaves
        {"res\x03", "l", "res", "res\n"},                    // Ctrl-C leaves
        {"re\x1b[B", "t", "re", "re"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new prompt for each row, since `open` starts a line and the outcome ends it.
        MonitorPrompt prompt;
        prompt.open();
        std::string echo;
        char outcome = 't';
        // Feeding stops at the first key that runs the line or leaves the prompt.
        for (std::size_t i = 0; i < c.typed.size() && outcome == 't'; ++i) {
            // The second argument says whether more bytes came in the same read. It tells a lone
            // ESC, the last byte of `res\x1b`, from the ESC that starts an arrow key's sequence.
            const MonitorPrompt::Outcome o = prompt.key(c.typed[i], i + 1 < c.typed.size(), echo);
            outcome = o == MonitorPrompt::Outcome::Run ? 'r' : o == MonitorPrompt::Outcome::Left ? 'l' : 't';
        }
        EXPECT_EQ(outcome, c.outcome[0]);
        EXPECT_EQ(prompt.line(), c.line);
        // The rubbed-out `x` is echoed as backspace, space, backspace, which wipes it from the
        // terminal.
        EXPECT_EQ(echo, c.echo);
    }
}

}  // namespace
