// Execution: the decode tables, the instruction step, the inner loops of
// the interpreter and the translator, and the run loop.
#include <algorithm>

#include "core.h"
#include "insn_set.h"
#include "jit/jit.h"

namespace armemu {

namespace {

// The decode tables, filled when the first Core is made. The run loops index
// them directly (no pointer to load per instruction).
Handler g_arm_table[4096];
Handler g_thumb_table[1024];

const Handler* arm_table() {
    static const bool filled = (Exec::fill_arm_table(g_arm_table), true);
    (void)filled;
    return g_arm_table;
}

const Handler* thumb_table() {
    static const bool filled = (Exec::fill_thumb_table(g_thumb_table), true);
    (void)filled;
    return g_thumb_table;
}

}  // namespace

std::uint32_t Exec::run_decoded_generic(Core& c, const DecodedInsn& d) { return g_arm_table[d.imm](c, d.tag); }

Core::Core() : arm_table_(arm_table()), thumb_table_(thumb_table()) {
    st.cpsr = static_cast<std::uint32_t>(Mode::Svc) | psr::I | psr::F;
    bank_ = 3;
    st.cp15[1] = 0x70;  // control register: MMU, cache and write buffer off
    set_engine(Cpu::default_engine());
}

Core::~Core() {
    set_engine(Engine::Interpreter);
    drop_decoded();
    drop_blocks();
    drop_idle_cache();
}

// ---- execution ------------------------------------------------------------

// The fetched word run by its handler, R15 reading ahead as handlers
// expect: ARM words under their condition (0xF: undefined), Thumb
// halfwords by their table.
[[gnu::always_inline]] inline std::uint32_t run_word(Core& c, std::uint32_t insn, ArmSet) {
    if (insn - 0xE0000000u < 0x10000000u) [[likely]]
        return g_arm_table[arm_table_index(insn)](c, insn);
    if (condition_passed(insn >> 28, Exec::cpsr(c))) return g_arm_table[arm_table_index(insn)](c, insn);
    if ((insn >> 28) == 0xF) return Exec::undefined(c);
    return 1;
}

[[gnu::always_inline]] inline std::uint32_t run_word(Core& c, std::uint16_t insn, ThumbSet) {
    return g_thumb_table[insn >> 6](c, insn);
}

// Fetch and execute the instruction at PC; a failing fetch raises the
// prefetch abort (the fetch is made when the instruction is about to
// execute, so an abandoned prefetch never aborts).
template <class Set>
[[gnu::always_inline]] inline std::uint32_t Core::execute_one() {
    const std::uint32_t pc = st.r[15];
    ++st.instructions;
    typename Set::Word insn;
    const std::uint32_t off = pc - fetch_base_;
    if (off < fetch_limit<Set>()) std::memcpy(&insn, fetch_host_ + off, Set::kSize);
    else if (!fetch_slow(pc, insn)) {
        take_exception(Exception::PrefetchAbort, pc + 4);
        return kExceptionCycles;
    }
    st.r[15] = pc + Set::kAhead;
    if (observer_) [[unlikely]] {
        if constexpr (Set::kThumb) observer_->executed(&pc, 1, 1);  // B<cond> reports its outcome itself
        else observe(pc, (insn >> 28) < 0xE && condition_passed(insn >> 28, st.cpsr));
    }
    const std::uint32_t cycles = run_word(*this, insn, Set{});
    st.r[15] -= thumb_ ? 2 : 4;
    return cycles;
}

// The inner loops: instructions of one state, back to back, until the
// cycle counter reaches end_ (which an event, and every change of T, lowers
// to 0). The address of the next instruction and the fetch window live in
// locals; st.r[15] reads as the instruction + 8 (+ 4) while a handler runs and
// as the next instruction on return. Anything that moves the fetch window
// from outside (a region change during a bus access) also ends the loop.
template <class Set>
void Core::run_interpreter() {
    std::uint32_t pc = st.r[15];
    std::uint32_t fbase = fetch_base_, flim = fetch_limit<Set>();
    const std::uint8_t* fhost = fetch_host_;
    [[maybe_unused]] DecodedInsn* decoded = fetch_decoded_;
    while (st.cycles < end_.load(std::memory_order_relaxed)) {
        const std::uint32_t off = pc - fbase;
        typename Set::Word insn;
        ++st.instructions;
        if (off < flim) [[likely]] {
            std::memcpy(&insn, fhost + off, Set::kSize);
            if constexpr (!Set::kThumb) {
                // The slot of this word (the window has slots whenever it is
                // open in ARM state), decoded on first use and again whenever
                // the word in memory differs from it. The slot index is
                // off / 4 (slots are 32 bytes), rounded down should the PC
                // ever be misaligned.
                DecodedInsn& d = *reinterpret_cast<DecodedInsn*>(reinterpret_cast<char*>(decoded) + (off & ~3u) * 8);
                if (d.tag != insn) [[unlikely]] {
                    if ((insn >> 28) == 0xF) goto general;
                    decode_in_advance(insn, pc, d);
                }
                // Where the decoder knows the next address, the loop does not
                // wait for the handler's write of R15 (read before the call:
                // a region change during it may free the slot).
                const std::uint32_t next = d.next;
                st.r[15] = pc + 8;
                st.cycles += decoded_fn(d)(*this, d);
                if (next) [[likely]] pc = next;
                else pc = st.r[15] - 4;
                continue;
            }
        } else {
            // Outside the window: the slow fetch moves the window, or the
            // prefetch abort is taken (in ARM state).
            // (The word goes through its own variable, which keeps insn
            // in a register on the fast path.)
            typename Set::Word fetched;
            if (!fetch_slow(pc, fetched)) {
                take_exception(Exception::PrefetchAbort, pc + 4);
                st.cycles += kExceptionCycles;
                if constexpr (Set::kThumb) return;
                pc = st.r[15];
                continue;
            }
            insn = fetched;
            fbase = fetch_base_;
            flim = fetch_limit<Set>();
            fhost = fetch_host_;
            decoded = fetch_decoded_;
        }
    [[maybe_unused]] general:
        st.r[15] = pc + Set::kAhead;
        st.cycles += run_word(*this, insn, Set{});
        pc = st.r[15] - Set::kSize;
    }
    // A handler that changed the state has ended the loop (every change of
    // T does); its branch target was written with the other state's offset.
    st.r[15] = pc + Set::kSize - (thumb_ ? 2 : 4);
}

template void Core::run_interpreter<ArmSet>();
template void Core::run_interpreter<ThumbSet>();

// The loop with translated blocks (either state): a block runs when the
// cycles it may take before its first check fit below the bound;
// otherwise, and for what a block hands back, the interpreter executes
// one instruction.
void Core::run_jit() {
    jit::Jit& jit = *jit_;
    const bool thumb = thumb_;
    while (st.cycles < end_.load(std::memory_order_relaxed)) {
        const std::uint32_t pc = st.r[15];
        // A probe's address is never translated: no block goes on into
        // it, and the interpreter executes it after the probe has looked.
        const bool point = points_.npcs && at_probe_pc(pc);
        if (point) [[unlikely]] probe_point();
        if (const jit::Jit::Entry* e = point ? nullptr : jit.find(*this, pc, thumb);
            e && st.cycles + e->cost <= end_.load(std::memory_order_relaxed)) {
            jit.entered();
            jit.enter_block();
            const int result = e->fn(this);
            jit.leave_block();
            if (result == jit::kDone) {
                if (thumb_ != thumb) break;
                continue;
            }
            if (result == jit::kWrote) {
                jit.code_written(st.cycles);
                if (thumb_ != thumb) break;
                continue;
            }
            // (a stale block leaves R15 at its start, which is pc unless a
            // block went on into it)
            if (result == jit::kStale) jit.drop(st.r[15], thumb, st.cycles);
            if (st.cycles >= end_.load(std::memory_order_relaxed)) break;
            check_probe_pc();
        }
        if (jit.take_stretch()) {
            // Code that keeps being written: the interpreter's own loop for
            // a stretch, under a bound lowered for it (anything that lowers
            // the bound meanwhile keeps its own value).
            std::uint64_t bound = end_.load(std::memory_order_relaxed);
            const std::uint64_t stop = std::min(bound, st.cycles + jit::Jit::kStretchCycles);
            if (end_.compare_exchange_strong(bound, stop, std::memory_order_relaxed)) {
                if (observer_ || points_.npcs) run_observed();
                else if (thumb) run_interpreter<ThumbSet>();
                else run_interpreter<ArmSet>();
                std::uint64_t lowered = stop;
                end_.compare_exchange_strong(lowered, limit_, std::memory_order_relaxed);
                jit.new_epoch();  // it may have stored into code
                if (thumb_ != thumb) break;
                continue;
            }
        }
        // (an instruction that may store, run here, may have written code:
        // the blocks look at their words again)
        std::uint32_t word = 0;
        const std::uint32_t off = st.r[15] - fetch_base_;
        const bool seen = off < (thumb ? fetch_lim16_ : fetch_lim32_);
        if (seen) std::memcpy(&word, fetch_host_ + off, thumb ? 2 : 4);
        st.cycles += thumb ? execute_one<ThumbSet>() : execute_one<ArmSet>();
        if (!seen || jit::Jit::may_store(word, thumb)) jit.new_epoch();
        if (thumb_ != thumb) break;
    }
}

std::uint32_t Core::execute() { return thumb_ ? execute_one<ThumbSet>() : execute_one<ArmSet>(); }

// The interpreter's inner loop while an observer or probe addresses are
// set: each instruction reported as it executes (the decoded slots of
// run_interpreter report nothing), each address looked at before.
void Core::run_observed() {
    const bool thumb = thumb_;
    while (st.cycles < end_.load(std::memory_order_relaxed)) {
        check_probe_pc();
        st.cycles += execute();
        if (thumb_ != thumb) break;
    }
}

std::uint32_t Core::step() {
    skip_break_ = false;
    std::uint32_t cycles = (pending_.load(std::memory_order_relaxed) & kPendInterrupt) ? take_interrupt() : 0;
    if (cycles == 0) {
        if (insn_hook_) static_cast<void>(call_insn_hook());
        cycles = execute();
    }
    st.cycles += cycles;
    return cycles;
}

// ---- the run loop -----------------------------------------------------------

// The outer loop deals with whatever is pending (stops, interrupts,
// breakpoints, the probe hook) one instruction at a time; with nothing
// pending, the idle fast-forward and then the inner loop of the engine in
// use run until the limit or until an event or a change of state zeroes
// its bound.
StopReason Core::run(std::uint64_t budget) {
    begin_run(budget);
    bool may_skip = skip_break_;
    skip_break_ = false;
    StopReason why = StopReason::Budget;
    for (;;) {
        if (const std::uint32_t p = pending_.load(std::memory_order_relaxed)) {
            if (p == kPendProbe && !idle_tries_ && !points_.npcs && st.cycles < limit_) {
                may_skip = false;
                run_hooked();
                continue;
            }
            if (serve_pending(p, may_skip, why)) break;
            continue;
        }
        if (st.cycles >= limit_) break;
        may_skip = false;
        run_engine();
    }
    running_ = false;
    leave_inner_loop();
    return why;
}

void Core::begin_run(std::uint64_t budget) {
    limit_ = st.cycles + budget;
    running_ = true;
    set_pending_bit(kPendWatch, false);
    if (idle_skip_) idle_tries_ = kIdleTries;  // the run may start in an idle loop
    poll_reads_ = 0;
    new_code_epoch();  // memory may have changed since the last run
}

// One turn with something pending: a stop, an interrupt taken, or one
// instruction executed (after the breakpoint check and the probe hook).
// may_skip: the run began at the breakpoint it stopped at last time, and
// may execute that instruction.
[[gnu::always_inline]] inline bool Core::serve_pending(std::uint32_t p, bool& may_skip, StopReason& why) {
    if (p & kPendWatch) {
        set_pending_bit(kPendWatch, false);
        why = StopReason::Watchpoint;
        return true;
    }
    if (p & kPendStop) {
        set_pending_bit(kPendStop, false);
        why = StopReason::Requested;
        return true;
    }
    if (st.cycles >= limit_) return true;
    if (p & kPendInterrupt) {
        if (const std::uint32_t c = take_interrupt()) {
            st.cycles += c;
            may_skip = false;
            return false;
        }
    }
    if ((p & kPendBreak) && at_breakpoint(st.r[15]) && !(may_skip && st.r[15] == skip_break_pc_)) {
        skip_break_ = true;
        skip_break_pc_ = st.r[15];
        why = StopReason::Breakpoint;
        return true;
    }
    may_skip = false;
    if (p & kPendPoint) {
        set_pending_bit(kPendPoint, false);
        probe_point();
    }
    check_probe_pc();
    if ((p & kPendProbe) && probe_turn(p)) return false;
    st.cycles += execute();
    new_code_epoch();  // it may have stored into code
    return false;
}

// The probe hook sees the next instruction. Where it need not see the
// ones that follow, the idle fast-forward is tried (a few times after an
// exception returns); true when that executed or skipped instructions, and
// the next turn shows the hook where they end.
[[gnu::always_inline]] inline bool Core::probe_turn(std::uint32_t p) {
    const bool unwatched = call_insn_hook();
    if (!idle_tries_ || p != kPendProbe) return false;
    --idle_tries_;
    if (!unwatched || !idle_skip_) return false;
    const std::uint64_t before = st.cycles, skipped = st.idle_skipped;
    idle_ignored_ = kPendProbe;
    skip_idle_passes();
    idle_ignored_ = 0;
    if (st.idle_skipped != skipped) idle_tries_ = 0;
    if (st.cycles == before) return false;
    new_code_epoch();  // it executed or skipped instructions
    return true;
}

// The instruction hook alone pending, and the idle fast-forward not to be
// tried: the hook and the instruction, back to back, as serve_pending()
// would take them, until anything else needs the outer loop.
void Core::run_hooked() {
    do {
        static_cast<void>(call_insn_hook());
        st.cycles += execute();
    } while (pending_.load(std::memory_order_relaxed) == kPendProbe && !idle_tries_ && st.cycles < limit_);
    new_code_epoch();  // they may have stored into code
}

// Nothing pending: skip idle passes that fit, then run the inner loop of
// the engine in use. Watchpoints need every access seen in order, and
// blocks need the fetch window that the fast path opens: the interpreter.
void Core::run_engine() {
    if (idle_skip_) {
        const std::uint64_t before = st.instructions;
        skip_idle_passes();
        if (st.instructions != before) new_code_epoch();  // it executed or skipped instructions
        if (pending_.load(std::memory_order_relaxed) || st.cycles >= limit_) return;
    }
    end_.store(limit_, std::memory_order_seq_cst);
    if (pending_.load(std::memory_order_relaxed)) return;
    if (engine_ == Engine::Interpreter || nwatchpoints_ || !fast_on_) {
        if (observer_ || points_.npcs) run_observed();
        else if (thumb_) run_interpreter<ThumbSet>();
        else run_interpreter<ArmSet>();
    } else if (jit_ && nfast_data_) {
        run_jit();
    } else {
        if (thumb_) run_blocks<ThumbSet>();
        else run_blocks<ArmSet>();
    }
}

void Core::set_deadline(std::uint64_t absolute_cycle) {
    if (!running_ || absolute_cycle >= limit_) return;
    limit_ = absolute_cycle;
    block_exit_ = true;
    if (end_.load(std::memory_order_relaxed) > absolute_cycle) end_.store(absolute_cycle, std::memory_order_relaxed);
}

}  // namespace armemu
