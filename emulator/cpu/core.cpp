// The processor's state: register banks, CPSR/SPSR, exception entry,
// the interrupt lines, and the state as a whole.
#include "core.h"
#include "jit/jit.h"

namespace armemu {

namespace {

// CPSR bits that exist on this core: the flags and the control byte.
constexpr std::uint32_t kPsrBits = 0xF00000FF;

}  // namespace

// ---- banking ------------------------------------------------------------

// 0 User/System, 1 FIQ, 2 IRQ, 3 SVC, 4 Abort, 5 Undefined; -1 not a mode.
int Core::bank_of(std::uint32_t mode_bits) {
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

void Core::switch_bank(unsigned bank) {
    if (bank == bank_) return;
    st.r13[bank_] = st.r[13];
    st.r14[bank_] = st.r[14];
    if (bank_ == 1) {
        std::memcpy(st.fiq_r8_12, &st.r[8], sizeof st.fiq_r8_12);
        std::memcpy(&st.r[8], st.usr_r8_12, sizeof st.usr_r8_12);
    } else if (bank == 1) {
        std::memcpy(st.usr_r8_12, &st.r[8], sizeof st.usr_r8_12);
        std::memcpy(&st.r[8], st.fiq_r8_12, sizeof st.fiq_r8_12);
    }
    st.r[13] = st.r13[bank];
    st.r[14] = st.r14[bank];
    bank_ = bank;
}

// Write the whole CPSR. A mode field that names no mode leaves the mode as
// it was (the other bits are written).
void Core::write_cpsr(std::uint32_t value) {
    const std::uint32_t old = st.cpsr;
    const int bank = bank_of(value);
    if (bank < 0) value = (value & ~psr::ModeMask) | (st.cpsr & psr::ModeMask);
    else switch_bank(static_cast<unsigned>(bank));
    st.cpsr = value & kPsrBits;
    const bool thumb = (st.cpsr & psr::T) != 0;
    if (thumb != thumb_) leave_inner_loop();
    thumb_ = thumb;
    update_pending();
    if (points_.leave_irq) [[unlikely]] check_probe_mode(old);
}

void Core::set_pending_bit(std::uint32_t bit, bool on) {
    if (on) {
        pending_.fetch_or(bit, std::memory_order_relaxed);
        leave_inner_loop();
    } else {
        pending_.fetch_and(~bit, std::memory_order_relaxed);
    }
}


// ---- exceptions -----------------------------------------------------------

void Core::take_exception(Exception e, std::uint32_t lr) {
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
    const std::uint32_t old = st.cpsr;
    const auto bits = static_cast<std::uint32_t>(mode);
    switch_bank(static_cast<unsigned>(bank_of(bits)));
    st.spsr[bank_] = old;
    st.r[14] = lr;
    st.cpsr = (old & ~(psr::ModeMask | psr::T)) | bits | mask;
    if (thumb_) leave_inner_loop();
    thumb_ = false;
    st.r[15] = vector_of(e);
    block_exit_ = true;
    update_pending();
    if (points_.leave_irq) [[unlikely]] check_probe_mode(old);
    if (hook_) hook_(hook_ctx_, e);
}

void Core::enter_exception(Exception e) {
    // As if the instruction at PC raised it (or, for interrupts, were about
    // to execute).
    const std::uint32_t pc = st.r[15];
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
std::uint32_t Core::take_interrupt() {
    if (fiq_line_ && !(st.cpsr & psr::F)) take_exception(Exception::Fiq, st.r[15] + 4);
    else if (irq_line_ && !(st.cpsr & psr::I)) take_exception(Exception::Irq, st.r[15] + 4);
    else return 0;
    return kExceptionCycles;
}

void Core::reset() {
    write_cpsr(static_cast<std::uint32_t>(Mode::Svc) | psr::I | psr::F);
    st.r[15] = 0;
    st.cp15[1] = 0x70;
}

// ---- register access ---------------------------------------------------------

void Core::set_r(unsigned n, std::uint32_t value) {
    n &= 15;
    if (n == 15) value &= thumb_ ? ~1u : ~3u;
    st.r[n] = value;
}

std::uint32_t Core::r(Mode mode, unsigned n) const {
    n &= 15;
    const int b = bank_of(static_cast<std::uint32_t>(mode));
    if (b < 0 || n < 8 || n == 15) return st.r[n];
    const auto bank = static_cast<unsigned>(b);
    if (n <= 12) {
        if ((bank == 1) == (bank_ == 1)) return st.r[n];
        return bank == 1 ? st.fiq_r8_12[n - 8] : st.usr_r8_12[n - 8];
    }
    if (bank == bank_) return st.r[n];
    return n == 13 ? st.r13[bank] : st.r14[bank];
}

void Core::set_r(Mode mode, unsigned n, std::uint32_t value) {
    n &= 15;
    const int b = bank_of(static_cast<std::uint32_t>(mode));
    if (b < 0 || n < 8 || n == 15) { set_r(n, value); return; }
    const auto bank = static_cast<unsigned>(b);
    if (n <= 12) {
        if ((bank == 1) == (bank_ == 1)) st.r[n] = value;
        else (bank == 1 ? st.fiq_r8_12 : st.usr_r8_12)[n - 8] = value;
        return;
    }
    if (bank == bank_) st.r[n] = value;
    else (n == 13 ? st.r13 : st.r14)[bank] = value;
}

void Core::set_cpsr(std::uint32_t value) {
    write_cpsr(value);
    st.r[15] &= thumb_ ? ~1u : ~3u;
}

std::uint32_t Core::spsr(Mode mode) const {
    const int b = bank_of(static_cast<std::uint32_t>(mode));
    return b > 0 ? st.spsr[b] : 0;
}

void Core::set_spsr(Mode mode, std::uint32_t value) {
    const int b = bank_of(static_cast<std::uint32_t>(mode));
    if (b > 0) st.spsr[b] = value & kPsrBits;
}

// ---- the state as a whole --------------------------------------------------

// The current mode's registers are in st.r; the copy has them in their
// banks as well.
CpuState Core::state() const {
    CpuState out = st;
    out.r13[bank_] = st.r[13];
    out.r14[bank_] = st.r[14];
    std::memcpy(bank_ == kBankFiq ? out.fiq_r8_12 : out.usr_r8_12, &st.r[8], sizeof out.usr_r8_12);
    return out;
}

// st.r is taken as the view of the mode that the CPSR names (a CPSR that
// names no mode is taken as SVC). What was decoded from memory stays, but
// is compared with memory again; translations are dropped.
void Core::set_state(const CpuState& state) {
    st = state;
    st.cpsr &= kPsrBits;
    int bank = bank_of(st.cpsr);
    if (bank < 0) {
        st.cpsr = (st.cpsr & ~psr::ModeMask) | static_cast<std::uint32_t>(Mode::Svc);
        bank = kBankSvc;
    }
    bank_ = static_cast<unsigned>(bank);
    thumb_ = (st.cpsr & psr::T) != 0;
    st.r[15] &= thumb_ ? ~1u : ~3u;
    skip_break_ = false;
    update_pending();
    leave_inner_loop();
    drop_translations();
    new_code_epoch();
}

void Core::set_execution_observer(ExecutionObserver* observer) {
    if (observer == observer_) return;
    // The translated blocks count only while an observer is set: start
    // them over, their counts handed to the observer they were made for.
    drop_translations();
    observer_ = observer;
    leave_inner_loop();
}

void Core::flush_execution_counts() {
    if (jit_ && observer_) jit_->flush_counts(*observer_);
}

void Core::set_instruction_hook(InstructionHook hook, void* ctx) {
    insn_hook_ = hook;
    insn_hook_ctx_ = ctx;
    set_pending_bit(kPendProbe, hook != nullptr);
}

}  // namespace armemu
