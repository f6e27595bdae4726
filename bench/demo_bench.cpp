// Speed of the whole board on the demonstration: ten emulated seconds from
// power-on with each engine, with the idle fast-forward and without it
// (every instruction executed). Prints instructions per host second (MIPS,
// counting the skipped ones as executed), the real-time factor, and the
// share of the instructions that were skipped. Asserts nothing.
//
//   bench_demo_bench [emulated seconds, default 10]
#include <cstdio>
#include <cstdlib>

#include "demo_run.h"
#include "engines.h"

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    std::printf("demonstration, %.0f emulated s %-12s %10s %16s %10s\n", seconds, "engine", "MIPS", "x real time",
                "skipped");
    for (const bool skip : {false, true}) {
        for (const BenchEngine& e : kBenchEngines) {
            const DemoFigures f = run_demo("bench_demo_bench", e.engine, skip, seconds);
            if (!f.ok) return 1;
            std::printf("%-31s %-12s %10.1f %16.2f %9.1f%%\n",
                        skip ? "  idle fast-forward" : "  every instruction executed", e.name, f.mips, f.realtime,
                        f.skipped);
        }
    }
    return 0;
}
