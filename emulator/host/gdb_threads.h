// The kernel's tasks as the debugger's threads. Everything about the
// kernel's data comes from the table it exports for debuggers
// (OSDebugTable): the layout of a task block, the addresses of the task
// list, the running task and the run flag, and the task context frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ep7312::gdb {

// Indexes into the kernel's table (words), and the values it must hold.
namespace dbgtab {
constexpr std::uint32_t kMagic = 0x4F534442;  // "OSDB"
// Version 1 has 22 words; version 2 adds the offset of the task's entry
// function in its block, which names the tasks nobody named.
constexpr std::uint32_t kVersion = 2;
constexpr unsigned kWordsV1 = 22, kWords = 23;
enum Index : unsigned {
    Magic, Version, NumWords, TcbSize, OffStkPtr, OffNext, OffPrio, OffStat, OffDly,
    OffName, NameSize, OffEventPtr, StatSem, StatSuspend, FrameWords, FrameCpsr,
    FrameR0, FrameLr, FramePc, AddrTcbList, AddrTcbCur, AddrRunning, OffEntry,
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
    std::string state;          // "running", "ready", "delayed", "waiting on a semaphore", "suspended"
};

// Text of qThreadExtraInfo and of the thread list: "TaskStart prio 0 running".
std::string describe_task(const Task& task);

class KernelView {
public:
    using ReadMem = std::function<bool(std::uint32_t addr, void* dst, std::size_t len)>;
    using WriteMem = std::function<bool(std::uint32_t addr, const void* src, std::size_t len)>;

    // The function symbol at exactly this address, or "".
    using SymbolAt = std::function<std::string(std::uint32_t addr)>;

    KernelView(ReadMem read, WriteMem write);
    // A task the kernel keeps unnamed ("?") is shown by the name of its
    // entry function, when the table gives it and this finds a symbol.
    void set_symbols(SymbolAt symbol_at) { symbol_at_ = std::move(symbol_at); }

    // Read and check the table at the address of the OSDebugTable symbol.
    // Without a symbol, or with a table that fails the checks, the board
    // is treated as having no kernel: one thread.
    bool bind(std::optional<std::uint32_t> table_addr);
    bool has_kernel() const { return bound_; }
    bool kernel_running() const;

    // Every task the kernel has created, in the order of its task list
    // (newest first); before the kernel runs, the one thread "main".
    std::vector<Task> tasks() const;
    std::optional<Task> find(std::uint32_t id) const;
    std::uint32_t current_id() const;

    // Registers of a task that is not running, from the frame on its stack.
    bool frame_registers(const Task& task, RegisterSet& regs) const;
    // Change one register in a task's frame. SP cannot be changed: it is
    // the frame's own address.
    bool write_frame_register(const Task& task, unsigned reg, std::uint32_t value);

private:
    bool read32(std::uint32_t addr, std::uint32_t& value) const;
    std::optional<Task> read_task(std::uint32_t tcb, std::uint32_t cur) const;
    std::optional<std::uint32_t> frame_slot(unsigned reg) const;

    ReadMem read_;
    WriteMem write_;
    SymbolAt symbol_at_;
    bool bound_ = false;
    std::array<std::uint32_t, dbgtab::kWords> t_{};
};

}  // namespace ep7312::gdb
