// What the probes know of each task, for the monitor's table and the Python
// module: the kernel's view of it, its stack's use now and at its deepest,
// and its share of the processor.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "probe/probes.h"

namespace ep7312::probe {

struct TaskFigures {
    Task task;
    // Words of the stack in use now, and the deepest it has been (stacks
    // start zeroed: the lowest word written); nothing without known bounds.
    std::optional<std::int64_t> used_words;
    std::optional<std::uint32_t> peak_words;
    // Percent of the cycles: exact while the task tracker runs (with the
    // switches into the task counted), else the share of the interrupts
    // that found it running; nothing before any interrupt.
    std::optional<double> cpu_percent;
    bool cpu_exact = false;
    std::optional<std::uint64_t> switches;
};

// Every task of the kernel's list; empty without a running kernel.
std::vector<TaskFigures> task_figures(Board& board, Probes& probes);

}  // namespace ep7312::probe
