// The default reports on standard error, on images with the faults they
// are for, and their absence with --quiet and on a healthy demonstration.
#include <gtest/gtest.h>

#include <regex>

#include "common/emu_process.h"

namespace {

using emutest::run_emu;
using emutest::test_image;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

struct Case {
    const char* image;
    const char* seconds;
    std::vector<const char*> lines;  // regular expressions, each matching one whole line, once
};

TEST(Reports, EachFaultIsReportedOnceWithWhereAndWhy) {
    const Case cases[] = {
        {"fault_unmapped", "0.2",
         {R"(ep7312-emu: data abort at 0x[0-9a-f]{8} \(FuReader\+0x[0-9a-f]+, SVC mode\): load from 0x20000000: )"
          R"(no device there; the board stops in __HaltDabort)"}},
        {"fault_stack", "0.2",
         {R"(ep7312-emu: stack overflow: task FsGreedy \(prio 2\): its saved SP 0x[0-9a-f]{8} lies outside its )"
          R"(stack 0x[0-9a-f]{8}\.\.0x[0-9a-f]{8} \(256 words\))",
          R"(ep7312-emu: prefetch abort at .*; the board stops in __HaltPabort)"}},
        {"fault_tasks", "0.2",
         {R"(ep7312-emu: task creation failed \(OSTaskCreate/OSTaskCreateExt\): priority 11, error 70 )"
          R"(\(OS_NO_MORE_TCB: every task block is in use, see OS_MAX_TASKS\))",
          R"(ep7312-emu: task FtReturner \(prio 1\) returned from its body; the board starts again from its )"
          R"(reset path)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const auto r = run_emu({test_image(c.image), "--fast", "--time-limit", c.seconds});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* line : c.lines) {
            const std::regex re(std::string("(^|\n)") + line + "\n");
            std::sregex_iterator it(r.err.begin(), r.err.end(), re), end;
            EXPECT_EQ(std::distance(it, end), 1) << line << "\nin:\n" << r.err;
        }
        const auto quiet = run_emu({test_image(c.image), "--fast", "--time-limit", c.seconds, "--quiet"});
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(quiet.out, r.out) << "the reports change nothing on the console";
    }
}

TEST(Reports, TheDemonstrationRunsWithoutOne) {
    const auto r = run_emu({MERIDOX_FIRMWARE_DIR "/meridox.elf", "--fast", "--time-limit", "2.5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count(r.out, " 13 "), 2u) << "two statistics lines of 13 tasks";
}

TEST(Reports, AStackFilledAnewForANewTaskIsNoOverflow) {
    // The kernel test deletes tasks and gives their stacks, cleared or
    // filled with a pattern, to new tasks between two interrupts; it makes
    // failed creations on purpose, and no stack overflows.
    const auto r = run_emu({test_image("kern_svc"), "--fast", "--time-limit", "5"});
    EXPECT_EQ(count(r.err, "stack overflow"), 0u) << r.err;
    EXPECT_EQ(count(r.err, "task creation failed"), 2u) << r.err;
}

}  // namespace
