// Speed of the whole board on the demonstration: ten emulated seconds from
// power-on, with the idle fast-forward and without it (every instruction
// executed). Prints instructions per host second (MIPS, counting the
// skipped ones as executed), the real-time factor, and the share of the
// instructions that were skipped. Asserts nothing.
//
//   bench_demo_bench [emulated seconds, default 10]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"

namespace {

struct Figures {
    double mips = 0, realtime = 0, skipped = 0;
    bool ok = false;
};

Figures measure(bool idle_skip, double seconds) {
    ep7312::BoardOptions options;
    options.idle_skip = idle_skip;
    ep7312::Board board(options);
    const std::string path = std::string(MERIDOX_FIRMWARE_DIR) + "/meridox.elf";
    const auto loaded = board.load_elf(path);
    if (!loaded.ok) {
        std::fprintf(stderr, "bench_demo_bench: %s\n", loaded.error.c_str());
        return {};
    }
    const auto t0 = std::chrono::steady_clock::now();
    board.run_ms(seconds * 1000);
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double insns = static_cast<double>(board.instructions());
    return {insns / host / 1e6, board.seconds() / host,
            100.0 * static_cast<double>(board.cpu().idle_skipped()) / insns, true};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    std::printf("demonstration, %.0f emulated s %10s %16s %10s\n", seconds, "MIPS", "x real time", "skipped");
    for (const bool skip : {false, true}) {
        const Figures f = measure(skip, seconds);
        if (!f.ok) return 1;
        std::printf("%-31s %10.1f %16.2f %9.1f%%\n", skip ? "  idle fast-forward" : "  every instruction executed",
                    f.mips, f.realtime, f.skipped);
    }
    return 0;
}
