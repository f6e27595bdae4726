// The task tracker: which task runs, followed from the kernel's words,
// for the switch trace, the timeline and the profile. It counts each
// task's cycles and switches, names the tasks, marks the timeline's
// interrupts and kernel calls, and feeds the profile each instruction.
// Only blocks of the kernel's task list count as tasks: whatever else a
// guest writes into the running-task word grows no table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "probe/kernel_view.h"
#include "probe/notes.h"
#include "probe/source_lines.h"
#include "probe/task_table.h"

namespace ep7312::probe {

class Trace;
class Timeline;
class Profile;

// Per-task counts kept while the task tracker runs.
struct TaskUse {
    std::uint64_t cycles = 0;
    std::uint64_t switches_in = 0;
};

class TaskTracker {
public:
    TaskTracker(Board& board, KernelView& view, const SourceLines& lines, Notes& notes, Trace& trace);

    // What it feeds; either may be null.
    void set_outputs(Timeline* timeline, Profile* profile);
    // The kernel's words and routines in the loaded image (at attach and reset).
    void find_kernel();
    // Where the routines the timeline marks start.
    const std::vector<std::pair<std::uint32_t, int>>& event_points() const { return event_points_; }

    // Start or stop following (the switch trace, the timeline or the
    // profile asks for it).
    void set_tracking(bool on);
    bool tracking() const { return tracking_; }
    // Before an instruction the tracker is told of (each one, or a probe point).
    void instruction(std::uint32_t pc, std::uint64_t now);
    // At an exception's entry; `pc` is where it came from.
    void exception(armemu::Exception e, std::uint32_t pc, std::uint64_t now);
    // The idle task runs: nothing to follow until an exception.
    bool idle_running() const { return idle_running_; }

    // The board was powered on again: a new run from now.
    void restarted(std::uint64_t now);
    // The image starts from scratch: the task names are read again.
    void forget_labels() { labels_.clear(); }

    const std::map<std::uint32_t, TaskUse>& task_use();
    std::uint64_t tracked_since() const { return tracked_since_; }
    std::size_t held_entries() const { return use_.size() + labels_.size(); }

private:
    void task_switched(std::uint32_t from, std::uint32_t to, std::uint64_t now);
    void account(std::uint64_t now);  // the running task's cycles up to now
    std::string task_label(std::uint32_t tcb);
    // Where the task's body is: "Task(void*) at ex1.cpp:80", "Task" without
    // lines, "" when no function holds it.
    std::string entry_text(const Task& t) const;

    Board& board_;
    armemu::Cpu& cpu_;
    KernelView& view_;
    const SourceLines& lines_;
    Notes& notes_;
    Trace& trace_;
    Timeline* timeline_ = nullptr;
    Profile* profile_ = nullptr;

    // cur_tcb_ is the running task's word as last read; cur_task_ the same
    // when it is a block of the kernel's list, else 0: only those are counted.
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
};

}  // namespace ep7312::probe
