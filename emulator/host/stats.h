// The figures of a run that --stats prints at the end.
#pragma once

#include <cstdint>
#include <string>

namespace emuhost {

struct RunFigures {
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
    double emulated_seconds = 0;
    double host_seconds = 0;   // wall-clock time of the run
};

// One "label  value" line per figure: instructions, cycles, emulated
// seconds, host seconds, MIPS and the real-time factor (emulated seconds
// per host second). Figures that divide by a zero host time read "-".
std::string format_stats(const RunFigures& figures);

}  // namespace emuhost
