// Kernel task list walking, task stacks and task context frames.
#include "probe/kernel_view.h"

#include <algorithm>
#include <bitset>
#include <span>

namespace ep7312::probe {

using namespace dbgtab;

namespace {

constexpr std::size_t kMaxTasks = TaskScan::kMaxTasks;
// bind() holds the table to these limits because read_task() and scan() read blocks, and
// frame_registers() frames, into fixed buffers of these sizes.
constexpr std::uint32_t kMaxTcbSize = 1024;
constexpr std::uint32_t kMaxNameSize = 64;
constexpr std::uint32_t kMaxFrameWords = 64;

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// A tcb of 0 marks an entry with no control block behind it, so there is no priority or state
// worth printing. Others read like "Worker prio 5 delayed".
std::string describe_task(const Task& task) {
    if (task.tcb == 0) return task.name;
    return task.name + " prio " + std::to_string(task.prio) + " " + task.state;
}

// The parameter read has been moved from by the time objects_ is built, so objects_ copies the
// member read_, which must be initialised before it.
KernelView::KernelView(ReadMem read, WriteMem write)
    : read_(std::move(read)), write_(std::move(write)), objects_(read_) {}

// Prefers a direct pointer from host_at_ and falls back to reading into copy, which must have room
// for len bytes. The result may point into copy, so it must not outlive that buffer.
const std::uint8_t* KernelView::fetch(std::uint32_t addr, std::size_t len, std::uint8_t* copy) const {
    if (host_at_)
        if (const std::uint8_t* p = host_at_(addr, len)) return p;
    return read_(addr, copy, len) ? copy : nullptr;
}

bool KernelView::read32(std::uint32_t addr, std::uint32_t& value) const {
    std::uint8_t b[4];
    const std::uint8_t* p = fetch(addr, 4, b);
    if (!p) return false;
    value = le32(p);
    return true;
}

// Each table version is accepted only with its own length. bound_ drops first and rises last, so a
// refusal at any step leaves the view unbound.
bool KernelView::bind(std::optional<std::uint32_t> table_addr) {
    bound_ = false;
    if (!table_addr) return false;
    // The head first: magic, version and length say how much there is.
    std::uint8_t raw[kWords * 4];
    if (!read_(*table_addr, raw, 3 * 4)) return false;
    const std::uint32_t version = le32(raw + 4), words = le32(raw + 8);
    if (le32(raw) != kMagic) return false;
    if (!(version == 1 && words == kWordsV1) && !(version == 2 && words == kWordsV2) &&
        !(version == kVersion && words == kWords))
        return false;
    if (!read_(*table_addr, raw, words * 4)) return false;
    // Words that an older, shorter table does not have stay 0, which is why later code tests the
    // version before it uses them.
    t_.fill(0);
    for (unsigned i = 0; i < words; ++i) t_[i] = le32(raw + 4 * i);
    const std::uint32_t size = t_[TcbSize];
    if (size < 4 || size > kMaxTcbSize) return false;
    // Testing off <= size first keeps size - off from wrapping. In a block of 80 bytes a 4-byte
    // field may start at 76 but not at 78.
    auto fits = [size](std::uint32_t off, std::uint32_t len) { return off <= size && len <= size - off; };
    if (!fits(t_[OffStkPtr], 4) || !fits(t_[OffNext], 4) || !fits(t_[OffPrio], 1) ||
        !fits(t_[OffStat], 1) || !fits(t_[OffDly], 4) || !fits(t_[OffEventPtr], 4))
        return false;
    if (t_[NameSize] == 0 || t_[NameSize] > kMaxNameSize || !fits(t_[OffName], t_[NameSize])) return false;
    if (t_[Version] >= 2 && !fits(t_[OffEntry], 4)) return false;
    if (t_[Version] >= 3) {
        for (unsigned i : {OffStkTop, OffStkBottom, OffStkSize})
            if (t_[i] != kNoField && !fits(t_[i], 4)) return false;
    } else {
        // The 0 left by the fill would pass for a real field at offset 0; kNoField makes
        // block_stack() report no bounds instead.
        t_[OffStkTop] = t_[OffStkBottom] = t_[OffStkSize] = kNoField;
    }
    const std::uint32_t frame_words = t_[FrameWords];
    // r0 to r12, LR, PC and CPSR make 13 + 3 = 16 words, the least that a full frame takes.
    if (frame_words < 16 || frame_words > kMaxFrameWords) return false;
    if (t_[FrameCpsr] >= frame_words || t_[FrameLr] >= frame_words || t_[FramePc] >= frame_words ||
        t_[FrameR0] + 13 > frame_words)
        return false;
    bound_ = true;
    return true;
}

bool KernelView::kernel_running() const {
    if (!bound_) return false;
    // OS_TRUE once OSStart has run; before the start-up code clears RAM
    // the byte holds the fill pattern, which is no running kernel.
    std::uint8_t copy = 0;
    const std::uint8_t* running = fetch(t_[AddrRunning], 1, &copy);
    return running && *running == 1;
}

// The stack's bounds as a block gives them: bottom and size, or only the
// top (infer_stacks() then finds the bottom), or nothing.
void KernelView::block_stack(const std::uint8_t* block, std::uint32_t& bottom, std::uint32_t& end) const {
    bottom = end = 0;
    if (t_[OffStkBottom] != kNoField && t_[OffStkSize] != kNoField) {
        const std::uint32_t b = le32(block + t_[OffStkBottom]);
        const std::uint32_t words = le32(block + t_[OffStkSize]);
        // The division keeps b + 4 * words within 32 bits. A bottom of 0xC0001000 with 256 words
        // ends at 0xC0001400, one past the last byte. Values that fail here fall through to the
        // top field.
        if (b != 0 && words != 0 && words <= (0xFFFFFFFFu - b) / 4) {
            bottom = b;
            end = b + 4 * words;
            return;
        }
    }
    if (t_[OffStkTop] != kNoField) {
        const std::uint32_t top = le32(block + t_[OffStkTop]);
        // The top is the address of the highest word, so the end lies 4 bytes beyond it, and the
        // limit keeps that sum from wrapping. The bottom stays 0, which is the sign infer_stacks()
        // looks for.
        if (top != 0 && top <= 0xFFFFFFFBu) end = top + 4;
    }
}

// Decodes one block from a single copy. With only a top in the block, stack_bottom is still 0 on
// return; list() fills it in afterwards, once it has all the tasks.
std::optional<Task> KernelView::read_task(std::uint32_t tcb, std::uint32_t cur) const {
    std::uint8_t block[kMaxTcbSize];
    if (!read_(tcb, block, t_[TcbSize])) return std::nullopt;
    Task task;
    task.tcb = tcb;
    task.prio = block[t_[OffPrio]];
    // Ids start at 1: priority 0 becomes 1 and priority 255 becomes 256, hence the 257 bits of the
    // seen_id sets.
    task.id = task.prio + 1;
    task.stk_ptr = le32(block + t_[OffStkPtr]);
    task.running = tcb == cur;

    const char* name = reinterpret_cast<const char*>(block + t_[OffName]);
    for (std::uint32_t i = 0; i < t_[NameSize] && name[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        task.name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    if (task.name.empty()) task.name = "?";
    // A task without a name of its own goes by the symbol of its entry function, whose offset
    // exists from version 2 on. Without a symbol the "?" stays.
    if (task.name == "?" && t_[Version] >= 2 && symbol_at_) {
        const std::string entry = symbol_at_(le32(block + t_[OffEntry]));
        if (!entry.empty()) task.name = entry;
    }

    if (t_[Version] >= 2) task.entry = le32(block + t_[OffEntry]);
    block_stack(block, task.stack_bottom, task.stack_end);

    const std::uint8_t stat = block[t_[OffStat]];
    // The first match wins, so the order matters: a suspended task that also waits shows as
    // suspended, and a wait with a delay running shows as the wait. The semaphore test catches
    // waits that objects_ could not name, including any nonzero event pointer.
    if (task.running)
        task.state = "running";
    else if (stat & t_[StatSuspend])
        task.state = "suspended";
    else if (auto what = objects_.waits_on(stat, le32(block + t_[OffEventPtr]), tcb))
        task.state = "waiting on " + *what;
    else if ((stat & t_[StatSem]) || le32(block + t_[OffEventPtr]) != 0)
        task.state = "waiting on a semaphore";
    else if (le32(block + t_[OffDly]) != 0)
        task.state = "delayed";
    else
        task.state = "ready";
    return task;
}

std::vector<Task> KernelView::tasks() const { return list(); }

std::vector<Task> KernelView::list() const {
    std::vector<Task> out;
    std::uint32_t head = 0, cur = 0;
    if (kernel_running() && read32(t_[AddrTcbList], head) && read32(t_[AddrTcbCur], cur)) {
        // A damaged list must not hang the debugger: stop at a repeat, a
        // block that cannot be read, or far more blocks than can exist.
        // (Without allocating: this runs at every interrupt.)
        std::bitset<257> seen_id;  // priority + 1
        std::array<std::uint32_t, kMaxTasks> seen_tcb{};
        std::size_t n = 0;
        for (std::uint32_t tcb = head; tcb != 0 && n < kMaxTasks;) {
            if (std::find(seen_tcb.begin(), seen_tcb.begin() + n, tcb) != seen_tcb.begin() + n) break;
            seen_tcb[n++] = tcb;
            auto task = read_task(tcb, cur);
            if (!task) break;
            // A second block of the same priority is left out, but the walk goes on through it.
            // Ids in the result are therefore unique, which find() depends on.
            if (!seen_id[task->id]) {
                seen_id[task->id] = true;
                out.push_back(*task);
            }
            if (!read32(tcb + t_[OffNext], tcb)) break;
        }
    }
    // Has to wait for the whole list, because the bottom of one stack may follow from the top of
    // another.
    infer_stacks(out.data(), out.size());
    // With no kernel running, or nothing readable, callers still get one task to show.
    if (out.empty()) {
        Task main;
        main.name = "main";
        main.state = "running";
        main.running = true;
        out.push_back(main);
    }
    return out;
}

// Walks the list as list() does and holds() does for OSTCBCur, in one
// pass: the same blocks, in the same order, read once each.
void KernelView::scan(TaskScan& into) const {
    // Only the results of the walk are reset. read_, made_ and the epochs must survive from the
    // previous call, as the comparison further down uses them.
    into.count_ = 0;
    into.current_ = 0;
    into.current_listed_ = false;
    std::uint32_t head = 0, cur = 0;
    // OSTCBCur is read before the list head, so current_ is known even when the head cannot be
    // read.
    if (kernel_running() && read32(t_[AddrTcbCur], cur)) {
        into.current_ = cur;
        if (read32(t_[AddrTcbList], head)) {
            std::bitset<257> seen_id;  // priority + 1
            std::array<std::uint32_t, TaskScan::kMaxTasks> seen_tcb;
            std::uint8_t copy[kMaxTcbSize];
            bool listing = true;  // false once the list stops (holds() may still go on)
            for (std::uint32_t tcb = head, n = 0; tcb != 0 && n < TaskScan::kMaxTasks; ++n) {
                // Tested before the block is read: a current task counts as listed even if its
                // block turns out to be unreadable.
                if (tcb == cur) into.current_listed_ = true;
                if (listing) {
                    // A repeat: what follows are blocks seen already.
                    if (std::find(seen_tcb.begin(), seen_tcb.begin() + n, tcb) != seen_tcb.begin() + n) break;
                    seen_tcb[n] = tcb;
                    if (const std::uint8_t* block = fetch(tcb, t_[TcbSize], copy)) {
                        const std::uint32_t prio = block[t_[OffPrio]];
                        if (!seen_id[prio + 1]) {
                            seen_id[prio + 1] = true;
                            // Each step adds at most one entry, so count_ stays within kMaxTasks.
                            TaskStack& t = into.tasks_[into.count_++];
                            t.tcb = tcb;
                            t.prio = prio;
                            t.stk_ptr = le32(block + t_[OffStkPtr]);
                            t.running = tcb == cur;
                            block_stack(block, t.stack_bottom, t.stack_end);
                        }
                        tcb = le32(block + t_[OffNext]);
                        continue;
                    }
                    // list() would stop at this unreadable block, so no further tasks are taken.
                    // The walk goes on by the next pointers alone, as in holds(), just to learn
                    // whether cur comes later.
                    listing = false;
                }
                if (into.current_listed_ || !read32(tcb + t_[OffNext], tcb)) break;
            }
        }
    }
    // The bounds looked up in the symbols depend on the stack fields read
    // alone: the same fields as the last time give the same bounds.
    bool same = into.made_epoch_ == objects_epoch_ && into.made_count_ == into.count_;
    // Compares the bounds as read, before infer_stacks() overwrites them. read_ is refreshed for
    // every entry even after a mismatch, so the loop must not end early, or the next call would
    // compare with stale values.
    for (std::size_t i = 0; i < into.count_; ++i) {
        const TaskStack& t = into.tasks_[i];
        same = same && into.read_[2 * i] == t.stack_bottom && into.read_[2 * i + 1] == t.stack_end;
        into.read_[2 * i] = t.stack_bottom;
        into.read_[2 * i + 1] = t.stack_end;
    }
    if (!same) {
        // GuardWords::keep_only() does nothing while this number stays the same, so it has to rise
        // whenever the set of stacks may have changed.
        ++into.stacks_epoch_;
        infer_stacks(into.tasks_.data(), into.count_);
        for (std::size_t i = 0; i < into.count_; ++i) {
            into.made_[2 * i] = into.tasks_[i].stack_bottom;
            into.made_[2 * i + 1] = into.tasks_[i].stack_end;
        }
        into.made_count_ = into.count_;
        into.made_epoch_ = objects_epoch_;
        return;
    }
    // This walk filled the entries with the bounds as read, so the ones worked out earlier are put
    // back in their place.
    for (std::size_t i = 0; i < into.count_; ++i) {
        into.tasks_[i].stack_bottom = into.made_[2 * i];
        into.tasks_[i].stack_end = into.made_[2 * i + 1];
    }
}

template <class T>
void KernelView::infer_stacks(T* tasks, std::size_t n) const {
    // Handles only the stacks with a known end and no bottom. The object that holds the top word
    // gives the lowest possible bottom, and the stacks below it in the same object then raise it.
    for (T& task : std::span(tasks, n)) {
        if (task.stack_bottom != 0 || task.stack_end == 0) continue;
        const std::uint32_t top = task.stack_end - 4;
        std::optional<Object> object = object_at_ ? object_at_(top) : std::nullopt;
        if (!object) {
            // Clearing the end as well leaves both bounds 0, so a half-known stack is not taken
            // for a usable range.
            task.stack_end = 0;
            continue;
        }
        std::uint32_t bottom = object->base;
        // Several stacks may share one object. With base 0xC0001000 and tops 0xC00013FC and
        // 0xC00017FC, the first stack keeps the base as its bottom, while the second starts at
        // 0xC0001400, just above the first one's top. The highest top below this one decides,
        // whatever the order of the tasks.
        for (const T& other : std::span(tasks, n)) {
            const std::uint32_t other_top = other.stack_end - 4;
            if (other.stack_end != 0 && other_top < top && other_top >= bottom) bottom = other_top + 4;
        }
        task.stack_bottom = bottom;
    }
}

// 0 stands for both no running kernel and a failed read.
std::uint32_t KernelView::current_tcb() const {
    std::uint32_t cur = 0;
    if (!kernel_running() || !read32(t_[AddrTcbCur], cur)) return 0;
    return cur;
}

std::optional<std::uint32_t> KernelView::ticks() const {
    std::uint32_t value = 0;
    // In an older table this word is 0, so without the version test the word at address 0 would be
    // returned as the tick count.
    if (!bound_ || t_[Version] < 3 || !read32(t_[AddrTime], value)) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> KernelView::create_failure_count() const {
    std::uint32_t count = 0;
    if (!bound_ || t_[Version] < 3 || !read32(t_[AddrCreateFail], count)) return std::nullopt;
    return count;
}

std::optional<CreateFailures> KernelView::create_failures() const {
    CreateFailures f;
    // Count, error and priority are three words in a row. If one of them cannot be read, nothing
    // is returned, not a partly filled record.
    if (!bound_ || t_[Version] < 3 || !read32(t_[AddrCreateFail], f.count) ||
        !read32(t_[AddrCreateFail] + 4, f.error) || !read32(t_[AddrCreateFail] + 8, f.prio))
        return std::nullopt;
    return f;
}

// Follows the next pointers only, so it also finds a block that list() leaves out for its repeated
// priority. A list that loops ends after kMaxTasks steps.
bool KernelView::holds(std::uint32_t tcb) const {
    std::uint32_t node = 0;
    if (tcb == 0 || !kernel_running() || !read32(t_[AddrTcbList], node)) return false;
    for (std::size_t n = 0; node != 0 && n < kMaxTasks; ++n) {
        if (node == tcb) return true;
        if (!read32(node + t_[OffNext], node)) return false;
    }
    return false;
}

std::optional<Task> KernelView::listed_task(std::uint32_t tcb) const {
    std::uint32_t cur = 0;
    // holds() goes first so that an address outside the list is not decoded as a task. Unlike
    // task_at(), this does not run infer_stacks(), so a block that gives only the top comes back
    // with stack_bottom 0.
    if (!holds(tcb) || !read32(t_[AddrTcbCur], cur)) return std::nullopt;
    return read_task(tcb, cur);
}

std::optional<Task> KernelView::task_at(std::uint32_t tcb) const {
    for (auto& task : tasks())
        if (task.tcb == tcb) return task;
    return std::nullopt;
}

std::optional<Task> KernelView::find(std::uint32_t id) const {
    for (auto& task : tasks())
        if (task.id == id) return task;
    return std::nullopt;
}

std::uint32_t KernelView::current_id() const {
    for (auto& task : tasks())
        if (task.running) return task.id;
    // Reached when no listed task is the running one, for example when its block was left out for
    // a repeated priority.
    return 1;
}

// Gives an index in words, which the callers multiply by 4 to get a byte offset.
std::optional<std::uint32_t> KernelView::frame_slot(unsigned reg) const {
    if (reg <= 12) return t_[FrameR0] + reg;
    if (reg == kRegLr) return t_[FrameLr];
    if (reg == kRegPc) return t_[FramePc];
    if (reg == kRegCpsr) return t_[FrameCpsr];
    return std::nullopt;  // SP is not in the frame
}

bool KernelView::frame_registers(const Task& task, RegisterSet& regs) const {
    if (!bound_ || task.tcb == 0) return false;
    std::uint8_t frame[kMaxFrameWords * 4];
    const std::uint32_t words = t_[FrameWords];
    if (!read_(task.stk_ptr, frame, words * 4)) return false;
    for (unsigned reg = 0; reg < kNumRegs; ++reg) {
        if (auto slot = frame_slot(reg)) regs[reg] = le32(frame + 4 * *slot);
    }
    // The frame is the last thing on the stack, so the task's own SP is the address just past it:
    // a frame of 16 words at 0xC0002000 gives 0xC0002040.
    regs[kRegSp] = task.stk_ptr + words * 4;
    return true;
}

bool KernelView::write_frame_register(const Task& task, unsigned reg, std::uint32_t value) {
    if (!bound_ || task.tcb == 0) return false;
    auto slot = frame_slot(reg);
    // SP ends here, as it has no slot: it follows from stk_ptr and cannot be set through the
    // frame.
    if (!slot) return false;
    // The lowest byte goes first, matching le32(), whatever the byte order of the host.
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return write_(task.stk_ptr + 4 * *slot, b, 4);
}

}  // namespace ep7312::probe
