// A fault under the debugger: the board stops at the faulting instruction
// with the fault's signal, before the handler runs, so that `bt` shows the
// line; `continue` then runs the handler as the firmware would.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/emu_process.h"
#include "gdb_harness.h"

namespace {

using gdbtest::line_matching;

struct Catch {
    const char* image;         // a test image
    const char* key;           // what tests/firmware/fault_kinds reads ("" for none)
    const char* stop;          // the debugger's stop line
    const char* frame;         // a frame of the backtrace
};

// One row per kind of fault: an exception a halt handler stops on, a
// stack overflow, an empty ISR slot, a task that returns from its body,
// and a bare image whose vector loops.
TEST(GdbFaultCatch, EachFaultStopsWithItsSignalWhereItHappened) {
    const Catch cases[] = {
        {"fault_kinds", "a", R"(received signal SIGSEGV)", R"(^#0 .*ConsumerTask .* at .*fault_kinds\.cpp:23)"},
        {"fault_kinds", "u", R"(received signal SIGILL)", R"(^#0 .*BadOpcodeTask .* at .*fault_kinds\.cpp:31)"},
        {"fault_kinds", "s", R"(received signal SIGSYS)", R"(^#0 .*SwiTask .* at .*fault_kinds\.cpp:39)"},
        // The task's saved registers, wherever its overflowed stack left them.
        {"fault_kinds", "o", R"(^Thread [0-9]+ "GreedyTask" received signal SIGSEGV)", R"(^#0 .* at .*:[0-9]+$)"},
        // At the instruction the interrupt came in at.
        {"fault_kinds", "i", R"(received signal SIGSEGV)", R"(^#0 .* at .*:[0-9]+$)"},
        // Seen when the return into address 0 has led to the reset path.
        {"fault_kinds", "r", R"(^Thread [0-9]+ "ReturningTask" received signal SIGSEGV)",
         R"(^#0 +ResetHandler \(\) at .*init\.S:[0-9]+$)"},
        {"fault_bare", "", R"(^Program received signal SIGSEGV)", R"(^#0 .*bare_main \(\) at .*fault_bare\.c:19$)"},
    };
    for (const Catch& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.key);
        const std::string image = emutest::test_image(c.image);
        std::vector<std::string> more;
        if (*c.key) more = {"--input", c.key};
        gdbtest::Emulator emu(image, more);
        ASSERT_GT(emu.port(), 0) << emu.child().err();
        const auto r = gdbtest::run_gdb(emu.port(), image, {"continue", "bt", "info registers pc", "kill"});
        ASSERT_FALSE(r.timed_out) << r.out;
        EXPECT_NE(line_matching(r.out, c.stop), "") << r.out;
        EXPECT_NE(line_matching(r.out, c.frame), "") << r.out;
        // Stopped before the handler: its message is not on the console.
        EXPECT_EQ(emu.uart().find("exception"), std::string::npos) << emu.uart();
    }
}

// Interrupts the debugger once, when the halt handler's message is out.
std::function<void(pid_t)> interrupt_after_halt_message(gdbtest::Emulator& emu,
                                                        const std::string& message = "Dabort exception !!!") {
    auto sent = std::make_shared<bool>(false);
    return [&emu, sent, message](pid_t gdb) {
        if (*sent || emu.uart().find(message + "\r\n") == std::string::npos) return;
        *sent = true;
        kill(gdb, SIGINT);
    };
}

TEST(GdbFaultCatch, ContinueRunsTheHandlerAndOnFaultStayCatchesNothing) {
    const std::string image = emutest::test_image("fault_kinds");
    {
        gdbtest::Emulator emu(image, {"--input", "a"});
        ASSERT_GT(emu.port(), 0) << emu.child().err();
        // The second continue runs into the halt loop: stop it once the
        // message is out.
        const auto r = gdbtest::run_gdb(emu.port(), image, {"continue", "continue", "bt 1", "kill"},
                                        interrupt_after_halt_message(emu));
        ASSERT_FALSE(r.timed_out) << r.out;
        EXPECT_NE(line_matching(r.out, "received signal SIGSEGV"), "") << r.out;
        EXPECT_NE(line_matching(r.out, "^#0 .*__HaltDabort"), "") << r.out;
    }
    {
        gdbtest::Emulator emu(image, {"--input", "a", "--on-fault", "stay"});
        ASSERT_GT(emu.port(), 0) << emu.child().err();
        const auto r =
            gdbtest::run_gdb(emu.port(), image, {"continue", "bt 1", "kill"}, interrupt_after_halt_message(emu));
        ASSERT_FALSE(r.timed_out) << r.out;
        EXPECT_EQ(line_matching(r.out, "received signal SIGSEGV"), "") << r.out;
        EXPECT_NE(line_matching(r.out, "^#0 .*__HaltDabort"), "") << r.out;
    }
}

// The frame lines ("#n ...") of `text` from the marker `from` on, up to
// the next marker ("==").
std::vector<std::string> frames_after(const std::string& text, const std::string& from) {
    std::vector<std::string> out;
    const auto at = text.find(from);
    if (at == std::string::npos) return out;
    std::istringstream in(text.substr(at + from.size()));
    for (std::string line; std::getline(in, line) && line.rfind("==", 0) != 0;)
        if (line.rfind("#", 0) == 0) out.push_back(line);
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

struct Unwind {
    const char* key;
    const char* message;                  // the halt handler's line
    std::vector<const char*> frames;      // the whole backtrace, frame by frame
};

// Stopped in a halt handler's loop, `bt` leads through the exception frame
// to the faulting line and its callers, up to the task's entry. A plain
// GDB shows one frame more, address 0 (the entry's LR at its start);
// scripts/meridox.gdb ends the backtrace at the entry.
TEST(GdbFaultCatch, ABacktraceFromAHaltHandlerLeadsToTheFaultingLineAndTheTasksEntry) {
    const std::string image = emutest::test_image("fault_kinds");
    const Unwind cases[] = {
        {"a", "Dabort exception !!!",
         {R"(^#0 .*__HaltDabort \(\) at .*mrdx_halt_a\.S:[0-9]+$)", R"(^#1 +<signal handler called>)",
          R"(^#2 .*ConsumerTask \(.*\) at .*fault_kinds\.cpp:23$)"}},
        {"n", "Dabort exception !!!",  // a leaf: the return address still in LR
         {R"(^#0 .*__HaltDabort \(\) at )", R"(^#1 +<signal handler called>)",
          R"(^#2 .*ReadSensor \(pwReg=0x20000000\) at .*fault_kinds\.cpp:94$)",
          R"(^#3 .*SensorTask \(.*\) at .*fault_kinds\.cpp:100$)"}},
        {"u", "Undefined instruction exception!!!",
         {R"(^#0 .*__HaltUndef \(\) at )", R"(^#1 +<signal handler called>)",
          R"(^#2 .*BadOpcodeTask \(.*\) at .*fault_kinds\.cpp:31$)"}},
        {"s", "SWI exception!!!",  // on the task's own stack, in SVC mode
         {R"(^#0 .*__HaltSwi \(\) at )", R"(^#1 +<signal handler called>)",
          R"(^#2 .*SwiTask \(.*\) at .*fault_kinds\.cpp:39$)"}},
    };
    for (const Unwind& c : cases) {
        SCOPED_TRACE(c.key);
        gdbtest::Emulator emu(image, {"--input", c.key});
        ASSERT_GT(emu.port(), 0) << emu.child().err();
        // The first continue stops at the fault, the second runs the handler.
        const auto r = gdbtest::run_gdb(emu.port(), image,
                                        {"continue", "continue", "echo ==plain\\n", "bt", "source " MERIDOX_SOURCE_DIR
                                         "/scripts/meridox.gdb", "echo ==script\\n", "bt", "echo ==end\\n", "kill"},
                                        interrupt_after_halt_message(emu, c.message));
        ASSERT_FALSE(r.timed_out) << r.out;
        const auto plain = frames_after(r.out, "==plain");
        const auto script = frames_after(r.out, "==script");
        ASSERT_EQ(plain.size(), c.frames.size() + 1) << r.out;
        EXPECT_NE(line_matching(plain.back(), R"(^#[0-9]+ +0x00000000 in \?\? \(\)$)"), "") << joined(plain);
        ASSERT_EQ(script.size(), c.frames.size()) << r.out;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_NE(line_matching(plain[i], c.frames[i]), "") << joined(plain);
            EXPECT_NE(line_matching(script[i], c.frames[i]), "") << joined(script);
        }
    }
}

}  // namespace
