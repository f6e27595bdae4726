// Probes on a running board: the default reports (halting exceptions,
// task stack overflows, failed task creations, a task returning from its
// body), the trace, the task timeline and the cycle profile. They attach
// to the core through its exception and instruction hooks and to the
// board as its observer; they read the kernel only through the kernel
// view. Nothing they do changes the emulated machine: they read memory
// without device side effects and never touch the cycle counter.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "probe/fault.h"
#include "probe/guard_words.h"
#include "probe/kernel_view.h"
#include "probe/sink.h"
#include "probe/source_lines.h"
#include "probe/symbols.h"
#include "probe/task_table.h"

namespace ep7312::probe {

// Categories of --trace.
enum TraceCategory : unsigned {
    kTraceInt = 1, kTraceGuest = 2, kTraceSwitch = 4, kTraceInAsm = 8, kTraceUart = 16,
};
// "int,switch" into bits; "none" is 0. False with `error` set on an unknown
// or an empty name.
bool parse_trace_categories(const std::string& text, unsigned& bits, std::string& error);
std::string trace_category_names(unsigned bits);  // "int,switch", or "none"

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
};

class Timeline;
class Profile;
class Disassembler;

// Per-task counts kept while the task tracker runs.
struct TaskUse {
    std::uint64_t cycles = 0;
    std::uint64_t switches_in = 0;
};

class Probes final : public BoardObserver {
public:
    Probes(Board& board, ProbeOptions options);
    ~Probes() override;
    Probes(const Probes&) = delete;
    Probes& operator=(const Probes&) = delete;

    // Open the output files; false with `error` ("--profile: x: ...").
    bool open(std::string& error);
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
    unsigned trace() const { return options_.trace; }

    KernelView& kernel() { return view_; }
    // The first fault since power-on, and how many there were.
    const std::optional<Fault>& first_fault() const { return first_fault_; }
    std::uint32_t faults() const { return faults_; }
    // The image's source lines and functions, read when the probes were
    // made.
    const SourceLines& source_lines() const { return lines_; }
    // Per task (by block address) while the tracker runs, and since when.
    bool tracking_tasks() const { return tracking_; }
    // Only blocks of the kernel's task list are counted, at most
    // TaskTable's bound of them (said once when a guest passes it).
    const std::map<std::uint32_t, TaskUse>& task_use();
    std::uint64_t tracked_since() const { return tracked_since_; }
    // Which task each interrupt since power-on found running, by block
    // address: a cheap estimate of the CPU share when nothing tracks.
    const std::map<std::uint32_t, std::uint64_t>& interrupt_samples() const { return samples_.entries(); }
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

    // Reports, and the notes that are said whatever --quiet says.
    bool report(const std::string& text);  // false: said before (or beyond the bound)
    void note(const std::string& text);
    bool close_outputs();  // the files finished and closed; false if one failed
    void table_full(std::uint32_t tcb);
    void fault(Fault f);                   // reported, counted and passed on (once per text)
    void body_of(Fault& f, const SourceFunction& body);
    bool kernel_started();                 // OSRunning true, the RAM cleared
    // Stacks and creations, at interrupts and faults; `scanned`: scan_ was
    // read at this moment already.
    void check_kernel(std::uint32_t pc, bool scanned = false);
    void report_halt(armemu::Exception e);
    void check_vector(armemu::Exception e, std::uint32_t pc);
    void check_irq_slots(std::uint32_t pc);
    std::string exception_text(armemu::Exception e, std::uint32_t pc, bool thumb);
    void check_stacks(std::uint32_t pc);
    void check_creations();
    void report_creation_count();  // at the end: how many failed, beyond those said
    std::string where(std::uint32_t pc);   // "0x... (sym+0x4, SVC mode)"
    std::string symbol(std::uint32_t addr); // "sym+0x4", or "no symbol"

    // Trace.
    void trace_line(const std::string& text);
    void trace_interrupt(armemu::Exception e);
    void trace_instruction(std::uint32_t pc);

    // Task tracker (switches, timeline, profile).
    void task_switched(std::uint32_t from, std::uint32_t to, std::uint64_t now);
    void account(std::uint64_t now);  // the running task's cycles up to now
    void find_kernel_variables();
    std::string task_label(std::uint32_t tcb);
    // Where the task's body is: "Task(void*) at ex1.cpp:80", "Task" without
    // lines, "" when no function holds it.
    std::string entry_text(const Task& t) const;

    Board& board_;
    armemu::Cpu& cpu_;
    ProbeOptions options_;
    KernelView view_;
    SourceLines lines_;
    Sink trace_out_, timeline_out_, profile_out_;
    std::string trace_text_;  // reused for each trace line
    bool attached_ = false, attached_once_ = false;
    bool finished_ = false;
    int resets_ = 0;

    // Reports: what was said already, and what was seen of the kernel.
    std::set<std::string> reported_;
    bool kernel_seen_ = false;
    std::uint32_t create_failures_ = 0;
    static constexpr std::uint32_t kCreateReports = 5;  // failed creations said one by one
    std::uint32_t create_reports_ = 0;
    TaskScan scan_;                                 // the task list, kept from one interrupt to the next
    GuardWords guard_;                              // each stack's lowest word as first seen
    std::set<std::uint32_t> overflowed_;            // task blocks whose overflow was reported (bounded)
    struct HaltSlot {
        bool known = false;
        std::uint32_t handler = 0;
        std::string halt_name;  // the halt handler's symbol, "" for another handler
        bool empty = false;     // no code of the image in the slot
    };
    bool kernel_started_ = false;
    bool veneers_ = false;      // exceptions go through the ISR table
    bool dispatcher_ = false;   // IRQs go through C_IRQHandler's slots
    std::array<std::uint32_t, 32> irq_slot_ok_{};   // by slot, the handler last found to be code
    bool in_exception_ = false;              // on_exception runs
    std::uint32_t exception_vector_ = 0;     // of the exception it sees
    std::optional<Fault> first_fault_;
    std::uint32_t faults_ = 0;
    std::array<HaltSlot, 8> halt_slots_{};          // by exception, what its slot held when last looked at
    std::optional<std::uint32_t> last_fault_addr_;
    bool last_fault_write_ = false;
    std::uint32_t isr_base_ = 0x06000000;

    TaskTable<std::uint64_t> samples_;
    bool table_full_said_ = false;

    // Task tracker. cur_tcb_ is the running task's word as last read;
    // cur_task_ the same when it is a block of the kernel's list, else 0:
    // only those are counted.
    bool tracking_ = false;
    std::uint32_t cur_tcb_ = 0, cur_task_ = 0;
    std::uint64_t last_cycles_ = 0, tracked_since_ = 0;
    TaskTable<TaskUse> use_;
    const std::uint8_t* running_flag_ = nullptr;  // OSRunning and OSTCBCur in the host
    const std::uint8_t* current_tcb_ = nullptr;
    TaskTable<std::string> labels_;
    bool in_irq_ = false;
    std::uint32_t idle_entry_ = 0;  // the kernel's idle task's body (0: not known)
    bool idle_running_ = false;
    int last_usage_ = -1;
    std::optional<std::uint32_t> usage_addr_;  // OSCPUUsage
    int cur_prio_ = -1;                        // the running task's priority when it came in
    std::vector<std::pair<std::uint32_t, int>> event_points_;  // address, event kind

    std::unique_ptr<Timeline> timeline_;
    std::unique_ptr<Profile> profile_;
    std::unique_ptr<Disassembler> disasm_;
};

}  // namespace ep7312::probe
