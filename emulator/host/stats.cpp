/*
 * Formats a run's figures as a text table, deriving the two speed figures from the raw counts and
 * times.
 */
#include "stats.h"

#include <cinttypes>
#include <cstdio>

namespace emuhost {

std::string format_stats(const RunFigures& f) {
    // Both stay "-" unless host time is positive, which keeps the divisions below from dividing by
    // zero.
    char mips[32] = "-", factor[32] = "-";
    if (f.host_seconds > 0) {
        // 50,000,000 instructions in 2 host seconds give "25.00".
        std::snprintf(mips, sizeof mips, "%.2f", f.instructions / f.host_seconds / 1e6);
        std::snprintf(factor, sizeof factor, "%.3f", f.emulated_seconds / f.host_seconds);
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "instructions       %" PRIu64 "\n"
                  "cycles             %" PRIu64 "\n"
                  "emulated seconds   %.6f\n"
                  "host seconds       %.6f\n"
                  "MIPS               %s\n"
                  "real-time factor   %s\n",
                  f.instructions, f.cycles, f.emulated_seconds, f.host_seconds, mips, factor);
    return text;
}

}  // namespace emuhost
