// Speed of the processor core on the loops the firmware spends its time in,
// on a compiled workload (bench/workload/: a linked list, matrices and a
// state machine with a CRC over the results, -O2 for ARM and for Thumb),
// and of the demonstration for 10 emulated seconds, with each engine:
// instructions per host second (MIPS) and emulated time against real time
// at the board's 74 MHz clock. When qemu-system-arm is installed, QEMU runs
// the same loops (bench/qemu/loops.S, built for its versatilepb board) in
// the same run (and the workload's images, whose CRC it checks), and the
// table gives our speed as a multiple of QEMU's.
//
//   bench_cpu_bench [seconds per loop, default 0.5] [only the rows whose loop's name holds this text]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/cpu.h"
#include "demo_run.h"
#include "engines.h"
#include "ram_bus.h"
#include "written_code.h"

extern char** environ;

namespace {

constexpr std::uint32_t kCode = 0x1000, kData = 0x8000;

// loop: add r1, r1, r2 / eor r3, r1, r1, lsl #3 / mov r4, r3, lsr #5 /
//       ldr r5, [r0, #4] / add r5, r5, r4 / str r5, [r0, #4] /
//       subs r6, r6, #1 / bne loop / mov r6, #1000 / b loop
constexpr std::uint32_t kAluLoop[] = {
    0xE0811002, 0xE0213181, 0xE1A042A3, 0xE5905004, 0xE0855004,
    0xE5805004, 0xE2566001, 0x1AFFFFF7, 0xE3A06FFA, 0xEAFFFFF5,
};

// loop: bl enter / subs r6, r6, #1 / bne loop / mov r6, #1000 / b loop
// enter: mrs r0, cpsr / orr r1, r0, #0xC0 / msr cpsr_c, r1 / ldr r2, [r4] /
//        add r2, r2, #1 / str r2, [r4] / msr cpsr_c, r0 / bx lr
constexpr std::uint32_t kCriticalLoop[] = {
    0xEB000003, 0xE2566001, 0x1AFFFFFC, 0xE3A06FFA, 0xEAFFFFFA,
    0xE10F0000, 0xE38010C0, 0xE121F001, 0xE5942000, 0xE2822001,
    0xE5842000, 0xE121F000, 0xE12FFF1E,
};

// loop: adds r1, r1, r2 / lsls r3, r1, #3 / eors r3, r1 / lsrs r4, r3, #5 /
//       ldr r5, [r0, #4] / adds r5, r5, r4 / str r5, [r0, #4] /
//       subs r6, #1 / bne loop / movs r6, #255 / b loop
constexpr std::uint16_t kThumbLoop[] = {
    0x1889, 0x00CB, 0x404B, 0x095C, 0x6845, 0x192D,
    0x6045, 0x3E01, 0xD1F6, 0x26FF, 0xE7F4,
};

struct Case {
    const char* name;
    const void* code;
    std::size_t bytes;
    bool thumb;
    bool fast;  // core's fast memory path on
    // QEMU's image of the loop (bench/qemu/loops.S, LOOP = qemu_loop), and
    // the instructions of one of its outer passes; 0: none.
    int qemu_loop;
    double qemu_pass_insns;
    bool writes_code = false;  // runs code it wrote at written_code::kCopyTarget too
};

struct Figures {
    double mips, cycles_per_insn, realtime;
};

// CPU seconds of this thread: time the machine gives to other processes
// is not counted, as it is not in QEMU's figure below.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Figures measure(const Case& c, armemu::Engine engine, double seconds) {
    BenchRamBus bus;
    std::memcpy(bus.ram() + kCode, c.code, c.bytes);
    armemu::Cpu cpu(bus);
    cpu.set_engine(engine);
    cpu.set_fast_memory(c.fast);
    cpu.set_cpsr(0xD3 | (c.thumb ? armemu::psr::T : 0));  // SVC, IRQ and FIQ masked
    cpu.set_r(0, kData);
    cpu.set_r(2, 0x9E3779B9);
    cpu.set_r(4, kData);
    cpu.set_r(6, 1000);
    cpu.set_pc(kCode);

    cpu.run(1'000'000);  // warm up
    // The fastest of a few equal parts of the time: on a shared machine the
    // others are slowed by whatever else runs.
    constexpr int kParts = 5;
    Figures best{0, 0, 0};
    for (int part = 0; part < kParts; ++part) {
        const std::uint64_t i0 = cpu.instructions(), c0 = cpu.cycles();
        const double t0 = cpu_seconds();
        double elapsed = 0;
        do {
            cpu.run(5'000'000);
            elapsed = cpu_seconds() - t0;
        } while (elapsed < seconds / kParts);
        const double insns = static_cast<double>(cpu.instructions() - i0);
        const double cycles = static_cast<double>(cpu.cycles() - c0);
        const Figures f{insns / elapsed / 1e6, cycles / insns, cycles / elapsed / armemu::Cpu::kClockHz};
        if (f.mips > best.mips) best = f;
    }
    const bool in_copy = c.writes_code && cpu.pc() - written_code::kCopyTarget < written_code::kCopyBytes;
    if ((cpu.pc() < kCode || cpu.pc() >= kCode + c.bytes) && !in_copy) {
        std::fprintf(stderr, "bench_cpu_bench: %s: left its loop (pc 0x%08x); figures are void\n",
                     c.name, cpu.pc());
        std::exit(1);
    }
    return best;
}


// CPU seconds (user and system, all its threads) of one QEMU run of an
// image with the given loader devices, or nothing when it cannot run it or
// the run fails (the workload's image exits 1 on a wrong result).
std::optional<double> qemu_cpu_seconds(const std::string& image, const std::vector<std::string>& devices) {
    std::vector<const char*> argv = {"qemu-system-arm", "-M", "versatilepb", "-cpu", "ti925t", "-display", "none",
                                     "-serial", "null", "-monitor", "none", "-semihosting", "-kernel", image.c_str()};
    for (const std::string& d : devices) {
        argv.push_back("-device");
        argv.push_back(d.c_str());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int failed = posix_spawnp(&pid, argv[0], &io, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&io);
    if (failed) return std::nullopt;
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return secs(use.ru_utime) + secs(use.ru_stime);
}

std::string loader(std::uint32_t address, std::uint32_t value) {
    return "loader,addr=" + std::to_string(address) + ",data=" + std::to_string(value) + ",data-len=4";
}

// Host seconds QEMU takes for `passes` outer passes of a loop image, or
// nothing when it cannot run it.
std::optional<double> qemu_seconds(const std::string& image, unsigned long passes) {
    return qemu_cpu_seconds(image, {loader(0x20000, static_cast<std::uint32_t>(passes))});
}

// QEMU on a loop: how many outer passes make a run of about `seconds`,
// and its start and exit (a run that exits at once), found once; then each
// run() is one timed run, less the start.
class QemuLoop {
public:
    QemuLoop(const Case& c, double seconds) : c_(c) {
        if (!c.qemu_loop) return;
        image_ = MERIDOX_BINARY_DIR "/bench/qemu_loop" + std::to_string(c.qemu_loop) + ".elf";
        start_ = qemu_seconds(image_, 0);
        if (!start_) return;
        for (;;) {
            const std::optional<double> t = qemu_seconds(image_, passes_);
            if (!t) return;
            const double run = *t - *start_;
            if (run >= seconds || passes_ > (1ul << 30)) break;
            passes_ = run > 0.01 ? static_cast<unsigned long>(passes_ * seconds / run * 1.2) : passes_ * 10;
        }
        ok_ = true;
    }
    // MIPS of one run, or nothing.
    std::optional<double> run() const {
        if (!ok_) return std::nullopt;
        const std::optional<double> t = qemu_seconds(image_, passes_);
        if (!t) return std::nullopt;
        const double run = *t - *start_;
        return passes_ * c_.qemu_pass_insns / (run > 0 ? run : 1e-9) / 1e6;
    }

private:
    const Case& c_;
    std::string image_;
    std::optional<double> start_;
    unsigned long passes_ = 100;
    bool ok_ = false;
};

// ---- the compiled workload ---------------------------------------------------

// Where the workload's image runs (bench/workload/start.S): linked at
// kImage, the iterations at kCount, the result expected at kExpect (0:
// none) and the result at kResult; it ends with an SWI, whose vector holds
// a branch to itself here.
constexpr std::uint32_t kImage = 0x10000, kCount = 0x20000, kExpect = 0x20004, kResult = 0x20008;
constexpr std::uint32_t kSwiVector = 0x08;

std::string workload_path(const char* isa, const char* ext) {
    return std::string(MERIDOX_BINARY_DIR "/bench/workload_") + isa + ext;
}

struct WorkloadRun {
    double seconds = 0;
    std::uint64_t insns = 0, cycles = 0;
    std::uint32_t result = 0;
    bool ok = false;
};

// The workload's iterations on one engine, timed from power-on to its SWI.
WorkloadRun run_workload(const std::vector<char>& image, armemu::Engine engine, std::uint32_t iterations) {
    BenchRamBus bus;
    std::memcpy(bus.ram() + kImage, image.data(), image.size());
    const std::uint32_t self_branch = 0xEAFFFFFE, zero = 0;
    std::memcpy(bus.ram() + kSwiVector, &self_branch, 4);
    std::memcpy(bus.ram() + kCount, &iterations, 4);
    std::memcpy(bus.ram() + kExpect, &zero, 4);
    armemu::Cpu cpu(bus);
    cpu.set_engine(engine);
    cpu.set_idle_skip(false);
    cpu.set_cpsr(0xD3);
    cpu.set_pc(kImage);
    const double t0 = cpu_seconds();
    WorkloadRun r;
    for (unsigned slices = 0; cpu.pc() != kSwiVector; ++slices) {
        if (slices > 1'000'000) return r;  // lost: no figures
        cpu.run(74'000);                   // a millisecond, as the board runs its slices
    }
    r.seconds = cpu_seconds() - t0;
    r.insns = cpu.instructions();
    r.cycles = cpu.cycles();
    std::memcpy(&r.result, bus.ram() + kResult, 4);
    r.ok = r.result != 0;
    return r;
}

// QEMU's CPU seconds for the iterations, with the result checked by the
// image itself; nothing when it cannot run it.
std::optional<double> qemu_workload(const char* isa, std::uint32_t iterations, std::uint32_t expect) {
    return qemu_cpu_seconds(workload_path(isa, ".elf"), {loader(kCount, iterations), loader(kExpect, expect)});
}

// Whether a row is asked for (the command line's text in its loop's name).
bool shown(std::string_view loop, const char* only) { return loop.find(only) != std::string_view::npos; }

void row(const char* loop, const char* engine, const Figures& f, const char* vs_qemu, const char* target) {
    std::printf("%-26s %-12s %9.1f %12.2f %9s  %s\n", loop, engine, f.mips, f.realtime, vs_qemu, target);
}

// The workload on each engine, and in QEMU: its iterations per CPU second
// as MIPS (the interpreter's instructions per iteration) and against QEMU.
// An engine whose result differs from the interpreter's voids the figures.
// The runs alternate, a round being one run of each engine and one of
// QEMU, so that a slow stretch of this machine (shared, its speed moves by
// half between runs) falls on all of them alike; each keeps its fastest
// run, and the JIT's ratio to QEMU in each round is printed besides.
void workload_rows(double seconds, const char* only) {
    constexpr int kRounds = 5;
    constexpr std::size_t kEngines = std::size(kBenchEngines);
    for (const char* isa : {"arm", "thumb"}) {
        const std::string name = std::string("workload (") + (isa[0] == 'a' ? "ARM" : "Thumb") + ")";
        if (!shown(name, only)) continue;
        std::ifstream in(workload_path(isa, ".bin"), std::ios::binary);
        const std::vector<char> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (image.empty() || image.size() > kCount - kImage) {
            std::printf("%-26s (its image %s is missing)\n", name.c_str(), workload_path(isa, ".bin").c_str());
            continue;
        }
        // the size of a run: one of about `seconds` on the interpreter's
        // first estimate, the same count for every engine and QEMU
        const WorkloadRun probe = run_workload(image, armemu::Engine::Interpreter, 4);
        if (!probe.ok) {
            std::fprintf(stderr, "bench_cpu_bench: %s: no result; figures are void\n", name.c_str());
            std::exit(1);
        }
        const std::uint32_t expect = probe.result;
        const double insns_per_iteration = static_cast<double>(probe.insns) / 4;
        // Each engine runs about `seconds` (its translations or decoding
        // paid once, as QEMU's are): the count from a first run of the
        // interpreter's estimate; QEMU as many as the fastest engine.
        const auto estimate = static_cast<std::uint32_t>(std::max(4.0, 4 * seconds / probe.seconds));
        WorkloadRun best[kEngines];
        std::uint32_t iterations[kEngines] = {};
        double fastest = 1e30;  // seconds per iteration
        for (std::size_t n = 0; n < kEngines; ++n) {
            if (!runs_here(kBenchEngines[n])) continue;
            const WorkloadRun first = run_workload(image, kBenchEngines[n].engine, estimate);
            iterations[n] = static_cast<std::uint32_t>(
                std::max<double>(estimate, estimate * seconds / std::max(first.seconds, 1e-6)));
            fastest = std::min(fastest, first.seconds / estimate);
        }
        const auto q = static_cast<std::uint32_t>(std::max(4.0, seconds / fastest));
        // QEMU's start and exit, taken off each of its runs: its fastest run
        // of one iteration
        std::optional<double> start = qemu_workload(isa, 1, expect);
        for (int k = 0; k < 2 && start; ++k)
            if (const std::optional<double> t = qemu_workload(isa, 1, expect)) start = std::min(*start, *t);
        double qemu_best = 0;  // QEMU's fastest run, seconds (0: none)
        std::vector<double> ratios;  // the JIT's rate / QEMU's, per round
        for (int round = 0; round < kRounds; ++round) {
            double jit_rate = 0;
            for (std::size_t n = 0; n < kEngines; ++n) {
                const BenchEngine& e = kBenchEngines[n];
                if (!iterations[n]) continue;
                const WorkloadRun r = run_workload(image, e.engine, iterations[n]);
                if (!r.ok || r.result != expect) {
                    std::fprintf(stderr, "bench_cpu_bench: %s on %s: result 0x%08x, not 0x%08x; figures are void\n",
                                 name.c_str(), e.name, r.result, expect);
                    std::exit(1);
                }
                if (!best[n].ok || r.seconds < best[n].seconds) best[n] = r;
                if (e.engine == armemu::Engine::Jit) jit_rate = iterations[n] / r.seconds;
            }
            const std::optional<double> t = start ? qemu_workload(isa, q, expect) : std::nullopt;
            if (!t) continue;
            const double run = std::max(*t - *start, 1e-6);
            if (!qemu_best || run < qemu_best) qemu_best = run;
            if (jit_rate > 0) ratios.push_back(jit_rate / (q / run));
        }
        const double qemu_rate = qemu_best ? q / qemu_best : 0;
        for (std::size_t n = 0; n < kEngines; ++n) {
            const BenchEngine& e = kBenchEngines[n];
            if (!best[n].ok) continue;
            const double rate = iterations[n] / best[n].seconds;
            const Figures f{rate * insns_per_iteration / 1e6, 0,
                            static_cast<double>(best[n].cycles) / best[n].seconds / armemu::Cpu::kClockHz};
            char ratio[16] = "-";
            if (qemu_rate > 0) std::snprintf(ratio, sizeof ratio, "%.2f", rate / qemu_rate);
            row(name.c_str(), e.name, f, ratio,
                e.engine == armemu::Engine::Jit ? "1.6 x QEMU or better (aim: 2 x)" : "");
        }
        if (qemu_rate > 0) {
            std::printf("%-26s %-12s %9.1f %12s %9s\n", name.c_str(), "QEMU", qemu_rate * insns_per_iteration / 1e6,
                        "-", "1.00");
        } else {
            std::printf("%-26s %-12s %9s   (qemu-system-arm or its image missing)\n", name.c_str(), "QEMU", "-");
        }
        if (!ratios.empty()) {
            std::sort(ratios.begin(), ratios.end());
            std::printf("%-26s %-12s %9s %12s %9.2f  median of %zu alternated rounds (%.2f to %.2f)\n", name.c_str(),
                        "jit / QEMU", "", "", ratios[ratios.size() / 2], ratios.size(), ratios.front(),
                        ratios.back());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const char* only = argc > 2 ? argv[2] : "";
    if (!(seconds > 0) || argc > 3) {
        std::fprintf(stderr, "usage: bench_cpu_bench [seconds per loop, default 0.5] [part of a loop's name]\n");
        return 2;
    }
    // QEMU's outer passes: the inner loop and 3 instructions of the outer one.
    const Case cases[] = {
        {"ALU loop (ARM)", kAluLoop, sizeof kAluLoop, false, true, 1, 1000 * 8 + 3},
        {"critical section (ARM)", kCriticalLoop, sizeof kCriticalLoop, false, true, 2, 1000 * 11 + 3},
        {"ALU loop (Thumb)", kThumbLoop, sizeof kThumbLoop, true, true, 3, 255 * 9 + 3},
        {"ALU loop (ARM), bus path", kAluLoop, sizeof kAluLoop, false, false, 0, 0},
        {"code copied, then run", written_code::kCodeCopier, sizeof written_code::kCodeCopier, false, true, 0, 0,
         true},
        {"code rewriting itself", written_code::kCodeRewriter, sizeof written_code::kCodeRewriter, false, true, 0,
         0, true},
    };
    // The targets of each loop (rows of cases) per engine (columns of kBenchEngines).
    constexpr std::size_t kEngines = std::size(kBenchEngines);
    const char* targets[][kEngines] = {
        {"", "as fast as the design allows", "1.5 x QEMU or better"},
        {"", "5 x QEMU or better", "10 x QEMU or better"},
        {"", "", "within 1.5 x the ARM loop's time per instruction"},
        {"", "", ""},
        {"", "", "within 1.5 x the interpreter's time per instruction"},
        {"", "", "within 1.5 x the interpreter's time per instruction"},
    };
    constexpr unsigned kArmLoop = 0, kThumbLoop = 2, kCopier = 4, kRewriter = 5;
    double arm_mips[kEngines] = {};
    double interp_mips = 0;

    std::printf("%-26s %-12s %9s %12s %9s  %s\n", "loop", "engine", "MIPS", "x real time", "x QEMU", "target");
    for (unsigned k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case& c = cases[k];
        if (!shown(c.name, only)) continue;
        // Rounds of one measure of each engine and one run of QEMU, each
        // keeping its fastest (see workload_rows).
        constexpr int kRounds = 3;
        const QemuLoop qemu_loop(c, seconds);
        std::optional<double> qemu;
        Figures best[kEngines] = {};
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t n = 0; n < kEngines; ++n) {
                if (!runs_here(kBenchEngines[n])) continue;
                const Figures f = measure(c, kBenchEngines[n].engine, seconds / kRounds);
                if (f.mips > best[n].mips) best[n] = f;
            }
            if (const std::optional<double> q = qemu_loop.run(); q && (!qemu || *q > *qemu)) qemu = q;
        }
        for (std::size_t n = 0; n < kEngines; ++n) {
            const BenchEngine& e = kBenchEngines[n];
            if (!runs_here(e)) continue;
            const Figures& f = best[n];
            if (k == kArmLoop) arm_mips[n] = f.mips;
            char ratio[16] = "-";
            if (qemu) std::snprintf(ratio, sizeof ratio, "%.2f", f.mips / *qemu);
            std::string target = targets[k][n];
            if (k == kThumbLoop && *targets[k][n] && arm_mips[n] > 0) {
                char t[48];
                std::snprintf(t, sizeof t, ": %.2f x", arm_mips[n] / f.mips);
                target += t;
            }
            if (n == 0) interp_mips = f.mips;
            if ((k == kCopier || k == kRewriter) && *targets[k][n]) {
                char t[48];
                std::snprintf(t, sizeof t, ": %.2f x", interp_mips / f.mips);
                target += t;
            }
            row(c.name, e.name, f, ratio, target.c_str());
        }
        if (qemu)
            std::printf("%-26s %-12s %9.1f %12s %9s\n", c.name, "QEMU", *qemu, "-", "1.00");
        else if (c.qemu_loop)
            std::printf("%-26s %-12s %9s   (qemu-system-arm or its image missing)\n", c.name, "QEMU", "-");
    }
    workload_rows(seconds, only);
    for (const BenchEngine& e : kBenchEngines) {
        if (!runs_here(e) || !shown("demonstration (10 s)", only)) continue;
        const DemoFigures d = run_demo("bench_cpu_bench", e.engine, true, 10);
        if (d.ok) row("demonstration (10 s)", e.name, {d.mips, 0, d.realtime}, "-", "250 x real time or better");
    }
    return 0;
}
