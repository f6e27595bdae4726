// The kernel-aware view on the demonstration: every task with its name,
// priority and the stack it was given, and the running task.
#include <gtest/gtest.h>

#include <map>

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

}  // namespace
