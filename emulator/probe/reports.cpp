// The default reports: each check, and the text each fault is said with.
#include "probe/reports.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "probe/exception_site.h"
#include "probe/irq_sources.h"

namespace ep7312::probe {

namespace {

constexpr int kSigIll = 4, kSigSegv = 11, kSigSys = 12;  // as the debugger numbers them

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

// The dispatcher's sources, in the order it serves them, and their slots.
constexpr struct {
    int source;
    std::uint32_t slot;
} kIrqSources[] = {
    {irq::EINT3, 0x3C},   {irq::TC1OI, 0x40},   {irq::TC2OI, 0x44},   {irq::URXINT1, 0x54},
    {irq::UTXINT1, 0x50}, {irq::URXINT2, 0x70}, {irq::UTXINT2, 0x6C},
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

Reports::Reports(Board& board, KernelView& view, const SourceLines& lines, Notes& notes, Options options)
    : board_(board), cpu_(board.cpu()), view_(view), lines_(lines), notes_(notes), options_(std::move(options)) {}

void Reports::find_handlers() {
    veneers_ = board_.symbol("HandlerUndef").has_value();
    dispatcher_ = board_.symbol("C_IRQHandler").has_value();
}

void Reports::exception(armemu::Exception e, std::uint32_t pc) {
    using armemu::Exception;
    // One read of the task list serves the sample and the checks.
    const bool scanned = e == Exception::Irq && view_.has_kernel();
    if (scanned) {
        view_.scan(scan_);
        if (const std::uint32_t tcb = scan_.current(); tcb && scan_.current_listed()) {
            if (std::uint64_t* n = samples_.at(tcb)) ++*n;
            else notes_.table_full(tcb);
        }
    }
    in_exception_ = true;
    exception_vector_ = armemu::vector_of(e);
    if (e == Exception::Irq) {
        check_kernel(pc, scanned);
        if (dispatcher_) check_irq_slots(pc);
    }
    if (veneers_) report_halt(e, pc);
    else check_vector(e, pc);
    in_exception_ = false;
}

void Reports::no_device(std::uint32_t addr, bool write) {
    last_fault_addr_ = addr;
    last_fault_write_ = write;
}

bool Reports::register_written(std::uint32_t offset, std::uint32_t value) {
    // The reset path masks every source first; with the kernel running,
    // that is a task that returned from its body into address 0.
    if (offset != reg::INTMR1 || value != 0 || !kernel_seen_) return false;
    kernel_seen_ = false;
    kernel_started_ = false;
    const std::uint32_t tcb = view_.current_tcb();
    std::optional<Task> t = tcb ? view_.task_at(tcb) : std::nullopt;
    Fault f;
    f.kind = FaultKind::TaskReturned;
    f.pc = executing_pc(cpu_);
    if (t) {
        f.task = t->name;
        f.task_prio = static_cast<int>(t->prio);
        f.text = "task " + t->name + " (prio " + std::to_string(t->prio) + ") returned from its body";
        if (const SourceFunction* body = lines_.function_at(t->entry & ~1u)) {
            f.text += " " + body->name;
            if (body->line) f.text += " at " + lines_.declared_at(*body);
            body_of(f, *body);
        }
        f.text += "; the board starts again from its reset path";
    } else {
        f.text = "the reset path runs again while the kernel was running (a jump to address 0?)";
    }
    fault(std::move(f));
    // The image starts from scratch: so does what was seen of its kernel.
    create_failures_ = 0;
    create_reports_ = 0;
    guard_.clear();
    return true;
}

void Reports::finish() {
    if (kernel_started()) check_creations();
    report_creation_count();
}

void Reports::restarted() {
    kernel_seen_ = false;
    kernel_started_ = false;
    first_fault_.reset();
    faults_ = 0;
    irq_slot_ok_ = {};
    create_failures_ = 0;
    create_reports_ = 0;
    guard_.clear();
    reported_.clear();
    overflowed_.clear();
    halt_slots_ = {};
    samples_.clear();
    find_handlers();
}

bool Reports::report(const std::string& text) {
    // Each text once; a guest that keeps making new ones stops being heard
    // at a bound, so that what is remembered stays bounded too.
    constexpr std::size_t kMaxReports = 1024;
    if (reported_.count(text)) return false;
    if (reported_.size() >= kMaxReports) {
        if (reported_.size() == kMaxReports) {
            reported_.insert("");
            notes_("more than " + std::to_string(kMaxReports) + " different reports; the rest are not shown");
        }
        return false;
    }
    reported_.insert(text);
    if (options_.said) notes_(text);
    return true;
}

void Reports::fault(Fault f) {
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

std::string Reports::symbol(std::uint32_t addr) { return lines_.describe(addr); }

std::string Reports::where(std::uint32_t pc) { return probe::where(lines_, pc, cpu_.spsr(cpu_.mode())); }

// The fault concerns a task's body rather than an instruction of it.
void Reports::body_of(Fault& f, const SourceFunction& body) {
    f.pc = body.start;
    f.function = body.name;
    const std::string at = lines_.declared_at(body);
    const std::size_t colon = at.rfind(':');
    if (colon != std::string::npos) {
        f.file = at.substr(0, colon);
        f.line = body.line;
    }
}

bool Reports::kernel_started() {
    if (!view_.has_kernel()) return false;
    // OSRunning is true (1) once the kernel has started; before the
    // start-up code clears RAM it holds the fill pattern, which is no
    // running kernel.
    if (!kernel_started_) kernel_started_ = view_.kernel_running();
    return kernel_started_ && view_.kernel_running();
}

void Reports::check_kernel(std::uint32_t pc, bool scanned) {
    if (!kernel_started()) return;
    kernel_seen_ = true;
    if (!scanned) view_.scan(scan_);
    check_stacks(pc);
    check_creations();
}

void Reports::check_stacks(std::uint32_t pc) {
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

void Reports::check_creations() {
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

void Reports::report_creation_count() {
    if (create_reports_ < kCreateReports || create_failures_ <= create_reports_) return;
    report(std::to_string(create_failures_) + " task creations failed in all; the first " +
           std::to_string(kCreateReports) + " checks are reported above");
}

void Reports::report_halt(armemu::Exception e, std::uint32_t pc) {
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

    const bool thumb = (cpu_.spsr(cpu_.mode()) & armemu::psr::T) != 0;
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

std::string Reports::exception_text(armemu::Exception e, std::uint32_t pc, bool thumb) {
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
void Reports::check_vector(armemu::Exception e, std::uint32_t pc) {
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
void Reports::check_irq_slots(std::uint32_t pc) {
    // Both controllers' raised and unmasked sources, read once.
    const std::uint32_t pending1 = board_.sfr_peek(reg::INTSR1) & board_.sfr_peek(reg::INTMR1);
    const std::uint32_t pending2 = board_.sfr_peek(reg::INTSR2) & board_.sfr_peek(reg::INTMR2);
    for (const auto& src : kIrqSources) {
        if (!((source_status(src.source) == reg::INTSR1 ? pending1 : pending2) & source_bit(src.source))) continue;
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
        f.text = std::string("IRQ source ") + source_name(src.source) + " unmasked with no handler in ISR slot " + hex2(src.slot) +
                 " (it holds " + hex(handler) + ")";
        fault(std::move(f));
        return;
    }
}

}  // namespace ep7312::probe
