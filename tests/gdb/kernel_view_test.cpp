// The kernel's tasks seen through its debugger table, on a small fake
// memory laid out the way the kernel lays out its task blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "probe/kernel_view.h"
#include "host/gdb_xml.h"

namespace {

using namespace ep7312::probe;
using emuhost::gdb::threads_document;

// A task block of 64 bytes with its fields where this table says.
constexpr std::uint32_t kTable = 0x1000, kList = 0x1100, kCur = 0x1104, kRunning = 0x1108;
constexpr std::uint32_t kTcbBase = 0x2000, kTcbSize = 64, kStackBase = 0x4000;
constexpr std::uint32_t kOffNext = 4, kOffPrio = 8, kOffStat = 9, kOffDly = 12, kOffName = 16, kOffEvent = 48,
                        kOffEntry = 52;
constexpr std::uint8_t kStatSem = 0x01, kStatSuspend = 0x08;

class FakeKernel : public ::testing::Test {
protected:
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(0x8000, 0);

    KernelView view{[this](std::uint32_t a, void* d, std::size_t n) {
                        if (a > mem.size() || n > mem.size() - a) return false;
                        std::memcpy(d, mem.data() + a, n);
                        return true;
                    },
                    [this](std::uint32_t a, const void* s, std::size_t n) {
                        if (a > mem.size() || n > mem.size() - a) return false;
                        std::memcpy(mem.data() + a, s, n);
                        return true;
                    }};

    void put32(std::uint32_t a, std::uint32_t v) { std::memcpy(mem.data() + a, &v, 4); }
    std::uint32_t get32(std::uint32_t a) const {
        std::uint32_t v;
        std::memcpy(&v, mem.data() + a, 4);
        return v;
    }

    void SetUp() override {
        const std::uint32_t table[23] = {0x4F534442, 2, 23, kTcbSize, 0, kOffNext, kOffPrio, kOffStat, kOffDly,
                                         kOffName, 32, kOffEvent, kStatSem, kStatSuspend, 17, 1, 2, 15, 16,
                                         kList, kCur, kRunning, kOffEntry};
        for (unsigned i = 0; i < 23; ++i) put32(kTable + 4 * i, table[i]);
    }

    // Task block n (list order is by n, newest first) with a frame whose
    // word k holds 0x100 * (n + 1) + k.
    std::uint32_t add_task(unsigned n, std::uint8_t prio, const char* name, std::uint8_t stat = 0,
                           std::uint32_t dly = 0, std::uint32_t event = 0) {
        const std::uint32_t tcb = kTcbBase + n * kTcbSize;
        const std::uint32_t frame = kStackBase + n * 0x100;
        put32(tcb, frame);
        put32(tcb + kOffNext, 0);
        mem[tcb + kOffPrio] = prio;
        mem[tcb + kOffStat] = stat;
        put32(tcb + kOffDly, dly);
        std::strncpy(reinterpret_cast<char*>(mem.data() + tcb + kOffName), name, 32);
        put32(tcb + kOffEvent, event);
        for (unsigned k = 0; k < 17; ++k) put32(frame + 4 * k, 0x100 * (n + 1) + k);
        if (n > 0) put32(kTcbBase + (n - 1) * kTcbSize + kOffNext, tcb);
        return tcb;
    }

    void start_kernel(std::uint32_t current_tcb) {
        put32(kList, kTcbBase);
        put32(kCur, current_tcb);
        mem[kRunning] = 1;
    }
};

TEST_F(FakeKernel, OneMainThreadWithoutARunningKernel) {
    add_task(0, 0, "TaskStart");
    put32(kList, kTcbBase);
    put32(kCur, kTcbBase);
    struct Case {
        const char* what;
        std::optional<std::uint32_t> table;
        std::uint32_t word, value;  // table word changed before binding
        bool running;
    };
    const Case cases[] = {
        {"image without the kernel's table", std::nullopt, 0, 0x4F534442, true},
        {"table outside memory", 0x7FF0, 0, 0x4F534442, true},
        {"wrong magic", kTable, 0, 0x4F534443, true},
        {"unknown version", kTable, 1, 3, true},
        {"version 2 with the length of version 1", kTable, 2, 22, true},
        {"entry offset beyond the task block", kTable, 22, kTcbSize - 2, true},
        {"field beyond the task block", kTable, 8, kTcbSize - 2, true},
        {"frame too small for R0..R12", kTable, 16, 5, true},
        {"kernel not started yet", kTable, 0, 0x4F534442, false},
    };
    for (const auto& c : cases) {
        SetUp();
        put32(kTable + 4 * c.word, c.value);
        mem[kRunning] = c.running;
        view.bind(c.table);
        const auto tasks = view.tasks();
        ASSERT_EQ(tasks.size(), 1u) << c.what;
        EXPECT_EQ(tasks[0].id, 1u) << c.what;
        EXPECT_EQ(tasks[0].name, "main") << c.what;
        EXPECT_TRUE(tasks[0].running) << c.what;
        EXPECT_EQ(describe_task(tasks[0]), "main") << c.what;
        EXPECT_EQ(view.current_id(), 1u) << c.what;
        RegisterSet regs{};
        EXPECT_FALSE(view.frame_registers(tasks[0], regs)) << c.what;
    }
}

TEST_F(FakeKernel, ListsEveryTaskWithItsState) {
    add_task(0, 63, "uC/OS-II Idle");
    add_task(1, 5, "Task4", kStatSem, 0, 0x3000);       // waiting, no time-out
    add_task(2, 3, "Task2", kStatSem, 100, 0x3000);     // waiting with a time-out
    add_task(3, 2, "Task1", 0, 5);                      // sleeping
    add_task(4, 1, "Task0", kStatSuspend, 7);           // suspended while sleeping
    const std::uint32_t cur = add_task(5, 0, "TaskStart");
    add_task(6, 62, "");                                // no name given
    // The list runs from the newest block: reverse the links built above.
    for (unsigned n = 0; n < 7; ++n) put32(kTcbBase + n * kTcbSize + kOffNext, n ? kTcbBase + (n - 1) * kTcbSize : 0);
    start_kernel(cur);
    put32(kList, kTcbBase + 6 * kTcbSize);
    ASSERT_TRUE(view.bind(kTable));

    const auto tasks = view.tasks();
    const std::vector<std::string> expect = {
        "? prio 62 ready",
        "TaskStart prio 0 running",
        "Task0 prio 1 suspended",
        "Task1 prio 2 delayed",
        "Task2 prio 3 waiting on a semaphore",
        "Task4 prio 5 waiting on a semaphore",
        "uC/OS-II Idle prio 63 ready",
    };
    ASSERT_EQ(tasks.size(), expect.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        EXPECT_EQ(describe_task(tasks[i]), expect[i]);
        EXPECT_EQ(tasks[i].id, tasks[i].prio + 1);
    }
    EXPECT_EQ(view.current_id(), 1u);
    EXPECT_TRUE(view.find(64).has_value());
    EXPECT_FALSE(view.find(5).has_value());

    const std::string xml = threads_document(tasks);
    EXPECT_NE(xml.find("<thread id=\"40\" core=\"0\" name=\"uC/OS-II Idle\">uC/OS-II Idle prio 63 ready</thread>"),
              std::string::npos)
        << xml;
}

TEST_F(FakeKernel, RegistersOfASuspendedTaskComeFromItsFrame) {
    const std::uint32_t cur = add_task(0, 0, "TaskStart");
    add_task(1, 4, "Task3", 0, 5);
    start_kernel(cur);
    ASSERT_TRUE(view.bind(kTable));
    const auto task = view.find(5);
    ASSERT_TRUE(task.has_value());
    ASSERT_FALSE(task->running);

    RegisterSet regs{};
    ASSERT_TRUE(view.frame_registers(*task, regs));
    const std::uint32_t frame = kStackBase + 0x100;
    for (unsigned r = 0; r <= 12; ++r) EXPECT_EQ(regs[r], 0x200u + 2 + r) << "r" << r;
    EXPECT_EQ(regs[kRegSp], frame + 17 * 4);  // the word above the frame
    EXPECT_EQ(regs[kRegLr], 0x200u + 15);
    EXPECT_EQ(regs[kRegPc], 0x200u + 16);
    EXPECT_EQ(regs[kRegCpsr], 0x200u + 1);  // the CPSR slot, not the SPSR slot

    EXPECT_TRUE(view.write_frame_register(*task, kRegPc, 0x0909C200));
    EXPECT_EQ(get32(frame + 16 * 4), 0x0909C200u);
    EXPECT_TRUE(view.write_frame_register(*task, 3, 0xABCD));
    EXPECT_EQ(get32(frame + 5 * 4), 0xABCDu);
    EXPECT_FALSE(view.write_frame_register(*task, kRegSp, 0));
}

TEST_F(FakeKernel, DamagedListsEndTheWalk) {
    const std::uint32_t cur = add_task(0, 0, "TaskStart");
    const std::uint32_t second = add_task(1, 1, "Task0");
    add_task(2, 2, "Task1");
    start_kernel(cur);
    ASSERT_TRUE(view.bind(kTable));

    put32(kTcbBase + 2 * kTcbSize + kOffNext, kTcbBase);  // loops back to the head
    EXPECT_EQ(view.tasks().size(), 3u);
    put32(kTcbBase + 2 * kTcbSize + kOffNext, 0x7FFFFFF0);  // points nowhere
    EXPECT_EQ(view.tasks().size(), 3u);
    put32(second + kOffNext, second);  // points at itself
    EXPECT_EQ(view.tasks().size(), 2u);
    // A name that fills its array without a terminator, with a control byte.
    std::memset(mem.data() + cur + kOffName, 'x', 32);
    mem[cur + kOffName + 1] = '\n';
    EXPECT_EQ(view.tasks()[0].name, "x?" + std::string(30, 'x'));
    put32(kList, 0x7FFFFFF0);  // the head itself unreadable
    EXPECT_EQ(view.tasks()[0].name, "main");
}

// The probes read the list at every interrupt into a kept TaskScan: it
// must give the blocks, priorities and stacks tasks() gives, and say of the
// running task what holds() says, on whole and on damaged lists, with the
// stacks' bounds looked up again whenever the blocks change them.
TEST_F(FakeKernel, TheInterruptScanSeesWhatTheListSees) {
    constexpr std::uint32_t kOffTop = 56, kEnd = 0x8000;
    // Version 3: only the stack's top in the block; its bottom is the start
    // of the object holding it (one array of stacks) or the top below it.
    auto bind_v3 = [&] {
        put32(kTable + 4, 3);
        put32(kTable + 8, 28);
        put32(kTable + 4 * dbgtab::OffStkTop, kOffTop);
        put32(kTable + 4 * dbgtab::OffStkBottom, dbgtab::kNoField);
        put32(kTable + 4 * dbgtab::OffStkSize, dbgtab::kNoField);
        return view.bind(kTable);
    };
    std::uint32_t object_size = 0x400;
    auto objects = [&] {
        view.set_objects([&](std::uint32_t addr) -> std::optional<KernelView::Object> {
            if (addr < kStackBase || addr >= kStackBase + object_size) return std::nullopt;
            return KernelView::Object{kStackBase, object_size};
        });
    };
    objects();
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"a whole list", [] {}},
        {"the running task not listed", [&] { put32(kCur, 0x3000); }},
        {"no running task", [&] { put32(kCur, 0); }},
        {"a loop back to the head", [&] { put32(kTcbBase + 3 * kTcbSize + kOffNext, kTcbBase); }},
        {"a block pointing at itself", [&] { put32(kTcbBase + kOffNext, kTcbBase); }},
        {"a link to nowhere", [&] { put32(kTcbBase + kOffNext, 0x7FFFFFF0); }},
        // The block cannot be read whole, its link can: holds() follows it
        // to the running task, the list ends there.
        {"a block across the end of memory",
         [&] {
             put32(kTcbBase + kOffNext, kEnd - 8);
             put32(kEnd - 8 + kOffNext, kTcbBase + 3 * kTcbSize);
         }},
        {"two blocks of one priority", [&] { mem[kTcbBase + 2 * kTcbSize + kOffPrio] = 1; }},
        {"a top moved", [&] { put32(kTcbBase + 2 * kTcbSize + kOffTop, kStackBase + 0x2FC); }},
        {"a top outside every object", [&] { put32(kTcbBase + kOffTop, 0x6000); }},
        {"the head unreadable", [&] { put32(kList, 0x7FFFFFF0); }},
        {"the kernel not running", [&] { mem[kRunning] = 0; }},
        {"other symbols", [&] {
             object_size = 0x200;
             objects();
         }},
    };
    TaskScan scan;  // kept from case to case, as the probes keep it
    for (const auto& c : cases) {
        mem.assign(mem.size(), 0);
        SetUp();
        for (unsigned n = 0; n < 4; ++n) add_task(n, static_cast<std::uint8_t>(n), "T");
        for (unsigned n = 0; n < 4; ++n) put32(kTcbBase + n * kTcbSize + kOffTop, kStackBase + 0x100 * n + 0xFC);
        start_kernel(kTcbBase + 3 * kTcbSize);
        ASSERT_TRUE(bind_v3()) << c.what;
        view.scan(scan);  // the whole list first, then the change
        c.damage();
        for (int again = 0; again < 2; ++again) {
            view.scan(scan);
            std::vector<Task> listed;
            for (const Task& t : view.tasks())
                if (t.tcb != 0) listed.push_back(t);
            ASSERT_EQ(scan.size(), listed.size()) << c.what;
            for (std::size_t i = 0; i < listed.size(); ++i) {
                const TaskStack& s = scan.begin()[i];
                const Task& t = listed[i];
                EXPECT_EQ(s.tcb, t.tcb) << c.what << ", task " << i;
                EXPECT_EQ(s.prio, t.prio) << c.what << ", task " << i;
                EXPECT_EQ(s.stk_ptr, t.stk_ptr) << c.what << ", task " << i;
                EXPECT_EQ(s.running, t.running) << c.what << ", task " << i;
                EXPECT_EQ(s.stack_bottom, t.stack_bottom) << c.what << ", task " << i;
                EXPECT_EQ(s.stack_end, t.stack_end) << c.what << ", task " << i;
            }
            const std::uint32_t cur = view.current_tcb();
            EXPECT_EQ(scan.current(), cur) << c.what;
            EXPECT_EQ(scan.current_listed(), cur != 0 && view.holds(cur)) << c.what;
        }
    }
}

}  // namespace

TEST_F(FakeKernel, UnnamedTasksGoByTheirEntryFunction) {
    struct Case {
        const char* what;
        std::uint32_t version;  // of the table
        const char* name;       // the kernel's name of the task
        std::uint32_t entry;    // its entry function
        const char* shown;
    };
    const Case cases[] = {
        {"unnamed, entry has a symbol", 2, "?", 0x9000, "TaskStart prio 0 running"},
        {"named by the kernel", 2, "Start", 0x9000, "Start prio 0 running"},
        {"unnamed, entry without a symbol", 2, "?", 0x9004, "? prio 0 running"},
        {"a version 1 table has no entry", 1, "?", 0x9000, "? prio 0 running"},
    };
    for (const auto& c : cases) {
        SetUp();
        if (c.version == 1) {
            put32(kTable + 4, 1);
            put32(kTable + 8, 22);
        }
        const std::uint32_t tcb = add_task(0, 0, c.name);
        put32(tcb + kOffEntry, c.entry);
        start_kernel(tcb);
        view.set_symbols([](std::uint32_t addr) { return addr == 0x9000 ? std::string("TaskStart") : std::string(); });
        ASSERT_TRUE(view.bind(kTable)) << c.what;
        const auto tasks = view.tasks();
        ASSERT_EQ(tasks.size(), 1u) << c.what;
        EXPECT_EQ(describe_task(tasks[0]), c.shown) << c.what;
    }
}
