// The trace, the timeline and the profile of real runs, read back with
// the parsers of their formats: Python's json and xml.etree for the
// timeline, Valgrind's callgrind_annotate for the profile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/emu_process.h"
#include "common/shell.h"

namespace {

using emutest::run_emu;
using emutest::test_image;

const std::string kDemo = MERIDOX_FIRMWARE_DIR "/meridox.elf";

std::string temp(const std::string& name) {
    return testing::TempDir() + "probe_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty string and no error, so callers have to check that
// there is content.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Standard output and error of a shell command, and its exit status.
testshell::ShellRun shell(const std::string& command) { return testshell::run_shell(command + " 2>&1"); }

// The pattern needs a whole line of its own, with a newline before and after. Without such a line
// the result is 0, which then disagrees with the profile's total in the caller instead of
// throwing.
std::uint64_t stat_cycles(const std::string& err) {
    std::smatch m;
    if (!std::regex_search(err, m, std::regex(R"(\ncycles +([0-9]+)\n)"))) return 0;
    return std::stoull(m[1]);
}

TEST(Timeline, JsonAndSvgOfTheDemonstrationReadBackAsTheKernelRanIt) {
    const std::string json = temp("t.json"), svg = temp("t.svg");
    ASSERT_EQ(run_emu({kDemo, "--fast", "--time-limit", "1.15", "--timeline", json}).status, 0);
    // The window is in milliseconds of emulated time: 1100 to 1120 lies inside the 1150 ms of the
    // run, late enough to show the tasks at work.
    ASSERT_EQ(run_emu({kDemo, "--fast", "--time-limit", "1.15", "--timeline", svg, "--timeline-window", "1100:1120"})
                  .status,
              0);
    for (const auto& [kind, path] : {std::pair{"json", json}, std::pair{"svg", svg}}) {
        // The script is told which format to expect; its exit status is the verdict and its output
        // becomes the failure message.
        const auto [out, status] = shell("python3 " MERIDOX_SOURCE_DIR "/tests/probe/check_timeline.py " +
                                         std::string(kind) + " " + path);
        EXPECT_EQ(status, 0) << kind << ": " << out;
        std::remove(path.c_str());
    }
}

TEST(Profile, CallgrindAnnotateReadsItAndTheIdleLoopDominates) {
    const std::string path = temp("callgrind.out");
    // --stats makes the same run print its cycle counter, so the profile's total can be compared
    // exactly and not within a tolerance.
    const auto r = run_emu({kDemo, "--fast", "--time-limit", "1.5", "--profile", path, "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With --auto=no the tool lists functions without annotating sources, which keeps the patterns
    // below from matching source lines.
    const auto [out, status] = shell("callgrind_annotate --auto=no " + path);
    ASSERT_EQ(status, 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(([0-9,]+) +\(100\.0%\) +PROGRAM TOTALS)"))) << out;
    std::string total = m[1];
    // The tool groups digits with commas, and stoull would stop at the first one: "1,234,567"
    // would read as 1.
    total.erase(std::remove(total.begin(), total.end(), ','), total.end());
    EXPECT_EQ(std::stoull(total), stat_cycles(r.err)) << "the totals are the cycle counter";
    // The first function line, the most expensive, is the idle task's loop.
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\n *[0-9,]+ \([ 0-9.]+%\) +[^\n]*:([A-Za-z_][A-Za-z0-9_]*)\n)")))
        << out;
    EXPECT_EQ(m[1], "OS_TaskIdle") << out;
    // With the call edges: the tick handler is reached, and no function's
    // inclusive cycles exceed the whole run (an interrupt taken on a
    // function's return must not keep its call open).
    const auto [incl, istatus] = shell("callgrind_annotate --auto=no --threshold=100 --inclusive=yes " + path);
    EXPECT_NE(incl.find(":OSTimeTick\n"), std::string::npos) << incl;
    const std::regex share(R"(\(([0-9.]+)%\) +[^\n]*:)");
    for (std::sregex_iterator it(incl.begin(), incl.end(), share), end; it != end; ++it)
        EXPECT_LE(std::stod((*it)[1]), 100.0) << it->str();
    // Each source line of the application with its cycles, and the calls
    // it makes with their targets.
    const auto [annotated, astatus] = shell("callgrind_annotate --auto=yes --threshold=100 " + path);
    ASSERT_EQ(astatus, 0) << annotated;
    EXPECT_NE(annotated.find(" source/ucos_ii.cpp:OS_TaskIdle\n"), std::string::npos) << annotated.substr(0, 2000);
    const auto ex1 = annotated.find("-- Auto-annotated source: app/src/ex1.cpp");
    ASSERT_NE(ex1, std::string::npos) << annotated.substr(0, 2000);
    // The section ends where the next header starts. The search begins at ex1 + 1 so that it does
    // not find this section's own header; if no header follows, substr stops at the end of the
    // text.
    const std::string section = annotated.substr(ex1, annotated.find("-- Auto-annotated source:", ex1 + 1) - ex1);
    // Two lines are wanted for one call: the source line with its own cycles, then the "=>" line
    // with the callee, entered once (1x).
    EXPECT_TRUE(std::regex_search(section, std::regex(R"(\n *[0-9,]+ \([ 0-9.]+%\) +OSInit\(\);\n)"))) << section;
    EXPECT_TRUE(std::regex_search(section, std::regex(R"(\n *[0-9,]+ \([ 0-9.]+%\) +=> .*source/ucos_ii\.cpp:OSInit \(1x\)\n)")))
        << section;
    std::remove(path.c_str());
}

TEST(Trace, EachCategoryWithTheEmulatedTimeFirst) {
    struct Case {
        std::string image, seconds, categories;
        std::vector<std::string> want;  // regular expressions a line must match
        // The expected exit status; the image that ends in a data abort is the one that sets it,
        // to 4.
        int status = 0;
        std::string input = "";         // typed at power-on
    };
    // The run times differ with the volume of the categories: in_asm writes a line per
    // instruction, so 0.0001 s is plenty, while the task switches wanted from the demonstration
    // need 1.1 s.
    const Case cases[] = {
        {kDemo, "1.1", "int,switch,uart",
         {R"( int: IRQ from TC1OI at 0x[0-9a-f]{8} in .+ at [a-z_0-9]+\.(cpp|S):[0-9]+ \(SVC mode\))",
          R"( switch: TaskStart \(prio 0\) -> uC/OS-II Stat \(prio 62\), delayed)",
          R"( switch: Task \(prio 10\) -> uC/OS-II Idle \(prio 63\), delayed)",
          R"( uart: uart1 sent 0x45 'E')"}},
        {test_image("fault_unmapped"), "0.1", "guest,int",
         {R"( guest: load of 4 bytes from 0x20000000: no device there \(near PC 0x[0-9a-f]{8}\))",
          R"( int: data abort at 0x[0-9a-f]{8} in FuReader at fault_unmapped\.cpp:[0-9]+ \(SVC mode\))"},
         4},
        {test_image("host_echo"), "0.05", "uart",
         {R"( uart: uart1 received 0x61 'a')", R"( uart: uart1 sent 0x61 'a')"}, 0, "a"},
        {test_image("kern_svc"), "0.0001", "in_asm",
         {R"( in_asm: 0x0909c200 ea[0-9a-f]{6} b #0x[0-9a-f]+  <[^>]*>)",
          R"( in_asm: 0x[0-9a-f]{8} e3a01000 mov r1, #0  <ResetHandler at init\.S:[0-9]+>)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.categories);
        const std::string path = temp("trace.txt");
        std::vector<std::string> args = {c.image, "--fast", "--time-limit", c.seconds, "--trace", c.categories + ":" + path};
        if (!c.input.empty()) args.insert(args.end(), {"--input", c.input});
        const auto r = run_emu(args);
        ASSERT_EQ(r.status, c.status) << r.err;
        const std::string text = slurp(path);
        // The text is already in memory, so the file goes before the checks, where a failed ASSERT
        // would return and leave it behind.
        std::remove(path.c_str());
        std::istringstream lines(text);
        std::uint64_t last = 0;
        std::size_t n = 0;
        for (std::string line; std::getline(lines, line); ++n) {
            std::smatch m;
            // The whole line has to match, so a torn or foreign line fails. It is an ASSERT
            // because stoull below would throw on an empty capture.
            ASSERT_TRUE(std::regex_match(line, m, std::regex(R"( *([0-9]+) (int|guest|switch|in_asm|uart): .*)")))
                << line;
            const std::uint64_t t = std::stoull(m[1]);
            // Equal times are allowed, as several events can carry the same one.
            EXPECT_GE(t, last) << "time goes forward: " << line;
            last = t;
        }
        // An empty trace would pass the loop without a single check.
        EXPECT_GT(n, 0u);
        // Each pattern is tied to a whole line: it starts right after the time and must reach the
        // newline. The order of the wanted lines is not checked.
        for (const std::string& want : c.want)
            EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n) *[0-9]+" + want + "\n"))) << want;
    }
}

TEST(Trace, ToStandardErrorByDefaultAndBadValuesRefused) {
    // No file name follows the category here, which sends the trace to standard error.
    const auto r = run_emu({kDemo, "--fast", "--time-limit", "0.001", "--trace", "in_asm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(" in_asm: 0x0909c200 "), std::string::npos);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } bad[] = {
        {{"--trace", "int,bogus"}, "ep7312-emu: --trace: unknown category 'bogus' (int, guest, switch, in_asm, uart, all or none)"},
        {{"--trace", "int:"}, "ep7312-emu: --trace: the file name after ':' is empty"},
        {{"--timeline", "x.txt"}, "ep7312-emu: --timeline: expected a file name ending in .json or .svg, got 'x.txt'"},
        {{"--timeline", "x.svg", "--timeline-window", "20:10"},
         "ep7312-emu: --timeline-window: expected FROM:TO in milliseconds with FROM below TO, got '20:10'"},
        {{"--profile", "/nonexistent/dir/p.out"}, "ep7312-emu: --profile: /nonexistent/dir/p.out: No such file or directory"},
    };
    for (const auto& b : bad) {
        std::vector<std::string> args = {kDemo, "--fast", "--time-limit", "0.001"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        const auto out = run_emu(args);
        // The exact status is left open because the cases mix malformed options with a file that
        // cannot be opened.
        EXPECT_NE(out.status, 0) << b.message;
        // Comparing all of standard error also shows that no trace or second message came with the
        // refusal.
        EXPECT_EQ(out.err, b.message + "\n");
    }
}

}  // namespace
