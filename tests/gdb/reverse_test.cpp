// Going back in time through gdb-multiarch with --record: a watchpoint in
// reverse finds the store that corrupted a word, and stepping back and
// forth over an interrupt's entry and a task switch gives the same
// registers each time.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gdb_harness.h"

namespace {

using gdbtest::line_matching;

// Cuts out the text after the first `from`, up to the next `until` or to the end if there is none.
// A missing `from` gives "", so callers match a line in the result before they trust a comparison.
std::string between(const std::string& text, const std::string& from, const std::string& until) {
    const auto a = text.find(from);
    if (a == std::string::npos) return "";
    const auto b = text.find(until, a + from.size());
    return text.substr(a + from.size(), b == std::string::npos ? std::string::npos : b - a - from.size());
}

// The register lines of `info registers` in `text`.
std::string registers(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    // The space after the name keeps longer words that merely start like a register from matching.
    // Everything else GDB prints is dropped, so two dumps can be compared as strings.
    const std::regex re("^(r[0-9]+|sp|lr|pc|cpsr) ");
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, re)) out += line + "\n";
    return out;
}

TEST(GdbReverse, AWatchpointInReverseFindsTheCorruptingStore) {
    const std::string image = std::string(MERIDOX_FIRMWARE_DIR) + "/tests/corrupt.elf";
    const std::string why = gdbtest::missing(image, {"CrReport", "CrRecord", "CrData"});
    // An image or a tool that is not there skips the test, since it says nothing about the
    // emulator.
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    gdbtest::Emulator emu(image, {"--record"});
    ASSERT_GT(emu.port(), 0) << emu.child().err();
    // The run goes forward to CrReport, after the damage is done, and only then sets the
    // watchpoint and turns back. The echo lines mark sections for between(). The two print
    // commands become $1 and $2 in GDB's value history, so another print ahead of them would shift
    // the numbers matched below.
    const auto r = gdbtest::run_gdb(
        emu.port(), image,
        {"break CrReport", "continue", "print/x CrData.wGuard", "watch CrData.wGuard", "reverse-continue",
         "echo ==where\\n", "bt", "info threads", "echo ==finish\\n", "reverse-finish", "echo ==end\\n",
         "print wCount", "kill"});
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_NE(line_matching(r.out, "^\\$1 = 0x25$"), "") << r.out;
    // Stopped in reverse at the store: the guard back to its value before it.
    EXPECT_NE(line_matching(r.out, "^Old value = 37$"), "") << r.out;
    // Old and new are in the order of travel, so going backwards "new" is the earlier value.
    // 1611526157 is 0x600DF00D, the guard before the store put 37 (0x25) there.
    EXPECT_NE(line_matching(r.out, "^New value = 1611526157$"), "") << r.out;
    const std::string where = between(r.out, "==where\n", "==finish");
    // GDB may print an argument as wIndex=8 or as wIndex=wIndex@entry=8, depending on the debug
    // information, and the pattern takes both.
    EXPECT_NE(line_matching(where, "^#0 .*CrRecord \\(.*wIndex=(wIndex@entry=)?8, wValue=(wValue@entry=)?37\\)"), "") << where;
    EXPECT_NE(line_matching(where, "^#1 .* in CrSampler"), "") << where;
    // The kernel's view as it was then: the sampler runs.
    EXPECT_NE(line_matching(where, "^\\* .*CrSampler prio 2 running"), "") << where;
    // Out of CrRecord backwards: the call in the sampler, the 38th sample.
    const std::string finish = between(r.out, "==finish\n", "==end");
    EXPECT_NE(line_matching(finish, "CrSampler"), "") << finish;
    // The count is back at 37 because the samples are numbered from 0 and this call handles the
    // 38th.
    EXPECT_NE(line_matching(r.out, "^\\$2 = 37$"), "") << r.out;
}

TEST(GdbReverse, SteppingBackAndForthOverAnInterruptAndATaskSwitchGivesTheSameRegisters) {
    const std::string image = gdbtest::demo_image();
    const std::string why = gdbtest::missing(image, {"OSCtxSw", "OSTimeDly"});
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    gdbtest::Emulator emu(image, {"--record"});
    ASSERT_GT(emu.port(), 0) << emu.child().err();
    // Runs until a task calls OSTimeDly, then deletes the breakpoint so that it cannot stop the
    // continue commands that follow.
    std::vector<std::string> commands = {"break OSTimeDly", "continue", "delete"};
    // At the IRQ vector, then at the task-level switch: registers there,
    // three instructions back, there again, and back again.
    for (const char* at : {"*0x18", "OSCtxSw"}) {
        const std::string place = at;
        // Each round dumps the registers four times: A at the stop, B three instructions earlier,
        // C forward again and D back again. A must equal C and B must equal D. The breakpoint is
        // temporary, so it cannot interfere with the stepping.
        for (const std::string& c : {"tbreak " + place, std::string("continue"), std::string("echo ==A\\n"),
                                     std::string("info registers"), std::string("reverse-stepi 3"),
                                     std::string("echo ==B\\n"), std::string("info registers"),
                                     std::string("stepi 3"), std::string("echo ==C\\n"), std::string("info registers"),
                                     std::string("reverse-stepi 3"), std::string("echo ==D\\n"),
                                     std::string("info registers"), std::string("echo ==E\\n")})
            commands.push_back(c);
    }
    commands.push_back("kill");
    const auto r = gdbtest::run_gdb(emu.port(), image, commands);
    ASSERT_FALSE(r.timed_out) << r.out;
    std::string rest = r.out;
    for (const char* at : {"interrupt", "task switch"}) {
        SCOPED_TRACE(at);
        const std::string a = registers(between(rest, "==A\n", "==B")), b = registers(between(rest, "==B\n", "==C")),
                          c = registers(between(rest, "==C\n", "==D")), d = registers(between(rest, "==D\n", "==E"));
        // Two empty dumps would compare equal, so this first makes sure that registers were
        // printed at all.
        ASSERT_NE(line_matching(a, "^pc "), "") << r.out;
        EXPECT_EQ(a, c);
        EXPECT_EQ(b, d);
        // Shows that the steps moved; if they did nothing, all four dumps would agree.
        EXPECT_NE(a, b);
        // Both rounds use the same markers. Cutting after "==E\n", four characters long, makes the
        // next pass find the second round.
        rest = rest.substr(rest.find("==E\n") + 4);
    }
    EXPECT_NE(line_matching(r.out, "0x00000018 in"), "") << r.out;
}

TEST(GdbReverse, MonitorSnapshotSaveAndLoadPutTheBoardBack) {
    const std::string image = gdbtest::demo_image();
    const std::string why = gdbtest::missing(image, {"OSTimeDly"});
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    // Declared before the emulator and so destroyed after it, which keeps the directory there
    // while the emulator may use the file.
    gdbtest::TempDir dir;
    const std::string file = dir.path() + "/at-break.snap";
    gdbtest::Emulator emu(image, {"--record"});
    ASSERT_GT(emu.port(), 0) << emu.child().err();
    // The two continues move the board on, so the load has something to undo. GDB does not know
    // that a monitor command changed the registers; without the flush it could print its cached
    // ones from the later stop. The last load names a file that does not exist and must fail
    // without touching the board.
    const auto r = gdbtest::run_gdb(
        emu.port(), image,
        {"break OSTimeDly", "continue", "monitor snapshot save " + file, "echo ==A\\n", "info registers",
         "continue", "continue", "monitor snapshot load " + file, "maintenance flush register-cache", "echo ==B\\n",
         "info registers", "echo ==C\\n", "monitor snapshot load /nonexistent.snap", "kill"});
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_NE(r.out.find("written to " + file), std::string::npos) << r.out;
    // The first dump has no marker after it, so it ends at the "Breakpoint" line of the next stop.
    const std::string a = registers(between(r.out, "==A\n", "Breakpoint")), b = registers(between(r.out, "==B\n", "==C"));
    ASSERT_NE(line_matching(a, "^pc .*OSTimeDly"), "") << r.out;
    EXPECT_EQ(a, b);
    EXPECT_NE(line_matching(r.out, "/nonexistent.snap: cannot open the snapshot.*the board is as it was"), "") << r.out;
}

}  // namespace
