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

void expect_lines(const std::string& err, const std::vector<const char*>& lines) {
    for (const char* line : lines) {
        const std::regex re(std::string("(^|\n)") + line + "\n");
        std::sregex_iterator it(err.begin(), err.end(), re), end;
        EXPECT_EQ(std::distance(it, end), 1) << line << "\nin:\n" << err;
    }
}

TEST(Reports, EachFaultIsReportedOnceWithWhereAndWhy) {
    // With --on-fault stay the board runs on after each fault, so that
    // what follows it is reported too.
    const Case cases[] = {
        {"fault_unmapped", "0.2",
         {R"(ep7312-emu: data abort at 0x[0-9a-f]{8} in FuReader at fault_unmapped\.cpp:15 \(SVC mode\): load from )"
          R"(0x20000000: no device there; the board stops in __HaltDabort)"}},
        {"fault_stack", "0.2",
         {R"(ep7312-emu: stack overflow: task FsGreedy \(prio 2\): its saved SP 0x[0-9a-f]{8} lies outside its )"
          R"(stack 0x[0-9a-f]{8}\.\.0x[0-9a-f]{8} \(256 words\); its body FsGreedy at fault_stack\.cpp:20)",
          R"(ep7312-emu: prefetch abort at .*; the board stops in __HaltPabort)"}},
        {"fault_tasks", "0.2",
         {R"(ep7312-emu: task creation failed \(OSTaskCreate/OSTaskCreateExt\): priority 11, error 70 )"
          R"(\(OS_NO_MORE_TCB: every task block is in use, see OS_MAX_TASKS\))",
          R"(ep7312-emu: task FtReturner \(prio 1\) returned from its body FtReturner at fault_tasks\.cpp:20; )"
          R"(the board starts again from its reset path)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const auto r = run_emu({test_image(c.image), "--fast", "--time-limit", c.seconds, "--on-fault", "stay"});
        EXPECT_EQ(r.status, 4) << r.err;
        expect_lines(r.err, c.lines);
        const auto quiet = run_emu({test_image(c.image), "--fast", "--time-limit", c.seconds, "--quiet",
                                    "--on-fault", "stay"});
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(quiet.status, 4) << "--quiet says nothing, and the run still failed";
        EXPECT_EQ(quiet.out, r.out) << "the reports change nothing on the console";
    }
}

// The first character typed chooses the fault (tests/firmware/fault_kinds).
struct Kind {
    const char* key;
    const char* report;        // the whole line
    const char* console;       // what the console shows (the halt message: at its end)
};

const Kind kKinds[] = {
    {"a",
     R"(data abort at 0x[0-9a-f]{8} in ConsumerTask\(void\*\) at fault_kinds\.cpp:23 \(SVC mode\): load from )"
     R"(0x20000000: no device there; the board stops in __HaltDabort)",
     "Dabort exception !!!\r\n"},
    {"u",
     R"(undefined instruction at 0x[0-9a-f]{8} in BadOpcodeTask\(void\*\) at fault_kinds\.cpp:31 \(SVC mode\): )"
     R"(instruction 0xe7f000f0; the board stops in __HaltUndef)",
     "Undefined instruction exception!!!\r\n"},
    {"s",
     R"(SWI at 0x[0-9a-f]{8} in SwiTask\(void\*\) at fault_kinds\.cpp:39 \(SVC mode\): SWI 0x42, and no handler; )"
     R"(the board stops in __HaltSwi)",
     "SWI exception!!!\r\n"},
    {"o",
     R"(stack overflow: task GreedyTask \(prio 2\): its saved SP 0x[0-9a-f]{8} lies outside its stack )"
     R"(0x[0-9a-f]{8}\.\.0x[0-9a-f]{8} \(256 words\); its body GreedyTask\(void\*\) at fault_kinds\.cpp:57)",
     "fault o\r\n"},
    {"r",
     R"(task ReturningTask \(prio 2\) returned from its body ReturningTask\(void\*\) at fault_kinds\.cpp:73; the )"
     R"(board starts again from its reset path)",
     "fault r"},
    {"i", R"(IRQ source TC2OI unmasked with no handler in ISR slot 0x44 \(it holds 0xe7ffdefe\))", "fault i\r\n"},
};

TEST(Reports, AFaultEndsTheRunWithStatus4AfterItsReportAndTheHaltMessage) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.key);
        const auto r = run_emu({test_image("fault_kinds"), "--fast", "--time-limit", "5", "--input", k.key});
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_TRUE(std::regex_match(r.err, std::regex(std::string("ep7312-emu: ") + k.report + "\n"))) << r.err;
        const std::string shown = k.console;
        const std::size_t at = r.out.rfind(shown);
        EXPECT_NE(at, std::string::npos) << r.out;
        if (shown.find("exception") != std::string::npos) EXPECT_EQ(at + shown.size(), r.out.size()) << r.out;
    }
    // A bare image of its own, whose vectors all lead to a branch to itself.
    const auto bare = run_emu({test_image("fault_bare"), "--fast", "--time-limit", "5"});
    EXPECT_EQ(bare.status, 4);
    EXPECT_EQ(bare.out, "bare\r\n");
    EXPECT_TRUE(std::regex_match(
        bare.err, std::regex(R"(ep7312-emu: data abort at 0x[0-9a-f]{8} in bare_main at fault_bare\.c:19 \(SVC mode\): )"
                             R"(load from 0x20000000: no device there; the processor loops at 0x[0-9a-f]{8} )"
                             R"(\(bare_halt at startup\.S:40\) with no handler\n)")))
        << bare.err;
    // Staying, the board runs to the limit in its halt loop; the status is the same.
    const auto stay = run_emu({test_image("fault_kinds"), "--fast", "--time-limit", "0.5", "--input", "a",
                               "--on-fault", "stay"});
    EXPECT_EQ(stay.status, 4);
    const auto bad = run_emu({test_image("fault_kinds"), "--on-fault", "go"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--on-fault: expected stop or stay, got 'go'"), std::string::npos) << bad.err;
}

TEST(Reports, EachFailedCreationTheFirstFewOneByOneThenTheirCount) {
    const auto r = run_emu({test_image("create_fails"), "--fast", "--time-limit", "0.2"});
    EXPECT_EQ(r.status, 0) << "a failed creation is no fault";
    EXPECT_EQ(count(r.err, "task creation failed (OSTaskCreate/OSTaskCreateExt): priority 2, error 40 "
                           "(OS_PRIO_EXIST: the priority is taken)"),
              5u)
        << r.err;
    EXPECT_EQ(count(r.err, "(failure 5)\n"), 1u) << r.err;
    EXPECT_EQ(count(r.err, "ep7312-emu: 8 task creations failed in all; the first 5 checks are reported above\n"), 1u)
        << r.err;
}

TEST(Reports, NothingOfTheKernelIsSaidBeforeItHasStarted) {
    // Before the start-up code clears RAM, the kernel's variables hold the
    // fill pattern: no task switch, no failed creation comes of it.
    for (const char* limit : {"0.00001", "0.0005"}) {
        SCOPED_TRACE(limit);
        const auto r = run_emu({MERIDOX_FIRMWARE_DIR "/meridox.elf", "--fast", "--time-limit", limit, "--trace", "switch"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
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
