// The translator of ARM and Thumb code to host code: a cache of
// translated blocks, one entry point per address and state, each
// translated when it has been reached often enough. Blocks are built from
// the instructions the emitter knows (data processing with an immediate
// or a shift by an immediate or a register, single and multiple loads and
// stores to the fast regions, branches, multiplies, MRS and MSR of the
// CPSR); a conditional branch not taken goes on in the block; other
// instructions inside a block call the interpreter's handler, and a block
// gives the run loop back an instruction it cannot finish on its fast path
// (an access outside the fast regions, a branch into Thumb state, a change
// of mode).
//
// What a block returns to the run loop:
//   kDone       st.r[15] is the next instruction, the counters are up to date
//   kInterpret  st.r[15] is an instruction the interpreter must execute
//   kStale      the block's code words changed; nothing was executed
//   kWrote      as kDone, after a store into a line of translated code
//
// A block is entered without comparing its words with memory as long as
// nothing may have written them: the cache's epoch counts the occasions
// (the core's code epochs: each run(), each access that left the fast path,
// a change of the regions; an instruction that stores run outside the
// blocks' own code; a block's store into a line that holds translated
// code, which the store tests in a map of 256-byte lines). A block compares
// its words again once in each new epoch. Lines whose code keeps being
// written are run by the interpreter for a while instead of being
// translated again and again.
//
// Linked blocks: an exit to an address known when the block was made
// jumps through its Link. Until the block there is linked, that is the
// exit's own way (registers written back, the table looked up); once it
// is, the exit's jump is aimed at a stub made for the pair, which checks
// the cycle bound and the epoch as an entry does and passes the guest
// registers from the one block's host registers to the other's. A link
// goes when either block goes (the jump aimed back at the exit's way).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cpu/cpu.h"

namespace armemu::jit {

struct BlockCounts;  // a block's counts for the execution observer (block_counts.h)

enum BlockResult : int { kDone = 0, kInterpret = 1, kStale = 2, kWrote = 3 };

class Jit {
public:
    using Fn = int (*)(Core* cpu);
    struct Entry {
        std::uint32_t pc = 0;
        std::uint32_t cost = 0;  // cycles the block may take before its first check
        Fn fn = nullptr;
        std::uint64_t epoch = 0;  // the cache's epoch when its words last matched memory
        std::uint64_t spare = 0;
    };
    // The entry of every block past its prologue, where another block goes
    // on into it (the frame is the same in all of them).
    static constexpr std::uint32_t kChainEntry = 17;
    // An exit of a block to a known address: a direct jump in the block's
    // code, whose displacement (at `jump`) is aimed at the link's stub once
    // it is made, and back at the exit's own way when the link goes.
    struct Link {
        std::uint8_t* jump = nullptr;    // the jump's 32-bit displacement
        const void* fallback = nullptr;  // the exit's own way (just after the jump)
        std::uint32_t target = 0;        // the key of the block it goes on into
        std::uint32_t from = 0;          // the table slot of its own block
        Fn stub = nullptr;               // the link made, or null
        bool dead = false;               // its block was dropped
        // An exit to an address found as it runs (BX) keeps the blocks it
        // went to: kWays compares of the key in line, each with its jump
        // (the links of its ways, consecutive; `way` is this one's). When
        // none matches, a jump goes to `learn` (a way is made for the key)
        // while a way is free, else to `chain` (the table looked up).
        std::uint8_t* key = nullptr;   // the compare's immediate (null: a direct link)
        std::uint8_t* miss = nullptr;  // the displacement of the jump taken when no key matches
        const void* learn = nullptr;
        const void* chain = nullptr;
        std::uint8_t way = 0;
    };
    static constexpr unsigned kWays = 8;
    // A key that no block of the state has (ARM keys are word aligned,
    // Thumb keys odd).
    static constexpr std::uint32_t no_key(bool thumb) { return thumb ? 0u : 0xFFFFFFFFu; }
    // What a link into or out of a block needs of it: the host register
    // of each guest register it keeps in one (asmjit's id, or -1), and what
    // its entry loads besides.
    struct Ends {
        std::int8_t host[15];
        bool low_kept = false;  // the CPSR's low bits in the frame
        const std::uint8_t* host0 = nullptr;  // the first region's host address, or null
        const std::uint8_t* body = nullptr;   // past its entry's loads
    };
    struct Stats {
        std::uint64_t translated = 0;  // blocks made
        std::uint64_t entered = 0;     // blocks run
        std::uint64_t stale = 0;       // blocks dropped because their code changed
        std::uint64_t wrote = 0;       // stores into lines of translated code
        std::uint64_t held_back = 0;   // translations declined: the line's code keeps changing
        std::uint64_t epochs = 0;      // occasions on which the blocks compare their words again
        std::uint64_t linked = 0;      // links made between blocks
    };
    // Lines of the code map (256 bytes), and the writes into a line's
    // translated code after which it is interpreted for a while.
    static constexpr unsigned kLineShift = 8;
    static constexpr std::uint8_t kCodeBit = 1, kHitStep = 2, kVolatileHits = 8 * kHitStep;

    Jit();
    ~Jit();
    Jit(const Jit&) = delete;
    Jit& operator=(const Jit&) = delete;

    // Blocks are found by address and state (bit 0 set for Thumb).
    static std::uint32_t key(std::uint32_t pc, bool thumb) { return pc | (thumb ? 1u : 0u); }
    static std::uint32_t slot(std::uint32_t pc) { return (pc >> 1) & kMask; }

    // The block at pc in the given state, or null (counts the miss,
    // translates when hot).
    const Entry* find(Core& cpu, std::uint32_t pc, bool thumb) {
        Entry& e = table_[slot(pc)];
        if (e.fn && e.pc == key(pc, thumb)) [[likely]] return &e;
        return miss(cpu, pc, thumb);
    }
    void entered() { ++stats_.entered; }
    // Whether the run loop should interpret a stretch (kStretchCycles) of
    // code before it looks for a block again: after a line held back.
    static constexpr std::uint64_t kStretchCycles = 512;
    bool take_stretch() {
        const bool s = stretch_;
        stretch_ = false;
        return s;
    }
    // Blocks compare their words with memory again at their next entry.
    void new_epoch() { ++epoch_; }
    // After a block's store into the line of translated code it recorded.
    void code_written(std::uint64_t now);
    // Whether the instruction (run outside the blocks' code) may store.
    static bool may_store(std::uint32_t insn, bool thumb);
    // The block at pc, found changed (a hit on its line).
    void drop(std::uint32_t pc, bool thumb, std::uint64_t now);
    void flush();
    // Hand the counts the blocks hold to o (the observer they count for).
    void flush_counts(ExecutionObserver& o);

    // For tests and measurements: the number of times an address is
    // reached before its block is made (1 translates at once).
    static void set_threshold(Cpu& cpu, unsigned times);
    static Stats stats(const Cpu& cpu);

    // The interpreter's handler for one instruction inside a block (see
    // x64_emitter.cpp): returns nonzero when the block may go on.
    static int call_handler(Core* cpu, std::uint32_t insn, std::uint32_t pc, std::uint32_t next_cost);
    static int call_thumb_handler(Core* cpu, std::uint32_t insn, std::uint32_t pc, std::uint32_t next_cost);
    // The same for the instruction that ends a block: the key of the block
    // to go on into (the next address, with bit 0 in Thumb state), or 0
    // when the state changed.
    static std::uint32_t call_last_handler(Core* cpu, std::uint32_t insn, std::uint32_t pc);
    static std::uint32_t call_last_thumb_handler(Core* cpu, std::uint32_t insn, std::uint32_t pc);
    // After an MSR that changed whether an interrupt is due.
    static void update_pending(Core* cpu);
    // An exit not yet linked (its registers written back, R15 set): links
    // it when the block it goes to is there, and returns where to go on
    // (that block's kChainEntry), or null to return to the run loop.
    static const void* link_exit(Core* cpu, Link* link);
    // An exit through ways of which one is free and none matched (its
    // registers written back, R15 set): a way made for the block at R15
    // if it is there, and where to go on as link_exit says. `first` is
    // the exit's first way.
    static const void* cache_exit(Core* cpu, Link* first);

    // Where the emitted code finds the core's state and the table of
    // blocks (a block goes on into the next one itself when it can).
    struct Layout {
        std::int32_t r, cpsr, cycles, instructions, end, irq_line, fiq_line, pending;
        const Entry* table;
        std::uint32_t mask;
        const std::uint64_t* epoch;  // the cache's epoch
        const std::uint8_t* code_map;  // a byte per line of the address space: kCodeBit, hits
        std::uint32_t* written;      // the line a block's store hit
    };
    Layout layout(const Core& cpu) const;

    // Set around each call of a block: code dropped meanwhile (a handler
    // may change the memory map) is released once the block has returned.
    void enter_block() { busy_ = true; }
    void leave_block() {
        busy_ = false;
        if (!retired_.empty()) release_retired();
    }

private:
    static void run_handler(Core& c, std::uint32_t insn, std::uint32_t pc);
    static void run_thumb_handler(Core& c, std::uint32_t insn, std::uint32_t pc);
    static constexpr std::uint32_t kSize = 1u << 15, kMask = kSize - 1;
    const Entry* miss(Core& cpu, std::uint32_t pc, bool thumb);
    void release_retired();
    bool held_back(std::uint32_t line, std::uint64_t now);
    void hit(std::uint32_t line, std::uint64_t now);
    void release_entry(std::uint32_t slot);
    // The links into and out of the block at slot go (before it does).
    void unlink(std::uint32_t slot);
    void make_link(Core& cpu, Link& l, std::uint32_t to);
    // Aim the link's jump at `at` (false when it lies beyond the jump's reach).
    static bool aim(Link& l, const void* at);
    // The link goes back to its exit's own way (its key, for a way).
    static void undo(Link& l);

    // The table and the heat of each slot are zero pages until touched, as
    // the code map: a machine that makes few blocks pays for few pages.
    Entry* table_ = nullptr;
    // Beside each entry made while an observer was set, its counts, handed
    // to counting_ when the entry goes; retired_counts_ wait as retired_.
    std::unique_ptr<std::unique_ptr<BlockCounts>[]> counts_;
    ExecutionObserver* counting_ = nullptr;
    std::vector<std::unique_ptr<BlockCounts>> retired_counts_;
    void retire_counts(std::uint32_t slot);
    // Beside each entry: its exits' links, the links into it, its ends;
    // made a chunk of slots at a time, when a block is first made in one.
    struct Linked {
        std::unique_ptr<Link[]> out;
        unsigned nout = 0;
        std::vector<Link*> in;
        Ends ends{};
    };
    static constexpr unsigned kLinkedShift = 6, kLinkedChunks = kSize >> kLinkedShift;
    std::unique_ptr<Linked[]> linked_[kLinkedChunks];
    Linked& linked(std::uint32_t slot);
    Layout layout_{};  // the core's, as the blocks were made for
    std::vector<std::unique_ptr<Link[]>> retired_links_;  // of blocks retired while one runs
    std::uint16_t* heat_ = nullptr;
    unsigned threshold_ = 16;
    Stats stats_{};
    bool busy_ = false;
    std::vector<Fn> retired_;
    std::uint64_t epoch_ = 1;
    mutable std::uint32_t written_ = 0;  // (written by the blocks)
    std::uint8_t* code_map_ = nullptr;  // 16 MiB, zero pages until touched
    // Lines whose code keeps changing: interpreted until the cycle count
    // passes `until`; each new strike doubles the time (direct-mapped).
    struct Held {
        std::uint32_t line = 0, strikes = 0;
        std::uint64_t until = 0;
    };
    static constexpr unsigned kHeld = 64;
    bool stretch_ = false;
    Held held_[kHeld];
    struct Code;  // the host code's memory (asmjit)
    std::unique_ptr<Code> code_;
};

}  // namespace armemu::jit
