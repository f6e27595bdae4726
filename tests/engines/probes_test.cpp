// Probes change nothing: the same image run with every probe on, with the
// default reports only (the idle fast-forward then stays on) and with none
// gives the same state at the same point of the program (console output,
// cycle and instruction counts, registers of every bank, memory), and the
// task tracker's files are the same on every engine, with the idle
// fast-forward on and off.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "board/board.h"
#include "common/file_text.h"
#include "common/state_diff.h"
#include "engines.h"
#include "probe/probes.h"

namespace {

using ep7312::Board;
using ep7312::RunResult;

struct Snapshot {
    statediff::Snapshot state;
    std::vector<std::string> reports;
};

struct Plan {
    const char* image;
    // Where the comparison happens: a text on the console or a symbol.
    const char* until_text;
    const char* until_symbol;
    double then_ms;  // and then this much longer
    unsigned trace;
};

enum class Probing { None, Reports, All };

Snapshot run(const Plan& r, Probing probing) {
    Board board;
    EXPECT_TRUE(board.load_elf(r.image).ok);
    const std::string dir = testing::TempDir() + "probe_exact_" + std::to_string(getpid());
    ep7312::probe::ProbeOptions options;
    std::vector<std::string> reports;
    options.report_to = [&reports](const std::string& text) { reports.push_back(text); };
    std::unique_ptr<ep7312::probe::Probes> probes;
    std::string error;
    if (probing == Probing::All) {
        options.trace = r.trace;
        options.trace_file = dir + ".trace";
        options.timeline_file = dir + ".json";
        options.profile_file = dir + ".callgrind";
        options.trace_limit = 0;  // the whole trace, however long
    }
    if (probing != Probing::None) {
        probes = std::make_unique<ep7312::probe::Probes>(board, options);
        EXPECT_TRUE(probes->open(error)) << error;
        probes->attach();
    }
    constexpr std::uint64_t kMax = Board::ms_to_cycles(5000);
    if (r.until_text) {
        EXPECT_EQ(board.run_until_output(1, r.until_text, kMax), RunResult::Reached);
    } else {
        EXPECT_EQ(board.run_until_symbol(r.until_symbol, kMax), RunResult::Reached);
    }
    board.run_ms(r.then_ms);
    Snapshot s{statediff::snapshot(board), {}};
    if (probes) {
        probes->detach();
        EXPECT_TRUE(probes->finish(error)) << error;
        for (const char* ext : {".trace", ".json", ".callgrind"}) std::remove((dir + ext).c_str());
    }
    s.reports = reports;
    return s;
}

TEST(Exactness, EveryProbeOnChangesNothing) {
    using namespace ep7312::probe;
    const unsigned all_but_asm = kTraceInt | kTraceGuest | kTraceSwitch | kTraceUart;
    const Plan runs[] = {
        // The demonstration to its second statistics line and 30 ms on.
        {MERIDOX_FIRMWARE_DIR "/meridox.elf", "\r\n 13 ", nullptr, 30, all_but_asm},
        // A kernel test image to its end, every instruction disassembled.
        {MERIDOX_FIRMWARE_DIR "/tests/kern_svc.elf", nullptr, "KT_vDone", 0, all_but_asm | kTraceInAsm},
    };
    for (const Plan& r : runs) {
        SCOPED_TRACE(r.image);
        const Snapshot off = run(r, Probing::None);
        const Snapshot reporting = run(r, Probing::Reports);
        for (const Probing probing : {Probing::Reports, Probing::All}) {
            SCOPED_TRACE(probing == Probing::All ? "every probe" : "the default reports");
            const Snapshot on = probing == Probing::All ? run(r, probing) : reporting;
            EXPECT_EQ(on.reports, reporting.reports) << "the same reports, whatever else is on";
            EXPECT_EQ(statediff::differences(off.state, on.state), "");
        }
    }
}

// The task tracker's files (the switch trace and the timeline) and the
// state of the demonstration at its second statistics line and `ms` on;
// `profile` adds the profile, which looks before each instruction.
struct Tracked {
    std::string trace, timeline;
    std::uint64_t skipped = 0;
    statediff::Snapshot state;
};

Tracked track(const ep7312::BoardOptions& board_options, bool profile, double ms) {
    Board board(board_options);
    EXPECT_TRUE(board.load_elf(MERIDOX_FIRMWARE_DIR "/meridox.elf").ok);
    const std::string base = testing::TempDir() + "probe_tracked_" + std::to_string(getpid());
    ep7312::probe::ProbeOptions options;
    options.trace = ep7312::probe::kTraceSwitch;
    options.trace_file = base + ".trace";
    options.timeline_file = base + ".json";
    if (profile) options.profile_file = base + ".callgrind";
    ep7312::probe::Probes probes(board, options);
    std::string error;
    EXPECT_TRUE(probes.open(error)) << error;
    probes.attach();
    EXPECT_EQ(board.run_until_output(1, "\r\n 13 ", Board::ms_to_cycles(5000)), RunResult::Reached);
    board.run_ms(ms);
    probes.detach();
    EXPECT_TRUE(probes.finish(error)) << error;
    Tracked t{testfiles::file_text(base + ".trace"), testfiles::file_text(base + ".json"), board.cpu().idle_skipped(),
              statediff::snapshot(board)};
    for (const char* ext : {".trace", ".json", ".callgrind"}) std::remove((base + ext).c_str());
    return t;
}

TEST(Exactness, TheTaskTrackerSeesTheSameWithTheIdleFastForward) {
    // The switch trace and the timeline let the fast-forward skip the idle
    // task's loop: their files, the console, the counts and the whole state
    // come out as with every instruction executed one by one.
    ep7312::BoardOptions o;
    o.idle_skip = false;
    const Tracked each = track(o, false, 300);
    o.idle_skip = true;
    const Tracked skipping = track(o, false, 300);
    EXPECT_EQ(each.skipped, 0u);
    EXPECT_GT(skipping.skipped, skipping.state.cpu.instructions / 2) << "the idle loop was skipped";
    EXPECT_EQ(statediff::differences(each.state, skipping.state), "");
    EXPECT_GT(each.trace.size(), 1000u);
    EXPECT_EQ(skipping.trace, each.trace);
    EXPECT_GT(each.timeline.size(), 1000u);
    EXPECT_EQ(skipping.timeline, each.timeline);
}

TEST(Exactness, TheTaskTrackerSeesTheSameWithoutLookingAtEachInstruction) {
    // The switch trace and the timeline follow the kernel's words, the end
    // of each interrupt and their kernel routines without looking before
    // each instruction; with the profile on they look before each one.
    // Every engine gives the files as that does, to the cycle.
    ep7312::BoardOptions o;
    o.engine = armemu::Engine::Blocks;
    const Tracked each = track(o, true, 200);
    EXPECT_GT(each.trace.size(), 1000u);
    EXPECT_NE(each.timeline.find("\"OSSemPost\""), std::string::npos);
    for (const enginetest::EngineRow& row : enginetest::kEngineRows) {
        SCOPED_TRACE(row.name);
        o.engine = row.engine;
        const Tracked fast = track(o, false, 200);
        EXPECT_EQ(statediff::differences(each.state, fast.state), "");
        EXPECT_EQ(statediff::text_difference(fast.trace, each.trace), "");
        EXPECT_EQ(statediff::text_difference(fast.timeline, each.timeline), "");
    }
}

}  // namespace
