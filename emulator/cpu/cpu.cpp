// Processor state: register banks, CPSR/SPSR, exception entry, the
// instruction step and the run loop.
#include "core.h"
#include "jit/jit.h"

namespace armemu {

namespace {

// CPSR bits that exist on this core: the flags and the control byte.
constexpr std::uint32_t kPsrBits = 0xF00000FF;

// The decode tables, filled when the first Cpu is made. The run loops index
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

// Index of an ARM instruction in its decode table: bits 27..20 and 7..4.
[[gnu::always_inline]] inline unsigned arm_index(std::uint32_t insn) {
    return ((insn >> 16) & 0xFF0) | ((insn >> 4) & 0xF);
}

}  // namespace

std::uint32_t Exec::run_decoded_generic(Cpu& c, const DecodedInsn& d) { return g_arm_table[d.imm](c, d.tag); }

Cpu::Cpu() : arm_table_(arm_table()), thumb_table_(thumb_table()) {
    cpsr_ = static_cast<std::uint32_t>(Mode::Svc) | psr::I | psr::F;
    bank_ = 3;
    cp15_[1] = 0x70;  // control register: MMU, cache and write buffer off
    set_engine(default_engine());
}

Cpu::~Cpu() {
    set_engine(Engine::Interpreter);
    drop_decoded();
    drop_blocks();
}

// ---- banking ------------------------------------------------------------

// 0 User/System, 1 FIQ, 2 IRQ, 3 SVC, 4 Abort, 5 Undefined; -1 not a mode.
int Cpu::bank_of(std::uint32_t mode_bits) {
    switch (mode_bits & psr::ModeMask) {
        case 0x10: case 0x1F: return 0;
        case 0x11: return 1;
        case 0x12: return 2;
        case 0x13: return 3;
        case 0x17: return 4;
        case 0x1B: return 5;
        default: return -1;
    }
}

void Cpu::switch_bank(unsigned bank) {
    if (bank == bank_) return;
    bank_r13_[bank_] = r_[13];
    bank_r14_[bank_] = r_[14];
    if (bank_ == 1) {
        std::memcpy(fiq_r8_12_, &r_[8], sizeof fiq_r8_12_);
        std::memcpy(&r_[8], usr_r8_12_, sizeof usr_r8_12_);
    } else if (bank == 1) {
        std::memcpy(usr_r8_12_, &r_[8], sizeof usr_r8_12_);
        std::memcpy(&r_[8], fiq_r8_12_, sizeof fiq_r8_12_);
    }
    r_[13] = bank_r13_[bank];
    r_[14] = bank_r14_[bank];
    bank_ = bank;
}

// Write the whole CPSR. A mode field that names no mode leaves the mode as
// it was (the other bits are written).
void Cpu::write_cpsr(std::uint32_t value) {
    const int bank = bank_of(value);
    if (bank < 0) value = (value & ~psr::ModeMask) | (cpsr_ & psr::ModeMask);
    else switch_bank(static_cast<unsigned>(bank));
    cpsr_ = value & kPsrBits;
    const bool thumb = (cpsr_ & psr::T) != 0;
    if (thumb != thumb_) leave_inner_loop();
    thumb_ = thumb;
    update_pending();
}

void Cpu::set_pending_bit(std::uint32_t bit, bool on) {
    if (on) {
        pending_.fetch_or(bit, std::memory_order_relaxed);
        leave_inner_loop();
    } else {
        pending_.fetch_and(~bit, std::memory_order_relaxed);
    }
}


// ---- exceptions -----------------------------------------------------------

void Cpu::take_exception(Exception e, std::uint32_t lr) {
    Mode mode = Mode::Svc;
    std::uint32_t mask = psr::I;
    switch (e) {
        case Exception::Reset: mode = Mode::Svc; mask |= psr::F; break;
        case Exception::Undefined: mode = Mode::Undefined; break;
        case Exception::Swi: mode = Mode::Svc; break;
        case Exception::PrefetchAbort: mode = Mode::Abort; break;
        case Exception::DataAbort: mode = Mode::Abort; break;
        case Exception::Irq: mode = Mode::Irq; break;
        case Exception::Fiq: mode = Mode::Fiq; mask |= psr::F; break;
    }
    const std::uint32_t old = cpsr_;
    const auto bits = static_cast<std::uint32_t>(mode);
    switch_bank(static_cast<unsigned>(bank_of(bits)));
    spsr_[bank_] = old;
    r_[14] = lr;
    cpsr_ = (old & ~(psr::ModeMask | psr::T)) | bits | mask;
    if (thumb_) leave_inner_loop();
    thumb_ = false;
    r_[15] = vector_of(e);
    block_exit_ = true;
    update_pending();
    if (hook_) hook_(hook_ctx_, e);
}

void Cpu::enter_exception(Exception e) {
    // As if the instruction at PC raised it (or, for interrupts, were about
    // to execute).
    const std::uint32_t pc = r_[15];
    std::uint32_t lr = pc + 4;
    switch (e) {
        case Exception::Undefined:
        case Exception::Swi: lr = pc + (thumb_ ? 2 : 4); break;
        case Exception::DataAbort: lr = pc + 8; break;
        default: break;
    }
    take_exception(e, lr);
}

// Take the highest-priority unmasked interrupt; returns its cycles or 0.
std::uint32_t Cpu::take_interrupt() {
    if (fiq_line_ && !(cpsr_ & psr::F)) take_exception(Exception::Fiq, r_[15] + 4);
    else if (irq_line_ && !(cpsr_ & psr::I)) take_exception(Exception::Irq, r_[15] + 4);
    else return 0;
    return kExceptionCycles;
}

void Cpu::reset() {
    write_cpsr(static_cast<std::uint32_t>(Mode::Svc) | psr::I | psr::F);
    r_[15] = 0;
    cp15_[1] = 0x70;
}

// ---- execution ------------------------------------------------------------

// Fetch and execute the instruction at PC; a failing fetch raises the
// prefetch abort (the fetch is made when the instruction is about to
// execute, so an abandoned prefetch never aborts).
[[gnu::always_inline]] inline std::uint32_t Cpu::execute_arm() {
    const std::uint32_t pc = r_[15];
    ++instructions_;
    std::uint32_t insn;
    const std::uint32_t off = pc - fetch_base_;
    if (off < fetch_lim32_) std::memcpy(&insn, fetch_host_ + off, 4);
    else if (!fetch_slow32(pc, insn)) {
        take_exception(Exception::PrefetchAbort, pc + 4);
        return kExceptionCycles;
    }
    r_[15] = pc + 8;
    std::uint32_t cycles;
    const std::uint32_t cond = insn >> 28;
    if (observer_) [[unlikely]] observe(pc, cond < 0xE && condition_passed(cond, cpsr_));
    if (cond == 0xE || condition_passed(cond, cpsr_))
        cycles = g_arm_table[arm_index(insn)](*this, insn);
    else if (cond == 0xF)
        cycles = Exec::undefined(*this);
    else
        cycles = 1;
    r_[15] -= thumb_ ? 2 : 4;
    return cycles;
}

[[gnu::always_inline]] inline std::uint32_t Cpu::execute_thumb() {
    const std::uint32_t pc = r_[15];
    ++instructions_;
    std::uint16_t insn;
    const std::uint32_t off = pc - fetch_base_;
    if (off < fetch_lim16_) std::memcpy(&insn, fetch_host_ + off, 2);
    else if (!fetch_slow16(pc, insn)) {
        take_exception(Exception::PrefetchAbort, pc + 4);
        return kExceptionCycles;
    }
    r_[15] = pc + 4;
    if (observer_) [[unlikely]] observer_->executed(&pc, 1, 1);  // B<cond> reports its outcome itself
    const std::uint32_t cycles = g_thumb_table[insn >> 6](*this, insn);
    r_[15] -= thumb_ ? 2 : 4;
    return cycles;
}

// The inner loops: instructions of one state, back to back, until the
// cycle counter reaches end_ (which an event, and every change of T, lowers
// to 0). The address of the next instruction and the fetch window live in
// locals; r_[15] reads as the instruction + 8 (+ 4) while a handler runs and
// as the next instruction on return. Anything that moves the fetch window
// from outside (a region change during a bus access) also ends the loop.
void Cpu::run_arm() {
    std::uint32_t pc = r_[15];
    std::uint32_t fbase = fetch_base_, flim = fetch_lim32_;
    const std::uint8_t* fhost = fetch_host_;
    DecodedInsn* decoded = fetch_decoded_;
    while (cycles_ < end_.load(std::memory_order_relaxed)) {
        const std::uint32_t off = pc - fbase;
        std::uint32_t insn;
        ++instructions_;
        if (off < flim) [[likely]] {
            // The slot of this word (the window has slots whenever it is
            // open in ARM state), decoded on first use and again whenever
            // the word in memory differs from it. The slot index is
            // off / 4 (slots are 32 bytes), rounded down should the PC
            // ever be misaligned.
            std::memcpy(&insn, fhost + off, 4);
            DecodedInsn& d = *reinterpret_cast<DecodedInsn*>(reinterpret_cast<char*>(decoded) + (off & ~3u) * 8);
            if (d.tag != insn) [[unlikely]] {
                if ((insn >> 28) == 0xF) goto general;
                decode_in_advance(insn, pc, d);
            }
            // Where the decoder knows the next address, the loop does not
            // wait for the handler's write of R15 (read before the call:
            // a region change during it may free the slot).
            const std::uint32_t next = d.next;
            r_[15] = pc + 8;
            cycles_ += decoded_fn(d)(*this, d);
            if (next) [[likely]] pc = next;
            else pc = r_[15] - 4;
            continue;
        } else {
            // Outside the window: the slow fetch moves the window, or the
            // prefetch abort is taken (in ARM state, as this one).
            // (The word goes through its own variable, which keeps insn
            // in a register on the fast path.)
            std::uint32_t fetched;
            if (!fetch_slow32(pc, fetched)) {
                take_exception(Exception::PrefetchAbort, pc + 4);
                cycles_ += kExceptionCycles;
                pc = r_[15];
                continue;
            }
            insn = fetched;
            fbase = fetch_base_;
            flim = fetch_lim32_;
            fhost = fetch_host_;
            decoded = fetch_decoded_;
        }
    general:
        r_[15] = pc + 8;
        std::uint32_t cycles;
        if (insn - 0xE0000000u < 0x10000000u) [[likely]]
            cycles = g_arm_table[arm_index(insn)](*this, insn);
        else if (condition_passed(insn >> 28, cpsr_))
            cycles = g_arm_table[arm_index(insn)](*this, insn);
        else if ((insn >> 28) == 0xF)
            cycles = Exec::undefined(*this);
        else
            cycles = 1;
        cycles_ += cycles;
        pc = r_[15] - 4;
    }
    // A handler that entered Thumb state has ended the loop (every change
    // of T does); its branch target was written with the Thumb offset.
    r_[15] = thumb_ ? pc + 2 : pc;
}

void Cpu::run_thumb() {
    std::uint32_t pc = r_[15];
    std::uint32_t fbase = fetch_base_, flim = fetch_lim16_;
    const std::uint8_t* fhost = fetch_host_;
    while (cycles_ < end_.load(std::memory_order_relaxed)) {
        const std::uint32_t off = pc - fbase;
        std::uint16_t insn;
        ++instructions_;
        if (off < flim) [[likely]] {
            std::memcpy(&insn, fhost + off, 2);
        } else {
            std::uint16_t fetched;
            if (!fetch_slow16(pc, fetched)) {
                take_exception(Exception::PrefetchAbort, pc + 4);  // enters ARM state
                cycles_ += kExceptionCycles;
                return;
            }
            insn = fetched;
            fbase = fetch_base_;
            flim = fetch_lim16_;
            fhost = fetch_host_;
        }
        r_[15] = pc + 4;
        cycles_ += g_thumb_table[insn >> 6](*this, insn);
        pc = r_[15] - 2;
    }
    r_[15] = thumb_ ? pc : pc - 2;
}

// The loop with translated blocks (either state): a block runs when the
// cycles it may take before its first check fit below the bound;
// otherwise, and for what a block hands back, the interpreter executes
// one instruction.
void Cpu::run_jit() {
    jit::Jit& jit = *jit_;
    const bool thumb = thumb_;
    while (cycles_ < end_.load(std::memory_order_relaxed)) {
        const std::uint32_t pc = r_[15];
        if (const jit::Jit::Entry* e = jit.find(*this, pc, thumb);
            e && cycles_ + e->cost <= end_.load(std::memory_order_relaxed)) {
            jit.entered();
            jit.enter_block();
            const int result = e->fn(this);
            jit.leave_block();
            if (result == jit::kDone) {
                if (thumb_ != thumb) break;
                continue;
            }
            // (a stale block leaves R15 at its start, which is pc unless a
            // block went on into it)
            if (result == jit::kStale) jit.drop(r_[15], thumb);
            if (cycles_ >= end_.load(std::memory_order_relaxed)) break;
        }
        cycles_ += thumb ? execute_thumb() : execute_arm();
        if (thumb_ != thumb) break;
    }
}

std::uint32_t Cpu::execute() { return thumb_ ? execute_thumb() : execute_arm(); }

// The interpreter's inner loop while an observer is set: each instruction
// reported as it executes (the decoded slots of run_arm report nothing).
void Cpu::run_observed() {
    const bool thumb = thumb_;
    while (cycles_ < end_.load(std::memory_order_relaxed)) {
        cycles_ += execute();
        if (thumb_ != thumb) break;
    }
}

std::uint32_t Cpu::step() {
    skip_break_ = false;
    std::uint32_t cycles = (pending_.load(std::memory_order_relaxed) & kPendInterrupt) ? take_interrupt() : 0;
    if (cycles == 0) {
        if (insn_hook_) static_cast<void>(insn_hook_(insn_hook_ctx_));
        cycles = execute();
    }
    cycles_ += cycles;
    return cycles;
}

// The outer loop deals with whatever is pending (stops, interrupts,
// breakpoints) one instruction at a time; with nothing pending, the inner
// loop of the current state runs until the limit or until an event or a
// change of state zeroes its bound.
StopReason Cpu::run(std::uint64_t budget) {
    limit_ = cycles_ + budget;
    running_ = true;
    set_pending_bit(kPendWatch, false);
    bool may_skip = skip_break_;
    skip_break_ = false;
    if (idle_skip_) idle_tries_ = kIdleTries;  // the run may start in an idle loop
    new_code_epoch();  // memory may have changed since the last run
    StopReason why = StopReason::Budget;
    for (;;) {
        const std::uint32_t p = pending_.load(std::memory_order_relaxed);
        if (p) {
            if (p & kPendWatch) {
                set_pending_bit(kPendWatch, false);
                why = StopReason::Watchpoint;
                break;
            }
            if (p & kPendStop) {
                set_pending_bit(kPendStop, false);
                why = StopReason::Requested;
                break;
            }
            if (cycles_ >= limit_) break;
            if (p & kPendInterrupt) {
                const std::uint32_t c = take_interrupt();
                if (c) {
                    cycles_ += c;
                    may_skip = false;
                    continue;
                }
            }
            if ((p & kPendBreak) && at_breakpoint(r_[15]) && !(may_skip && r_[15] == skip_break_pc_)) {
                skip_break_ = true;
                skip_break_pc_ = r_[15];
                why = StopReason::Breakpoint;
                break;
            }
            may_skip = false;
            if (p & kPendProbe) {
                const bool unwatched = insn_hook_(insn_hook_ctx_);
                if (idle_tries_ && p == kPendProbe) {
                    --idle_tries_;
                    if (unwatched && idle_skip_) {
                        // The hook has seen this instruction; if passes are
                        // skipped, the next turn shows it where they end.
                        const std::uint64_t before = cycles_, skipped = idle_skipped_;
                        idle_ignored_ = kPendProbe;
                        skip_idle_passes();
                        idle_ignored_ = 0;
                        if (idle_skipped_ != skipped) idle_tries_ = 0;
                        if (cycles_ != before) {
                            new_code_epoch();  // it executed or skipped instructions
                            continue;
                        }
                    }
                }
            }
            cycles_ += execute();
            new_code_epoch();  // it may have stored into code
            continue;
        }
        if (cycles_ >= limit_) break;
        may_skip = false;
        if (idle_skip_) {
            const std::uint64_t before = instructions_;
            skip_idle_passes();
            if (instructions_ != before) new_code_epoch();  // it executed or skipped instructions
            if (pending_.load(std::memory_order_relaxed) || cycles_ >= limit_) continue;
        }
        end_.store(limit_, std::memory_order_seq_cst);
        if (pending_.load(std::memory_order_relaxed)) continue;
        // Watchpoints need every access seen in order, and blocks need the
        // fetch window that the fast path opens: the interpreter.
        if (engine_ == Engine::Interpreter || nwatchpoints_ || !fast_on_) {
            if (observer_) run_observed();
            else if (thumb_) run_thumb();
            else run_arm();
        } else if (jit_ && nfast_data_) {
            run_jit();
        } else {
            if (thumb_) run_blocks_thumb();
            else run_blocks_arm();
        }
    }
    running_ = false;
    leave_inner_loop();
    return why;
}

void Cpu::set_deadline(std::uint64_t absolute_cycle) {
    if (!running_ || absolute_cycle >= limit_) return;
    limit_ = absolute_cycle;
    block_exit_ = true;
    if (end_.load(std::memory_order_relaxed) > absolute_cycle) end_.store(absolute_cycle, std::memory_order_relaxed);
}

void Cpu::request_stop() { set_pending_bit(kPendStop, true); }

// ---- interrupt lines and counters ------------------------------------------

void Cpu::set_irq(bool level) {
    irq_line_ = level;
    update_pending();
}
void Cpu::set_fiq(bool level) {
    fiq_line_ = level;
    update_pending();
}
bool Cpu::irq_line() const { return irq_line_; }
bool Cpu::fiq_line() const { return fiq_line_; }

std::uint64_t Cpu::cycles() const { return cycles_; }
std::uint64_t Cpu::instructions() const { return instructions_; }
void Cpu::add_cycles(std::uint64_t n) { cycles_ += n; }

// ---- register access ---------------------------------------------------------

std::uint32_t Cpu::r(unsigned n) const { return r_[n & 15]; }

void Cpu::set_r(unsigned n, std::uint32_t value) {
    n &= 15;
    if (n == 15) value &= thumb_ ? ~1u : ~3u;
    r_[n] = value;
}

std::uint32_t Cpu::r(Mode mode, unsigned n) const {
    n &= 15;
    const int b = bank_of(static_cast<std::uint32_t>(mode));
    if (b < 0 || n < 8 || n == 15) return r_[n];
    const auto bank = static_cast<unsigned>(b);
    if (n <= 12) {
        if ((bank == 1) == (bank_ == 1)) return r_[n];
        return bank == 1 ? fiq_r8_12_[n - 8] : usr_r8_12_[n - 8];
    }
    if (bank == bank_) return r_[n];
    return n == 13 ? bank_r13_[bank] : bank_r14_[bank];
}

void Cpu::set_r(Mode mode, unsigned n, std::uint32_t value) {
    n &= 15;
    const int b = bank_of(static_cast<std::uint32_t>(mode));
    if (b < 0 || n < 8 || n == 15) { set_r(n, value); return; }
    const auto bank = static_cast<unsigned>(b);
    if (n <= 12) {
        if ((bank == 1) == (bank_ == 1)) r_[n] = value;
        else (bank == 1 ? fiq_r8_12_ : usr_r8_12_)[n - 8] = value;
        return;
    }
    if (bank == bank_) r_[n] = value;
    else (n == 13 ? bank_r13_ : bank_r14_)[bank] = value;
}

std::uint32_t Cpu::cpsr() const { return cpsr_; }

void Cpu::set_cpsr(std::uint32_t value) {
    write_cpsr(value);
    r_[15] &= thumb_ ? ~1u : ~3u;
}

std::uint32_t Cpu::spsr(Mode mode) const {
    const int b = bank_of(static_cast<std::uint32_t>(mode));
    return b > 0 ? spsr_[b] : 0;
}

void Cpu::set_spsr(Mode mode, std::uint32_t value) {
    const int b = bank_of(static_cast<std::uint32_t>(mode));
    if (b > 0) spsr_[b] = value & kPsrBits;
}

Mode Cpu::mode() const { return static_cast<Mode>(cpsr_ & psr::ModeMask); }
bool Cpu::thumb() const { return thumb_; }

void Cpu::set_exception_hook(ExceptionHook hook, void* ctx) {
    hook_ = hook;
    hook_ctx_ = ctx;
}

void Cpu::set_execution_observer(ExecutionObserver* observer) {
    if (observer == observer_) return;
    // The translated blocks count only while an observer is set: start
    // them over, their counts handed to the observer they were made for.
    drop_translations();
    observer_ = observer;
    leave_inner_loop();
}

void Cpu::flush_execution_counts() {
    if (jit_ && observer_) jit_->flush_counts(*observer_);
}

void Cpu::set_instruction_hook(InstructionHook hook, void* ctx) {
    insn_hook_ = hook;
    insn_hook_ctx_ = ctx;
    set_pending_bit(kPendProbe, hook != nullptr);
}

}  // namespace armemu
