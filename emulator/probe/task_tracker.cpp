/*
 * Follows which task runs by watching the kernel's current-task word, and charges the cycles
 * between changes to the task that was running. instruction() drives it: a changed word goes
 * through account() and then task_switched(), after which kernel calls are marked on the timeline
 * and the profile gets its step. find_kernel() has to come first, since it supplies the host
 * pointers and routine addresses that the rest reads, and set_tracking() sets the point the counts
 * start from.
 */
#include "probe/task_tracker.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "probe/profile.h"
#include "probe/timeline.h"
#include "probe/trace.h"

namespace ep7312::probe {

namespace {

// Kernel routines the timeline marks as instant events, by their index
// here. The posts and pends name their object (the handle in R0 at the
// routine's entry) where it has a name.
enum EventKind { kObjectCall, kTimeDly, kTick };
// event_points_ carries an index into this table beside each address, which is how instruction()
// gets back to the kind and the name. A routine the image lacks gets no event point.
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

}  // namespace

TaskTracker::TaskTracker(Board& board, KernelView& view, const SourceLines& lines, Notes& notes, Trace& trace)
    : board_(board), cpu_(board.cpu()), view_(view), lines_(lines), notes_(notes), trace_(trace) {}

void TaskTracker::set_outputs(Timeline* timeline, Profile* profile) {
    timeline_ = timeline;
    profile_ = profile;
}

void TaskTracker::find_kernel() {
    // Bit 0 of a Thumb function's symbol is set, while the pc it is compared with has it clear, so
    // it is masked off here and for the idle task's entry.
    event_points_.clear();
    for (int i = 0; i < static_cast<int>(std::size(kEvents)); ++i)
        if (auto addr = board_.symbol(kEvents[i].symbol)) event_points_.push_back({*addr & ~1u, i});
    // Cleared before the kernel check, so that an image without a kernel keeps no pointer from the
    // one before; instruction() then reads no task at all.
    running_flag_ = current_tcb_ = nullptr;
    idle_running_ = false;
    idle_entry_ = 0;
    if (auto idle = board_.symbol("OS_TaskIdle")) idle_entry_ = *idle & ~1u;
    usage_addr_ = board_.symbol("OSCPUUsage");
    if (!view_.has_kernel()) return;
    running_flag_ = board_.memory_at(view_.running_flag_address(), 1);
    current_tcb_ = board_.memory_at(view_.current_tcb_address(), 4);
}

void TaskTracker::set_tracking(bool on) {
    if (on && !tracking_) {
        tracking_ = true;
        // The task already running is taken over here, because no change of the word will announce
        // it. Its slice opens now, but it does not count as a switch into the task.
        last_cycles_ = tracked_since_ = board_.cycles();
        cur_tcb_ = view_.current_tcb();
        std::optional<Task> t = cur_tcb_ ? view_.listed_task(cur_tcb_) : std::nullopt;
        // cur_tcb_ keeps the raw word even when the block is not listed, so that the same value is
        // not taken for a new switch at the next instruction.
        cur_task_ = t ? cur_tcb_ : 0;
        cur_prio_ = t ? static_cast<int>(t->prio) : -1;
        if (t && timeline_) {
            task_label(cur_tcb_);
            timeline_->begin(static_cast<int>(t->prio), last_cycles_);
        }
    }
    if (!on && tracking_) account(board_.cycles());
    tracking_ = on;
}

void TaskTracker::restarted(std::uint64_t now) {
    use_.clear();
    // task_label() names a lane when it first stores a task's label, and Timeline::restart() drops
    // the lane names, so the labels must go for the lanes to be named again.
    labels_.clear();
    tracked_since_ = last_cycles_ = now;
    cur_tcb_ = cur_task_ = 0;
    cur_prio_ = -1;
    in_irq_ = false;
    idle_running_ = false;
    // A byte read from the guest is 0 to 255, so -1 makes the first tick of the new run record its
    // value.
    last_usage_ = -1;
}

void TaskTracker::instruction(std::uint32_t pc, std::uint64_t now) {
    // The running task, read straight from the kernel's variables: this
    // runs before every instruction.
    std::uint32_t cur = 0;
    // Until the flag is 1 the word is ignored and cur stays 0, which stands for no task.
    if (running_flag_ && *running_flag_ == 1 && current_tcb_) std::memcpy(&cur, current_tcb_, 4);
    if (cur != cur_tcb_) {
        // The cycles up to now belong to the outgoing task, so they are charged before
        // task_switched() replaces cur_task_.
        account(now);
        task_switched(cur_tcb_, cur, now);
    }
    // The end of an interrupt shows as the first instruction seen outside IRQ mode, so the slice
    // closes there.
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
                    // Only a changed value makes a counter record. The byte is passed on as
                    // signed: 0xFF is recorded as -1.
                    if (board_.read_mem(*usage_addr_, &value, 1) && static_cast<int>(value) != last_usage_) {
                        last_usage_ = value;
                        timeline_->counter("CPU usage", static_cast<std::int8_t>(value), now);
                    }
                }
            } else if (cur_task_ && cur_prio_ >= 0) {
                // "OSMboxPost Readings": the name as it reads in the file's
                // strings, no quote or backslash in it.
                char label[128];
                std::snprintf(label, sizeof label, "%s", kEvents[index].name);
                if (kind == kObjectCall)
                    if (auto object = view_.objects().at(cpu_.r(0)); object && !object->name.empty()) {
                        std::string name = object->name;
                        // Timeline::instant() puts the name between quotes without escaping it, so
                        // these two characters must be replaced in the copy first.
                        for (char& c : name)
                            if (c == '"' || c == '\\') c = '?';
                        std::snprintf(label, sizeof label, "%s %s", kEvents[index].name, name.c_str());
                    }
                timeline_->instant(cur_prio_, label, now);
            }
        }
    }
    // Comes after the switch check, so the step is booked to the task that is running now.
    if (profile_) profile_->step(pc, now, cpu_.r(14), cur_task_, cpu_.thumb());
}

void TaskTracker::exception(armemu::Exception e, std::uint32_t pc, std::uint64_t now) {
    using armemu::Exception;
    if (tracking_ && e == Exception::Irq) {
        in_irq_ = true;
        if (timeline_) timeline_->begin(Timeline::kIrqLane, now);
    }
    if (profile_) {
        // On an IRQ or FIQ the ARM core sets r14 four bytes past the instruction to resume, so the
        // given pc serves as the return address instead.
        const std::uint32_t ret = (e == Exception::Irq || e == Exception::Fiq) ? pc : cpu_.r(14);
        profile_->exception(armemu::vector_of(e), ret, now, cur_task_);
    }
}

void TaskTracker::account(std::uint64_t now) {
    if (cur_task_) {
        if (TaskUse* u = use_.at(cur_task_)) u->cycles += now - last_cycles_;
        else notes_.table_full(cur_task_);
    }
    // Moves on even when no listed task runs, so that time is charged to nobody rather than to the
    // next task.
    last_cycles_ = now;
}

const std::map<std::uint32_t, TaskUse>& TaskTracker::task_use() {
    if (tracking_) account(board_.cycles());
    return use_.entries();
}

void TaskTracker::task_switched(std::uint32_t from, std::uint32_t to, std::uint64_t now) {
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
        else notes_.table_full(to);
    }
    // Both entries are compared without the Thumb bit; an image with no idle symbol leaves
    // idle_entry_ at 0, and no task then counts as idle.
    idle_running_ = next && idle_entry_ && (next->entry & ~1u) == idle_entry_;
    if (timeline_) {
        if (old) timeline_->end(static_cast<int>(old->prio), now);
        if (next) {
            task_label(to);
            timeline_->begin(static_cast<int>(next->prio), now);
        }
    }
    if (trace_.on(kTraceSwitch)) {
        std::string line = "switch: " + (from ? task_label(from) : std::string("(no task)")) + " -> " +
                           (to ? task_label(to) : std::string("(no task)"));
        // A task that is still ready or running did not give up the processor by waiting, so it is
        // reported as preempted; otherwise its own state says why it stopped.
        if (old) {
            const std::string& s = old->state;
            line += ", " + (s == "ready" || s == "running" ? std::string("preempted") : s);
        }
        trace_.line(line);
    }
}

std::string TaskTracker::entry_text(const Task& t) const {
    // Checked first because describe() would return "no symbol", which is no use as a task's body.
    if (t.entry == 0 || !lines_.function_at(t.entry & ~1u)) return "";
    return lines_.describe(t.entry & ~1u);
}

std::string TaskTracker::task_label(std::uint32_t tcb) {
    if (const std::string* known = labels_.find(tcb)) return *known;
    std::optional<Task> t = view_.task_at(tcb);
    if (!t) return "task block 0x" + [tcb] {
        char b[16];
        std::snprintf(b, sizeof b, "%08x", tcb);
        return std::string(b);
    }();
    std::string label = t->name + " (prio " + std::to_string(t->prio) + ")";
    // With the table full the label is still returned, but it is built again at each call for this
    // block.
    if (std::string* slot = labels_.at(tcb)) *slot = label;
    else notes_.table_full(tcb);
    if (timeline_)
        timeline_->name_lane(static_cast<int>(t->prio), t->name + " prio " + std::to_string(t->prio), entry_text(*t));
    return label;
}

}  // namespace ep7312::probe
