// Debugging the demonstration with gdb-multiarch, as a developer does:
// breakpoints, registers and memory, the kernel's tasks as threads,
// watchpoints, stepping through an exception veneer, Ctrl-C and kill.
#include <gtest/gtest.h>

#include <set>

#include "gdb_harness.h"

namespace {

using gdbtest::Emulator;
using gdbtest::line_matching;
using gdbtest::run_gdb;

class GdbDemo : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = gdbtest::missing(
            image, {"C_vMain", "OSCtxSw", "HandlerIRQ", "TaskStart", "Task", "OSTimeDly", "OSTimeDlyHMSM",
                    "OSCtxSwCtr", "OSDebugTable", "OSTCBList", "OSTCBCur", "OSRunning", "OSPrioCur"});
        if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
        emu = std::make_unique<Emulator>(image);
        ASSERT_GT(emu->port(), 0) << "ep7312-emu did not announce its GDB port: " << emu->child().err();
    }

    gdbtest::GdbResult gdb(const std::vector<std::string>& commands, const std::function<void(pid_t)>& during = {}) {
        auto r = run_gdb(emu->port(), image, commands, during);
        EXPECT_FALSE(r.timed_out) << r.out;
        return r;
    }

    const std::string image = gdbtest::demo_image();
    std::unique_ptr<Emulator> emu;
};

TEST_F(GdbDemo, BreaksInTheBoardMainRoutineWithRegistersAndMemory) {
    ep7312::Board board;
    ASSERT_TRUE(board.load_elf(image).ok);
    std::uint32_t first = 0;
    ASSERT_TRUE(board.read_mem(ep7312::kDefaultLoadAddress, &first, 4));
    char expect_word[32];
    std::snprintf(expect_word, sizeof expect_word, "0x%08x", first);
    char expect_pc[32];
    std::snprintf(expect_pc, sizeof expect_pc, "0x%x", *board.symbol("C_vMain"));

    const auto r = gdb({"info threads", "break C_vMain", "continue", "info threads", "p/x $pc", "p/x $cpsr & 0x1f",
                        "x/1xw 0x0909c200", "set var *(unsigned*)0x09000000 = 0x12345678", "x/1xw 0x09000000",
                        "bt", "kill"});
    EXPECT_NE(r.out.find("Breakpoint 1, C_vMain ()"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$1 = " + std::string(expect_pc)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$2 = 0x13"), std::string::npos) << "SVC mode\n" << r.out;
    EXPECT_NE(line_matching(r.out, "^0x909c200 <Vectors>:\\s+" + std::string(expect_word)), "") << r.out;
    EXPECT_NE(line_matching(r.out, "^0x9000000:\\s+0x12345678"), "") << r.out;
    // Before the kernel starts, the board is one thread.
    EXPECT_NE(line_matching(r.out, "^\\* 1\\s+Thread 1 \"main\" \\(main\\) C_vMain"), "") << r.out;
    // kill ends the emulator.
    const auto end = emu->child().finish(gdbtest::kBoundMs);
    EXPECT_FALSE(end.timed_out) << "ep7312-emu runs on after GDB's kill";
}

TEST_F(GdbDemo, TheKernelsTasksAreThreads) {
    // Once the tenth worker sleeps, every worker before it has slept too.
    const auto r = gdb({"break OSTimeDlyHMSM", "continue", "delete", "break OSTimeDly if OSPrioCur == 10", "continue",
                        "info threads",
                        "python [gdb.execute('thread %d' % t.num) for t in gdb.selected_inferior().threads() "
                        "if 6 in t.ptid[1:]]",
                        "bt"});
    std::set<int> prios;
    int lines = 0;
    std::istringstream in(r.out);
    const std::regex thread_line("^[* ] +[0-9]+ +Thread ([0-9]+) \"([^\"]*)\" \\((.*) prio ([0-9]+) ([a-z ]+)\\)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, thread_line)) continue;
        ++lines;
        const int id = std::stoi(m[1]), prio = std::stoi(m[4]);
        EXPECT_EQ(id, prio + 1) << line;
        EXPECT_EQ(m[2].str(), m[3].str()) << "the name shown twice is the same" << line;
        prios.insert(prio);
        const std::string state = m[5];
        if (prio == 0) {
            EXPECT_EQ(m[2].str(), "TaskStart") << "an unnamed task goes by its entry function\n" << line;
        } else if (prio >= 1 && prio <= 10) {
            EXPECT_EQ(m[2].str(), "Task") << line;
        }
        if (prio == 10) {
            EXPECT_EQ(state, "running") << line;
        } else if (prio >= 1 && prio <= 9) {
            EXPECT_EQ(state, "delayed") << line;
        } else if (prio == 62) {
            EXPECT_EQ(m[2].str(), "uC/OS-II Stat") << line;
        } else if (prio == 63) {
            EXPECT_EQ(m[2].str(), "uC/OS-II Idle") << line;
        }
    }
    EXPECT_EQ(lines, 13) << r.out;
    EXPECT_EQ(prios, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 62, 63})) << r.out;

    // The sleeping worker at priority 5: from its frame back through the
    // kernel to its own body, with its own argument.
    EXPECT_NE(r.out.find("[Switching to thread"), std::string::npos) << r.out;
    const auto bt = r.out.substr(r.out.find("[Switching to thread"));
    EXPECT_NE(line_matching(bt, "^#0 .*OS_Switch \\(\\)"), "") << bt;
    EXPECT_NE(line_matching(bt, "OSTimeDly \\("), "") << bt;
    EXPECT_NE(line_matching(bt, "^#[0-9]+ .*Task \\(data=0x[0-9a-f]+ <TaskData\\+4>\\)"), "") << bt;
}

TEST_F(GdbDemo, BreaksInTheTaskLevelSwitch) {
    // The first task-level switch: the start task sleeps in the calibration
    // and the kernel hands the processor to the statistics task, in SVC mode
    // with IRQ and FIQ masked, the running and the chosen task still apart.
    const auto r = gdb({"break OSCtxSw", "continue", "p/x $cpsr & 0xff", "p OSPrioCur", "p OSPrioHighRdy",
                        "p OSTCBCur != OSTCBHighRdy", "bt"});
    EXPECT_NE(r.out.find("Breakpoint 1, OSCtxSw ()"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$1 = 0xd3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$2 = 0 '\\000'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$3 = 62 '>'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$4 = 1"), std::string::npos) << r.out;
    EXPECT_NE(line_matching(r.out, "OSTimeDly \\("), "") << r.out;
}

TEST_F(GdbDemo, AWatchpointOnTheSwitchCounterStopsAtEachSwitch) {
    // Set once the data are initialised: the start-up code clears it first.
    const auto r = gdb({"break C_vMain", "continue", "watch OSCtxSwCtr", "continue", "continue", "p OSCtxSwCtr"});
    EXPECT_NE(r.out.find("Hardware watchpoint 2: OSCtxSwCtr"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Old value = 0\nNew value = 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Old value = 1\nNew value = 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$1 = 2"), std::string::npos) << r.out;
}

TEST_F(GdbDemo, AWatchpointHitAndABreakpointOnTheNextInstructionAreBothReported) {
    // The task-level switch stores the counter as the last instruction of
    // its line; the next line's first instruction carries a breakpoint.
    const auto r = gdb({"break C_vMain", "continue", "watch OSCtxSwCtr", "break ucos_ii.cpp:250", "continue",
                        "p/x $pc", "info line *$pc", "continue", "p OSCtxSwCtr", "kill"});
    EXPECT_NE(r.out.find("Old value = 0\nNew value = 1"), std::string::npos) << r.out;
    // The watchpoint, then the breakpoint, in the same stop: the board
    // stands at the breakpoint, nothing after the store has run.
    EXPECT_NE(line_matching(r.out, "hit Breakpoint 3[.0-9]*, .* at .*ucos_ii\\.cpp:250"), "") << r.out;
    EXPECT_NE(line_matching(r.out, "^Line 250 of .*ucos_ii\\.cpp\" starts at address"), "") << r.out;
    EXPECT_NE(r.out.find("Old value = 1\nNew value = 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$2 = 2"), std::string::npos) << r.out;
}

TEST_F(GdbDemo, StepiThroughTheIrqVeneer) {
    const auto r = gdb({"break HandlerIRQ", "continue", "delete", "p/x $sp", "stepi", "stepi", "stepi", "stepi",
                        "stepi", "stepi", "p/x $pc == (unsigned)&UCOS_IRQHandler", "p/x $cpsr & 0x1f", "p/x $sp",
                        "p/x $lr"});
    EXPECT_NE(r.out.find("Breakpoint 1, HandlerIRQ ()"), std::string::npos) << r.out;
    // Six instructions of the veneer lead to the kernel's IRQ entry, in IRQ
    // mode, with the IRQ stack pointer back where it was.
    EXPECT_NE(r.out.find("$2 = 0x1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$3 = 0x12"), std::string::npos) << r.out;
    const std::string sp_before = line_matching(r.out, "^\\$1 = "), sp_after = line_matching(r.out, "^\\$4 = ");
    ASSERT_FALSE(sp_before.empty()) << r.out;
    EXPECT_EQ(sp_before.substr(5), sp_after.substr(5)) << r.out;
}

TEST_F(GdbDemo, CtrlCHaltsTheRunningDemonstration) {
    bool sent = false;
    const auto r = gdb({"continue", "p OSRunning", "p OSTaskCtr", "info threads"}, [&](pid_t pid) {
        // Once the statistics lines have begun, the user presses Ctrl-C.
        if (!sent && emu->uart().find("<-PRESS 'ESC' TO QUIT->") != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
    });
    ASSERT_TRUE(sent) << "the demonstration never reached its report loop\n" << r.out;
    EXPECT_NE(r.out.find("received signal SIGINT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$1 = 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$2 = 13"), std::string::npos) << r.out;
}

}  // namespace

TEST_F(GdbDemo, MonitorCommands) {
    // Stopped once every worker exists: a table of the tasks, the figures,
    // the trace switched on and off, and a power-on with the debugger still
    // attached and the kernel's threads back once it runs again.
    const auto r = gdb({"break OSTimeDlyHMSM", "continue", "monitor help", "monitor tasks", "monitor stats",
                        "monitor trace switch,int", "monitor trace", "monitor trace none", "monitor bogus",
                        "monitor reset", "info threads", "continue"});
    EXPECT_NE(r.out.find("reset                power on again with the image reloaded"), std::string::npos) << r.out;
    EXPECT_NE(line_matching(r.out, "^prio +name +state +stack used/size +peak +cpu +switches +entry$"), "") << r.out;
    EXPECT_NE(line_matching(r.out, "^ +0 +TaskStart +running +[0-9]+/256 +[0-9]+ +~?[0-9.]+% +[-0-9]+ +"
                                   "TaskStart(\\(void\\*\\))? at ex1\\.cpp:[0-9]+$"), "") << r.out;
    EXPECT_NE(line_matching(r.out, "^ +63 +uC/OS-II Idle +ready +[0-9]+/512 +[0-9]+ "), "") << r.out;
    EXPECT_NE(line_matching(r.out, "^cycles +[0-9]+$"), "") << r.out;
    EXPECT_NE(line_matching(r.out, "^real-time factor +"), "") << r.out;
    EXPECT_NE(r.out.find("trace: int,switch\ntrace: int,switch\ntrace: none\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unknown command 'bogus'; try help"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the board is powered on again, the image reloaded"), std::string::npos) << r.out;
    // After the power-on the board stops in OSTimeDlyHMSM again (the
    // breakpoint is still there), with the tasks the kernel made anew.
    const std::size_t after = r.out.find("the board is powered on again");
    EXPECT_NE(line_matching(r.out.substr(after), "Breakpoint 1, .*OSTimeDlyHMSM"), "") << r.out;
}
