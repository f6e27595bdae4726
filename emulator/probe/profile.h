// Where the cycles go: exclusive cycles per function and source line, and
// per call edge (with the line of the call) the calls and the inclusive
// cycles, written in the callgrind format (KCachegrind, callgrind_annotate
// --auto=yes shows each source line with its cycles). Calls are followed on one shadow
// stack per task, so a task switch does not mix two tasks' calls; the
// cycles of an interrupt count to the task it interrupted.
//
// step() runs before every instruction, so what it does is kept small:
// each code address of the image has its (function, line row) cell in a
// table made when its page first runs, and the skipped passes of an idle
// loop come in bulk (the pass the fast-forward times is recorded, and
// repeated).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpu/cpu.h"
#include "probe/sink.h"
#include "probe/source_lines.h"

namespace ep7312::probe {

class Profile final : public armemu::Cpu::PassTaker {
public:
    explicit Profile(const SourceLines& lines);
    ~Profile() override;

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

    // ---- the idle fast-forward's passes (Cpu::PassTaker) ----
    void pass_begins() override;
    bool take_passes(std::uint64_t passes, std::uint64_t cycles) override;

    std::uint64_t total() const { return total_; }
    // The file, into `sink`; `resets` of the board before this run (0: none).
    void write(Sink& sink, const std::string& image, int resets) const;
    // Entries held: bounded by the image's functions and the task table.
    std::size_t held_entries() const;

private:
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
    struct Edge {
        std::uint64_t calls = 0, inclusive = 0;
    };
    struct EdgeKey {
        std::uint32_t caller, callee, row;
        bool operator==(const EdgeKey&) const = default;
        bool operator<(const EdgeKey& o) const {
            if (caller != o.caller) return caller < o.caller;
            if (callee != o.callee) return callee < o.callee;
            return row < o.row;
        }
    };
    struct EdgeHash {
        std::size_t operator()(const EdgeKey& k) const {
            return (static_cast<std::size_t>(k.caller) * 0x9E3779B97F4A7C15ull) ^
                   (static_cast<std::size_t>(k.callee) << 20) ^ k.row;
        }
    };
    struct Frame {
        std::uint32_t fn, caller, ret;
        std::uint32_t call_row;  // the line row of the calling instruction
        std::uint64_t entered;   // the task's own cycles at the call
    };
    struct Stack {
        std::vector<Frame> frames;
        std::uint64_t own = 0;   // cycles spent while this task ran
        std::uint64_t rets = 0;  // ret_bit() of every frame's return address
    };
    // Exclusive cycles of one function and line row (used: counted at
    // least once, with 0 cycles perhaps, and so in the file).
    struct Cell {
        std::uint32_t fn, row;
        std::uint64_t cost = 0;
        bool used = false;
    };
    // The cells of one page of code, by halfword; kStart marks the first
    // instruction of a function.
    static constexpr std::uint32_t kPageBytes = 4096, kStart = 1u << 31;
    struct Page {
        std::uint32_t cell[kPageBytes / 2];
    };
    // What the pass being timed changed, to be repeated per skipped pass.
    struct Journal {
        static constexpr unsigned kMax = 256;
        bool on = false, broken = false;
        std::uint32_t task = 0;
        std::size_t depth = 0, min_depth = 0;  // frames open at the start, and fewest since
        // The newest frames open at the start.
        static constexpr unsigned kTop = 16;
        unsigned ntop = 0;
        Frame top[kTop];
        std::uint64_t total = 0, own = 0;
        std::uint32_t last_pc = 0, last_cell = 0;
        unsigned n = 0;
        struct Entry {
            std::uint32_t cell;   // whose cost grew by delta (without edge)
            std::uint64_t delta;
            Edge* edge;           // or: an edge called once more, delta inclusive cycles
        } entries[kMax];
        void note(std::uint32_t cell, std::uint64_t delta, Edge* edge) {
            if (n == kMax) {
                broken = true;
                return;
            }
            entries[n++] = {cell, delta, edge};
        }
    };

    void account(std::uint64_t cycles);
    void call(Stack& stack, std::uint32_t fn, std::uint32_t ret);
    void use_stack(std::uint32_t task);
    // The cell of the code at pc (| kStart at a function's entry).
    std::uint32_t cell_at(std::uint32_t pc) {
        if (pc - page_base_ < kPageBytes) [[likely]] return page_->cell[(pc - page_base_) >> 1];
        return cell_slow(pc);
    }
    std::uint32_t cell_slow(std::uint32_t pc);
    std::uint32_t cell_of(std::uint32_t pc);     // found with the line table
    std::uint32_t function_of(std::uint32_t pc);  // index in lines_.functions(), or kUnknown
    std::uint32_t row_of(std::uint32_t pc);       // index in lines_.rows(), or kUnknown
    void close(Stack& stack);                     // the newest frame's call counted

    const SourceLines& lines_;
    std::uint32_t fn_cache_ = kUnknown, row_cache_ = kUnknown;
    // Cells: 0 is no function and no row; the pages of the image's code
    // (its functions' and rows' ranges, merged) get a table when they first run.
    std::vector<Cell> cells_;
    std::unordered_map<std::uint64_t, std::uint32_t> cell_ids_;  // fn << 32 | row -> cell
    std::vector<std::pair<std::uint32_t, std::uint32_t>> code_;  // [start, end), sorted
    std::unordered_map<std::uint32_t, std::unique_ptr<Page>> pages_;
    std::unique_ptr<Page> no_code_;  // every cell 0
    // The pages by number from the first one of the image's code (null:
    // not made yet), when its code spans at most kIndexPages.
    static constexpr std::uint32_t kIndexPages = 16384;
    std::uint32_t index_base_ = 0;
    std::vector<const Page*> index_;
    std::uint32_t page_base_ = 0;
    const Page* page_ = nullptr;

    std::unordered_map<std::uint32_t, Stack> stacks_;
    Stack* stack_ = nullptr;
    std::uint32_t task_ = 0xFFFFFFFF;
    std::uint32_t last_pc_ = 0, last_cell_ = 0, last_size_ = 4;
    std::uint64_t last_cycles_ = 0, total_ = 0;
    bool started_ = false;
    std::size_t used_cells_ = 0;
    // (caller, callee, row of the call) -> calls and inclusive cycles
    std::unordered_map<EdgeKey, Edge, EdgeHash> edges_;
    Journal journal_;
    // The edges met lately, by a hash of their key (null: none).
    static constexpr unsigned kEdgeCache = 256;
    struct CachedEdge {
        EdgeKey key;
        Edge* edge = nullptr;
    } edge_cache_[kEdgeCache];
    Edge& edge(const EdgeKey& key);
};

}  // namespace ep7312::probe
