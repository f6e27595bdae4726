// The kernel's services, case by case (image kern_svc): a master task at
// priority 10 with helpers above and below it, on the 1000 Hz tick. The
// image records every result; each test here is one service's table.
#include "common/kern_image.h"

namespace {

using kern::Expect;

// The image runs once; every test reads its results.
const std::map<std::string, std::uint32_t>& results() {
    // The function-local static makes the first test that asks pay for the whole run, and later
    // ones read the same map. A failure raised in here is charged to that first test, so running
    // with a filter moves it to another one.
    static const auto r = [] {
        kern::KernImage img("kern_svc");
        std::map<std::string, std::uint32_t> m;
        // An image that did not load is not run, and the map returned is still empty.
        if (!img.loaded()) return m;
        // The budget of three emulated seconds, 3000 ticks at 1000 Hz, covers all cases together,
        // so a case added to the image uses up the same allowance. Running out only records a
        // failure: the results gathered so far are still returned and show how far the image came.
        if (!img.run_to("KT_vDone", ep7312::Board::ms_to_cycles(3000))) {
            ADD_FAILURE() << "kern_svc did not finish; last results follow";
        }
        // The lambda returns by value, so the map outlives img, which is destroyed here.
        return img.results();
    }();
    return r;
}

// Return codes shared by several tables; other codes stand as plain numbers in their rows. NO_ERR
// is 0, the same value as an unset flag or an empty count, so the row's name has to tell which of
// them is meant.
constexpr std::uint32_t NO_ERR = 0, TIMEOUT = 10, TASK_NOT_EXIST = 11;

// The task count is taken at both ends of the run: 3 before the cases and 3 after them. A case
// that leaves a helper behind raises end.tasks, even if its own table passes.
TEST(Services, Core) {
    kern::expect_results(results(), {
        {"core.version", 261, "OSVersion"},
        {"core.tasks", 3, "master, statistics and idle task"},
        {"core.stat_guard_usage", 0, "a calibration below 100 gives 0 %, no division by 0"},
        {"end.tasks", 3, "every helper is gone at the end"},
    });
}

// The creator has priority 10, and a smaller number is more urgent. Whether a new task has run
// when the create returns therefore depends only on which side of 10 it lies.
TEST(Services, TaskCreate) {
    // The counts of the full case hang together: 11 application blocks less the master's give 10
    // creates, and those 10 with the master, statistics and idle task give 13. Deleting the 10
    // leads back to 3. The 41 after the refused create is the query's answer for an unused
    // priority; had the failed create kept its reservation, that priority would be lost for later
    // tasks.
    kern::expect_results(results(), {
        {"create.higher.err", NO_ERR, ""},
        {"create.higher.ran_at_once", 1, "a higher-priority task runs before the create returns"},
        {"create.lower.err", NO_ERR, ""},
        {"create.lower.ran_at_once", 0, "a lower-priority task waits"},
        {"create.lower.ran_when_master_slept", 1, "and runs once the creator sleeps"},
        {"create.prio_exist", 40, "OS_PRIO_EXIST"},
        {"create.full.err", 70, "OS_NO_MORE_TCB"},
        {"create.full.created", 10, "11 application blocks, the master holds one"},
        {"create.full.tasks", 13, "OSTaskCtr with every block in use"},
        {"create.full.prio_not_taken", 41, "a failed create frees its priority"},
        {"create.full.deleted", 10, ""},
        {"create.full.tasks_after", 3, ""},
        {"create.after_full.err", NO_ERR, "deleted blocks are used again"},
    });
}

// A priority indexes the kernel's tables, so each service has to refuse a value past the end
// before it uses it. The value 64 and the idle task's priority test the limit from both sides: the
// first is refused, the second still gets the service's ordinary answer.
TEST(Services, PrioritiesBeyondTheTableAreRefused) {
    constexpr std::uint32_t INVALID = 42;
    // Six refusals are three priorities times two create functions. A return code alone would not
    // show a stray write, so 16 words behind the priority table are compared as well.
    kern::expect_results(results(), {
        {"badprio.create_refused", 6, "64, 200 and OS_PRIO_SELF, by OSTaskCreate and OSTaskCreateExt"},
        {"badprio.tasks", 0, "nothing created"},
        {"badprio.del", INVALID, ""},
        {"badprio.del_req", INVALID, ""},
        {"badprio.suspend", INVALID, ""},
        {"badprio.resume", INVALID, ""},
        {"badprio.query", INVALID, ""},
        {"badprio.stk_chk", INVALID, ""},
        {"badprio.dly_resume", INVALID, ""},
        {"badprio.name_get", INVALID, ""},
        {"badprio.name_set", INVALID, ""},
        {"badprio.beyond_table_kept", 16, "no word after the priority table written"},
        {"badprio.idle_resume", 101, "OS_TASK_NOT_SUSPENDED: the idle task's priority answers as before"},
        {"badprio.idle_dly_resume", 80, "OS_TIME_NOT_DLY"},
    });
}

// Tick counts are exact here, without tolerance, because the kernel runs on the emulated board's
// time and not on the host's.
TEST(Services, TimeDelays) {
    // Each field of the hours, minutes, seconds and milliseconds call has its own error code, and
    // a total of zero is an error there, while a plain delay of 0 just returns. Ending a delay
    // early looks different to the sleeper depending on why it slept: a plain delay simply ends,
    // here after 2 of 1000 ticks, but a wait on a semaphore reports a time-out, since nothing was
    // posted.
    kern::expect_results(results(), {
        {"dly.1", 1, "a delay of n ticks resumes on the n-th tick"},
        {"dly.2", 2, ""},
        {"dly.5", 5, ""},
        {"dly.17", 17, ""},
        {"dly.0.switches", 0, "a delay of 0 returns at once"},
        {"dly.0.ticks", 0, ""},
        {"hmsm.10ms.err", NO_ERR, ""},
        {"hmsm.10ms.ticks", 10, "10 ms are 10 ticks"},
        {"hmsm.minutes", 81, "OS_TIME_INVALID_MINUTES"},
        {"hmsm.seconds", 82, "OS_TIME_INVALID_SECONDS"},
        {"hmsm.milli", 83, "OS_TIME_INVALID_MILLI"},
        {"hmsm.zero", 84, "OS_TIME_ZERO_DLY"},
        {"dly_resume.err", NO_ERR, ""},
        {"dly_resume.ran_at_once", 1, "the resumed higher-priority task runs at once"},
        {"dly_resume.slept_ticks", 2, "after 2 of its 1000 ticks"},
        {"dly_resume.not_delayed", 80, "OS_TIME_NOT_DLY"},
        {"dly_resume.no_task", TASK_NOT_EXIST, ""},
        {"dly_resume.pend.err", NO_ERR, ""},
        {"dly_resume.pend.result", TIMEOUT, "a wait whose time-out is ended early times out"},
        {"time.set_get", 100000, "OSTimeSet then OSTimeGet in one tick"},
        {"time.counts_on", 3, ""},
    });
}

// Ten delays at once: 3, 67 and 131 (and a deleted 67) end in one slot of
// the tick's wheel, 64 and 128 in another, on different rounds.
TEST(Services, ManyDelaysEndEachOnItsTick) {
    // Delays that differ by a multiple of 64 share a slot: 67 is 3 + 64 and 131 is 3 + 128. A tick
    // that woke its whole slot would end 67 and 131 already on tick 3. The rank is the order of
    // waking, 1 to 9 for the nine sleepers left; the deleted one keeps 0 in both rows. The same
    // length of 67 is used for it and for a survivor, so that a removal that breaks the slot's
    // chain or takes the wrong task shows.
    kern::expect_results(results(), {
        {"wheel.query.dly_left", 190, "10 of 200 ticks gone"},
        {"wheel.del.err", NO_ERR, "a sleeper deleted"},
        {"wheel.67_deleted.slept", 0, "is never woken"},
        {"wheel.67_deleted.rank", 0, ""},
        {"wheel.1.slept", 1, ""}, {"wheel.1.rank", 1, ""},
        {"wheel.2.slept", 2, ""}, {"wheel.2.rank", 2, ""},
        {"wheel.3.slept", 3, ""}, {"wheel.3.rank", 3, ""},
        {"wheel.64.slept", 64, ""}, {"wheel.64.rank", 4, ""},
        {"wheel.67.slept", 67, "the others of its slot still wake"}, {"wheel.67.rank", 5, ""},
        {"wheel.128.slept", 128, ""}, {"wheel.128.rank", 6, ""},
        {"wheel.130.slept", 130, ""}, {"wheel.130.rank", 7, ""},
        {"wheel.131.slept", 131, ""}, {"wheel.131.rank", 8, ""},
        {"wheel.200.slept", 200, ""}, {"wheel.200.rank", 9, ""},
    });
}

// The waiters at 15, 20 and 25 are all less urgent than the master, so it can post three times and
// look at the kernel's state before any of them runs. The separate sem.higher rows cover the
// waiter that preempts the poster.
TEST(Services, Semaphores) {
    // The wait list is a bitmap: priority / 8 picks the group and priority % 8 the bit. Priority
    // 20 gives group 2 and bit 4, so 0x10 in the third table byte; groups 1, 2 and 3 together give
    // 2 + 4 + 8 = 0x0E. A post with waiters hands over directly and leaves the count at 0.
    // Deleting with OS_DEL_ALWAYS ends the waits with NO_ERR, so a waiter cannot tell deletion
    // from a post by its error code.
    kern::expect_results(results(), {
        {"sem.accept.1", 2, "OSSemAccept returns the count before"},
        {"sem.accept.2", 1, ""},
        {"sem.accept.empty", 0, "and takes nothing from 0"},
        {"sem.accept.count_after", 0, ""},
        {"sem.post.to_limit", NO_ERR, "65534 + 1"},
        {"sem.post.overflow", 50, "OS_SEM_OVF past 65535"},
        {"sem.post.count_at_limit", 65535, ""},
        {"sem.wait.grp", 0x0E, "waiters 15, 20, 25 in groups 1, 2, 3"},
        {"sem.wait.tbl1", 0x80, "priority 15"},
        {"sem.wait.tbl2", 0x10, "priority 20"},
        {"sem.wait.tbl3", 0x02, "priority 25"},
        {"sem.wait.stat", 1, "OS_STAT_SEM"},
        {"sem.handoff.ready_stat", 0, "the first post readies the highest-priority waiter"},
        {"sem.handoff.others_wait", 1, "the others still wait"},
        {"sem.handoff.count", 0, "a post to a waiter does not count"},
        {"sem.handoff.grp", 0, "no waiter left"},
        {"sem.handoff.none_ran_yet", 0, "lower-priority waiters do not preempt"},
        {"sem.handoff.first", 15, "they run by priority"},
        {"sem.handoff.second", 20, ""},
        {"sem.handoff.third", 25, ""},
        {"sem.higher.waits", 0, ""},
        {"sem.higher.ran_in_post", 1, "a higher-priority waiter runs inside the post"},
        {"sem.timeout.err", TIMEOUT, "the time-out runs out"},
        {"sem.timeout.ticks", 10, "on the 10th tick"},
        {"sem.timeout.grp", 0, "and the task left the wait list"},
        {"sem.timeout.stat", 0, ""},
        {"sem.posted.err", NO_ERR, "a post before the time-out"},
        {"sem.posted.ticks", 2, "the poster's delay began a tick earlier"},
        {"sem.posted.dly", 0, "no time-out left"},
        {"sem.locked_pend", TIMEOUT, "with the scheduler locked a wait cannot block"},
        {"sem.del.no_pend_kept", 1, "OS_DEL_NO_PEND keeps a semaphore with a waiter"},
        {"sem.del.no_pend_err", 8, "OS_ERR_TASK_WAITING"},
        {"sem.del.bad_opt_kept", 1, ""},
        {"sem.del.bad_opt_err", 7, "OS_ERR_INVALID_OPT"},
        {"sem.del.always_null", 1, "OS_DEL_ALWAYS deletes"},
        {"sem.del.always_err", NO_ERR, ""},
        {"sem.del.waiters_readied", 2, "both waiters run"},
        {"sem.del.waiter_result", NO_ERR, "their wait succeeds"},
        {"sem.deleted.post", 1, "OS_ERR_EVENT_TYPE on a deleted semaphore"},
        {"sem.deleted.pend", 1, ""},
        {"sem.deleted.accept", 0, ""},
        {"sem.deleted.query", 1, ""},
        {"sem.blocks", 5, "five event blocks"},
        {"sem.blocks.reusable", 1, "deleted blocks are used again"},
    });
}

// Suspension is a state of its own beside waiting and sleeping. A task runs only when neither its
// wait or delay nor the suspension holds it, whichever of them ends first.
TEST(Services, SuspendAndResume) {
    // The status is a set of bits: 1 for the semaphore wait plus 8 for the suspension makes 9. The
    // post clears the 1 and leaves 8, so the task has its semaphore but does not run until the
    // resume clears the 8.
    kern::expect_results(results(), {
        {"suspend.err", NO_ERR, ""},
        {"suspend.stat", 8, "OS_STAT_SUSPEND"},
        {"suspend.frozen", 0, "a suspended task does not run"},
        {"resume.err", NO_ERR, ""},
        {"resume.count_in_5_ticks", 5, "it runs again at once and then every tick"},
        {"suspend.self.stopped", 0, "a task can suspend itself"},
        {"resume.self.err", NO_ERR, ""},
        {"resume.self.ran_at_once", 1, "resuming a higher-priority task switches at once"},
        {"suspend.delayed.woken", 0, "a delay that ends while suspended does not wake"},
        {"resume.delayed.woken", 1, "the resume does"},
        {"suspend.waiting.stat", 9, "waiting and suspended"},
        {"suspend.posted.stat", 8, "a post ends the wait, the task stays suspended"},
        {"suspend.posted.ran", 0, ""},
        {"resume.posted.ran", 1, ""},
        {"suspend.idle", 91, "OS_TASK_SUSPEND_IDLE"},
        {"suspend.no_task", 90, "OS_TASK_SUSPEND_PRIO"},
        {"resume.no_task", 100, "OS_TASK_RESUME_PRIO"},
        {"resume.not_suspended", 101, "OS_TASK_NOT_SUSPENDED"},
    });
}

// A deleted task must also leave whatever list it is in. If it stayed on a wait list or among the
// sleepers, a later post or tick would make ready a task that is gone.
TEST(Services, DeleteAndDeleteRequest) {
    // A delete request does not delete anything by itself. The task has to ask, gets 62 and then
    // deletes itself, which lets it release what it holds first. The two services answer
    // differently for a missing task, 60 and 11, but alike for the idle task, 61.
    kern::expect_results(results(), {
        {"del.waiting.err", NO_ERR, ""},
        {"del.waiting.tasks_less", 1, ""},
        {"del.waiting.off_wait_list", 0, "a deleted waiter leaves the wait list"},
        {"del.waiting.gone", 41, "OSTaskQuery: OS_PRIO_ERR"},
        {"del.waiting.never_ran", 0, "a later post readies nobody"},
        {"del.prio_reusable", NO_ERR, ""},
        {"del.sleeping.err", NO_ERR, ""},
        {"del.sleeping.never_woke", 0, "a deleted sleeper is not woken by the tick"},
        {"del.self.create", NO_ERR, "the creator resumes after the new task deleted itself"},
        {"del.self.flag", 1, "a task that deletes itself never returns"},
        {"del.self.tasks", 0, ""},
        {"del.self.gone", 41, ""},
        {"del.idle", 61, "OS_TASK_DEL_IDLE"},
        {"del.no_task", 60, "OS_TASK_DEL_ERR"},
        {"delreq.err", NO_ERR, ""},
        {"delreq.seen_by_task", 62, "the task sees OS_TASK_DEL_REQ"},
        {"delreq.task_gone", 41, "and deletes itself"},
        {"delreq.self_not_asked", NO_ERR, ""},
        {"delreq.idle", 61, ""},
        {"delreq.no_task", TASK_NOT_EXIST, ""},
    });
}

// Locking holds back the switch and not the readying: ticks and posts still make tasks ready, and
// the switch is made up for when the nesting returns from 2 through 1 to 0. An unlock at 0 must
// leave it at 0, since a counter that wrapped would keep the scheduler locked.
TEST(Services, SchedulerLock) {
    kern::expect_results(results(), {
        {"lock.nesting", 2, ""},
        {"lock.irq_no_switch", 0, "a task readied by the tick waits while locked"},
        {"lock.switches", 0, ""},
        {"lock.inner_unlock_still_locked", 0, "locks nest"},
        {"lock.outer_unlock_switches_at_once", 1, "the last unlock switches"},
        {"lock.nesting_after", 0, ""},
        {"lock.extra_unlock", 0, "an unlock too many changes nothing"},
        {"lock.post_waiter_waits", 0, "a higher-priority waiter readied by a post waits while locked"},
        {"lock.post_waiter_runs_at_unlock", 1, ""},
    });
}

// A sleeping task has status 0, the same as a ready one; only its remaining ticks, here 10000 - 1
// = 9999, show that it sleeps.
TEST(Services, QueryAndNames) {
    // Names are tested at the limit from both sides: 31 characters are stored, 32 are refused, and
    // the refusal must leave the old name whole. Tasks and semaphores report a name that is too
    // long with different codes, 14 and 12.
    kern::expect_results(results(), {
        {"query.waiting.err", NO_ERR, ""},
        {"query.waiting.prio", 20, ""},
        {"query.waiting.stat", 1, "OS_STAT_SEM"},
        {"query.waiting.event", 1, "the event waited on"},
        {"query.sleeping.stat", 0, ""},
        {"query.sleeping.dly", 9999, "1 of 10000 ticks gone"},
        {"query.no_task", 41, "OS_PRIO_ERR"},
        {"name.initial.len", 1, ""},
        {"name.initial.is_question_mark", 1, "a new task is called ?"},
        {"name.set.err", NO_ERR, ""},
        {"name.get.len", 6, ""},
        {"name.get.same", 1, ""},
        {"name.31.err", NO_ERR, "31 characters fit"},
        {"name.31.len", 31, ""},
        {"name.32.err", 14, "OS_ERR_TASK_NAME_TOO_LONG"},
        {"name.32.unchanged", 1, ""},
        {"name.get.no_task", TASK_NOT_EXIST, ""},
        {"name.set.no_task", TASK_NOT_EXIST, ""},
        {"name.idle", 1, "the system tasks have names"},
        {"name.stat", 1, ""},
        {"ename.initial.is_question_mark", 1, "a new semaphore is called ?"},
        {"ename.set.err", NO_ERR, ""},
        {"ename.get.len", 9, ""},
        {"ename.get.same", 1, ""},
        {"ename.32.err", 12, "OS_ERR_EVENT_NAME_TOO_LONG"},
        {"ename.deleted", 1, "OS_ERR_EVENT_TYPE"},
    });
}

// The check counts the words at the unused end of a stack that are still zero, so its result means
// something only if the stack was cleared at creation. That is why the uncleared stack reports 0
// free.
TEST(Services, StackCheckOfEveryTask) {
    // Of 6 tasks one lacks the check option, which gives 5 checked and 1 error. Sizes are in
    // bytes: 512 words of 4 bytes are 2048, and the master's 384 words are 1536.
    kern::expect_results(results(), {
        {"stk.tasks", 6, "master, 3 helpers, statistics and idle"},
        {"stk.checked", 5, "all but the one created without the check option"},
        {"stk.whole", 5, "used + free is the whole stack, used at least a frame"},
        {"stk.opt_err", 1, "OS_TASK_OPT_ERR"},
        {"stk.idle.total", 2048, "512-word system stacks"},
        {"stk.idle.mostly_free", 1, ""},
        {"stk.stat.total", 2048, ""},
        {"stk.deep.used_at_least_64_words", 1, ""},
        {"stk.self.total", 384 * 4, ""},
        {"stk.not_cleared.free", 0, "an uncleared stack has no free words"},
        {"stk.not_checked", 130, "OS_TASK_OPT_ERR"},
        {"stk.no_task", TASK_NOT_EXIST, ""},
    });
}

// Services that would block, create or delete are refused inside an interrupt, each with its own
// code, while post, resume and suspend are allowed there.
TEST(Services, RefusedAtInterruptLevel) {
    // Their effect on who runs is seen only when the interrupt ends, because the switch is made at
    // the exit and not inside the call. The refused delete must also leave the semaphore in place.
    kern::expect_results(results(), {
        {"isr.pend", 2, "OS_ERR_PEND_ISR"},
        {"isr.task_create", 16, "OS_ERR_TASK_CREATE_ISR"},
        {"isr.task_del", 63, "OS_TASK_DEL_ISR"},
        {"isr.sem_create_null", 1, ""},
        {"isr.sem_del", 140, "OS_ERR_DEL_ISR"},
        {"isr.sem_del_kept", 1, ""},
        {"isr.nesting", 1, "inside the tick OSIntNesting is 1"},
        {"isr.post.waiter_ran_at_exit", 1, "a waiter readied by a post in an interrupt runs as it ends"},
        {"isr.resume.task_ran_at_exit", 1, "a task resumed in an interrupt runs as it ends"},
        {"isr.suspend.interrupted_task_stopped", 1, "a task suspended in an interrupt does not go on after it"},
    });
}

}  // namespace
