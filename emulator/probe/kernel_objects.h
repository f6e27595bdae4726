// The kernel's objects as a debugger sees them: semaphores, mailboxes,
// queues, mutexes, flag groups and memory partitions, with their names and
// state, and what a waiting task waits on. The layout comes from the table
// the kernel exports beside OSDebugTable when it has services beyond the
// semaphores (OSDebugServices); an image with semaphores only has no such
// table, and its event blocks are assumed to be laid out as that kernel's
// are (see board_kernel.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ep7312::probe {

namespace svctab {
constexpr std::uint32_t kMagic = 0x4F534453;  // "OSDS"
constexpr std::uint32_t kVersion = 1;
constexpr unsigned kWords = 35;
constexpr std::uint32_t kNone = 0xFFFFFFFF;
enum Index : unsigned {
    Magic, Version, NumWords,
    EvSize, EvOffType, EvOffCnt, EvOffPtr, EvOffGrp, EvOffName, EvNameSize, EvTable, EvCount,
    StatMbox, StatQ, StatMutex, StatFlag,
    FlSize, FlOffType, FlOffFlags, FlOffName, FlNameSize, FlTable, FlCount, TcbOffFlagNode, NodeOffGrp,
    QOffEntries, QOffSize,
    MemSize, MemTable, MemCount, MemOffAddr, MemOffNFree, MemOffNBlks, MemOffBlkSize,
    FlOffWaitList,
};
}  // namespace svctab

struct KernelObject {
    std::uint32_t addr = 0;     // its handle
    std::string kind;           // "semaphore", "mailbox", "queue", "mutex", "flag group", "partition"
    std::string name;           // as the kernel keeps it; "" when it has none
    // A semaphore's count, a mailbox's message (0: empty), a queue's messages,
    // a mutex owner's priority (255: free), a group's flags, a partition's
    // free blocks.
    std::uint32_t value = 0;
    // A queue's room, a mutex's priority-inheritance priority, a partition's
    // blocks; else 0.
    std::uint32_t size = 0;
    bool waited_on = false;     // a task waits on it
};

// "mailbox Readings", or "a mailbox" without a name.
std::string describe_object(const KernelObject& object);

class KernelObjects {
public:
    using ReadMem = std::function<bool(std::uint32_t addr, void* dst, std::size_t len)>;

    explicit KernelObjects(ReadMem read) : read_(std::move(read)) {}

    // Read and check the table at the address of OSDebugServices.
    bool bind(std::uint32_t table_addr);
    // An image with semaphores only: its event blocks at `table`, `count`
    // of them, `size` bytes each, the name at `name_off`.
    void assume_semaphores(std::uint32_t table, std::uint32_t count, std::uint32_t size, std::uint32_t name_off,
                           std::uint32_t name_size);
    void clear() { bound_ = false; }
    bool bound() const { return bound_; }

    // Every object in use, events first, then flag groups and partitions.
    std::vector<KernelObject> objects() const;
    // The event or flag group of a handle (nothing for any other address).
    std::optional<KernelObject> at(std::uint32_t addr) const;
    // What a task with this state word, event pointer and block waits on:
    // "mailbox Readings", "a flag group"; nothing if it waits on none.
    std::optional<std::string> waits_on(std::uint8_t stat, std::uint32_t event_ptr, std::uint32_t tcb) const;

private:
    bool read32(std::uint32_t addr, std::uint32_t& value) const;
    std::optional<KernelObject> event_at(std::uint32_t addr) const;
    std::optional<KernelObject> group_at(std::uint32_t addr) const;
    std::optional<KernelObject> partition_at(std::uint32_t addr) const;
    std::string read_name(std::uint32_t addr, std::uint32_t size) const;

    ReadMem read_;
    bool bound_ = false;
    std::array<std::uint32_t, svctab::kWords> t_{};
};

}  // namespace ep7312::probe
