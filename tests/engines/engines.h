// The engines every test of this folder runs, each compared with the first
// row, the reference interpreter, and the ways of running a board: each
// engine with the idle fast-forward off and on. A new engine is one row
// of kEngineRows.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "cpu/cpu.h"
#include "cpu/jit/jit.h"

namespace enginetest {

struct EngineRow {
    armemu::Engine engine;
    const char* name;
    // For the small programs of the processor tests: take over at once
    // where the engine waits to see code reached again (null: nothing to do).
    void (*eager)(armemu::Cpu&);
};

inline const EngineRow kEngineRows[] = {
    {armemu::Engine::Interpreter, "interpreter", nullptr},
    {armemu::Engine::Blocks, "blocks", nullptr},
    {armemu::Engine::Jit, "jit", [](armemu::Cpu& c) { armemu::jit::Jit::set_threshold(c, 1); }},
};
inline constexpr std::size_t kEngineCount = std::size(kEngineRows);
static_assert(kEngineCount == std::size(armemu::kEngines), "every engine of the core has a row");

// Whether a core set to the row's engine runs it (a host without the
// translator runs the JIT as blocks).
inline bool runs_itself(const armemu::Cpu& cpu, const EngineRow& row) { return cpu.engine() == row.engine; }

// A way of running a board: an engine, the idle fast-forward on or off.
struct Config {
    const EngineRow* row;
    bool idle_skip;
    std::string name() const { return std::string(row->name) + (idle_skip ? " with the idle fast-forward" : ""); }
    ep7312::BoardOptions board_options() const {
        ep7312::BoardOptions o;
        o.engine = row->engine;
        o.idle_skip = idle_skip;
        return o;
    }
};

// Every engine, each off and on; the first, the interpreter executing
// every instruction, is the reference.
inline std::vector<Config> configurations() {
    std::vector<Config> v;
    for (const EngineRow& row : kEngineRows)
        for (bool idle_skip : {false, true}) v.push_back({&row, idle_skip});
    return v;
}

// The way of running of one engine (the reference's engine when there is no such row).
inline Config config_of(armemu::Engine engine, bool idle_skip) {
    for (const EngineRow& row : kEngineRows)
        if (row.engine == engine) return {&row, idle_skip};
    return {&kEngineRows[0], idle_skip};
}

}  // namespace enginetest
