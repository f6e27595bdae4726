// Probes that hold on any run: what they keep stays bounded whatever the
// guest writes, the timeline goes to its file as the run goes and is a
// whole document at every stop, sizes are limited, and a reset starts a
// new run in every output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "board/board.h"
#include "host/probe_messages.h"
#include "probe/probes.h"

namespace {

using ep7312::Board;
using ep7312::RunResult;
using namespace ep7312::probe;

const std::string kDemo = MERIDOX_FIRMWARE_DIR "/meridox.elf";
const std::string kChurn = MERIDOX_FIRMWARE_DIR "/tests/probe_churn.elf";

std::string temp(const std::string& name) {
    return testing::TempDir() + "probe_bounded_" + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::uint64_t file_size(const std::string& path) { return slurp(path).size(); }

// Python's json module reads the file: status 0 when it parses.
int json_parses(const std::string& path) {
    return std::system(("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + path + " 2>/dev/null").c_str());
}

struct Probed {
    Board board;
    std::vector<std::string> notes;
    std::unique_ptr<Probes> probes;

    Probed(const std::string& image, ProbeOptions options) {
        EXPECT_TRUE(board.load_elf(image).ok);
        options.report_to = [this](const std::string& text) { notes.push_back(text); };
        // The outputs' notes as the program says them.
        options.output_note = [this](ProbeOutput output, Sink::Trouble trouble, const std::string& text) {
            notes.push_back(emuhost::probe_output_message(output, trouble, text));
        };
        probes = std::make_unique<Probes>(board, options);
        std::string error;
        EXPECT_TRUE(probes->open(error)) << error;
        probes->attach();
    }
    void finish() {
        probes->detach();
        std::string error;
        EXPECT_TRUE(probes->finish(error)) << error;
    }
};

ProbeOptions every_probe(const std::string& base) {
    ProbeOptions o;
    o.trace = kTraceInt | kTraceGuest | kTraceSwitch | kTraceUart;
    o.trace_file = base + ".trace";
    o.timeline_file = base + ".json";
    o.profile_file = base + ".callgrind";
    return o;
}

void remove_outputs(const std::string& base) {
    for (const char* ext : {".trace", ".json", ".callgrind"}) std::remove((base + ext).c_str());
}

TEST(Bounded, ValuesAGuestWritesIntoTheRunningTaskWordGrowNoTable) {
    // The image stores a new value into the running-task word 16 times in
    // each pass of its loop, under a 10 kHz tick: only the kernel's real
    // tasks are counted, and what the probes hold stops growing.
    const std::string base = temp("churn");
    Probed p(kChurn, every_probe(base));
    p.board.run_ms(40);
    const std::size_t early = p.probes->held_entries();
    p.board.run_ms(120);
    // (The shadow call stacks' depth varies by a few frames.)
    EXPECT_LE(p.probes->held_entries(), early + 16) << "flat over the run";
    EXPECT_LE(p.probes->task_use().size(), 4u) << "the churn task, the sleeper, the idle and the start task at most";
    EXPECT_LE(p.probes->interrupt_samples().size(), 4u);
    EXPECT_GE(p.probes->task_use().size(), 2u) << "the real switches are still followed";
    p.finish();
    EXPECT_EQ(json_parses(base + ".json"), 0);
    remove_outputs(base);
}

TEST(Bounded, TheTimelineIsStreamedAndWholeAtEveryStop) {
    const std::string path = temp("stream.json");
    {
        ProbeOptions o;
        o.reports = false;
        o.timeline_file = path;
        Probed p(kDemo, o);
        p.board.run_ms(1100);
        const std::size_t held = p.probes->held_entries();
        const std::uint64_t so_far = file_size(path);
        EXPECT_GT(so_far, 100'000u) << "on its way to the file while the board runs";
        p.board.run_ms(400);
        EXPECT_GT(file_size(path), so_far);
        EXPECT_LE(p.probes->held_entries(), held + 2) << "nothing piles up in memory";
        // No finish(): the probes go away as on an early way out.
    }
    EXPECT_EQ(json_parses(path), 0) << "the closing part is written on every way out";
    std::remove(path.c_str());
}

TEST(Bounded, EachOutputStopsAtItsLimitWholeAndSaysSoOnce) {
    struct Case {
        const char* name;
        bool svg;
    };
    for (const Case c : {Case{"limit.json", false}, Case{"limit.svg", true}}) {
        SCOPED_TRACE(c.name);
        const std::string path = temp(c.name), trace = temp("limit.trace");
        ProbeOptions o;
        o.reports = false;
        o.timeline_file = path;
        o.timeline_limit = 200 * 1024;
        o.trace = kTraceSwitch | kTraceInt;
        o.trace_file = trace;
        o.trace_limit = 50 * 1024;
        Probed p(kDemo, o);
        p.board.run_ms(1200);
        p.finish();
        EXPECT_LE(file_size(path), o.timeline_limit);
        EXPECT_GT(file_size(path), o.timeline_limit / 2);
        EXPECT_LE(file_size(trace), o.trace_limit);
        const std::string text = slurp(trace);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << "cut at a whole line";
        const std::vector<std::string> want = {
            "--trace: the output to '" + trace +
                "' reached its limit of 50 KiB and is cut here; give a larger --trace-limit to keep more",
            "--timeline: the output to '" + path +
                "' reached its limit of 200 KiB and is cut here; give a larger --timeline-limit to keep more"};
        EXPECT_EQ(std::set<std::string>(p.notes.begin(), p.notes.end()),
                  std::set<std::string>(want.begin(), want.end()));
        if (c.svg)
            EXPECT_EQ(std::system(("python3 -c 'import sys,xml.etree.ElementTree as E; E.parse(sys.argv[1])' " + path)
                                      .c_str()),
                      0);
        else
            EXPECT_EQ(json_parses(path), 0);
        std::remove(path.c_str());
        std::remove(trace.c_str());
    }
}

TEST(Bounded, TheWindowAppliesToTheJsonTimeline) {
    const std::string path = temp("window.json");
    ProbeOptions o;
    o.reports = false;
    o.timeline_file = path;
    o.timeline_from_ms = 1100;
    o.timeline_to_ms = 1120;
    Probed p(kDemo, o);
    p.board.run_ms(1200);
    p.finish();
    const std::string text = slurp(path);
    const std::regex event(R"re("ts":([0-9.]+)(,"dur":([0-9.]+))?)re");
    std::size_t n = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), event), end; it != end; ++it, ++n) {
        const double ts = std::stod((*it)[1]), dur = (*it)[3].matched ? std::stod((*it)[3]) : 0;
        EXPECT_GE(ts, 1100e3) << it->str();
        EXPECT_LE(ts + dur, 1120e3) << it->str();
    }
    EXPECT_GT(n, 20u);
    std::remove(path.c_str());
}

TEST(Bounded, AResetStartsANewRunInEveryOutput) {
    const std::string base = temp("reset");
    ProbeOptions o = every_probe(base);
    o.reports = false;
    o.trace = kTraceSwitch;
    o.image = "meridox.elf";
    Probed p(kDemo, o);
    p.board.run_ms(300);
    ASSERT_TRUE(p.board.load_elf(kDemo).ok);  // what the monitor's reset does
    p.probes->restarted();
    p.board.run_ms(300);
    const std::uint64_t cycles = p.board.cycles();
    p.finish();

    // The trace: a marker, and the time from 0 again after it.
    const std::string trace = slurp(base + ".trace");
    const std::size_t mark = trace.find(" reset: the board is powered on again; the time starts again from 0\n");
    ASSERT_NE(mark, std::string::npos);
    EXPECT_EQ(std::stoull(trace.substr(trace.rfind('\n', mark) + 1)), 0u);
    const std::string after = trace.substr(trace.find('\n', mark) + 1);
    EXPECT_LT(std::stoull(after), Board::ms_to_cycles(300)) << after.substr(0, 80);
    // The profile: the run since the reset, its totals the cycle counter.
    const std::string profile = slurp(base + ".callgrind");
    EXPECT_NE(profile.find("\n# the run since reset 1 of the board\n"), std::string::npos);
    EXPECT_NE(profile.find("\ntotals: " + std::to_string(cycles) + "\n"), std::string::npos);
    // The timeline: the new run a process of its own.
    const std::string timeline = slurp(base + ".json");
    EXPECT_NE(timeline.find(R"("pid":2,"tid":0,"args":{"name":"EP7312 after reset 1"})"), std::string::npos);
    EXPECT_EQ(json_parses(base + ".json"), 0);
    remove_outputs(base);
}

}  // namespace
