// The probes' hookup to the core and the board: each event handed to the
// trace, the task tracker and the reports, in that order.
#include "probe/probes.h"

#include <cstring>

#include "probe/board_kernel.h"
#include "ep7312/registers.h"
#include "probe/exception_site.h"
#include "probe/profile.h"
#include "probe/timeline.h"

namespace ep7312::probe {

namespace {

bool ends_with(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

Probes::Probes(Board& board, ProbeOptions options)
    : board_(board), cpu_(board.cpu()), options_(std::move(options)), view_(board_kernel_view(board)),
      lines_(SourceLines::read(options_.image, board.symbols())), notes_(options_.report_to),
      reports_(board_, view_, lines_, notes_, {options_.reports, options_.on_fault}),
      trace_(board_, lines_, trace_out_, options_.trace), tracker_(board_, view_, lines_, notes_, trace_) {}

Probes::~Probes() {
    detach();
    // Every way out leaves whole files behind (the timeline's JSON closed).
    close_outputs();
}

bool Probes::open(std::string& error, ProbeOutput* failed) {
    auto note_of = [this](ProbeOutput output) {
        return [this, output](Sink::Trouble trouble, const std::string& text) {
            if (options_.output_note) options_.output_note(output, trouble, text);
            else notes_(text);
        };
    };
    auto open = [&](Sink& sink, ProbeOutput output, const std::string& path, std::uint64_t limit,
                    std::uint64_t reserve) {
        if (sink.open(path, limit, reserve, note_of(output), error)) return true;
        if (failed) *failed = output;
        return false;
    };
    // A trace file given with no category is made all the same.
    if ((options_.trace || !options_.trace_file.empty()) &&
        !open(trace_out_, ProbeOutput::Trace, options_.trace_file, options_.trace_limit, 0))
        return false;
    // The output files are made now, so that a bad path fails before the run.
    if (!options_.timeline_file.empty() &&
        !open(timeline_out_, ProbeOutput::Timeline, options_.timeline_file, options_.timeline_limit,
              Timeline::reserve()))
        return false;
    if (!options_.profile_file.empty() && !open(profile_out_, ProbeOutput::Profile, options_.profile_file, 0, 0))
        return false;
    if (!options_.timeline_file.empty()) {
        const std::uint64_t from = Board::ms_to_cycles(options_.timeline_from_ms);
        const std::uint64_t to = options_.timeline_to_ms > 0 ? Board::ms_to_cycles(options_.timeline_to_ms) : 0;
        timeline_ = std::make_unique<Timeline>(timeline_out_, ends_with(options_.timeline_file, ".svg"), from, to);
    }
    if (!options_.profile_file.empty()) profile_ = std::make_unique<Profile>(lines_);
    tracker_.set_outputs(timeline_.get(), profile_.get());
    return true;
}

void Probes::attach() {
    attached_ = attached_once_ = true;
    cpu_.set_exception_hook(&Probes::exception_hook, this);
    board_.set_observer(this);
    tracker_.find_kernel();
    reports_.find_handlers();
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
    tracker_.find_kernel();
    reports_.restarted();
    notes_.restarted();
    // A new run from time 0, marked in each output.
    ++resets_;
    tracker_.restarted(board_.cycles());
    if (trace_.categories())
        trace_.line(board_.cycles() == 0 ? "reset: the board is powered on again; the time starts again from 0"
                                         : "reset: the board was put at this time (a snapshot loaded)");
    if (timeline_) timeline_->restart();
    if (profile_) profile_->restart();
    if (attached_) update_instruction_hook();  // the kernel's words where the reloaded image has them
}

std::size_t Probes::held_entries() const {
    return reports_.held_entries() + tracker_.held_entries() + (profile_ ? profile_->held_entries() : 0) +
           (timeline_ ? timeline_->lanes() + timeline_->kept_slices() : 0);
}

const std::map<std::uint32_t, TaskUse>& Probes::task_use() { return tracker_.task_use(); }

void Probes::set_trace(unsigned bits) {
    trace_.set_categories(bits);
    if (attached_) update_instruction_hook();
}

void Probes::update_instruction_hook() {
    const bool track = trace_.on(kTraceSwitch) || timeline_ || profile_;
    tracker_.set_tracking(track);
    // The profile and in_asm see every instruction. The switch trace and
    // the timeline only need to look where the running task may change
    // (a store to the kernel's words), where an interrupt ends and where
    // the timeline's kernel routines start: the engines keep their pace.
    const bool per_instruction = profile_ || trace_.on(kTraceInAsm);
    cpu_.set_instruction_hook(per_instruction ? &Probes::instruction_hook : nullptr, this);
    // (the idle loop's skipped passes go to the profile in bulk)
    cpu_.set_pass_taker(profile_.get());
    if (track && !per_instruction) {
        armemu::Cpu::ProbePoints points;
        if (timeline_) {
            for (const auto& [addr, kind] : tracker_.event_points())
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
    const std::uint32_t pc = cpu_.pc();
    if (tracker_.tracking()) tracker_.instruction(pc, board_.cycles());
    if (trace_.on(kTraceInAsm)) trace_.instruction(pc);
    // The idle task, back from an exception in its own mode, switches no
    // task and reaches none of the timeline's events: the idle
    // fast-forward may skip its loop (the profile takes the skipped passes
    // in bulk). in_asm sees all.
    return tracker_.idle_running() && !trace_.on(kTraceInAsm) && cpu_.mode() == armemu::Mode::Svc;
}

void Probes::on_exception(armemu::Exception e) {
    if (e == armemu::Exception::Reset) return;
    const std::uint64_t now = board_.cycles();
    const std::uint32_t pc = exception_pc(e, cpu_.r(14), cpu_.spsr(cpu_.mode()));
    if (trace_.on(kTraceInt)) trace_.exception(e, pc);
    tracker_.exception(e, pc, now);
    reports_.exception(e, pc);
}

// ---- BoardObserver ----------------------------------------------------------

void Probes::no_device(std::uint32_t addr, unsigned size, bool write) {
    reports_.no_device(addr, write);
    trace_.no_device(addr, size, write);
}

// Of the modelled registers' reads, only the UARTs' data is traced.
bool Probes::sees_read(std::uint32_t offset) const { return offset == reg::UARTDR1 || offset == reg::UARTDR2; }

void Probes::register_access(std::uint32_t offset, std::uint32_t value, bool write, bool modelled) {
    // (every device access comes here: the trace only when it shows them)
    if (trace_.on(kTraceGuest | kTraceUart)) trace_.register_access(offset, value, write, modelled);
    if (write && reports_.register_written(offset, value)) tracker_.forget_labels();
}

void Probes::uart_sent(int uart, std::uint8_t byte) { trace_.uart_sent(uart, byte); }

// ---- the end of the run --------------------------------------------------------

bool Probes::finish(std::string& error) {
    error.clear();
    if (finished_) return true;
    if (attached_once_) reports_.finish();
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
