// The gdb command file scripts/meridox.gdb in the README's session: the ISR
// table once the board main routine has filled it, a worker that has run,
// and backtraces that end at the task's entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "gdb_harness.h"
#include "common/shell.h"

namespace {

using gdbtest::line_matching;

// The part of `text` from the marker `from` up to the marker `until`.
std::string section(const std::string& text, const std::string& from, const std::string& until) {
    const auto a = text.find(from);
    if (a == std::string::npos) return "";
    const auto b = text.find(until, a + from.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(GdbScript, TheReadmeSessionShowsFilledSlotsAndCleanBacktraces) {
    const std::string image = gdbtest::demo_image();
    const std::string why = gdbtest::missing(image, {"APP_vMain", "OSTimeDlyHMSM", "Task", "UCOS_IRQHandler"});
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    gdbtest::Emulator emu(image);
    ASSERT_GT(emu.port(), 0) << emu.child().err();

    const auto r = gdbtest::run_gdb(
        emu.port(), image,
        {"source " MERIDOX_SOURCE_DIR "/scripts/meridox.gdb", "break APP_vMain", "continue", "x/8a 0x06000000",
         "break OSTimeDlyHMSM", "continue", "continue", "thread 5", "echo ==filtered\\n", "bt",
         "echo ==raw\\n", "bt -no-filters", "echo ==end\\n", "kill"});
    ASSERT_FALSE(r.timed_out) << r.out;

    // At APP_vMain the halt handlers and the kernel's IRQ entry are in place.
    EXPECT_NE(line_matching(r.out, "^0x6000000:.*<__HaltUndef>.*<__HaltSwi>.*<__HaltPabort>"), "")
        << r.out;
    EXPECT_NE(line_matching(r.out, "^0x6000010:.*<__HaltDabort>.*<UCOS_IRQHandler>.*<__HaltFiq>"), "")
        << r.out;

    // At the second stop the worker has run: it sleeps in OSTimeDly, and its
    // backtrace ends at its entry.
    const std::string filtered = section(r.out, "==filtered", "==raw");
    EXPECT_NE(line_matching(filtered, "^#[0-9]+ .*OSTimeDly \\(ticks=5\\)"), "") << filtered;
    std::istringstream in(filtered);
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("#", 0) == 0) last = line;
    EXPECT_NE(line_matching(last, "^#[0-9]+ .* in Task \\(data=0x[0-9a-f]+ <TaskData\\+6>\\)"), "") << filtered;

    // Without the filter the frame beyond the entry is address 0, the LR of
    // the task's first frame.
    const std::string raw = section(r.out, "==raw", "==end");
    EXPECT_NE(line_matching(raw, "^#[0-9]+ +0x00000000 in \\?\\? \\(\\)"), "") << raw;
}

}  // namespace

namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Stopped at a breakpoint in a task other than thread 1, a reset leaves
// GDB stepping that task over the breakpoint: the new run must come up
// whole, stop there again, and show its own threads.
TEST(GdbScript, ResetAtABreakpointInATaskRunsTheNewImage) {
    const std::string image = gdbtest::demo_image();
    const std::string why = gdbtest::missing(image, {"APP_vMain", "Task"});
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    gdbtest::Emulator emu(image);
    ASSERT_GT(emu.port(), 0) << emu.child().err();

    const auto r = gdbtest::run_gdb(emu.port(), image,
                                    {"break ex1.cpp:90", "continue", "monitor reset", "echo ==reset\\n", "continue",
                                     "info threads", "continue", "echo ==end\\n", "kill"});
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.out.find("internal-error"), std::string::npos) << r.out;
    const std::string after = section(r.out, "==reset", "==end");
    EXPECT_EQ(count_of(after, "hit Breakpoint 1, Task"), 2u) << after;
    EXPECT_NE(line_matching(after, "^\\* +[0-9]+ +Thread [0-9]+ \"Task\" \\(Task prio [0-9]+ running\\)"), "") << after;
    // The board ran the image from its reset vector a second time.
    EXPECT_EQ(count_of(emu.uart(), "EXAMPLE #1"), 2u) << emu.uart();
}

}  // namespace

namespace {

// `finish` in a task's entry is refused as in the outermost frame, with the
// board left where it stopped; one frame deeper it returns to the entry.
TEST(GdbScript, FinishInATaskEntryIsTheOutermostFrame) {
    const std::string image = gdbtest::demo_image();
    const std::string why = gdbtest::missing(image, {"Task", "OSTimeDly"});
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    gdbtest::Emulator emu(image);
    ASSERT_GT(emu.port(), 0) << emu.child().err();

    const auto r = gdbtest::run_gdb(
        emu.port(), image,
        {"source " MERIDOX_SOURCE_DIR "/scripts/meridox.gdb", "break ex1.cpp:90", "continue", "finish",
         "echo ==refused\\n", "info line *$pc", "break OSTimeDly", "delete 1", "continue", "delete", "finish",
         "kill"});
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_NE(line_matching(r.out, "^\"finish\" not meaningful in the outermost frame\\."), "") << r.out;
    const std::string refused = section(r.out, "==refused", "Breakpoint 2 at");
    EXPECT_NE(line_matching(refused, "^Line 90 of .*ex1\\.cpp"), "") << refused;
    const std::string deeper = section(r.out, "hit Breakpoint 2, OSTimeDly", "Kill the program");
    EXPECT_NE(line_matching(deeper, "^(0x[0-9a-f]+ in )?Task \\(data=0x[0-9a-f]+ <TaskData>\\) at .*ex1\\.cpp:"), "")
        << deeper;
}

}  // namespace

namespace {

// What a command prints on its standard output ("" if it cannot run).
std::string output_of(const std::string& command) { return testshell::run_shell(command).out; }

// Every way the README starts the debugger loads scripts/meridox.gdb: the
// command `make debug` prints names it and the image by absolute paths, so
// that it works from any directory.
TEST(GdbScript, MakeDebugPrintsACommandThatLoadsTheScript) {
    const std::string src = MERIDOX_SOURCE_DIR;
    // -n: the commands are printed, none is run.
    const std::string out =
        output_of("cd / && make -s -n -C '" + src + "' debug BUILD=build GDB_PORT=1235 2>/dev/null");
    const std::string line = line_matching(out, "gdb-multiarch ");
    EXPECT_NE(line.find("gdb-multiarch -x " + src + "/scripts/meridox.gdb -ex 'target remote :1235' " + src +
                        "/build/firmware/meridox.elf"),
              std::string::npos)
        << out;
    EXPECT_EQ(access((src + "/scripts/meridox.gdb").c_str(), R_OK), 0);
}

}  // namespace
