// Where the cycles go: exclusive cycles per function and source line, and
// per call edge (with the line of the call) the calls and the inclusive
// cycles, written in the callgrind format (KCachegrind, callgrind_annotate
// --auto=yes shows each source line with its cycles). Calls are followed on one shadow
// stack per task, so a task switch does not mix two tasks' calls; the
// cycles of an interrupt count to the task it interrupted.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "probe/sink.h"
#include "probe/source_lines.h"

namespace ep7312::probe {

class Profile {
public:
    explicit Profile(const SourceLines& lines) : lines_(lines) {}

    // Before each instruction: its address, the time, the link register,
    // the running task (0 before the kernel runs) and whether the
    // processor is in Thumb state.
    void step(std::uint32_t pc, std::uint64_t cycles, std::uint32_t lr, std::uint32_t task, bool thumb);
    // An exception was entered: the code at the vector is called from
    // wherever the processor was, returning to `ret`.
    void exception(std::uint32_t vector, std::uint32_t ret, std::uint64_t cycles, std::uint32_t task);
    void finish(std::uint64_t cycles);
    // The board was reset: what was counted is dropped, a new run starts.
    void restart();

    std::uint64_t total() const { return total_; }
    // The file, into `sink`; `resets` of the board before this run (0: none).
    void write(Sink& sink, const std::string& image, int resets) const;
    // Entries held: bounded by the image's functions and the task table.
    std::size_t held_entries() const;

private:
    struct Frame {
        std::uint32_t fn, caller, ret;
        std::uint32_t call_row;  // the line row of the calling instruction
        std::uint64_t entered;   // the task's own cycles at the call
    };
    struct Edge {
        std::uint64_t calls = 0, inclusive = 0;
    };
    struct Stack {
        std::vector<Frame> frames;
        std::uint64_t own = 0;  // cycles spent while this task ran
    };

    void account(std::uint64_t cycles);
    void call(Stack& stack, std::uint32_t fn, std::uint32_t ret);
    void use_stack(std::uint32_t task);
    std::uint32_t function_of(std::uint32_t pc);  // index in lines_.functions(), or kUnknown
    std::uint32_t row_of(std::uint32_t pc);       // index in lines_.rows(), or kUnknown
    void close(Stack& stack);                     // the newest frame's call counted

    const SourceLines& lines_;
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
    std::uint32_t fn_cache_ = kUnknown, row_cache_ = kUnknown;
    std::unordered_map<std::uint32_t, Stack> stacks_;
    Stack* stack_ = nullptr;
    std::uint32_t task_ = 0xFFFFFFFF;
    std::uint32_t last_pc_ = 0, last_fn_ = kUnknown, last_row_ = kUnknown, last_size_ = 4;
    std::uint64_t last_cycles_ = 0, total_ = 0;
    bool started_ = false;
    // (function << 32 | line row) -> exclusive cycles
    std::map<std::uint64_t, std::uint64_t> self_;
    // (caller, callee, row of the call) -> calls and inclusive cycles
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, Edge> edges_;
};

}  // namespace ep7312::probe
