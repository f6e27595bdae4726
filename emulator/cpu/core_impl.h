// The implementation behind Cpu: the architectural state (st) and what the
// engines keep beside it. Every engine (the interpreter's loops, the block
// engine, the translator, the idle fast-forward) and every instruction
// handler works on a Core; Cpu forwards to it. Not part of the public
// interface.
#pragma once

#include <atomic>
#include <cstdint>

#include "cpu.h"

namespace armemu {

struct DecodedInsn;  // an ARM instruction decoded in advance (see core.h)
struct BlockCache;   // decoded basic blocks of the block engine (see block_cache.h)
struct IdleCache;    // idle loops found, for the fast-forward (see idle_skip.cpp)
namespace jit { class Jit; }

class Core {
public:
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The index of an access of T in Fast's limits: 0 byte, 1 halfword, 2 word.
    template <class T> static constexpr unsigned width_index = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2;

    // One directly accessible memory block, with the last offset at which
    // an access of each width still fits (0 when that access never fits).
    struct Fast {
        std::uint32_t base = 0;
        std::uint32_t rlim[3] = {};  // read: byte, halfword, word (offset < rlim)
        std::uint32_t wlim[3] = {};  // write: 0 for read-only blocks
        std::uint8_t* host = nullptr;
    };
    struct Watch {
        std::uint32_t addr = 0, len = 0;
        WatchKind kind = WatchKind::Access;
    };
    using Handler = std::uint32_t (*)(Core&, std::uint32_t);
    using ExceptionHook = Cpu::ExceptionHook;
    using InstructionHook = Cpu::InstructionHook;

    static constexpr unsigned kMaxFast = 8;
    static constexpr unsigned kMaxBreakpoints = 64;
    static constexpr unsigned kMaxWatchpoints = 16;
    // Bits of pending_: anything that needs the run loop's attention.
    static constexpr std::uint32_t kPendInterrupt = 1, kPendBreak = 2, kPendStop = 4, kPendWatch = 8,
                                   kPendProbe = 16, kPendPoint = 32;

    // The architectural state. During the execution of an instruction
    // st.r[15] holds the address of that instruction + 8 (ARM) or + 4
    // (Thumb), between instructions the address of the next one.
    CpuState st;
    bool thumb_ = false;        // CPSR.T
    unsigned bank_ = kBankSvc;  // bank of the current mode (see bank_of)

    // Memory.
    Bus* bus_ = nullptr;
    Fast fast_[kMaxFast];
    unsigned nfast_ = 0;        // regions known
    unsigned nfast_data_ = 0;   // regions used by the inline data path
    bool fast_on_ = true;
    std::uint32_t fetch_base_ = 0, fetch_lim32_ = 0, fetch_lim16_ = 0;
    const std::uint8_t* fetch_host_ = nullptr;
    // Decoded ARM instructions of each fast region, one slot per word,
    // allocated (zero-filled) when code first runs there; a slot is used
    // only while it matches the word in memory, so writes need no
    // invalidation. fetch_decoded_ belongs to the fetch window's region.
    DecodedInsn* decoded_[kMaxFast] = {};
    DecodedInsn* fetch_decoded_ = nullptr;

    // The block engine's caches, allocated on first use.
    Engine engine_ = Engine::Blocks;
    BlockCache* blocks_ = nullptr;
    // Set by whatever must end the current block after this instruction:
    // an exception, an access that left the fast path, a lowered deadline,
    // anything that ends the inner loop.
    bool block_exit_ = false;

    const Handler* arm_table_ = nullptr;    // the decode tables (filled by the constructor)
    const Handler* thumb_table_ = nullptr;

    // Time and control.
    std::uint64_t limit_ = 0;   // end of the current run()
    // Bound of the inner execution loop: limit_, or 0 once anything needs
    // the outer loop's attention (an event, a change of state).
    std::atomic<std::uint64_t> end_{0};
    bool running_ = false;
    bool idle_skip_ = true;
    bool irq_line_ = false, fiq_line_ = false;
    std::atomic<std::uint32_t> pending_{0};

    // Debug.
    std::uint32_t breakpoints_[kMaxBreakpoints] = {};
    std::uint32_t break_uses_[kMaxBreakpoints] = {};  // adds not yet removed
    unsigned nbreakpoints_ = 0;
    bool skip_break_ = false;   // the next run() may execute the instruction at skip_break_pc_
    std::uint32_t skip_break_pc_ = 0;
    Watch watchpoints_[kMaxWatchpoints];
    unsigned nwatchpoints_ = 0;
    WatchHit watch_hit_{};

    jit::Jit* jit_ = nullptr;   // the translator's blocks while Engine::Jit is in use
    ExceptionHook hook_ = nullptr;
    void* hook_ctx_ = nullptr;
    InstructionHook insn_hook_ = nullptr;
    void* insn_hook_ctx_ = nullptr;
    Cpu::PassTaker* pass_taker_ = nullptr;
    // The instruction the hook saw last (its start time and address), so
    // that the idle fast-forward shows it each one once.
    std::uint64_t hook_seen_cycles_ = ~0ull;
    std::uint32_t hook_seen_pc_ = 0;
    Cpu::ProbePoints points_{};
    Cpu::ProbeHook point_hook_ = nullptr;
    void* point_ctx_ = nullptr;
    std::uint64_t point_seen_cycles_ = ~0ull;  // where the hook was last called
    std::uint32_t point_seen_pc_ = 0;
    ExecutionObserver* observer_ = nullptr;
    HostCodeSink* code_sink_ = nullptr;  // told of the translator's code
    // After an exception returns, the instructions (with a hook that sees
    // them) at which the idle fast-forward is still tried.
    static constexpr std::uint8_t kIdleTries = 8;
    std::uint8_t idle_tries_ = 0;
    std::uint32_t idle_ignored_ = 0;   // pending bits the idle fast-forward may run past
    // Where the idle fast-forward lately found no loop (the address, bit 0
    // set in Thumb state): it looks there again only after `wait` more
    // calls, a number that doubles with each failure (direct-mapped).
    struct IdleMiss {
        std::uint32_t key = 0;
        std::uint16_t wait = 0, backoff = 0;
    };
    static constexpr unsigned kIdleMisses = 64;
    static constexpr std::uint16_t kIdleMaxBackoff = 1024;
    IdleMiss idle_misses_[kIdleMisses];
    // Idle loops found (allocated at the first), each used again while its
    // words are as they were and the regions have not changed since:
    // idle_regions_ counts the changes.
    IdleCache* idle_cache_ = nullptr;
    std::uint64_t idle_regions_ = 0;
    // The word address the last slow word loads read, and how many of them
    // in a row (in this run, no slow store between them): at kPollReads
    // the inner loop ends, for the idle fast-forward to look at the loop
    // that polls it.
    static constexpr std::uint32_t kPollReads = 8;
    std::uint32_t poll_addr_ = 0, poll_reads_ = 0;
    bool idle_polled_ = false;          // the next try is for such a loop
    IdleMiss idle_poll_misses_[kIdleMisses];  // where those tries lately failed

    // ---- state (core.cpp) ------------------------------------------------
    static int bank_of(std::uint32_t mode_bits);
    void switch_bank(unsigned bank);
    void write_cpsr(std::uint32_t value);
    void set_cpsr(std::uint32_t value);  // and R15 aligned to the new state
    CpuState state() const;
    void set_state(const CpuState& state);
    std::uint32_t r(Mode mode, unsigned n) const;
    void set_r(Mode mode, unsigned n, std::uint32_t value);
    void set_r(unsigned n, std::uint32_t value);
    std::uint32_t spsr(Mode mode) const;
    void set_spsr(Mode mode, std::uint32_t value);
    inline void update_pending();
    void set_pending_bit(std::uint32_t bit, bool on);
    void take_exception(Exception e, std::uint32_t lr);
    void enter_exception(Exception e);
    std::uint32_t take_interrupt();
    void reset();
    void set_irq(bool level) {
        irq_line_ = level;
        update_pending();
    }
    void set_fiq(bool level) {
        fiq_line_ = level;
        update_pending();
    }
    void set_instruction_hook(InstructionHook hook, void* ctx);
    // ---- probe points (probe_points.cpp) -------------------------------------
    void set_probe_points(const Cpu::ProbePoints* points, Cpu::ProbeHook hook, void* ctx);
    bool at_probe_pc(std::uint32_t pc) const {
        for (unsigned i = 0; i < points_.npcs; ++i)
            if (points_.pcs[i] == pc) return true;
        return false;
    }
    void probe_point();  // the hook, once per place and time
    void check_probe_pc() {
        if (points_.npcs && at_probe_pc(st.r[15])) [[unlikely]] probe_point();
    }
    void check_probe_store(std::uint32_t addr, std::uint32_t len);
    void check_probe_mode(std::uint32_t old_cpsr);
    unsigned split_for_probe_stores(FastRegion* pieces, unsigned n, unsigned max) const;
    void set_execution_observer(ExecutionObserver* observer);
    void flush_execution_counts();

    // ---- execution (run.cpp) -----------------------------------------------
    std::uint32_t step();
    StopReason run(std::uint64_t budget);
    void set_deadline(std::uint64_t absolute_cycle);
    std::uint32_t execute();
    // One instruction, and the interpreter's inner loop, of a set (insn_set.h).
    template <class Set> std::uint32_t execute_one();
    template <class Set> void run_interpreter();
    void run_jit();
    void run_observed();  // the interpreter, one instruction at a time, for the observer
    void observe(std::uint32_t pc, bool passed) {
        observer_->executed(&pc, 1, 1);
        if (passed) observer_->passed(pc, 1);
    }
    // The parts of run(): set up, one turn with something pending (true
    // when run() stops, with why set), the instruction the probe hook sees,
    // and a stretch of the engine in use with nothing pending.
    void begin_run(std::uint64_t budget);
    bool serve_pending(std::uint32_t pending, bool& may_skip, StopReason& why);
    bool probe_turn(std::uint32_t pending);
    void run_hooked();
    void run_engine();

    // ---- the block engine (block_run.cpp) ----------------------------------
    template <class Set> void run_blocks();
    void drop_blocks();
    // Blocks must be compared with memory again before they run: at the
    // start of each run(), after an instruction run outside the engines'
    // loops, after idle passes were skipped, when the regions change.
    void new_code_epoch();
    void left_fast_path() {
        block_exit_ = true;
        new_code_epoch();
    }

    // ---- the translator (jit/jit.cpp) ----------------------------------------
    static bool jit_available();
    void set_engine(Engine engine);
    void drop_translations();

    // ---- the idle fast-forward (idle_skip.cpp) ------------------------------
    void skip_idle_passes();
    // One instruction executed by the fast-forward, shown first to a hook
    // that takes passes (once: not again if it saw it already).
    std::uint32_t execute_shown() {
        if (pass_taker_ && insn_hook_ && !(st.cycles == hook_seen_cycles_ && st.r[15] == hook_seen_pc_))
            static_cast<void>(call_insn_hook());
        return execute();
    }
    bool call_insn_hook() {
        hook_seen_cycles_ = st.cycles;
        hook_seen_pc_ = st.r[15];
        return insn_hook_(insn_hook_ctx_);
    }
    enum class KnownLoop { No, Step, Done };
    KnownLoop known_idle_loop(std::uint32_t key);
    void drop_idle_cache();

    void leave_inner_loop() {
        end_.store(0, std::memory_order_relaxed);
        block_exit_ = true;
    }

    // ---- debug (debug.cpp) -----------------------------------------------------
    bool at_breakpoint(std::uint32_t addr) const;
    bool add_breakpoint(std::uint32_t addr);
    bool remove_breakpoint(std::uint32_t addr);
    bool add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind);
    bool remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind);
    void check_watch(std::uint32_t addr, std::uint32_t len, bool write);

    // ---- memory (memory.cpp) ---------------------------------------------------
    void attach(Bus& bus);
    void refresh_fast_regions();
    void set_fast_memory(bool on);
    void update_data_path();
    bool fetch_slow(std::uint32_t addr, std::uint32_t& value);
    bool fetch_slow(std::uint32_t addr, std::uint16_t& value);
    // The fetch window's limit for instructions of a set.
    template <class Set> std::uint32_t fetch_limit() const { return Set::kThumb ? fetch_lim16_ : fetch_lim32_; }
    // Data accesses not served inline, of the width of T (uint8_t,
    // uint16_t, uint32_t).
    template <class T> bool read_slow(std::uint32_t addr, T& value);
    template <class T> bool write_slow(std::uint32_t addr, T value);
    const Fast* find_fast(std::uint32_t addr, unsigned width_index) const;
    bool open_fetch_window(const Fast& f, std::uint32_t addr, void* value, unsigned size);
    void drop_decoded();
    bool peek32(std::uint32_t addr, std::uint32_t& value);
    bool poke32(std::uint32_t addr, std::uint32_t value);
};

// Whether an unmasked interrupt line is up is kept in pending_; called on
// every change of a line or of the I and F bits (MSR in a critical section
// does it twice per pass, so it stays inline and touches the atomic only
// when the answer changes).
inline void Core::update_pending() {
    const bool live = (fiq_line_ && !(st.cpsr & psr::F)) || (irq_line_ && !(st.cpsr & psr::I));
    const bool was = pending_.load(std::memory_order_relaxed) & kPendInterrupt;
    if (live != was) [[unlikely]] set_pending_bit(kPendInterrupt, live);
}

}  // namespace armemu
