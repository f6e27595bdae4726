// The default reports: an exception that a halt handler stops on, a task
// stack overflow, a failed task creation, an exception with no handler,
// an interrupt source with no handler. Each is said once; all but the
// failed creation are faults.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "probe/probes.h"

#include "probe/source_lines.h"

namespace ep7312::probe {

namespace {

constexpr int kSigIll = 4, kSigSegv = 11, kSigSys = 12;  // as the debugger numbers them

const char* mode_name(std::uint32_t psr) {
    switch (psr & armemu::psr::ModeMask) {
        case 0x10: return "User";
        case 0x11: return "FIQ";
        case 0x12: return "IRQ";
        case 0x13: return "SVC";
        case 0x17: return "Abort";
        case 0x1B: return "Undefined";
        case 0x1F: return "System";
    }
    return "unknown";
}

const char* kind_name(armemu::Exception e) {
    using armemu::Exception;
    switch (e) {
        case Exception::Undefined: return "undefined instruction";
        case Exception::Swi: return "SWI";
        case Exception::PrefetchAbort: return "prefetch abort";
        case Exception::DataAbort: return "data abort";
        case Exception::Irq: return "IRQ";
        case Exception::Fiq: return "FIQ";
        case Exception::Reset: break;
    }
    return "reset";
}

const char* create_error_name(std::uint32_t err) {
    switch (err) {
        case 16: return "OS_ERR_TASK_CREATE_ISR: called from an interrupt";
        case 40: return "OS_PRIO_EXIST: the priority is taken";
        case 42: return "OS_PRIO_INVALID: beyond the lowest priority";
        case 70: return "OS_NO_MORE_TCB: every task block is in use, see OS_MAX_TASKS";
    }
    return "unknown error";
}

int signal_of(armemu::Exception e) {
    using armemu::Exception;
    switch (e) {
        case Exception::Undefined: return kSigIll;
        case Exception::Swi: return kSigSys;
        default: return kSigSegv;
    }
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::string hex2(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;  // b .

// The dispatcher's sources, in the order it serves them.
constexpr struct {
    std::uint32_t status, mask, bit, slot;
    const char* name;
} kIrqSources[] = {
    {0x0240, 0x0280, 0x80, 0x3C, "EINT3"},     {0x0240, 0x0280, 0x100, 0x40, "TC1OI"},
    {0x0240, 0x0280, 0x200, 0x44, "TC2OI"},    {0x0240, 0x0280, 0x2000, 0x54, "URXINT1"},
    {0x0240, 0x0280, 0x1000, 0x50, "UTXINT1"}, {0x1240, 0x1280, 0x2000, 0x70, "URXINT2"},
    {0x1240, 0x1280, 0x1000, 0x6C, "UTXINT2"},
};

}  // namespace

const char* fault_kind_name(FaultKind kind) {
    switch (kind) {
        case FaultKind::Halt: return "exception";
        case FaultKind::StackOverflow: return "stack overflow";
        case FaultKind::TaskReturned: return "task returned";
        case FaultKind::EmptyIsrSlot: return "empty ISR slot";
        case FaultKind::UnhandledVector: return "unhandled exception";
    }
    return "fault";
}

bool Probes::report(const std::string& text) {
    // Each text once; a guest that keeps making new ones stops being heard
    // at a bound, so that what is remembered stays bounded too.
    constexpr std::size_t kMaxReports = 1024;
    if (reported_.count(text)) return false;
    if (reported_.size() >= kMaxReports) {
        if (reported_.size() == kMaxReports) {
            reported_.insert("");
            note("more than " + std::to_string(kMaxReports) + " different reports; the rest are not shown");
        }
        return false;
    }
    reported_.insert(text);
    if (options_.reports) note(text);
    return true;
}

void Probes::note(const std::string& text) {
    if (options_.report_to) {
        options_.report_to(text);
        return;
    }
    std::fprintf(stderr, "ep7312-emu: %s\n", text.c_str());
    std::fflush(stderr);
}

void Probes::fault(Fault f) {
    if (!report(f.text)) return;
    if (f.function.empty()) {
        const SourceLocation at = lines_.lookup(f.pc);
        f.function = std::string(at.function);
        if (at.line) {
            const std::size_t slash = at.file.rfind('/');
            f.file = std::string(slash == std::string_view::npos ? at.file : at.file.substr(slash + 1));
            f.line = at.line;
        }
    }
    if (f.task.empty() && kernel_started()) {
        const std::uint32_t tcb = view_.current_tcb();
        if (std::optional<Task> t = tcb ? view_.task_at(tcb) : std::nullopt) {
            f.task = t->name;
            f.task_prio = static_cast<int>(t->prio);
        }
    }
    f.at_exception = in_exception_;
    f.vector = exception_vector_;
    faults_++;
    if (!first_fault_) first_fault_ = f;
    if (options_.on_fault) options_.on_fault(f);
}

std::string Probes::symbol(std::uint32_t addr) { return lines_.describe(addr); }

std::string Probes::where(std::uint32_t pc) {
    const std::string name = lines_.describe(pc);
    return hex(pc) + (name == "no symbol" ? "" : " in " + name) + " (" + mode_name(cpu_.spsr(cpu_.mode())) +
           " mode)";
}

// The fault concerns a task's body rather than an instruction of it.
void Probes::body_of(Fault& f, const SourceFunction& body) {
    f.pc = body.start;
    f.function = body.name;
    const std::string at = lines_.declared_at(body);
    const std::size_t colon = at.rfind(':');
    if (colon != std::string::npos) {
        f.file = at.substr(0, colon);
        f.line = body.line;
    }
}

bool Probes::kernel_started() {
    if (!view_.has_kernel()) return false;
    // OSRunning is true (1) once the kernel has started; before the
    // start-up code clears RAM it holds the fill pattern, which is no
    // running kernel.
    if (!kernel_started_) kernel_started_ = view_.kernel_running();
    return kernel_started_ && view_.kernel_running();
}

void Probes::check_kernel(std::uint32_t pc, bool scanned) {
    if (!kernel_started()) return;
    kernel_seen_ = true;
    if (!scanned) view_.scan(scan_);
    check_stacks(pc);
    check_creations();
}

void Probes::check_stacks(std::uint32_t pc) {
    const bool from_svc = (cpu_.spsr(cpu_.mode()) & armemu::psr::ModeMask) == 0x13;
    // Runs at every interrupt: nothing is allocated, and text is made only
    // for a task that overflowed.
    const TaskScan& tasks = scan_;
    // A stack no task holds any more is free for the image to reuse (to
    // fill it, to give it to a new task): its guard word starts again.
    guard_.keep_only(tasks);
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        const TaskStack& t = tasks.begin()[index];
        if (!t.has_stack() || t.tcb == 0 || (!overflowed_.empty() && overflowed_.count(t.tcb)) ||
            overflowed_.size() >= TaskTable<int>::kMaxTasks)
            continue;
        enum { None, RunningSp, SavedSp, Guard } found = None;
        std::uint32_t sp = 0;
        if (t.running && from_svc) {
            sp = cpu_.r(armemu::Mode::Svc, 13);
            if (sp < t.stack_bottom || sp > t.stack_end) found = RunningSp;
        } else if (!t.running && (t.stk_ptr < t.stack_bottom || t.stk_ptr >= t.stack_end)) {
            found = SavedSp;
        }
        std::uint32_t guard = 0;
        if (found == None && board_.read_mem(t.stack_bottom, &guard, 4)) {
            auto [kept, fresh] = guard_.find_or_add(t.stack_bottom, guard, index);
            if (kept && !fresh && *kept != guard) {
                // The image may fill the stack anew and give it to a new
                // task between two interrupts (the kernel clears it with
                // zeros, a test fills it with a pattern): then the lowest
                // words, up to where the task's stack is in use, all hold
                // the new value. An overflow leaves frames there.
                const std::uint32_t in_use = t.running ? cpu_.r(armemu::Mode::Svc, 13) : t.stk_ptr;
                const std::uint32_t upto = std::min({t.stack_bottom + 16 * 4, in_use, t.stack_end});
                bool refilled = true;
                for (std::uint32_t a = t.stack_bottom + 4, w = 0; refilled && a + 4 <= upto; a += 4)
                    refilled = board_.read_mem(a, &w, 4) && w == guard;
                if (refilled) *kept = guard;
                else found = Guard;
            }
        }
        if (found == None) continue;
        overflowed_.insert(t.tcb);
        const std::string stack = "its stack " + hex(t.stack_bottom) + ".." + hex(t.stack_end - 1) + " (" +
                                  std::to_string(t.stack_words()) + " words)";
        std::string why;
        switch (found) {
            case RunningSp:
                why = "SP " + hex(sp) + " lies outside " + stack + ", at PC " + hex(pc) + " in " + symbol(pc);
                break;
            case SavedSp: why = "its saved SP " + hex(t.stk_ptr) + " lies outside " + stack; break;
            case Guard:
                why = "the lowest word of " + stack + " was written (seen at PC " + hex(pc) + " in " + symbol(pc) + ")";
                break;
            case None: break;
        }
        const std::optional<Task> named = view_.task_at(t.tcb);
        Fault f;
        f.kind = FaultKind::StackOverflow;
        f.pc = pc;
        if (found == SavedSp && named) {
            // The task is not running: its body says which code it is.
            if (const SourceFunction* body = lines_.function_at(named->entry & ~1u)) {
                why += "; its body " + body->name;
                if (body->line) why += " at " + lines_.declared_at(*body);
                body_of(f, *body);
            }
        }
        f.text = "stack overflow: task " + (named ? named->name : std::string("?")) + " (prio " +
                 std::to_string(t.prio) + "): " + why;
        f.task = named ? named->name : "?";
        f.task_prio = static_cast<int>(t.prio);
        fault(std::move(f));
    }
}

void Probes::check_creations() {
    // At every interrupt: the count alone, the rest when it moved.
    if (std::optional<std::uint32_t> count = view_.create_failure_count(); !count || *count == create_failures_) return;
    std::optional<CreateFailures> f = view_.create_failures();
    if (!f || f->count == create_failures_) return;
    const std::uint32_t n = f->count - create_failures_;
    create_failures_ = f->count;
    // The first few one by one (each with its number, so that the same
    // failure made again is said again), then only their count at the end.
    if (create_reports_ >= kCreateReports) return;
    ++create_reports_;
    std::string text = "task creation failed (OSTaskCreate/OSTaskCreateExt): priority " + std::to_string(f->prio) +
                       ", error " + std::to_string(f->error) + " (" + create_error_name(f->error) + ")";
    if (n > 1) text += " (" + std::to_string(n) + " failures since the last check, this the last)";
    if (create_failures_ > n) text += " (failure " + std::to_string(create_failures_) + ")";
    report(text);
}

void Probes::report_creation_count() {
    if (create_reports_ < kCreateReports || create_failures_ <= create_reports_) return;
    report(std::to_string(create_failures_) + " task creations failed in all; the first " +
           std::to_string(kCreateReports) + " checks are reported above");
}

void Probes::report_halt(armemu::Exception e) {
    using armemu::Exception;
    // Only exceptions whose slot in the ISR table holds a halt handler.
    // Every interrupt comes here: the symbol is looked up only when the
    // slot holds another handler than the last time.
    std::uint32_t handler = 0;
    if (!board_.read_mem(isr_base_ + armemu::vector_of(e), &handler, 4)) return;
    HaltSlot& slot = halt_slots_[static_cast<unsigned>(e) % halt_slots_.size()];
    if (!slot.known || slot.handler != handler) {
        const std::string found = board_.describe(handler);
        slot = {true, handler, found.rfind("__Halt", 0) == 0 && found.find('+') == std::string::npos ? found : "",
                veneers_ && lines_.function_at(handler & ~1u) == nullptr};
    }
    if (slot.halt_name.empty() && !slot.empty) return;
    const std::string& name = slot.halt_name;

    const std::uint32_t lr = cpu_.r(14);
    const bool thumb = (cpu_.spsr(cpu_.mode()) & armemu::psr::T) != 0;
    std::uint32_t pc = lr - 4;
    if (e == Exception::DataAbort) pc = lr - 8;
    if ((e == Exception::Undefined || e == Exception::Swi) && thumb) pc = lr - 2;
    // A stack overflow is often the cause: say so first.
    check_kernel(pc);

    const std::string text = exception_text(e, pc, thumb);
    last_fault_addr_.reset();
    Fault f;
    f.pc = pc;
    f.signal = signal_of(e);
    f.exception = kind_name(e);
    if (slot.empty) {
        f.kind = FaultKind::UnhandledVector;
        f.text = text + "; no handler in ISR slot " + hex2(armemu::vector_of(e)) + " (it holds " + hex(handler) + ")";
    } else {
        f.kind = FaultKind::Halt;
        f.halts = true;
        f.text = text + "; the board stops in " + name;
    }
    fault(std::move(f));
}

std::string Probes::exception_text(armemu::Exception e, std::uint32_t pc, bool thumb) {
    using armemu::Exception;
    std::string text = std::string(kind_name(e)) + " at " + where(pc);
    std::uint32_t word = 0;
    switch (e) {
        case Exception::Undefined:
            if (board_.read_mem(pc, &word, 4)) text += ": instruction " + (thumb ? hex(word & 0xFFFF) : hex(word));
            break;
        case Exception::Swi:
            if (board_.read_mem(pc, &word, 4)) {
                char buf[48];
                std::snprintf(buf, sizeof buf, ": SWI 0x%x, and no handler", thumb ? word & 0xFF : word & 0xFFFFFF);
                text += buf;
            }
            break;
        case Exception::PrefetchAbort: text += ": fetch from " + hex(pc) + ": no device there"; break;
        case Exception::DataAbort:
            if (last_fault_addr_)
                text += std::string(": ") + (last_fault_write_ ? "store to " : "load from ") + hex(*last_fault_addr_) +
                        ": no device there";
            break;
        case Exception::Irq: text += ": no IRQ handler installed yet"; break;
        case Exception::Fiq: text += ": no FIQ handler"; break;
        case Exception::Reset: break;
    }
    return text;
}

// An image of its own (no ISR table): the exception's vector, followed
// through branches and loads of the PC, ends in a branch to itself.
void Probes::check_vector(armemu::Exception e, std::uint32_t pc) {
    std::uint32_t at = armemu::vector_of(e);
    for (int hop = 0; hop < 6; ++hop) {
        std::uint32_t insn = 0;
        if (!board_.read_mem(at, &insn, 4)) return;
        if (insn == kBranchToSelf) break;
        if ((insn & 0xFF000000u) == 0xEA000000u) {  // b target
            const std::int32_t off = static_cast<std::int32_t>(insn << 8) >> 6;
            at = at + 8 + static_cast<std::uint32_t>(off);
        } else if ((insn & 0xFFFFF000u) == 0xE59FF000u) {  // ldr pc, [pc, #imm]
            std::uint32_t target = 0;
            if (!board_.read_mem(at + 8 + (insn & 0xFFF), &target, 4)) return;
            at = target & ~3u;
        } else {
            return;
        }
        if (hop == 5) return;
    }
    const bool thumb = (cpu_.spsr(cpu_.mode()) & armemu::psr::T) != 0;
    Fault f;
    f.kind = FaultKind::UnhandledVector;
    f.exception = kind_name(e);
    f.pc = pc;
    f.signal = signal_of(e);
    f.halts = true;
    f.text = exception_text(e, pc, thumb) + "; the processor loops at " + hex(at) + " (" + lines_.describe(at) +
             ") with no handler";
    last_fault_addr_.reset();
    fault(std::move(f));
}

// At an IRQ's entry, before the dispatcher runs: a source it is about to
// serve whose slot holds no code of the image.
void Probes::check_irq_slots(std::uint32_t pc) {
    // Both controllers' raised and unmasked sources, read once.
    const std::uint32_t pending1 = board_.sfr_peek(0x0240) & board_.sfr_peek(0x0280);
    const std::uint32_t pending2 = board_.sfr_peek(0x1240) & board_.sfr_peek(0x1280);
    for (const auto& src : kIrqSources) {
        if (!((src.status == 0x0240 ? pending1 : pending2) & src.bit)) continue;
        std::uint32_t handler = 0;
        if (!board_.read_mem(isr_base_ + src.slot, &handler, 4)) continue;
        std::uint32_t& known = irq_slot_ok_[src.slot / 4 % irq_slot_ok_.size()];
        if (known == handler && handler != 0) continue;
        if (lines_.function_at(handler & ~1u)) {
            known = handler;
            continue;
        }
        Fault f;
        f.kind = FaultKind::EmptyIsrSlot;
        f.pc = pc;
        f.text = std::string("IRQ source ") + src.name + " unmasked with no handler in ISR slot " + hex2(src.slot) +
                 " (it holds " + hex(handler) + ")";
        fault(std::move(f));
        return;
    }
}

}  // namespace ep7312::probe
