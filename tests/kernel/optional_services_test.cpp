// The kernel's optional services (image kern_opt, every family switched on
// and the argument checks on): a master task at priority 10 with helpers
// above and below it, on the 1000 Hz tick. Each test is one family's table.
#include "common/kern_image.h"

namespace {

// The mutex rows in the families' own table write this pip as a plain 4 (mutex.query.pip,
// mutex.inherit.owner_prio_while_held, mutex.timeout.owner_still_raised, mutex.del.raised). A
// change of pip in the image has to be followed there as well as here.
constexpr std::uint32_t OPT_PIP = 4;   // the image's mutexes' pip

// Runs the image once, on the first call, and keeps its result map for the life of the process, so
// every test in the file reads the same run. The tests are therefore not independent: an object or
// helper left behind by one family can show up in another's rows, and running a single test still
// runs the whole image.
const std::map<std::string, std::uint32_t>& results() {
    // With no return type written, both returns in the lambda must deduce the same type. That is
    // why m is spelled out in full for the early return, and why a change in what img.results()
    // yields has to be matched there.
    static const auto r = [] {
        kern::KernImage img("kern_opt");
        std::map<std::string, std::uint32_t> m;
        // An image that does not load leaves an empty map, which the static then keeps, so no
        // later test tries the load again.
        if (!img.loaded()) return m;
        // The limit is emulated time: 3000 ms is 3000 ticks at 1000 Hz, while the longest wait in
        // the tables is 80 ticks. It is there so that a kernel that hangs ends the run instead of
        // blocking the test program.
        if (!img.run_to("KT_vDone", ep7312::Board::ms_to_cycles(3000))) {
            // ADD_FAILURE records the failure and goes on, so the results gathered up to the stop
            // are still returned. A fatal ASSERT_ could not stand here, since it returns no value
            // and the lambda must return a map. The failure is reported only in whichever test
            // called results() first.
            ADD_FAILURE() << "kern_opt did not finish; last results follow";
        }
        // The image is destroyed as the lambda ends, so the map has to leave it by value; the
        // deduced return type drops any reference and sees to that.
        return img.results();
    }();
    return r;
}

// Error codes that the tables compare by name. Codes particular to mutexes, flags and partitions
// mostly stand in their rows as bare numbers, with the kernel's name in the note, and have to be
// kept in step by hand. NO_ERR is 0 like an empty count or a null message, so a row's name tells
// which of them a 0 means.
constexpr std::uint32_t NO_ERR = 0, EVENT_TYPE = 1, PEND_ISR = 2, POST_NULL_PTR = 3, PEVENT_NULL = 4,
                        POST_ISR = 5, INVALID_OPT = 7, TASK_WAITING = 8, TIMEOUT = 10, MBOX_FULL = 20,
                        Q_FULL = 30, PRIO_EXIST = 40, PRIO_ERR = 41, PRIO_INVALID = 42,
                        QUERY_ISR = 6, PNAME_NULL = 15, MEM_INVALID_PMEM = 116, MEM_INVALID_PDATA = 117,
                        DEL_ISR = 140, CREATE_ISR = 141;

TEST(OptionalServices, Mailboxes) {
    kern::expect_results(results(), {
        {"mbox.create", 1, ""},
        {"mbox.accept_empty", 0, "nothing in a new empty mailbox"},
        {"mbox.post", NO_ERR, ""},
        {"mbox.post_full", MBOX_FULL, "one message at a time"},
        {"mbox.query", NO_ERR, ""},
        {"mbox.query.msg", 1, "the query shows the message held"},
        {"mbox.pend_full.err", NO_ERR, "a pend on a full mailbox takes it at once"},
        {"mbox.pend_full.msg", 1, ""},
        {"mbox.accept_after", 0, "and leaves it empty"},
        {"mbox.post_null", POST_NULL_PTR, ""},
        {"mbox.post_no_event", PEVENT_NULL, ""},
        {"mbox.timeout.err", TIMEOUT, ""},
        {"mbox.timeout.msg", 0, ""},
        {"mbox.timeout.ticks", 3, "a time-out of 3 ticks"},
        {"mbox.wait.grp", 0x01, "the waiter at 5 in group 0"},
        {"mbox.wait.stat", 1, "it waits"},
        {"mbox.handoff.post", NO_ERR, ""},
        {"mbox.handoff.ran_at_once", 1, "a higher-priority waiter runs inside the post"},
        {"mbox.handoff.msg", 0x1234, "with the message"},
        {"mbox.handoff.left_empty", 0, "a message handed over is not kept"},
        {"mbox.lower.not_yet", 1, "a lower-priority waiter does not preempt"},
        {"mbox.lower.msg", 0x20, "it gets the message when the poster sleeps"},
        {"mbox.bcast.bad_opt", INVALID_OPT, ""},
        {"mbox.bcast.post", NO_ERR, ""},
        {"mbox.bcast.all_got_it", 3, "a broadcast reaches every waiter"},
        {"mbox.bcast.order", 0x19140F, "they run by priority: 15, 20, 25"},
        {"mbox.bcast.left_empty", 0, ""},
        {"mbox.isr.pend", PEND_ISR, "no pend at interrupt level"},
        {"mbox.isr.post", NO_ERR, "a post at interrupt level"},
        {"mbox.isr.waiter_not_yet", 0xEE, "readies the waiter, which runs as the interrupt ends"},
        {"mbox.isr.waiter_got", 0x15A, ""},
        {"mbox.name", 1, "mailboxes have names"},
        {"mbox.del.no_pend", TASK_WAITING, ""},
        {"mbox.del.bad_opt", INVALID_OPT, ""},
        {"mbox.del.always", 1, "deleted, the handle comes back null"},
        {"mbox.del.waiter.err", NO_ERR, "its waiter is readied"},
        {"mbox.del.waiter.msg", 0, "with no message"},
        {"mbox.del.then_post", EVENT_TYPE, "a deleted mailbox is no mailbox"},
    });
}

// Message orders are packed four bits each, first taken lowest. With message 1 gone to
// q.pend.first, 0x432 means 2, 3, 4 in turn, and in q.lifo 0x2198 means 8 and 9 came out ahead of
// 1 and 2. Only the broadcast order uses a byte per waiter: 0x15 ran before 0x16.
TEST(OptionalServices, Queues) {
    // The interrupt rows post twice in a row with one task waiting. The first message, 0x51, goes
    // straight to the waiter and never enters the ring; by the second, 0x52, nobody waits any
    // more, so it is stored. Further down, two more creations succeed beside the one queue in use,
    // which puts the number of queue blocks at three.
    kern::expect_results(results(), {
        {"q.create", 1, ""},
        {"q.create_null", 1, "no queue without its array"},
        {"q.accept_empty", 0, ""},
        {"q.post4", 4, "a queue of 4 takes 4"},
        {"q.post_full", Q_FULL, "and no more"},
        {"q.front_full", Q_FULL, "not in front either"},
        {"q.query.n", 4, ""},
        {"q.query.size", 4, ""},
        {"q.query.next", 1, "the next message is the first posted"},
        {"q.pend.first", 1, ""},
        {"q.fifo.rest", 0x432, "first in, first out"},
        {"q.wrap", 0x5432, "round the end of the ring"},
        {"q.lifo", 0x2198, "OSQPostFront and OS_POST_OPT_FRONT go first"},
        {"q.flush", NO_ERR, ""},
        {"q.flush.n", 0, "a flush empties it"},
        {"q.post_null", POST_NULL_PTR, ""},
        {"q.bad_opt", INVALID_OPT, ""},
        {"q.timeout.err", TIMEOUT, ""},
        {"q.timeout.ticks", 4, ""},
        {"q.handoff.post", NO_ERR, ""},
        {"q.handoff.ran_at_once", 0x77, "a higher-priority waiter runs inside the post"},
        {"q.handoff.left_empty", 0, "and the message is not queued"},
        {"q.bcast", 2, "a broadcast reaches every waiter"},
        {"q.bcast.order", 0x1615, "by priority"},
        {"q.isr.pend", PEND_ISR, ""},
        {"q.isr.post", NO_ERR, "posts at interrupt level"},
        {"q.isr.post2", NO_ERR, ""},
        {"q.isr.waiter_got", 0x51, "the first to the waiter"},
        {"q.isr.queued", 0x52, "the second into the queue"},
        {"q.type.post_on_sem", EVENT_TYPE, "a handle of another kind is refused"},
        {"q.type.pend_on_sem", EVENT_TYPE, ""},
        {"q.type.mbox_post_on_q", EVENT_TYPE, ""},
        {"q.type.sem_post_on_q", EVENT_TYPE, ""},
        {"q.blocks.more", 2, "OS_MAX_QS queue blocks, one in use"},
        {"q.del", 1, ""},
        {"q.blocks.again", 1, "a deleted queue's block is used again"},
    });
}

// The pip has to be a priority that neither a task nor another mutex holds, and it stays reserved
// until the mutex is deleted. In the inheritance rows the owner runs at 30 until the master at 10
// waits, is raised to 4, and drops back to 30 in its post. The master runs before that post
// returns, which is why the owner's marker still reads 0xEE.
TEST(OptionalServices, MutexesWithPriorityInheritance) {
    // A waiter that times out does not undo the raise: after its 3 ticks the owner is still at 4,
    // and only its post or the deletion of the mutex brings it back. Deletion also differs from
    // the mailbox's: the waiter gets EVENT_TYPE rather than NO_ERR, because a plain success would
    // tell it that it owns the mutex.
    kern::expect_results(results(), {
        {"mutex.create.bad_pip", PRIO_INVALID, "the idle task's priority is no pip"},
        {"mutex.create.task_prio", PRIO_EXIST, "nor a task's"},
        {"mutex.create", 1, ""},
        {"mutex.create.pip_taken", PRIO_EXIST, "nor another mutex's"},
        {"mutex.pip_reserved", PRIO_EXIST, "no task can be created at a pip"},
        {"mutex.query.free", 1, ""},
        {"mutex.query.pip", 4, ""},
        {"mutex.accept", 1, "taken when free"},
        {"mutex.accept_owned", 0, "not when owned"},
        {"mutex.query.owner", 10, "the owner's priority"},
        {"mutex.post", NO_ERR, ""},
        {"mutex.post_not_owner", 120, "OS_ERR_NOT_MUTEX_OWNER"},
        {"mutex.inherit.owner_before", 30, ""},
        {"mutex.inherit.prio_before", 30, "not raised while nobody higher waits"},
        {"mutex.inherit.err", NO_ERR, ""},
        {"mutex.inherit.owner_prio_while_held", 4, "raised to the pip while the master waits"},
        {"mutex.inherit.owner_not_on_yet", 0xEE, "the master, now owner, ran inside the owner's post"},
        {"mutex.inherit.new_owner", 10, "the waiter owns it after the post"},
        {"mutex.inherit.owner_post", NO_ERR, ""},
        {"mutex.inherit.owner_prio_after", 30, "and the old owner is back at its priority"},
        {"mutex.inherit.pip_free_of_tasks", PRIO_ERR, "no task at the pip after"},
        {"mutex.order", 0x19140F, "each post hands it to the highest-priority waiter: 15, 20, 25"},
        {"mutex.order.errs", 0, ""},
        {"mutex.timeout.err", TIMEOUT, ""},
        {"mutex.timeout.ticks", 3, ""},
        {"mutex.timeout.owner_still_raised", 4, "the owner stays raised until it posts"},
        {"mutex.isr.pend", PEND_ISR, ""},
        {"mutex.isr.post", POST_ISR, ""},
        {"mutex.isr.accept", PEND_ISR, ""},
        {"mutex.del.raised", 4, ""},
        {"mutex.del.no_pend", TASK_WAITING, ""},
        {"mutex.del.always", 1, ""},
        {"mutex.del.owner_back", 30, "a deleted mutex's owner goes back to its priority"},
        {"mutex.del.waiter_err", EVENT_TYPE, "its waiter learns it owns nothing"},
        {"mutex.del.pip_free", NO_ERR, "the pip is free again"},
    });
}

// The accept and post rows work on one group in sequence, so each depends on those before it. It
// starts at 0x0F; consuming 0x03 leaves 0x0C; setting 0x30 gives 0x3C; clearing 0x0C leaves 0x30.
// A wait returns only the flags that met it, hence 0x01 for set_any. Adding a row in the middle
// shifts the values that follow.
TEST(OptionalServices, EventFlags) {
    // The value after a post is read once the waiters it released have run. So post_100 gives
    // 0x400 without 0x100, which the consumer had already cleared, while post_300 gives 0x700,
    // since the wait for 0x300 consumes nothing. The order 0x190F14 reads 20, 15, 25: tasks run as
    // their own conditions are met, even when a higher-priority one is still waiting.
    kern::expect_results(results(), {
        {"flag.create", 1, ""},
        {"flag.query", 0x0F, ""},
        {"flag.accept.set_all", 0x03, ""},
        {"flag.accept.set_all_missing", 0, ""},
        {"flag.accept.not_rdy", 152, "OS_FLAG_ERR_NOT_RDY"},
        {"flag.accept.set_any", 0x01, "the flags that met the wait"},
        {"flag.accept.clr_all", 0x30, ""},
        {"flag.accept.clr_any", 0x10, ""},
        {"flag.accept.consume", 0x03, ""},
        {"flag.accept.consumed", 0x0C, "a consuming wait clears what it got"},
        {"flag.post.set", 0x3C, ""},
        {"flag.post.clr", 0x30, ""},
        {"flag.bad.opt", 153, "OS_FLAG_INVALID_OPT"},
        {"flag.bad.wait_type", 151, "OS_FLAG_ERR_WAIT_TYPE"},
        {"flag.bad.null", 150, "OS_FLAG_INVALID_PGRP"},
        {"flag.bad.sem_handle", EVENT_TYPE, "a semaphore is no flag group"},
        {"flag.wait.post_100", 0x400, "the consumer took 0x100 inside the post"},
        {"flag.wait.20_got", 0x100, ""},
        {"flag.wait.15_still", 1, "all of 0x300 are not there yet"},
        {"flag.wait.post_300", 0x700, ""},
        {"flag.wait.15_got", 0x300, ""},
        {"flag.wait.25_got", 0x400, "a wait for a flag to clear"},
        {"flag.wait.order", 0x190F14, "20, 15, 25 as their waits were met"},
        {"flag.consume.after", 0, "consumed"},
        {"flag.consume.first", 0x0F, "the higher-priority consumer got it"},
        {"flag.consume.both", 0x190F, "the other on the next post"},
        {"flag.higher.ran_at_once", 0x2, "a higher-priority waiter runs inside the post"},
        {"flag.timeout.got", 0, ""},
        {"flag.timeout.err", TIMEOUT, ""},
        {"flag.timeout.ticks", 5, ""},
        {"flag.timeout.list_empty", 1, "a timed-out wait leaves the list"},
        {"flag.deleted_waiter.other_got", 0x4000, "a deleted waiter leaves the list"},
        {"flag.deleted_waiter.list_empty", 1, ""},
        {"flag.isr.pend", PEND_ISR, ""},
        {"flag.isr.post", NO_ERR, ""},
        {"flag.isr.waiter_not_yet", 0xEE, "runs as the interrupt ends"},
        {"flag.isr.waiter_got", 0x8000, ""},
        {"flag.name", 1, ""},
        {"flag.del.no_pend", TASK_WAITING, ""},
        {"flag.del.always", 1, ""},
        {"flag.del.waiter_err", NO_ERR, ""},
        {"flag.del.waiter_got", 0, ""},
        {"flag.del.then_post", EVENT_TYPE, ""},
        {"flag.groups", 3, "OS_MAX_FLAGS groups, every one back after deletion"},
        {"flag.depleted", 154, "OS_FLAG_GRP_DEPLETED"},
    });
}

// The partition has 4 blocks of 16 bytes. A block given back has to be the start of one: an
// address outside the partition and one in the middle of a block are refused with the same 115.
// Once all 4 are back, a further put gives 114, as the free count cannot pass the number of
// blocks.
TEST(OptionalServices, MemoryPartitions) {
    // mem.get.again_same fixes the free list as last in, first out, so the block most recently
    // returned is handed out next.
    kern::expect_results(results(), {
        {"mem.bad.size", 112, "OS_MEM_INVALID_SIZE: a block holds a pointer"},
        {"mem.bad.size_not_words", 112, "and whole words"},
        {"mem.bad.addr", 118, "OS_MEM_INVALID_ADDR: word-aligned"},
        {"mem.bad.blks", 111, "OS_MEM_INVALID_BLKS"},
        {"mem.create", 1, ""},
        {"mem.get4", 4, "4 blocks, each one in the area on a block boundary"},
        {"mem.get4.distinct", 4, ""},
        {"mem.get.none", 113, "OS_MEM_NO_FREE_BLKS"},
        {"mem.get.none_null", 1, ""},
        {"mem.query.used", 4, ""},
        {"mem.query.size", 16, ""},
        {"mem.put.foreign", 115, "OS_MEM_INVALID_PBLK: not the partition's"},
        {"mem.put.inside_block", 115, "not a block's start"},
        {"mem.put", NO_ERR, ""},
        {"mem.get.again_same", 1, "the block given back is the next taken"},
        {"mem.put4", 4, ""},
        {"mem.put.full", 114, "OS_MEM_FULL"},
        {"mem.query.free", 4, ""},
        {"mem.bad.pmem", 116, "OS_MEM_INVALID_PMEM"},
        {"mem.second", 1, ""},
        {"mem.no_part", 110, "OS_MEM_INVALID_PART: OS_MAX_MEM_PART partitions"},
    });
}

// A waiter whose time-out ends on the tick it is suspended, then resumed:
// its wait times out when it runs again, as a semaphore's does.
TEST(OptionalServices, TimeOutsKeptAcrossASuspension) {
    // Mailbox, queue and flag waits go through the same sequence, but only the flag wait has a
    // list to check. Both the time-out and the resumption touch the waiter, and its entry must be
    // unlinked exactly once for the group's list to end empty.
    kern::expect_results(results(), {
        {"suspend.mbox", TIMEOUT, ""},
        {"suspend.q", TIMEOUT, ""},
        {"suspend.flag", TIMEOUT, ""},
        {"suspend.flag.list_empty", 1, "the wait left the group's list once"},
    });
}

// Each call refuses a null handle, another kind's handle and a call at
// interrupt level with its own error, leaving the objects as they were;
// a creation with no block left fails without reserving anything.
TEST(OptionalServices, RefusedArgumentsAndExhaustion) {
    // The accept calls here show a refusal as 0, the same as finding nothing, so chk.sem_left is
    // what proves that the refused ones took no count. Likewise the mailbox and queue creations
    // report failure by a null handle, checked as 1, whereas mutex and flag creations have an
    // error code to compare. The mutex creation with no event block left is followed by a check
    // that its pip can still be used, which guards the order of reserving and allocating.
    kern::expect_results(results(), {
        {"chk.sem_post.null", PEVENT_NULL, ""},
        {"chk.sem_del.null", PEVENT_NULL, ""},
        {"chk.name_get.null", PEVENT_NULL, ""},
        {"chk.name_get.no_buffer", PNAME_NULL, ""},
        {"chk.name_get.unused", EVENT_TYPE, "a deleted block has no name"},
        {"chk.mbox_post_opt.null", PEVENT_NULL, ""},
        {"chk.mbox_post_opt.no_msg", POST_NULL_PTR, ""},
        {"chk.mbox_post_opt.type", EVENT_TYPE, ""},
        {"chk.mbox_query.null", PEVENT_NULL, ""},
        {"chk.mbox_query.type", EVENT_TYPE, ""},
        {"chk.mbox_accept.null", 0, ""},
        {"chk.mbox_accept.type", 0, ""},
        {"chk.q_post_opt.null", PEVENT_NULL, ""},
        {"chk.q_post_opt.type", EVENT_TYPE, ""},
        {"chk.q_flush.null", PEVENT_NULL, ""},
        {"chk.q_flush.type", EVENT_TYPE, ""},
        {"chk.q_query.null", PEVENT_NULL, ""},
        {"chk.q_query.type", EVENT_TYPE, ""},
        {"chk.q_accept.null", 0, ""},
        {"chk.q_accept.type", 0, ""},
        {"chk.q_del.null", PEVENT_NULL, ""},
        {"chk.q_del.type", EVENT_TYPE, "and the handle comes back"},
        {"chk.mutex_post.null", PEVENT_NULL, ""},
        {"chk.mutex_post.type", EVENT_TYPE, ""},
        {"chk.mutex_query.null", PEVENT_NULL, ""},
        {"chk.mutex_query.type", EVENT_TYPE, ""},
        {"chk.mutex_del.type", EVENT_TYPE, "and the handle comes back"},
        {"chk.mem_query.null", MEM_INVALID_PMEM, ""},
        {"chk.mem_query.no_data", MEM_INVALID_PDATA, ""},
        {"chk.sem_accept.null", 0, ""},
        {"chk.sem_accept.type", 0, ""},
        {"chk.sem_left", 2, "no refused call took the semaphore's count"},
        {"chk.sem_pend.count_there", NO_ERR, "a pend with a count there takes it at once"},
        {"chk.sem_pend.taken", 0, ""},
        {"chk.mbox_post_opt.empty", NO_ERR, "an empty mailbox nobody waits on keeps the message"},
        {"chk.mbox_post_opt.full", MBOX_FULL, "a broadcast to a full one with no waiter is refused"},
        {"chk.mbox_post_opt.kept_first", 1, ""},
        {"chk.create_ext.taken", PRIO_EXIST, "OSTaskCreateExt on a task's priority"},
        {"chk.flag.consume_clr", 0x30, "a consuming wait for cleared flags"},
        {"chk.flag.consume_clr.after", 0x3F, "sets the flags it got"},
        {"chk.locked.mutex_pend", TIMEOUT, "with the scheduler locked a pend that would wait does not"},
        {"chk.locked.flag_pend", TIMEOUT, ""},
        {"chk.locked.no_wait", 1, "it returns at once"},
        {"chk.locked.owner_kept", 30, "the mutex stays its owner's"},
        {"chk.q_del.waiter", TASK_WAITING, "a queue with a waiter needs OS_DEL_ALWAYS"},
        {"chk.q_del.waiter_still_served", 0x66, "and still works"},
        {"chk.isr.mbox_create", 1, "no creation at interrupt level"},
        {"chk.isr.q_create", 1, ""},
        {"chk.isr.mutex_create", CREATE_ISR, ""},
        {"chk.isr.flag_create", CREATE_ISR, ""},
        {"chk.isr.mutex_query", QUERY_ISR, ""},
        {"chk.isr.mutex_del", DEL_ISR, "nor deletion"},
        {"chk.isr.q_del", DEL_ISR, ""},
        {"chk.isr.mutex_still_there", NO_ERR, ""},
        {"chk.isr.q_still_there", NO_ERR, ""},
        {"chk.full.mbox_create", 1, "no event block left"},
        {"chk.full.q_create", 1, ""},
        {"chk.full.mutex_create", PEVENT_NULL, ""},
        {"chk.full.pip_left_free", NO_ERR, "the refused mutex did not keep its pip"},
    });
}

// Orders of events the families' cases do not make.
TEST(OptionalServices, LessCommonOrders) {
    // The moved_waiter rows start with a waiter below the owner at 10, so there is nothing to
    // inherit. Once its priority is changed while it waits, the wait list has to hold it under the
    // new priority, or the post would not find it and run it at once. The wheel rows put delays of
    // different lengths in one slot: an entry must end on its own tick, 16 or 80, wherever it
    // stands among the others.
    kern::expect_results(results(), {
        {"order.ready_owner.err", NO_ERR, "a mutex owned by a ready task"},
        {"order.ready_owner.prio_while_held", OPT_PIP, "its owner runs at the pip while a higher task waits"},
        {"order.ready_owner.new_owner", 10, "and hands it over"},
        {"order.ready_owner.post", NO_ERR, ""},
        {"order.ready_owner.prio_after", 30, "back at its own priority"},
        {"order.moved_waiter.owner_not_raised", 10, "a lower waiter does not raise the owner"},
        {"order.moved_waiter.change", NO_ERR, ""},
        {"order.moved_waiter.post", NO_ERR, ""},
        {"order.moved_waiter.ran_at_once", NO_ERR, "moved above the owner, it runs inside the post"},
        {"order.wheel.first_ends", 16, "a delay ending before one in its wheel slot ends on time"},
        {"order.wheel.other_sleeps", 1, "and the other goes on"},
        {"order.wheel.after", 17, ""},
        {"order.wheel.sem_timeout", 16, "so do waits' time-outs"},
        {"order.wheel.mbox_timeout", 16, ""},
        {"order.wheel.other_sleeps_after", 1, ""},
        {"order.wheel.sem_timeout_last", 80, "and after every one there"},
        {"order.wheel.mbox_timeout_last", 80, ""},
        {"order.wheel.short_one_ended", PRIO_ERR, "the shorter delays ended on their own"},
        {"order.mutex_del.bad_opt", INVALID_OPT, "and the mutex comes back"},
    });
}

TEST(OptionalServices, ChangeOfPriority) {
    // The self rows show that changing one's own priority is a scheduling point: the spinner has
    // already run when the call returns. The last two rows count tasks and event blocks when the
    // whole image is finished, so a leak in any family fails here rather than in that family's own
    // table.
    kern::expect_results(results(), {
        {"prio.change", NO_ERR, ""},
        {"prio.old_gone", PRIO_ERR, "no task at the old priority"},
        {"prio.new_there", 1, ""},
        {"prio.exist", PRIO_EXIST, ""},
        {"prio.no_task", PRIO_ERR, ""},
        {"prio.invalid", PRIO_INVALID, "not the idle task's"},
        {"prio.waiter.change", NO_ERR, "a waiting task moved above the master"},
        {"prio.waiter.ran_at_once", 1, "runs inside the post, at its new priority"},
        {"prio.self.down", NO_ERR, ""},
        {"prio.self.spinner_ran", 1, "a task that moves itself below a ready one gives way at once"},
        {"prio.self.now", 30, ""},
        {"prio.self.back", NO_ERR, ""},
        {"end.tasks", 3, "every helper is gone at the end"},
        {"end.free_events", 10, "every event block is back"},
    });
}

}  // namespace
