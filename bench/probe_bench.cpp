// What each probe costs: the demonstration from power-on for a few
// emulated seconds with no probe attached, with the probes attached and
// everything off (--quiet), with the default reports, with each trace
// category (into /dev/null), with the timeline, the profile and the
// coverage (into a temporary file, written at the end and counted). Prints the real-time
// factor of each and its ratio to the run without probes, once with the
// idle fast-forward (the program's default) and once without it, on the
// program's default engine. Asserts
// nothing. A probe that sees every instruction runs the board slowly, so
// those rows run for a fifth of the time (in_asm for a fiftieth), and each
// row is set against a run without probes of the same length. Best of
// three runs each. Last, the compiled workload of bench/workload/ (ARM
// and Thumb) on the JIT with and without coverage counted.
//
//   bench_probe_bench [emulated seconds, default 20]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <vector>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "board/board.h"
#include "demo_run.h"
#include "probe/coverage.h"
#include "probe/probes.h"
#include "ram_bus.h"

namespace {

using ep7312::probe::ProbeOptions;

struct Setup {
    const char* name;
    std::optional<ProbeOptions> probes;  // empty: nothing attached
    double share = 1;                    // of the emulated seconds asked for
    const char* coverage = nullptr;      // the tracefile to write, if any
};

std::string temp_file(const char* suffix) {
    return (std::filesystem::temp_directory_path() /
            ("probe_bench." + std::to_string(getpid()) + suffix)).string();
}

ProbeOptions quiet() {
    ProbeOptions o;
    o.reports = false;
    return o;
}

ProbeOptions tracing(unsigned categories) {
    ProbeOptions o = quiet();
    o.trace = categories;
    o.trace_file = "/dev/null";
    o.trace_limit = 0;  // the whole trace, however long
    return o;
}

// The real-time factor of one run; 0 when it could not run.
double measure(const Setup& setup, bool idle_skip, double seconds) {
    auto made = load_demo("bench_probe_bench", armemu::Cpu::default_engine(), idle_skip);
    if (!made) return 0;
    ep7312::Board& board = *made;
    std::optional<ep7312::probe::Probes> probes;
    std::string error;
    if (setup.probes) {
        probes.emplace(board, *setup.probes);
        if (!probes->open(error)) {
            std::fprintf(stderr, "bench_probe_bench: %s\n", error.c_str());
            return 0;
        }
        probes->attach();
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<ep7312::probe::Coverage> coverage;
    if (setup.coverage) {
        coverage = ep7312::probe::Coverage::for_image(std::string(MERIDOX_FIRMWARE_DIR) + "/meridox.elf",
                                                      board.symbols(), error);
        if (!coverage) {
            std::fprintf(stderr, "bench_probe_bench: %s\n", error.c_str());
            return 0;
        }
        board.cpu().set_execution_observer(coverage.get());
    }
    board.run_ms(seconds * 1000);
    if (coverage) {
        board.cpu().flush_execution_counts();
        board.cpu().set_execution_observer(nullptr);
        const auto read = [&board](std::uint32_t a, void* out, std::uint32_t n) { return board.read_mem(a, out, n); };
        if (!coverage->write(setup.coverage, "", read, error)) {
            std::fprintf(stderr, "bench_probe_bench: %s\n", error.c_str());
            return 0;
        }
    }
    if (probes) {
        probes->detach();
        if (!probes->finish(error)) {
            std::fprintf(stderr, "bench_probe_bench: %s\n", error.c_str());
            return 0;
        }
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return board.seconds() / host;
}

double best_of_three(const Setup& setup, bool idle_skip, double seconds) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const double rt = measure(setup, idle_skip, seconds);
        if (rt == 0) return 0;
        best = std::max(best, rt);
    }
    return best;
}

// The workload's image (bench/workload/start.S): linked at 0x10000, its
// iterations at 0x20000, the result expected at 0x20004 (0: none), the
// result at 0x20008; it ends in an SWI, whose vector branches to itself.
// Host seconds for `iterations` on the JIT, with or without coverage; 0
// when it could not run.
double workload_seconds(const std::string& elf, const std::vector<char>& image, std::uint32_t iterations,
                        bool coverage) {
    BenchRamBus bus;
    std::memcpy(bus.ram() + 0x10000, image.data(), image.size());
    const std::uint32_t self_branch = 0xEAFFFFFE, zero = 0;
    std::memcpy(bus.ram() + 0x08, &self_branch, 4);
    std::memcpy(bus.ram() + 0x20000, &iterations, 4);
    std::memcpy(bus.ram() + 0x20004, &zero, 4);
    armemu::Cpu cpu(bus);
    cpu.set_engine(armemu::Engine::Jit);
    cpu.set_idle_skip(false);
    cpu.set_cpsr(0xD3);
    cpu.set_pc(0x10000);
    std::unique_ptr<ep7312::probe::Coverage> counts;
    if (coverage) {
        std::string error;
        counts = ep7312::probe::Coverage::for_image(elf, {}, error);
        if (!counts) {
            std::fprintf(stderr, "bench_probe_bench: %s\n", error.c_str());
            return 0;
        }
        cpu.set_execution_observer(counts.get());
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned slices = 0; cpu.pc() != 0x08; ++slices) {
        if (slices > 1'000'000) return 0;
        cpu.run(74'000);
    }
    if (counts) {
        cpu.flush_execution_counts();
        const std::string text = counts->tracefile("", [&bus](std::uint32_t a, void* out, std::uint32_t n) {
            if (a > BenchRamBus::kSize - n) return false;
            std::memcpy(out, bus.ram() + a, n);
            return true;
        });
        cpu.set_execution_observer(nullptr);
        if (text.empty()) return 0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int workload_rows(double seconds) {
    std::printf("compiled workload (bench/workload/) on the JIT\n");
    std::printf("  %-30s %12s %14s %12s\n", "", "iterations", "per second", "vs none");
    int status = 0;
    for (const char* isa : {"arm", "thumb"}) {
        const std::string base = std::string(MERIDOX_BINARY_DIR "/bench/workload_") + isa;
        std::ifstream in(base + ".bin", std::ios::binary);
        const std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
        if (image.empty()) {
            std::printf("  (the image %s.bin is missing)\n", base.c_str());
            continue;
        }
        // as many iterations as take about a fifth of `seconds` of host time without coverage
        const double one = workload_seconds(base + ".elf", image, 4, false) / 4;
        const auto iterations = static_cast<std::uint32_t>(std::max(4.0, seconds * 0.2 / std::max(one, 1e-6)));
        double best[2] = {0, 0};
        for (int round = 0; round < 3; ++round)
            for (int c = 0; c < 2; ++c) {
                const double s = workload_seconds(base + ".elf", image, iterations, c == 1);
                if (s == 0) return 1;
                best[c] = best[c] == 0 ? s : std::min(best[c], s);
            }
        for (int c = 0; c < 2; ++c)
            std::printf("  %-30s %12u %14.1f %11.0f%%\n",
                        (std::string(isa[0] == 'a' ? "ARM" : "Thumb") + (c ? ", --coverage" : ", no probe")).c_str(),
                        iterations, iterations / best[c], 100.0 * best[0] / best[c]);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    using namespace ep7312::probe;
    const std::string json = temp_file(".json"), svg = temp_file(".svg"), profile = temp_file(".callgrind"),
                      info = temp_file(".info");
    ProbeOptions timeline_json = quiet(), timeline_svg = quiet(), profiled = quiet();
    timeline_json.timeline_file = json;
    timeline_svg.timeline_file = svg;
    profiled.profile_file = profile;
    profiled.image = "meridox.elf";
    const Setup setups[] = {
        {"no probe attached", std::nullopt},
        {"--quiet (attached, all off)", quiet()},
        {"default reports", ProbeOptions{}},
        {"--trace int", tracing(kTraceInt)},
        {"--trace guest", tracing(kTraceGuest)},
        {"--trace switch", tracing(kTraceSwitch), 0.2},
        {"--trace uart", tracing(kTraceUart)},
        {"--trace in_asm", tracing(kTraceInAsm), 0.02},
        {"--timeline x.json", timeline_json, 0.2},
        {"--timeline x.svg", timeline_svg, 0.2},
        {"--profile x", profiled, 0.2},
        {"--coverage x.info", std::nullopt, 1, info.c_str()},
    };
    int status = 0;
    for (const bool skip : {true, false}) {
        std::printf("demonstration from power-on, %s\n", skip ? "idle fast-forward (default)" : "--no-idle-skip");
        std::printf("  %-30s %12s %14s %12s\n", "probe", "emulated s", "x real time", "vs none");
        std::map<double, double> none;  // emulated seconds -> real-time factor without probes
        for (const Setup& s : setups) {
            const double length = seconds * s.share;
            if (!none.count(length)) none[length] = best_of_three(Setup{"", std::nullopt}, skip, length);
            const double rt = s.probes || s.coverage ? best_of_three(s, skip, length) : none[length];
            if (rt == 0 || none[length] == 0) {
                status = 1;
                continue;
            }
            std::printf("  %-30s %12.1f %14.2f %11.0f%%\n", s.name, length, rt, 100.0 * rt / none[length]);
            std::fflush(stdout);
        }
    }
    for (const std::string& f : {json, svg, profile, info}) std::filesystem::remove(f);
    if (workload_rows(seconds) != 0) status = 1;
    return status;
}
