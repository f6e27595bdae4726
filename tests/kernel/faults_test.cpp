// Call sequences that once broke the kernel (image kern_faults): a delete
// hook that ran with interrupts enabled, time-outs lost across a suspension,
// delays under the scheduler lock that froze the tick or lost another
// task's wake-up, and a lock count that wrapped at its limit.
#include "common/kern_image.h"

namespace {

using kern::Expect;
using kern::KernImage;

constexpr std::uint32_t NO_ERR = 0, TIMEOUT = 10;
constexpr std::uint64_t kBudget = ep7312::Board::ms_to_cycles(1000);

TEST(KernelFaults, DeleteHookRunsWithInterruptsMasked) {
    KernImage img("kern_faults");
    ASSERT_TRUE(img.loaded());
    ASSERT_TRUE(img.run_to("OSTaskDelHook", kBudget));
    EXPECT_EQ(img.cpu().cpsr() & 0xFF, 0xD3u) << "SVC mode with IRQ and FIQ masked";
}

TEST(KernelFaults, EveryCaseEndsAsItShould) {
    KernImage img("kern_faults");
    ASSERT_TRUE(img.loaded());
    const bool done = img.run_to("KT_vDone", kBudget);
    const auto got = img.results();
    EXPECT_TRUE(done) << "the image did not finish (the kernel hangs at " << img.board().describe(img.cpu().pc())
                      << "); the results it left follow";
    kern::expect_results(got, {
        {"del_hook.err", NO_ERR, ""},
        {"timeout.suspended_after_end.err", TIMEOUT,
         "a wait whose time-out ended, suspended and resumed before it ran, times out"},
        {"timeout.suspended_after_end.ticks", 3, "on the tick its time-out ended"},
        {"timeout.ended_while_suspended.dly_resume", NO_ERR, ""},
        {"timeout.ended_while_suspended.err", TIMEOUT,
         "a suspended waiter whose time-out is ended early times out once resumed"},
        {"timeout.ended_while_suspended.ticks", 0, "at once"},
        {"lock.delay_replaced.master_ticks", 2, "a second delay under the lock replaces the first"},
        {"lock.delay_replaced.other_woke_after", 5, "the task due on the first delay's tick still wakes"},
        {"lock.two_delays.ticks", 1, "two delays of 1 under the lock: one tick"},
        {"lock.two_delays.ticks_after", 4, "and the tick goes on"},
        {"lock_limit.nesting", 254, "OSSchedLock stops one short of the byte's limit"},
        {"lock_limit.loops_done", 1, ""},
        {"lock_limit.high_ran_while_locked", 0,
         "name copies and task deletions at the limit keep the scheduler locked"},
        {"lock_limit.nesting_after", 254, ""},
        {"lock_limit.high_ran_once_unlocked", 1, "and the last unlock lets the ready task run"},
        {"end.tasks", 3, "master, statistics and idle task"},
    });
}

}  // namespace
