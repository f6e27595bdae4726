// What time travel costs: the demonstration from power-on in 1 ms slices
// (as the program runs it) without a recording and with one (--record's
// defaults, a budget large enough to keep everything), the real-time
// factor of each and their ratio, the recording's memory per emulated
// second, and how long the way back takes: a reverse continue to a
// breakpoint and to a watchpoint last hit 10 emulated seconds before, and
// a reverse step. Best of three for the runs; on the default engine.
// Asserts nothing.
//
//   bench_travel_bench [emulated seconds, default 20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "board/board.h"
#include "demo_run.h"
#include "travel/history.h"

namespace {

using Clock = std::chrono::steady_clock;
using ep7312::travel::History;
using ep7312::travel::ReverseStop;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void run_slices(ep7312::Board& b, History* h, double seconds) {
    const std::uint64_t end = b.cpu().cycles() + ep7312::Board::ms_to_cycles(seconds * 1000);
    const std::uint64_t slice = ep7312::Board::ms_to_cycles(1);
    while (b.cpu().cycles() < end) {
        b.run_cycles(std::min(slice, end - b.cpu().cycles()));
        if (h) h->tick();
    }
}

struct Run {
    double realtime = 0;
    std::size_t bytes = 0, checkpoints = 0;
};

Run measure(bool record, double seconds) {
    Run best;
    for (int i = 0; i < 3; ++i) {
        auto b = load_demo("bench_travel_bench", armemu::Cpu::default_engine(), true);
        if (!b) std::exit(1);
        ep7312::travel::HistoryOptions o;
        o.budget_bytes = std::size_t{4} << 30;
        std::unique_ptr<History> h = record ? std::make_unique<History>(*b, o) : nullptr;
        const auto t0 = Clock::now();
        run_slices(*b, h.get(), seconds);
        const double rt = b->seconds() / since(t0);
        if (rt > best.realtime) {
            best.realtime = rt;
            if (h) {
                best.bytes = h->stats().bytes;
                best.checkpoints = h->stats().checkpoints;
            }
        }
    }
    return best;
}

// Seconds for a reverse continue from 10.5 s back to a stop at the start.
double reverse_continue(bool watch) {
    auto b = load_demo("bench_travel_bench", armemu::Cpu::default_engine(), true);
    if (!b) std::exit(1);
    History h(*b);
    run_slices(*b, &h, 10.5);
    armemu::Cpu& cpu = b->cpu();
    // Both are met once, before the kernel starts.
    const std::uint32_t at = *b->symbol(watch ? "OSRunning" : "APP_vMain");
    if (watch) cpu.add_watchpoint(at, 1, armemu::WatchKind::Write);
    else cpu.add_breakpoint(at);
    const auto t0 = Clock::now();
    History::Stops stops;
    if (watch) stops.watchpoints = true;
    else stops.breakpoints.push_back(at);
    const ReverseStop s = h.continue_back(stops);
    const double took = since(t0);
    if (s.kind == ReverseStop::Kind::Begin) std::fprintf(stderr, "bench_travel_bench: the stop was not found\n");
    std::printf("    (stopped at %.3f ms)\n", b->seconds() * 1000);
    return took;
}

double reverse_step() {
    auto b = load_demo("bench_travel_bench", armemu::Cpu::default_engine(), true);
    if (!b) std::exit(1);
    History h(*b);
    run_slices(*b, &h, 5);
    const auto t0 = Clock::now();
    for (int i = 0; i < 10; ++i) h.step_back();
    return since(t0) / 10;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_travel_bench [emulated seconds, default 20]\n");
        return 2;
    }
    std::printf("The demonstration for %.0f emulated seconds in 1 ms slices, best of three:\n", seconds);
    const Run plain = measure(false, seconds), recorded = measure(true, seconds);
    std::printf("  %-34s %8.1f x real time\n", "without a recording", plain.realtime);
    std::printf("  %-34s %8.1f x real time (%.0f%% of without)\n", "with --record", recorded.realtime,
                100 * recorded.realtime / plain.realtime);
    std::printf("  %-34s %8.2f MiB for %zu checkpoints: %.2f MiB per emulated second\n", "the recording's memory",
                recorded.bytes / 1048576.0, recorded.checkpoints, recorded.bytes / 1048576.0 / seconds);
    std::printf("Going back:\n");
    std::printf("  %-34s %8.3f s\n", "reverse-continue 10 s to a breakpoint", reverse_continue(false));
    std::printf("  %-34s %8.3f s\n", "reverse-continue 10 s to a watchpoint", reverse_continue(true));
    std::printf("  %-34s %8.1f ms\n", "reverse-stepi", 1000 * reverse_step());
    return 0;
}
