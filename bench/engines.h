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
    {armemu::Engine::Jit, "jit"},
};

// Whether this host runs the engine as itself (the JIT needs an x86-64
// host and asmjit; elsewhere it would measure the block engine again).
inline bool runs_here(const BenchEngine& e) {
    return e.engine != armemu::Engine::Jit || armemu::Cpu::jit_available();
}
