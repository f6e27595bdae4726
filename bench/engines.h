// The engines the benchmarks measure, in the order their tables list them
// (every engine of the core, by its name).
#pragma once

#include <array>

#include "cpu/cpu.h"

struct BenchEngine {
    armemu::Engine engine;
    const char* name;
};

inline constexpr auto kBenchEngines = [] {
    std::array<BenchEngine, std::size(armemu::kEngines)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {armemu::kEngines[i], armemu::engine_name(armemu::kEngines[i])};
    return out;
}();

// Whether this host runs the engine as itself (the JIT needs an x86-64
// host and asmjit; elsewhere it would measure the block engine again).
inline bool runs_here(const BenchEngine& e) {
    return e.engine != armemu::Engine::Jit || armemu::Cpu::jit_available();
}
