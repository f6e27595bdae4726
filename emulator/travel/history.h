// Time travel: the history of a run, kept so that the board can be put
// back to any earlier point of it. The history holds the input that came
// from outside (bytes for the UARTs, with the cycle they came at) and a
// ring of checkpoints within a memory budget; the state at cycle N is the
// last checkpoint at or before N, run forward to N with the recorded input
// fed again. The board is deterministic to the cycle, so that is the
// state the run had then.
//
// Points of a run are cycle counts of the processor (Cpu::cycles()) at an
// instruction boundary: every instruction and every exception entry takes
// at least one cycle.
//
// Outside input enters through input(): while the board is at the end of
// its history (the present) it is fed at once, at the cycle it came; while
// the board is back in the past it waits until the board has come to the
// present again. A change of the board's state from outside (a debugger's
// write, a reset, a snapshot loaded) starts a new future from there:
// changed() drops the checkpoints after it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/checkpoint.h"

namespace ep7312::travel {

struct HistoryOptions {
    std::size_t budget_bytes = std::size_t{256} << 20;
    // A checkpoint is taken once at least min_interval cycles have run
    // since the last one and the host has spent `host_ratio` times as long
    // running as the last checkpoint took (0: by emulated time alone).
    std::uint64_t min_interval = Board::ms_to_cycles(10);
    double host_ratio = 20;
};

// Where a backwards run stopped.
struct ReverseStop {
    enum class Kind : std::uint8_t {
        Step,         // one instruction back
        Breakpoint,   // at a breakpoint, before its instruction runs
        Watchpoint,   // right after the access (watch)
        Begin,        // the history's first point: nothing earlier is kept
    } kind = Kind::Step;
    armemu::WatchHit watch;
};

class History {
public:
    History(Board& board, HistoryOptions options = {});
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // ---- recording ----------------------------------------------------------
    void input(int uart, std::string_view bytes);
    void changed();
    // The board is in a state of another run (a snapshot loaded): the
    // history begins again from here.
    void start_over();
    // After the board has run forward: notes the present, feeds input that
    // waited for it, and takes a checkpoint when one is due.
    void tick();

    // ---- going back -----------------------------------------------------------
    // The board as it was at `cycle` (no later than the present); false,
    // with the board unchanged, before the history's first point.
    bool seek(std::uint64_t cycle);
    // One instruction or exception entry back; Begin (the board unchanged)
    // at the first point.
    ReverseStop step_back();
    // Back to the last stop of the processor's breakpoints or watchpoints
    // before now, or to the first point (Begin) when there is none. The
    // breakpoints and watchpoints are those armed in the processor; the
    // history is told their addresses and whether there are watchpoints.
    struct Stops {
        std::vector<std::uint32_t> breakpoints;
        bool watchpoints = false;
    };
    ReverseStop continue_back(const Stops& stops);

    // ---- figures ------------------------------------------------------------------
    struct Stats {
        std::size_t checkpoints = 0;
        std::size_t bytes = 0;            // pages, states and recorded input
        std::uint64_t first = 0, present = 0;   // cycles
        std::size_t inputs = 0;
    };
    Stats stats() const;
    bool in_past() const;

private:
    struct Point {
        Checkpoint cp;
        std::size_t inputs = 0;   // recorded inputs already in its state
    };
    struct Input {
        std::uint64_t cycle;
        int uart;
        std::string bytes;
    };

    void take_checkpoint();
    void insert_checkpoint();
    // Puts the board into the point's state with the later input scheduled.
    void resume(const Point& p);
    // Runs to `cycle`, through every breakpoint and watchpoint on the way.
    void run_to(std::uint64_t cycle);
    // Executes one instruction or takes one exception.
    void step_one();
    const Point* last_before(std::uint64_t cycle, bool or_at) const;
    void feed(int uart, std::string_view bytes);
    // How often the instructions at `addresses` run from `p` up to `end`,
    // with the breakpoints out of the way (the fast engines run); -1 when
    // that cannot be counted.
    long long count_runs(const Point& p, std::uint64_t end, const std::vector<std::uint32_t>& addresses);
    void trim();
    std::size_t bytes() const;

    Board& board_;
    HistoryOptions options_;
    PageBytes page_bytes_;
    std::deque<Point> points_;    // by cycle
    std::vector<Input> inputs_;   // input_base_ + i is the number of an input
    std::size_t input_base_ = 0;
    std::size_t input_bytes_ = 0;
    std::vector<std::pair<int, std::string>> waiting_;   // came while in the past
    std::uint64_t present_ = 0;
    double capture_seconds_ = 0;
    std::chrono::steady_clock::time_point last_capture_;
};

}  // namespace ep7312::travel
