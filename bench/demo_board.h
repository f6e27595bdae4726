// The demonstration loaded on a board, for the benchmarks that run it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "board/board.h"

// A board with the demonstration loaded, or null after saying why on
// standard error ("bench_x: PATH: cannot open ...").
inline std::unique_ptr<ep7312::Board> demo_board(const char* program, bool idle_skip) {
    ep7312::BoardOptions options;
    options.idle_skip = idle_skip;
    auto board = std::make_unique<ep7312::Board>(options);
    const auto loaded = board->load_elf(std::string(MERIDOX_FIRMWARE_DIR) + "/meridox.elf");
    if (!loaded.ok) {
        std::fprintf(stderr, "%s: %s\n", program, loaded.error.c_str());
        return nullptr;
    }
    return board;
}
