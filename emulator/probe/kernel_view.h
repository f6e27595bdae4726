// The kernel-aware view of the running image: its tasks, their names,
// priorities, states and stacks, and the running task, for the debugger's
// threads and for every probe. Everything about the kernel's data comes
// from the table it exports for debuggers (OSDebugTable): the layout of a
// task block, the addresses of the task list, the running task and the run
// flag, and the task context frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "probe/kernel_objects.h"

namespace ep7312::probe {

// Indexes into the kernel's table (words), and the values it must hold.
namespace dbgtab {
constexpr std::uint32_t kMagic = 0x4F534442;  // "OSDB"
// Version 1 has 22 words; version 2 adds the offset of the task's entry
// function in its block, which names the tasks nobody named; version 3 the
// stack's top, bottom and size in the block (an offset of ~0: no such
// field), the record of failed creations and the tick counter.
constexpr std::uint32_t kVersion = 3;
constexpr unsigned kWordsV1 = 22, kWordsV2 = 23, kWords = 28;
constexpr std::uint32_t kNoField = 0xFFFFFFFF;
enum Index : unsigned {
    Magic, Version, NumWords, TcbSize, OffStkPtr, OffNext, OffPrio, OffStat, OffDly,
    OffName, NameSize, OffEventPtr, StatSem, StatSuspend, FrameWords, FrameCpsr,
    FrameR0, FrameLr, FramePc, AddrTcbList, AddrTcbCur, AddrRunning, OffEntry,
    OffStkTop, OffStkBottom, OffStkSize, AddrCreateFail, AddrTime,
};
}  // namespace dbgtab

// Registers in the order of the target description: r0..r12, sp, lr, pc, cpsr.
constexpr unsigned kNumRegs = 17;
constexpr unsigned kRegSp = 13, kRegLr = 14, kRegPc = 15, kRegCpsr = 16;
using RegisterSet = std::array<std::uint32_t, kNumRegs>;

struct Task {
    std::uint32_t id = 1;       // thread id for the debugger: priority + 1
    std::uint32_t tcb = 0;      // address of the task block (0: the one pre-kernel thread)
    std::uint32_t prio = 0;
    std::uint32_t stk_ptr = 0;  // OSTCBStkPtr: its frame while not running
    bool running = false;       // the task the processor is executing (OSTCBCur)
    std::string name;
    // "running", "ready", "delayed", "suspended", "waiting on a semaphore",
    // "waiting on mailbox Readings" (what it waits on, by name if it has one)
    std::string state;
    // The stack: words [stack_bottom, stack_end), both 0 when not known.
    std::uint32_t stack_bottom = 0, stack_end = 0;
    std::uint32_t entry = 0;    // the task's body
    std::uint32_t stack_words() const { return (stack_end - stack_bottom) / 4; }
    bool has_stack() const { return stack_end > stack_bottom; }
};

// One task's stack as the checks made at every interrupt see it.
struct TaskStack {
    std::uint32_t tcb = 0, prio = 0;
    std::uint32_t stk_ptr = 0;  // its saved SP while not running
    std::uint32_t stack_bottom = 0, stack_end = 0;  // both 0 when not known
    bool running = false;
    std::uint32_t stack_words() const { return (stack_end - stack_bottom) / 4; }
    bool has_stack() const { return stack_end > stack_bottom; }
};

// The task list as one read found it, kept by its reader from one read to
// the next: reading it again allocates nothing, and the stacks whose bounds
// come from the image's symbols are looked up again only when the blocks'
// stack fields change.
class TaskScan {
public:
    static constexpr std::size_t kMaxTasks = 256;  // far above what the kernel can create

    // The tasks in the order of KernelView::tasks(), the same blocks.
    const TaskStack* begin() const { return tasks_.data(); }
    const TaskStack* end() const { return tasks_.data() + count_; }
    std::size_t size() const { return count_; }
    // OSTCBCur (0 when the kernel does not run), and whether the task list
    // holds that block (as KernelView::holds()).
    std::uint32_t current() const { return current_; }
    bool current_listed() const { return current_listed_; }
    // A new value whenever the tasks' stacks differ from the last read.
    std::uint64_t stacks_epoch() const { return stacks_epoch_; }

private:
    friend class KernelView;
    std::array<TaskStack, kMaxTasks> tasks_{};
    std::size_t count_ = 0;
    std::uint32_t current_ = 0;
    bool current_listed_ = false;
    // The stack fields as read the last time and the bounds made of them.
    std::array<std::uint32_t, 2 * kMaxTasks> read_{}, made_{};
    std::size_t made_count_ = 0;
    std::uint64_t made_epoch_ = 0;  // of the view's symbols; 0: nothing made
    std::uint64_t stacks_epoch_ = 1;
};

// The kernel's record of failed task creations.
struct CreateFailures {
    std::uint32_t count = 0, error = 0, prio = 0;
};

// Text of qThreadExtraInfo and of the thread list: "TaskStart prio 0 running".
std::string describe_task(const Task& task);

class KernelView {
public:
    using ReadMem = std::function<bool(std::uint32_t addr, void* dst, std::size_t len)>;
    using WriteMem = std::function<bool(std::uint32_t addr, const void* src, std::size_t len)>;

    // The function symbol at exactly this address, or "".
    using SymbolAt = std::function<std::string(std::uint32_t addr)>;
    // The data object holding addr: its first address and its size.
    struct Object {
        std::uint32_t base = 0, size = 0;
    };
    using ObjectAt = std::function<std::optional<Object>(std::uint32_t addr)>;

    KernelView(ReadMem read, WriteMem write);
    // Where `len` bytes at `addr` can be read in place, or null (then they
    // are read through ReadMem): for the reads made at every interrupt.
    using HostAt = std::function<const std::uint8_t*(std::uint32_t addr, std::size_t len)>;
    void set_host(HostAt host_at) { host_at_ = std::move(host_at); }
    // A task the kernel keeps unnamed ("?") is shown by the name of its
    // entry function, when the table gives it and this finds a symbol.
    void set_symbols(SymbolAt symbol_at) { symbol_at_ = std::move(symbol_at); }
    // A task created without its stack's bottom and size has a stack from
    // the top it was given down to the start of the object that holds it,
    // or to just above the top of another task's stack in that object
    // (rows of one array of stacks).
    void set_objects(ObjectAt object_at) {
        object_at_ = std::move(object_at);
        ++objects_epoch_;
    }

    // Read and check the table at the address of the OSDebugTable symbol.
    // Without a symbol, or with a table that fails the checks, the board
    // is treated as having no kernel: one thread.
    bool bind(std::optional<std::uint32_t> table_addr);
    bool has_kernel() const { return bound_; }
    bool kernel_running() const;

    // Every task the kernel has created, in the order of its task list
    // (newest first); before the kernel runs, the one thread "main".
    std::vector<Task> tasks() const;
    // The same blocks with their priorities and stacks only, and the
    // running task: what a check made at every interrupt needs.
    void scan(TaskScan& into) const;
    std::optional<Task> find(std::uint32_t id) const;
    std::uint32_t current_id() const;
    // The running task's block (OSTCBCur), 0 before the kernel runs.
    std::uint32_t current_tcb() const;
    // The kernel's tick counter, and its record of failed creations
    // (nothing when the table does not give them).
    std::optional<std::uint32_t> ticks() const;
    std::optional<CreateFailures> create_failures() const;
    std::optional<std::uint32_t> create_failure_count() const;  // its first word alone
    std::uint32_t frame_words() const { return t_[dbgtab::FrameWords]; }
    // Addresses of OSTCBCur and OSRunning, for probes that read them often.
    std::uint32_t current_tcb_address() const { return t_[dbgtab::AddrTcbCur]; }
    std::uint32_t running_flag_address() const { return t_[dbgtab::AddrRunning]; }
    // The semaphores, mailboxes, queues, mutexes, flag groups and partitions.
    KernelObjects& objects() { return objects_; }
    const KernelObjects& objects() const { return objects_; }
    // Whether the kernel's task list holds this block (the list walked
    // without reading the blocks, as bounded as tasks()).
    bool holds(std::uint32_t tcb) const;
    // One block of the list read alone, with its name and state but
    // without its stack's bounds: what a probe needs at each task switch.
    std::optional<Task> listed_task(std::uint32_t tcb) const;
    // One task by its block (nothing for a block the list does not hold).
    std::optional<Task> task_at(std::uint32_t tcb) const;

    // Registers of a task that is not running, from the frame on its stack.
    bool frame_registers(const Task& task, RegisterSet& regs) const;
    // Change one register in a task's frame. SP cannot be changed: it is
    // the frame's own address.
    bool write_frame_register(const Task& task, unsigned reg, std::uint32_t value);

private:
    bool read32(std::uint32_t addr, std::uint32_t& value) const;
    // The bytes in place, or read into `copy`; null when unreadable.
    const std::uint8_t* fetch(std::uint32_t addr, std::size_t len, std::uint8_t* copy) const;
    std::vector<Task> list() const;
    std::optional<Task> read_task(std::uint32_t tcb, std::uint32_t cur) const;
    void block_stack(const std::uint8_t* block, std::uint32_t& bottom, std::uint32_t& end) const;
    template <class T>
    void infer_stacks(T* tasks, std::size_t n) const;
    std::optional<std::uint32_t> frame_slot(unsigned reg) const;

    ReadMem read_;
    WriteMem write_;
    HostAt host_at_;
    KernelObjects objects_;
    SymbolAt symbol_at_;
    ObjectAt object_at_;
    std::uint64_t objects_epoch_ = 1;  // a new one with each set_objects()
    bool bound_ = false;
    std::array<std::uint32_t, dbgtab::kWords> t_{};
};

}  // namespace ep7312::probe
