// A fault under the debugger: the board stops at the faulting instruction
// with the fault's signal, before the handler runs, so that `bt` shows the
// line; `continue` then runs the handler as the firmware would.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include "common/emu_process.h"
#include "gdb_harness.h"

namespace {

using gdbtest::line_matching;

struct Catch {
    const char* key;           // what tests/firmware/fault_kinds reads
    const char* stop;          // the debugger's stop line
    const char* frame;         // a frame of the backtrace
};

TEST(GdbFaultCatch, EachFaultStopsWithItsSignalWhereItHappened) {
    const std::string image = emutest::test_image("fault_kinds");
    const Catch cases[] = {
        {"a", R"(received signal SIGSEGV)", R"(^#0 .*ConsumerTask .* at .*fault_kinds\.cpp:23)"},
        {"u", R"(received signal SIGILL)", R"(^#0 .*BadOpcodeTask .* at .*fault_kinds\.cpp:31)"},
        {"s", R"(received signal SIGSYS)", R"(^#0 .*SwiTask .* at .*fault_kinds\.cpp:39)"},
        {"o", R"(^Thread [0-9]+ "GreedyTask" received signal SIGSEGV)", R"(^#0 )"},
        {"i", R"(received signal SIGSEGV)", R"(^#0 )"},
    };
    for (const Catch& c : cases) {
        SCOPED_TRACE(c.key);
        gdbtest::Emulator emu(image, {"--input", c.key});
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
std::function<void(pid_t)> interrupt_after_halt_message(gdbtest::Emulator& emu) {
    auto sent = std::make_shared<bool>(false);
    return [&emu, sent](pid_t gdb) {
        if (*sent || emu.uart().find("Dabort exception !!!\r\n") == std::string::npos) return;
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

}  // namespace
