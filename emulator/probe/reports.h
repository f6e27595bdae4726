// The default reports: an exception that a halt handler stops on, a task
// stack overflow, a failed task creation, an exception with no handler,
// an interrupt source with no handler, a task returning from its body.
// Each is said once; all but the failed creation are faults, passed on as
// they are found. The checks run at each interrupt and at each fault, on
// the kernel's task list as one read finds it; they also run when the
// reports are silenced, since a fault still ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "board/board.h"
#include "probe/fault.h"
#include "probe/guard_words.h"
#include "probe/kernel_view.h"
#include "probe/notes.h"
#include "probe/source_lines.h"
#include "probe/task_table.h"

namespace ep7312::probe {

class Reports {
public:
    struct Options {
        bool said = true;  // the reports said, not only passed on
        // Called at each fault, once it is reported (see ProbeOptions).
        std::function<void(const Fault&)> on_fault;
    };
    Reports(Board& board, KernelView& view, const SourceLines& lines, Notes& notes, Options options);

    // The image's handler tables, where it has them (at attach and reset).
    void find_handlers();
    // At an exception's entry; `pc` is where it came from.
    void exception(armemu::Exception e, std::uint32_t pc);
    // An access with no device: the address a data abort then reports.
    void no_device(std::uint32_t addr, bool write);
    // A device register written. True when it was the reset path starting
    // again under a running kernel (a task that returned from its body):
    // what was seen of the kernel is forgotten then.
    bool register_written(std::uint32_t offset, std::uint32_t value);
    // The run is over: the creations that failed since the last check.
    void finish();
    // The board was powered on again.
    void restarted();

    const std::optional<Fault>& first_fault() const { return first_fault_; }
    std::uint32_t faults() const { return faults_; }
    const std::map<std::uint32_t, std::uint64_t>& interrupt_samples() const { return samples_.entries(); }
    std::size_t held_entries() const {
        return samples_.size() + guard_.size() + overflowed_.size() + reported_.size();
    }

private:
    bool report(const std::string& text);  // false: said before (or beyond the bound)
    void fault(Fault f);                   // reported, counted and passed on (once per text)
    void body_of(Fault& f, const SourceFunction& body);
    bool kernel_started();                 // OSRunning true, the RAM cleared
    // Stacks and creations, at interrupts and faults; `scanned`: scan_ was
    // read at this moment already.
    void check_kernel(std::uint32_t pc, bool scanned = false);
    void report_halt(armemu::Exception e, std::uint32_t pc);
    void check_vector(armemu::Exception e, std::uint32_t pc);
    void check_irq_slots(std::uint32_t pc);
    std::string exception_text(armemu::Exception e, std::uint32_t pc, bool thumb);
    void check_stacks(std::uint32_t pc);
    void check_creations();
    void report_creation_count();  // at the end: how many failed, beyond those said
    std::string where(std::uint32_t pc);   // "0x... (sym+0x4, SVC mode)"
    std::string symbol(std::uint32_t addr); // "sym+0x4", or "no symbol"

    Board& board_;
    armemu::Cpu& cpu_;
    KernelView& view_;
    const SourceLines& lines_;
    Notes& notes_;
    Options options_;

    // What was said already, and what was seen of the kernel.
    std::set<std::string> reported_;
    bool kernel_seen_ = false;
    std::uint32_t create_failures_ = 0;
    static constexpr std::uint32_t kCreateReports = 5;  // failed creations said one by one
    std::uint32_t create_reports_ = 0;
    TaskScan scan_;                       // the task list, kept from one interrupt to the next
    GuardWords guard_;                    // each stack's lowest word as first seen
    std::set<std::uint32_t> overflowed_;  // task blocks whose overflow was reported (bounded)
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
    bool in_exception_ = false;              // exception() runs
    std::uint32_t exception_vector_ = 0;     // of the exception it sees
    std::optional<Fault> first_fault_;
    std::uint32_t faults_ = 0;
    std::array<HaltSlot, 8> halt_slots_{};          // by exception, what its slot held when last looked at
    std::optional<std::uint32_t> last_fault_addr_;
    bool last_fault_write_ = false;
    std::uint32_t isr_base_ = 0x06000000;

    // Which task each interrupt found running, by block address.
    TaskTable<std::uint64_t> samples_;
};

}  // namespace ep7312::probe
