// Probes on a running board: the default reports (halting exceptions,
// task stack overflows, failed task creations, a task returning from its
// body), the trace, the task timeline and the cycle profile. This is their
// hookup: it attaches to the core through its exception and instruction
// hooks and its probe points, and to the board as its observer, and hands
// each event to the observers that want it (reports.h, trace.h,
// task_tracker.h, which feeds the timeline and the profile). They read
// the kernel only through the kernel view. Nothing they do changes the
// emulated machine: they read memory without device side effects and
// never touch the cycle counter.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "board/board.h"
#include "probe/fault.h"
#include "probe/kernel_view.h"
#include "probe/notes.h"
#include "probe/reports.h"
#include "probe/sink.h"
#include "probe/source_lines.h"
#include "probe/task_tracker.h"
#include "probe/trace.h"

namespace ep7312::probe {

// The files the probes write, for the messages about them.
enum class ProbeOutput { Trace, Timeline, Profile };

struct ProbeOptions {
    bool reports = true;           // the default reports
    // Where each report goes, without the program's name; standard error
    // ("ep7312-emu: ...") when empty.
    std::function<void(const std::string&)> report_to;
    unsigned trace = 0;            // TraceCategory bits
    std::string trace_file;        // empty: standard error
    std::string timeline_file;     // .json (Chrome trace events) or .svg
    double timeline_from_ms = 0;   // the timeline's window of emulated time
    double timeline_to_ms = 0;     // 0: to the end
    std::string profile_file;      // callgrind format
    // Sizes at most of the trace and of the timeline's file, in bytes (0: none).
    static constexpr std::uint64_t kDefaultLimit = 256ull << 20;
    std::uint64_t trace_limit = kDefaultLimit;
    std::uint64_t timeline_limit = kDefaultLimit;
    std::string image;             // the image's path: its source lines, and named in the profile
    // Called at each fault, once it is reported, from inside the run (the
    // core is at the exception's entry, or mid-instruction): it may ask
    // the board to stop, nothing more.
    std::function<void(const Fault&)> on_fault;
    // Said of an output during the run (its first write error, its cut at
    // the limit): what happened to which path, for the caller to say with
    // how the output was asked for. To the reports' place as it is when unset.
    std::function<void(ProbeOutput, Sink::Trouble, const std::string&)> output_note;
};

class Timeline;
class Profile;

class Probes final : public BoardObserver {
public:
    Probes(Board& board, ProbeOptions options);
    ~Probes() override;
    Probes(const Probes&) = delete;
    Probes& operator=(const Probes&) = delete;

    // Open the output files; false with `error` ("x: Permission denied")
    // and, when given, `failed` set to the output it concerns.
    bool open(std::string& error, ProbeOutput* failed = nullptr);
    // Hook into the board and its core (once the image is loaded).
    void attach();
    void detach();
    // The run is over: last checks, and the timeline and profile written.
    // False when an output could not be written (said when it happened:
    // `error` is then empty) or with `error` set. Idempotent.
    bool finish(std::string& error);
    // The board was powered on again (image reloaded): every probe starts
    // a new run from time 0, and each output marks where.
    void restarted();

    // Switch trace categories at run time (the monitor's "trace").
    void set_trace(unsigned bits);
    unsigned trace() const { return trace_.categories(); }

    KernelView& kernel() { return view_; }
    // The first fault since power-on, and how many there were.
    const std::optional<Fault>& first_fault() const { return reports_.first_fault(); }
    std::uint32_t faults() const { return reports_.faults(); }
    // The image's source lines and functions, read when the probes were
    // made.
    const SourceLines& source_lines() const { return lines_; }
    // Per task (by block address) while the tracker runs, and since when.
    bool tracking_tasks() const { return tracker_.tracking(); }
    // Only blocks of the kernel's task list are counted, at most
    // TaskTable's bound of them (said once when a guest passes it).
    const std::map<std::uint32_t, TaskUse>& task_use();
    std::uint64_t tracked_since() const { return tracker_.tracked_since(); }
    // Which task each interrupt since power-on found running, by block
    // address: a cheap estimate of the CPU share when nothing tracks.
    const std::map<std::uint32_t, std::uint64_t>& interrupt_samples() const { return reports_.interrupt_samples(); }
    // Entries the probes hold in their tables: bounded, whatever the guest does.
    std::size_t held_entries() const;

    // ---- BoardObserver ----
    void no_device(std::uint32_t addr, unsigned size, bool write) override;
    void register_access(std::uint32_t offset, std::uint32_t value, bool write, bool modelled) override;
    bool sees_read(std::uint32_t offset) const override;
    void uart_sent(int uart, std::uint8_t byte) override;

private:
    static void exception_hook(void* self, armemu::Exception e);
    static bool instruction_hook(void* self);
    static void point_hook(void* self);
    void on_exception(armemu::Exception e);
    bool on_instruction();  // true: the idle task runs, nothing to watch
    void update_instruction_hook();
    bool close_outputs();  // the files finished and closed; false if one failed

    Board& board_;
    armemu::Cpu& cpu_;
    ProbeOptions options_;
    KernelView view_;
    SourceLines lines_;
    Notes notes_;
    Sink trace_out_, timeline_out_, profile_out_;
    bool attached_ = false, attached_once_ = false;
    bool finished_ = false;
    int resets_ = 0;

    Reports reports_;
    Trace trace_;
    TaskTracker tracker_;
    std::unique_ptr<Timeline> timeline_;
    std::unique_ptr<Profile> profile_;
};

}  // namespace ep7312::probe
