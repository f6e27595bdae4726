// The kernel-aware view on the demonstration: every task with its name,
// priority and the stack it was given, and the running task.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "board/board.h"
#include "probe/board_kernel.h"

namespace {

const std::string kDemo = MERIDOX_FIRMWARE_DIR "/meridox.elf";

TEST(KernelView, DemonstrationTasksWithTheirStacks) {
    ep7312::Board board;
    ASSERT_TRUE(board.load_elf(kDemo).ok);
    board.run_ms(1200);  // past the calibration: every worker exists
    ep7312::probe::KernelView view = ep7312::probe::board_kernel_view(board);
    ASSERT_TRUE(view.has_kernel());
    const std::uint32_t rows = *board.symbol("TaskStk");
    std::map<std::uint32_t, ep7312::probe::Task> by_prio;
    for (const auto& t : view.tasks()) by_prio[t.prio] = t;
    ASSERT_EQ(by_prio.size(), 13u);
    struct Want {
        std::uint32_t prio;
        std::string name;
        std::uint32_t bottom, words;
    };
    std::vector<Want> want = {
        {0, "TaskStart", *board.symbol("TaskStartStk"), 256},
        {1, "Task", rows, 256},               // the first row: down to the array's start
        {5, "Task", rows + 4 * 256 * 4, 256},  // a middle row: just above the row below
        {10, "Task", rows + 9 * 256 * 4, 256},
        {62, "uC/OS-II Stat", *board.symbol("OSTaskStatStk"), 512},  // created with its bounds
        {63, "uC/OS-II Idle", *board.symbol("OSTaskIdleStk"), 512},
    };
    for (const Want& w : want) {
        SCOPED_TRACE("prio " + std::to_string(w.prio));
        const auto& t = by_prio.at(w.prio);
        EXPECT_EQ(t.name, w.name);
        EXPECT_EQ(t.stack_bottom, w.bottom);
        EXPECT_EQ(t.stack_words(), w.words);
        if (!t.running) {
            EXPECT_GE(t.stk_ptr, t.stack_bottom);
            EXPECT_LT(t.stk_ptr, t.stack_end);
        }
    }
    EXPECT_EQ(view.current_tcb(), view.find(view.current_id())->tcb);
    auto failures = view.create_failures();
    ASSERT_TRUE(failures);
    EXPECT_EQ(failures->count, 0u);
    EXPECT_GT(*view.ticks(), 1100u);
}

// The scan made at every interrupt reads the blocks in place: what it
// finds is what the list gives, and a RAM fault injected into a block
// shows in it as the core would read the word.
TEST(KernelView, TheScanAtEachInterruptSeesMemoryAsTheCoreDoes) {
    ep7312::Board board;
    ASSERT_TRUE(board.load_elf(kDemo).ok);
    board.run_ms(1200);
    ep7312::probe::KernelView view = ep7312::probe::board_kernel_view(board);
    ep7312::probe::TaskScan scan;
    view.scan(scan);
    const std::vector<ep7312::probe::Task> tasks = view.tasks();
    ASSERT_EQ(scan.size(), tasks.size());
    const ep7312::probe::TaskStack* sleeper = nullptr;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const ep7312::probe::TaskStack& t = scan.begin()[i];
        EXPECT_EQ(t.tcb, tasks[i].tcb);
        EXPECT_EQ(t.stk_ptr, tasks[i].stk_ptr);
        EXPECT_EQ(t.stack_bottom, tasks[i].stack_bottom);
        EXPECT_EQ(t.stack_end, tasks[i].stack_end);
        if (!t.running) sleeper = &t;
    }
    ASSERT_NE(sleeper, nullptr);
    EXPECT_EQ(scan.current(), view.current_tcb());

    std::uint32_t stk_ptr_offset = 0;   // word 4 of the kernel's table
    ASSERT_TRUE(board.read_mem(*board.symbol("OSDebugTable") + 4 * 4, &stk_ptr_offset, 4));
    const std::uint32_t tcb = sleeper->tcb, saved = sleeper->stk_ptr;
    ASSERT_EQ(saved >> 31, 0u);
    ep7312::RamFault stuck;
    stuck.addr = tcb + stk_ptr_offset;
    stuck.bit = 31;
    stuck.stuck_value = true;
    board.add_ram_fault(stuck);
    view.scan(scan);
    for (const ep7312::probe::TaskStack& t : scan)
        if (t.tcb == tcb) EXPECT_EQ(t.stk_ptr, saved | 0x80000000u) << "the stuck bit, as the core reads it";
}

}  // namespace
