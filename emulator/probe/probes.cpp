// The probes' hookup to the core and the board, and the task tracker that
// the switch trace, the timeline and the profile share.
#include "probe/probes.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <iterator>

#include "probe/board_kernel.h"
#include "probe/disasm.h"
#include "probe/profile.h"
#include "probe/timeline.h"

namespace ep7312::probe {

namespace {

// Kernel routines the timeline marks as instant events, by their index
// here. The posts and pends name their object (the handle in R0 at the
// routine's entry) where it has a name.
enum EventKind { kObjectCall, kTimeDly, kTick };
constexpr struct {
    const char* symbol;
    EventKind kind;
    const char* name;
} kEvents[] = {
    {"OSSemPost", kObjectCall, "OSSemPost"},
    {"OSSemPend", kObjectCall, "OSSemPend"},
    {"OSTimeDly", kTimeDly, "OSTimeDly"},
    {"OSTimeTick", kTick, "tick"},
    {"OSMboxPost", kObjectCall, "OSMboxPost"},
    {"OSMboxPostOpt", kObjectCall, "OSMboxPostOpt"},
    {"OSMboxPend", kObjectCall, "OSMboxPend"},
    {"OSQPost", kObjectCall, "OSQPost"},
    {"OSQPostFront", kObjectCall, "OSQPostFront"},
    {"OSQPostOpt", kObjectCall, "OSQPostOpt"},
    {"OSQPend", kObjectCall, "OSQPend"},
    {"OSMutexPend", kObjectCall, "OSMutexPend"},
    {"OSMutexPost", kObjectCall, "OSMutexPost"},
    {"OSFlagPend", kObjectCall, "OSFlagPend"},
    {"OSFlagPost", kObjectCall, "OSFlagPost"},
};

bool ends_with(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

Probes::Probes(Board& board, ProbeOptions options)
    : board_(board), cpu_(board.cpu()), options_(std::move(options)), view_(board_kernel_view(board)),
      lines_(SourceLines::read(options_.image, board.symbols())) {}

Probes::~Probes() {
    detach();
    // Every way out leaves whole files behind (the timeline's JSON closed).
    close_outputs();
}

bool Probes::open(std::string& error) {
    auto say = [this](const std::string& text) { note(text); };
    if (options_.trace && !trace_out_.open("--trace", options_.trace_file, options_.trace_limit, 0, say, error))
        return false;
    if (!options_.trace && !options_.trace_file.empty() &&
        !trace_out_.open("--trace", options_.trace_file, options_.trace_limit, 0, say, error))
        return false;
    // The output files are made now, so that a bad path fails before the run.
    if (!options_.timeline_file.empty() &&
        !timeline_out_.open("--timeline", options_.timeline_file, options_.timeline_limit, Timeline::reserve(), say,
                            error))
        return false;
    if (!options_.profile_file.empty() && !profile_out_.open("--profile", options_.profile_file, 0, 0, say, error))
        return false;
    if (!options_.timeline_file.empty()) {
        const std::uint64_t from = Board::ms_to_cycles(options_.timeline_from_ms);
        const std::uint64_t to = options_.timeline_to_ms > 0 ? Board::ms_to_cycles(options_.timeline_to_ms) : 0;
        timeline_ = std::make_unique<Timeline>(timeline_out_, ends_with(options_.timeline_file, ".svg"), from, to);
    }
    if (!options_.profile_file.empty()) profile_ = std::make_unique<Profile>(lines_);
    return true;
}

void Probes::attach() {
    attached_ = attached_once_ = true;
    event_points_.clear();
    for (int i = 0; i < static_cast<int>(std::size(kEvents)); ++i)
        if (auto addr = board_.symbol(kEvents[i].symbol)) event_points_.push_back({*addr & ~1u, i});
    cpu_.set_exception_hook(&Probes::exception_hook, this);
    board_.set_observer(this);
    find_kernel_variables();
    update_instruction_hook();
}

void Probes::detach() {
    if (!attached_) return;
    attached_ = false;
    cpu_.set_exception_hook(nullptr, nullptr);
    cpu_.set_instruction_hook(nullptr, nullptr);
    cpu_.set_pass_taker(nullptr);
    cpu_.set_probe_points(nullptr, nullptr, nullptr);
    board_.set_observer(nullptr);
}

void Probes::restarted() {
    rebind(view_, board_);
    find_kernel_variables();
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
    use_.clear();
    labels_.clear();
    table_full_said_ = false;
    // A new run from time 0, marked in each output.
    ++resets_;
    tracked_since_ = last_cycles_ = board_.cycles();
    cur_tcb_ = cur_task_ = 0;
    cur_prio_ = -1;
    in_irq_ = false;
    idle_running_ = false;
    last_usage_ = -1;
    if (options_.trace)
        trace_line(board_.cycles() == 0 ? "reset: the board is powered on again; the time starts again from 0"
                                        : "reset: the board was put at this time (a snapshot loaded)");
    if (timeline_) timeline_->restart();
    if (profile_) profile_->restart();
    if (attached_) update_instruction_hook();  // the kernel's words where the reloaded image has them
}

std::size_t Probes::held_entries() const {
    return samples_.size() + use_.size() + labels_.size() + guard_.size() + overflowed_.size() + reported_.size() +
           (profile_ ? profile_->held_entries() : 0) + (timeline_ ? timeline_->lanes() + timeline_->kept_slices() : 0);
}

void Probes::table_full(std::uint32_t tcb) {
    if (table_full_said_) return;
    table_full_said_ = true;
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08x", tcb);
    note("the probes follow at most " + std::to_string(TaskTable<int>::kMaxTasks) +
         " task blocks of the kernel's list; task block " + buf + " and any more are not counted");
}

void Probes::set_trace(unsigned bits) {
    options_.trace = bits;
    if (attached_) update_instruction_hook();
}

void Probes::update_instruction_hook() {
    const bool track = (options_.trace & kTraceSwitch) || timeline_ || profile_;
    if (track && !tracking_) {
        tracking_ = true;
        last_cycles_ = tracked_since_ = board_.cycles();
        cur_tcb_ = view_.current_tcb();
        std::optional<Task> t = cur_tcb_ ? view_.listed_task(cur_tcb_) : std::nullopt;
        cur_task_ = t ? cur_tcb_ : 0;
        cur_prio_ = t ? static_cast<int>(t->prio) : -1;
        if (t && timeline_) {
            task_label(cur_tcb_);
            timeline_->begin(static_cast<int>(t->prio), last_cycles_);
        }
    }
    if (!track && tracking_) account(board_.cycles());
    tracking_ = track;
    if ((options_.trace & kTraceInAsm) && !disasm_) disasm_ = std::make_unique<Disassembler>();
    // The profile and in_asm see every instruction. The switch trace and
    // the timeline only need to look where the running task may change
    // (a store to the kernel's words), where an interrupt ends and where
    // the timeline's kernel routines start: the engines keep their pace.
    const bool per_instruction = profile_ || (options_.trace & kTraceInAsm);
    cpu_.set_instruction_hook(per_instruction ? &Probes::instruction_hook : nullptr, this);
    // (the idle loop's skipped passes go to the profile in bulk)
    cpu_.set_pass_taker(profile_.get());
    if (track && !per_instruction) {
        armemu::Cpu::ProbePoints points;
        if (timeline_) {
            for (const auto& [addr, kind] : event_points_)
                if (points.npcs < points.kMaxPcs) points.pcs[points.npcs++] = addr;
            points.leave_irq = true;
        }
        if (view_.has_kernel()) {
            points.stores[points.nstores++] = {view_.current_tcb_address(), 4};
            points.stores[points.nstores++] = {view_.running_flag_address(), 1};
        }
        cpu_.set_probe_points(&points, &Probes::point_hook, this);
    } else {
        cpu_.set_probe_points(nullptr, nullptr, nullptr);
    }
}

void Probes::point_hook(void* self) { static_cast<void>(static_cast<Probes*>(self)->on_instruction()); }

void Probes::exception_hook(void* self, armemu::Exception e) { static_cast<Probes*>(self)->on_exception(e); }
bool Probes::instruction_hook(void* self) { return static_cast<Probes*>(self)->on_instruction(); }

bool Probes::on_instruction() {
    const std::uint64_t now = board_.cycles();
    const std::uint32_t pc = cpu_.pc();
    if (tracking_) {
        // The running task, read straight from the kernel's variables: this
        // runs before every instruction.
        std::uint32_t cur = 0;
        if (running_flag_ && *running_flag_ == 1 && current_tcb_) std::memcpy(&cur, current_tcb_, 4);
        if (cur != cur_tcb_) {
            account(now);
            task_switched(cur_tcb_, cur, now);
        }
        if (in_irq_ && cpu_.mode() != armemu::Mode::Irq) {
            in_irq_ = false;
            if (timeline_) timeline_->end(Timeline::kIrqLane, now);
        }
        if (timeline_) {
            for (const auto& [addr, index] : event_points_) {
                if (addr != pc) continue;
                const EventKind kind = kEvents[index].kind;
                if (kind == kTick) {
                    timeline_->instant(Timeline::kIrqLane, "tick", now);
                    if (usage_addr_) {
                        std::uint8_t value = 0;
                        if (board_.read_mem(*usage_addr_, &value, 1) && static_cast<int>(value) != last_usage_) {
                            last_usage_ = value;
                            timeline_->counter("CPU usage", static_cast<std::int8_t>(value), now);
                        }
                    }
                } else if (cur_task_ && cur_prio_ >= 0) {
                    {
                        // "OSMboxPost Readings": the name as it reads in the
                        // file's strings, no quote or backslash in it.
                        char label[128];
                        std::snprintf(label, sizeof label, "%s", kEvents[index].name);
                        if (kind == kObjectCall)
                            if (auto object = view_.objects().at(cpu_.r(0)); object && !object->name.empty()) {
                                std::string name = object->name;
                                for (char& c : name)
                                    if (c == '"' || c == '\\') c = '?';
                                std::snprintf(label, sizeof label, "%s %s", kEvents[index].name, name.c_str());
                            }
                        timeline_->instant(cur_prio_, label, now);
                    }
                }
            }
        }
        if (profile_) profile_->step(pc, now, cpu_.r(14), cur_task_, cpu_.thumb());
    }
    if (options_.trace & kTraceInAsm) trace_instruction(pc);
    // The idle task, back from an exception in its own mode, switches no
    // task and reaches none of the timeline's events: the idle
    // fast-forward may skip its loop (the profile takes the skipped passes
    // in bulk). in_asm sees all.
    return idle_running_ && !(options_.trace & kTraceInAsm) && cpu_.mode() == armemu::Mode::Svc;
}

void Probes::account(std::uint64_t now) {
    if (cur_task_) {
        if (TaskUse* u = use_.at(cur_task_)) u->cycles += now - last_cycles_;
        else table_full(cur_task_);
    }
    last_cycles_ = now;
}

const std::map<std::uint32_t, TaskUse>& Probes::task_use() {
    if (tracking_) account(board_.cycles());
    return use_.entries();
}

void Probes::find_kernel_variables() {
    running_flag_ = current_tcb_ = nullptr;
    idle_running_ = false;
    idle_entry_ = 0;
    if (auto idle = board_.symbol("OS_TaskIdle")) idle_entry_ = *idle & ~1u;
    usage_addr_ = board_.symbol("OSCPUUsage");
    veneers_ = board_.symbol("HandlerUndef").has_value();
    dispatcher_ = board_.symbol("C_IRQHandler").has_value();
    if (!view_.has_kernel()) return;
    running_flag_ = board_.memory_at(view_.running_flag_address(), 1);
    current_tcb_ = board_.memory_at(view_.current_tcb_address(), 4);
}

void Probes::task_switched(std::uint32_t from, std::uint32_t to, std::uint64_t now) {
    cur_tcb_ = to;
    idle_running_ = false;
    // Only a block of the kernel's list counts as a task: whatever else a
    // guest writes into the word grows no table.
    std::optional<Task> old = from && cur_task_ == from ? view_.listed_task(from) : std::nullopt;
    std::optional<Task> next = to ? view_.listed_task(to) : std::nullopt;
    cur_task_ = next ? to : 0;
    // (the lane of the running task's events, as it was when it came in)
    cur_prio_ = next ? static_cast<int>(next->prio) : -1;
    if (next) {
        if (TaskUse* u = use_.at(to)) u->switches_in++;
        else table_full(to);
    }
    idle_running_ = next && idle_entry_ && (next->entry & ~1u) == idle_entry_;
    if (timeline_) {
        if (old) timeline_->end(static_cast<int>(old->prio), now);
        if (next) {
            task_label(to);
            timeline_->begin(static_cast<int>(next->prio), now);
        }
    }
    if (options_.trace & kTraceSwitch) {
        std::string line = "switch: " + (from ? task_label(from) : std::string("(no task)")) + " -> " +
                           (to ? task_label(to) : std::string("(no task)"));
        if (old) {
            const std::string& s = old->state;
            line += ", " + (s == "ready" || s == "running" ? std::string("preempted") : s);
        }
        trace_line(line);
    }
}

std::string Probes::entry_text(const Task& t) const {
    if (t.entry == 0 || !lines_.function_at(t.entry & ~1u)) return "";
    return lines_.describe(t.entry & ~1u);
}

std::string Probes::task_label(std::uint32_t tcb) {
    if (const std::string* known = labels_.find(tcb)) return *known;
    std::optional<Task> t = view_.task_at(tcb);
    if (!t) return "task block 0x" + [tcb] {
        char b[16];
        std::snprintf(b, sizeof b, "%08x", tcb);
        return std::string(b);
    }();
    std::string label = t->name + " (prio " + std::to_string(t->prio) + ")";
    if (std::string* slot = labels_.at(tcb)) *slot = label;
    else table_full(tcb);
    if (timeline_)
        timeline_->name_lane(static_cast<int>(t->prio), t->name + " prio " + std::to_string(t->prio), entry_text(*t));
    return label;
}

void Probes::on_exception(armemu::Exception e) {
    using armemu::Exception;
    if (e == Exception::Reset) return;
    const std::uint64_t now = board_.cycles();
    const std::uint32_t lr = cpu_.r(14);
    const std::uint32_t spsr = cpu_.spsr(cpu_.mode());
    std::uint32_t pc = lr - 4;
    if (e == Exception::DataAbort) pc = lr - 8;
    if ((e == Exception::Undefined || e == Exception::Swi) && (spsr & armemu::psr::T)) pc = lr - 2;

    if (options_.trace & kTraceInt) trace_interrupt(e);
    if (tracking_ && e == Exception::Irq) {
        in_irq_ = true;
        if (timeline_) timeline_->begin(Timeline::kIrqLane, now);
    }
    if (profile_) {
        const std::uint32_t ret = (e == Exception::Irq || e == Exception::Fiq) ? pc : lr;
        profile_->exception(armemu::vector_of(e), ret, now, cur_task_);
    }
    // One read of the task list serves the sample and the checks.
    const bool scanned = e == Exception::Irq && view_.has_kernel();
    if (scanned) {
        view_.scan(scan_);
        if (const std::uint32_t tcb = scan_.current(); tcb && scan_.current_listed()) {
            if (std::uint64_t* n = samples_.at(tcb)) ++*n;
            else table_full(tcb);
        }
    }
    in_exception_ = true;
    exception_vector_ = armemu::vector_of(e);
    if (e == Exception::Irq) {
        check_kernel(pc, scanned);
        if (dispatcher_) check_irq_slots(pc);
    }
    if (veneers_) report_halt(e);
    else check_vector(e, pc);
    in_exception_ = false;
}

// ---- BoardObserver ----------------------------------------------------------

void Probes::no_device(std::uint32_t addr, unsigned size, bool write) {
    last_fault_addr_ = addr;
    last_fault_write_ = write;
    if (options_.trace & kTraceGuest) {
        char buf[128];
        const std::uint32_t pc = cpu_.pc() - (cpu_.thumb() ? 4 : 8);
        std::snprintf(buf, sizeof buf, "guest: %s of %u byte%s %s 0x%08x: no device there (near PC 0x%08x)",
                      write ? "store" : "load", size, size == 1 ? "" : "s", write ? "to" : "from", addr, pc);
        trace_line(buf);
    }
}

namespace {
constexpr std::uint32_t kIntmr1 = 0x0280, kUartdr1 = 0x0480, kUartdr2 = 0x1480;
}  // namespace

// Of the modelled registers' reads, only the UARTs' data is traced.
bool Probes::sees_read(std::uint32_t offset) const { return offset == kUartdr1 || offset == kUartdr2; }

void Probes::register_access(std::uint32_t offset, std::uint32_t value, bool write, bool modelled) {
    if (!modelled && (options_.trace & kTraceGuest)) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "guest: unmodelled register 0x%08x %s 0x%08x", kSfrBase + offset,
                      write ? "written with" : "read as", value);
        trace_line(buf);
    }
    if (!write && (offset == kUartdr1 || offset == kUartdr2) && (options_.trace & kTraceUart)) {
        const unsigned byte = value & 0xFF;
        char buf[64];
        std::snprintf(buf, sizeof buf, "uart: uart%d received 0x%02x%s%c%s", offset == kUartdr1 ? 1 : 2, byte,
                      byte >= 0x20 && byte < 0x7F ? " '" : "", byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : ' ',
                      byte >= 0x20 && byte < 0x7F ? "'" : "");
        trace_line(buf);
    }
    // The reset path masks every source first; with the kernel running,
    // that is a task that returned from its body into address 0.
    if (write && offset == kIntmr1 && value == 0 && kernel_seen_) {
        kernel_seen_ = false;
        kernel_started_ = false;
        const std::uint32_t tcb = view_.current_tcb();
        std::optional<Task> t = tcb ? view_.task_at(tcb) : std::nullopt;
        Fault f;
        f.kind = FaultKind::TaskReturned;
        f.pc = cpu_.pc() - (cpu_.thumb() ? 4 : 8);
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
        labels_.clear();
    }
}

void Probes::uart_sent(int uart, std::uint8_t byte) {
    if (!(options_.trace & kTraceUart)) return;
    char buf[64];
    if (byte >= 0x20 && byte < 0x7F)
        std::snprintf(buf, sizeof buf, "uart: uart%d sent 0x%02x '%c'", uart, byte, byte);
    else
        std::snprintf(buf, sizeof buf, "uart: uart%d sent 0x%02x", uart, byte);
    trace_line(buf);
}

// ---- the end of the run --------------------------------------------------------

bool Probes::finish(std::string& error) {
    error.clear();
    if (finished_) return true;
    if (attached_once_ && kernel_started()) check_creations();
    if (attached_once_) report_creation_count();
    return close_outputs();
}

bool Probes::close_outputs() {
    if (finished_) return true;
    finished_ = true;
    const std::uint64_t now = board_.cycles();
    if (timeline_) timeline_->finish(now);
    if (profile_) {
        profile_->finish(now);
        profile_->write(profile_out_, options_.image, resets_);
    }
    // Each output's first failure was said when it happened.
    bool ok = true;
    std::string failed;
    for (Sink* sink : {&trace_out_, &timeline_out_, &profile_out_}) ok = sink->close(failed) && ok;
    return ok;
}

}  // namespace ep7312::probe
