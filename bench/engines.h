// The engines the benchmarks measure, in the order their tables list them;
// a new engine is one more row.
#pragma once

#include "cpu/cpu.h"

struct BenchEngine {
    armemu::Engine engine;
    const char* name;
};

inline constexpr BenchEngine kBenchEngines[] = {
    {armemu::Engine::Interpreter, "interpreter"},
    {armemu::Engine::Blocks, "blocks"},
};
