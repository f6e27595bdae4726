// The board as the Python module holds it, shared by the files that bind
// its parts: the board itself (bind_board.cpp) and, in files of their own,
// further views of it (the kernel's tasks, fault reports), each a
// bind_*(module) function called from module.cpp.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"

namespace ep7312py {

// The board and the messages it reports (an unknown symbol, an unmodelled
// register), kept for the caller instead of going to standard error.
struct PyBoard {
    std::vector<std::string> messages;
    ep7312::Board board;
    // A run lets other Python threads go on; none of them may touch the
    // board meanwhile. Read and written with the interpreter held.
    bool running = false;

    PyBoard(std::uint32_t ram_fill, bool log_unimplemented) : board(options(ram_fill, log_unimplemented)) {}

    // The board, for a call that is not made during a run of it.
    ep7312::Board& idle() {
        check_idle();
        return board;
    }
    const ep7312::Board& idle() const {
        check_idle();
        return board;
    }

private:
    ep7312::BoardOptions options(std::uint32_t ram_fill, bool log_unimplemented) {
        ep7312::BoardOptions o;
        o.ram_fill = ram_fill;
        o.log_unimplemented = log_unimplemented;
        o.log = [this](const std::string& m) { messages.push_back(m); };
        return o;
    }
    void check_idle() const {
        if (running) throw std::runtime_error("the board is running in another thread; use it from there");
    }
};

void bind_board(pybind11::module_& m);

}  // namespace ep7312py
