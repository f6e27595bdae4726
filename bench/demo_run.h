// The demonstration from power-on for some emulated seconds, timed: the
// figures both benchmarks print for it.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "board/board.h"

struct DemoFigures {
    double mips = 0;      // instructions per host second, the skipped ones counted as executed
    double realtime = 0;  // emulated seconds per host second
    double skipped = 0;   // per cent of the instructions the idle fast-forward accounted
    bool ok = false;      // false: the image did not load (program said why on stderr)
};

// A board with the demonstration loaded; null when it did not load (said
// on stderr, after the program's name).
inline std::unique_ptr<ep7312::Board> load_demo(const char* program, armemu::Engine engine, bool idle_skip) {
    ep7312::BoardOptions options;
    options.engine = engine;
    options.idle_skip = idle_skip;
    auto board = std::make_unique<ep7312::Board>(options);
    const std::string path = std::string(MERIDOX_FIRMWARE_DIR) + "/meridox.elf";
    const ep7312::LoadResult loaded = board->load_elf(path);
    if (!loaded.ok) {
        std::fprintf(stderr, "%s: %s\n", program, loaded.error.c_str());
        return nullptr;
    }
    return board;
}

inline DemoFigures run_demo(const char* program, armemu::Engine engine, bool idle_skip, double seconds) {
    const std::unique_ptr<ep7312::Board> made = load_demo(program, engine, idle_skip);
    if (!made) return {};
    ep7312::Board& board = *made;
    const auto t0 = std::chrono::steady_clock::now();
    board.run_ms(seconds * 1000);
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double insns = static_cast<double>(board.instructions());
    return {insns / host / 1e6, board.seconds() / host,
            100.0 * static_cast<double>(board.cpu().idle_skipped()) / insns, true};
}
