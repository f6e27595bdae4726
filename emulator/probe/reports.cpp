// The default reports: an exception that a halt handler stops on, a task
// stack overflow, a failed task creation. Each is said once.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "probe/probes.h"

namespace ep7312::probe {

namespace {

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

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace

void Probes::report(const std::string& text) {
    // Each text once; a guest that keeps making new ones stops being heard
    // at a bound, so that what is remembered stays bounded too.
    constexpr std::size_t kMaxReports = 1024;
    if (reported_.count(text)) return;
    if (reported_.size() >= kMaxReports) {
        if (reported_.size() == kMaxReports) {
            reported_.insert("");
            note("more than " + std::to_string(kMaxReports) + " different reports; the rest are not shown");
        }
        return;
    }
    reported_.insert(text);
    note(text);
}

void Probes::note(const std::string& text) {
    if (options_.report_to) {
        options_.report_to(text);
        return;
    }
    std::fprintf(stderr, "ep7312-emu: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string Probes::symbol(std::uint32_t addr) {
    const std::uint32_t fn = functions_.find(addr);
    if (fn == FunctionTable::kNone) return "no symbol";
    const std::uint32_t off = addr - functions_.start(fn);
    if (off == 0) return functions_.name(fn);
    char buf[16];
    std::snprintf(buf, sizeof buf, "+0x%x", off);
    return functions_.name(fn) + buf;
}

std::string Probes::where(std::uint32_t pc) {
    return hex(pc) + " (" + symbol(pc) + ", " + mode_name(cpu_.spsr(cpu_.mode())) + " mode)";
}

void Probes::check_kernel(std::uint32_t pc) {
    if (!view_.has_kernel() || !view_.kernel_running()) return;
    kernel_seen_ = true;
    check_stacks(pc);
    check_creations();
}

void Probes::check_stacks(std::uint32_t pc) {
    const bool from_svc = (cpu_.spsr(cpu_.mode()) & armemu::psr::ModeMask) == 0x13;
    // Runs at every interrupt: text is made only for a task that overflowed.
    const std::vector<Task> tasks = view_.task_stacks();
    // A stack no task holds any more is free for the image to reuse (to
    // fill it, to give it to a new task): its guard word starts again.
    for (auto it = guard_.begin(); it != guard_.end();) {
        bool held = false;
        for (const Task& t : tasks) held = held || (t.tcb != 0 && t.stack_bottom == it->first);
        it = held ? std::next(it) : guard_.erase(it);
    }
    for (const Task& t : tasks) {
        if (!t.has_stack() || t.tcb == 0 || overflowed_.count(t.tcb) || overflowed_.size() >= TaskTable<int>::kMaxTasks)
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
            auto [it, fresh] = guard_.emplace(t.stack_bottom, guard);
            if (!fresh && it->second != guard) {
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
                if (refilled) it->second = guard;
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
                why = "SP " + hex(sp) + " lies outside " + stack + ", at PC " + hex(pc) + " (" + symbol(pc) + ")";
                break;
            case SavedSp: why = "its saved SP " + hex(t.stk_ptr) + " lies outside " + stack; break;
            case Guard:
                why = "the lowest word of " + stack + " was written (seen at PC " + hex(pc) + ", " + symbol(pc) + ")";
                break;
            case None: break;
        }
        const std::optional<Task> named = view_.task_at(t.tcb);
        report("stack overflow: task " + (named ? named->name : std::string("?")) + " (prio " +
               std::to_string(t.prio) + "): " + why);
    }
}

void Probes::check_creations() {
    std::optional<CreateFailures> f = view_.create_failures();
    if (!f || f->count == create_failures_) return;
    const std::uint32_t n = f->count - create_failures_;
    create_failures_ = f->count;
    std::string text = "task creation failed (OSTaskCreate/OSTaskCreateExt): priority " + std::to_string(f->prio) +
                       ", error " + std::to_string(f->error) + " (" + create_error_name(f->error) + ")";
    if (n > 1) text += " (" + std::to_string(n) + " failures since the last check, this the last)";
    report(text);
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
        slot = {true, handler, found.rfind("__Halt", 0) == 0 && found.find('+') == std::string::npos ? found : ""};
    }
    if (slot.halt_name.empty()) return;
    const std::string& name = slot.halt_name;

    const std::uint32_t lr = cpu_.r(14);
    const bool thumb = (cpu_.spsr(cpu_.mode()) & armemu::psr::T) != 0;
    std::uint32_t pc = lr - 4;
    if (e == Exception::DataAbort) pc = lr - 8;
    if ((e == Exception::Undefined || e == Exception::Swi) && thumb) pc = lr - 2;
    // A stack overflow is often the cause: say so first.
    check_kernel(pc);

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
    last_fault_addr_.reset();
    text += "; the board stops in " + name;
    report(text);
}

}  // namespace ep7312::probe
