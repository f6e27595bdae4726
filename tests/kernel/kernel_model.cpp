// The reference model: each service as its contract describes it.
#include "kernel/kernel_model.h"

#include <bit>
#include <cstdio>
#include <utility>

namespace kmodel {

// Starts a run from nothing. The idle task is created whatever the setup says, because
// highest_ready() falls back to it. The running task is stored directly and not through run(), as
// no wait can be in progress yet.
void Model::reset(const Setup& setup) {
    s_ = State{};
    in_isr_ = false;
    isr_result_ = {};
    to_check_ = {};
    s_.task[kIdlePrio].exists = true;
    // The bits of created index the prios list, not the priorities themselves: with prios {5, 9}
    // and created 0b10, task 9 exists and task 5 does not.
    for (std::size_t i = 0; i < setup.prios.size(); ++i)
        if (setup.created & (1u << i)) s_.task[setup.prios[i]].exists = true;
    // A negative initial count means no semaphore in that slot; its count is held at 0 so that the
    // cast never sees a negative number.
    for (std::size_t i = 0; i < KM_SEMS; ++i) {
        s_.sem[i].live = setup.sems[i] >= 0;
        s_.sem[i].count = setup.sems[i] >= 0 ? static_cast<std::uint32_t>(setup.sems[i]) : 0;
    }
    // Blocks go in by ascending index, so the first KM_MEM_GET of a run returns block 0.
    for (std::uint32_t i = 0; i < KM_MEM_BLKS; ++i) s_.mem.free.push_back(i);
    s_.cur = highest_ready();
}

// A wait whose time-out has ended keeps its slot in wait until the task runs, so wait >= 0 alone
// does not mean blocked; timed_out makes the difference.
bool Model::ready(std::uint32_t prio) const {
    const Task& k = s_.task[prio];
    return k.exists && !k.suspended && k.delay == 0 && (k.wait < 0 || k.timed_out);
}

std::uint64_t Model::ready_set() const {
    std::uint64_t set = 0;
    for (std::uint32_t p = 0; p < 64; ++p)
        if (ready(p)) set |= std::uint64_t{1} << p;
    return set;
}

std::uint32_t Model::highest_ready() const {
    // The lowest set bit is the smallest number and so the highest priority: with 5, 9 and 63
    // ready the answer is 5. The idle bit is forced in because countr_zero of 0 gives 64, one past
    // the end of the task array.
    return static_cast<std::uint32_t>(std::countr_zero(ready_set() | (std::uint64_t{1} << kIdlePrio)));
}

// Turns the slot number into the state bit by range, which relies on the slots being ordered
// semaphores, mailboxes, queues, flag group. A suspended task waiting on a mailbox gives 0x08 |
// 0x02 = 0x0A. A running delay shows no bit.
std::uint32_t Model::expected_stat(std::uint32_t prio) const {
    const Task& k = s_.task[prio];
    const std::uint32_t wait = k.wait < 0 ? 0 : k.wait < static_cast<int>(KM_MBOX0) ? kStatSem
                             : k.wait < static_cast<int>(KM_Q0) ? kStatMbox
                             : k.wait < static_cast<int>(KM_FLAG0) ? kStatQ : kStatFlag;
    return (k.suspended ? kStatSuspend : 0) | wait;
}

// Goes by listed as well as wait. A waiter that has timed out but not yet run is still listed, and
// a post can reach it; one that is also suspended has left the list, though its wait slot is still
// set.
std::uint64_t Model::waiters(std::uint32_t slot) const {
    std::uint64_t set = 0;
    for (std::uint32_t p = 0; p < 64; ++p)
        if (s_.task[p].exists && s_.task[p].listed && s_.task[p].wait == static_cast<int>(slot))
            set |= std::uint64_t{1} << p;
    return set;
}

// Hands out a result once: the mark is cleared on the way, so a second call returns false and
// leaves *r untouched.
bool Model::take_result(std::uint32_t prio, Result* r) {
    if (!to_check_[prio]) return false;
    to_check_[prio] = false;
    *r = s_.task[prio].result;
    return true;
}

// ---- the machinery of a call ---------------------------------------------------
void Model::done(Result r) {
    // A call made at interrupt level must not overwrite the result of the task it interrupted, so
    // its result is kept apart.
    if (in_isr_) {
        isr_result_ = r;
        return;
    }
    // The result goes to whichever task is current, so the services call done() before schedule();
    // after a switch it would land on the wrong task.
    t(s_.cur).result = r;
    t(s_.cur).busy = false;
    to_check_[s_.cur] = true;
}

// The caller waits; its result comes from whoever ends the wait.
void Model::block() { t(s_.cur).busy = true; }

// `prio` runs from here on: a wait whose time-out has ended returns now.
void Model::run(std::uint32_t prio) {
    s_.cur = prio;
    Task& k = t(prio);
    // A task can be chosen with its wait still set only because that wait timed out, as ready()
    // demands. A wait ended by hand_over() has already been cleared and keeps the result it was
    // given there.
    if (k.wait >= 0) {
        k.wait = -1;
        k.listed = false;
        k.timed_out = false;
        k.busy = false;
        k.result = {TIMEOUT};
        to_check_[prio] = true;
    }
}

// At task level with the scheduler unlocked the highest-priority ready
// task runs; at interrupt level the end of the interrupt decides.
void Model::schedule() {
    // Safe to call when nothing has changed: if the running task is still the highest ready one,
    // no switch happens. Work held back by the lock is picked up when KM_SCHED_UNLOCK brings the
    // nesting to 0.
    if (in_isr_ || s_.lock > 0) return;
    const std::uint32_t h = highest_ready();
    if (h != s_.cur) run(h);
}

// A waiter gets the semaphore (or sees it deleted): its wait ends with err.
void Model::hand_over(std::uint32_t prio, std::uint32_t err, std::uint32_t msg) {
    // Clearing timed_out lets a post that arrives after the time-out, but before the task has run,
    // still win: the call returns err and not TIMEOUT. Clearing delay is needed too, or the rest
    // of the time-out would hold the task back. A suspended task gets its result here but stays
    // suspended.
    Task& k = t(prio);
    k.wait = -1;
    k.listed = false;
    k.timed_out = false;
    k.delay = 0;
    k.busy = false;
    k.result = {err, msg};
    to_check_[prio] = true;
}

// The running task waits on the slot's event, for `timeout` ticks or for
// ever with 0.
void Model::wait_on(std::uint32_t slot, std::uint32_t timeout) {
    // A time-out of 0 leaves delay at 0, which tick() skips, so no tick can set timed_out and the
    // task stays blocked until something else ends the wait.
    Task& k = t(s_.cur);
    k.wait = static_cast<int>(slot);
    k.listed = true;
    k.timed_out = false;
    k.delay = timeout;
    block();
    schedule();
}

std::uint32_t Model::flags_met(std::uint32_t want, std::uint32_t type) const {
    // The "all" types return the whole of want or 0, the "any" types the part that matches. With
    // flags 0b0101 and want 0b0110, set-all gives 0, set-any 0b0100 and clear-any 0b0010. A want
    // of 0 gives 0 and so counts as not met.
    switch (type & ~kFlagConsume) {
    case kFlagSetAll: return (s_.flags & want) == want ? want : 0;
    case kFlagSetAny: return s_.flags & want;
    case kFlagClrAll: return (~s_.flags & want) == want ? want : 0;
    case kFlagClrAny: return ~s_.flags & want;
    default: return 0;
    }
}

void Model::consume(std::uint32_t got, std::uint32_t type) {
    // Consuming reverses the state that was waited for: flags waited for as set are cleared, flags
    // waited for as clear are set. With got 0 nothing changes, so a caller need not check first.
    if (!(type & kFlagConsume)) return;
    const std::uint32_t t = type & ~kFlagConsume;
    if (t == kFlagSetAll || t == kFlagSetAny) s_.flags &= ~got;
    else s_.flags |= got;
}

// A mailbox's or queue's deletion, as a semaphore's: every waiter's wait
// ends with no message.
void Model::del_event(std::uint32_t slot, std::uint32_t opt) {
    if (in_isr_) return done({ERR_DEL_ISR, 0});
    if (opt != kDelNoPend && opt != kDelAlways) return done({ERR_INVALID_OPT, 0});
    // The waiters are collected before any is released, because hand_over() takes a task off the
    // list that waiters() reads.
    const std::uint64_t w = waiters(slot);
    if (w != 0 && opt == kDelNoPend) return done({ERR_TASK_WAITING, 0});
    for (std::uint32_t p = 0; p < 64; ++p)
        if (w & (std::uint64_t{1} << p)) hand_over(p, NO_ERR, 0);
    if (slot < KM_Q0) s_.mbox[slot - KM_MBOX0] = {};
    else s_.q[slot - KM_Q0] = {};
    done({NO_ERR, 1});
    // Without waiters no task became ready, so there is nothing to reschedule.
    if (w != 0) schedule();
}

// A post to the waiters of a mailbox or queue: the highest-priority one
// gets the message, or every one with a broadcast.
void Model::post_msg(std::uint32_t slot, std::uint32_t msg, bool broadcast) {
    // The slot must have at least one waiter, which both post cases check first. With none,
    // countr_zero would give 64 and hand_over() would index past the task array.
    const std::uint64_t w = waiters(slot);
    if (broadcast) {
        for (std::uint32_t p = 0; p < 64; ++p)
            if (w & (std::uint64_t{1} << p)) hand_over(p, NO_ERR, msg);
    } else {
        hand_over(static_cast<std::uint32_t>(std::countr_zero(w)), NO_ERR, msg);
    }
    done({NO_ERR});
    schedule();
}

void Model::remove(std::uint32_t prio) {
    // Also drops a result not yet collected: a task that deletes itself does not return from the
    // call, so the result that done() just stored for it must not be checked.
    s_.task[prio] = Task{};
    to_check_[prio] = false;
}

// Counts down the delays of existing tasks. It switches no task itself; interrupt() does that once
// the whole interrupt is over.
void Model::tick() {
    ++s_.time;
    for (auto& k : s_.task) {
        if (!k.exists || k.delay == 0) continue;
        // A suspended task whose delay is at its last tick keeps it until
        // it is resumed; it ends on the first tick after the resume.
        if (k.delay == 1 && k.suspended) continue;
        // A plain delay needs no mark, as reaching 0 makes the task ready. A wait needs timed_out,
        // since wait stays set. A suspended task with 3 ticks left goes to 2, then 1, and stays
        // there until resumed.
        if (--k.delay == 0 && k.wait >= 0) k.timed_out = true;
    }
}

void Model::task_call(const Call& c) {
    // Must come before call(), which may switch tasks and leave s_.cur naming another one.
    t(s_.cur).fresh = false;
    call(c);
}

// The tick comes before timer 2's call, so that call sees the time-outs this tick ended. While
// in_isr_ is set, schedule() does nothing, which leaves one switch decision for the end, however
// many tasks became ready.
void Model::interrupt(bool tick_first, const Call* timer2) {
    in_isr_ = true;
    if (tick_first) tick();
    if (timer2) call(*timer2);
    in_isr_ = false;
    if (s_.lock == 0) {
        const std::uint32_t h = highest_ready();
        if (h != s_.cur) run(h);
    }
}

// ---- the services ----------------------------------------------------------------
void Model::call(const Call& c) {
    // The order of the checks in a case decides which error a call with several faults returns, so
    // it is part of the behaviour being compared. A case either stores its result with done() or
    // leaves the caller blocked for a later hand_over() or run() to finish.
    switch (c.kind) {
    case KM_TASK_CREATE: {
        const std::uint32_t p = c.a;
        // Priority 63 passes this check; at task level it is then refused with PRIO_EXIST while
        // the idle task is there.
        if (p > kLowestPrio) return done({PRIO_INVALID});
        if (in_isr_) return done({ERR_TASK_CREATE_ISR});
        if (t(p).exists) return done({PRIO_EXIST});
        remove(p);
        t(p).exists = true;
        done({NO_ERR});
        return schedule();
    }
    case KM_TASK_DEL: {
        if (c.a == kIdlePrio) return done({TASK_DEL_IDLE});
        if (c.a >= kLowestPrio && c.a != kPrioSelf) return done({PRIO_INVALID});
        if (in_isr_) return done({TASK_DEL_ISR});
        const std::uint32_t p = resolve(c.a);
        if (!t(p).exists) return done({TASK_DEL_ERR});
        // The result is stored before the removal so that self-deletion wipes it again. The other
        // way round, a deleted task would be left with a result to check.
        done({NO_ERR});
        remove(p);
        return schedule();
    }
    case KM_TASK_DEL_REQ: {
        if (c.a == kIdlePrio) return done({TASK_DEL_IDLE});
        if (c.a >= kLowestPrio && c.a != kPrioSelf) return done({PRIO_INVALID});
        // Asking about oneself reads the request without clearing it; the flag stays until the
        // task is removed.
        if (c.a == kPrioSelf) return done({t(s_.cur).del_req ? TASK_DEL_REQ : NO_ERR});
        if (!t(c.a).exists) return done({TASK_NOT_EXIST});
        t(c.a).del_req = true;
        return done({NO_ERR});
    }
    case KM_TASK_SUSPEND: {
        if (c.a == kIdlePrio) return done({TASK_SUSPEND_IDLE});
        if (c.a >= kLowestPrio && c.a != kPrioSelf) return done({PRIO_INVALID});
        const std::uint32_t p = resolve(c.a);
        Task& k = t(p);
        if (!k.exists) return done({TASK_SUSPEND_PRIO});
        // A wait whose time-out has ended is over once the task is
        // suspended: no post reaches it any more.
        if (k.timed_out) k.listed = false;
        k.suspended = true;
        done({NO_ERR});
        // Suspending another task cannot change which one runs, so only self-suspension needs a
        // switch.
        if (p == s_.cur) schedule();
        return;
    }
    case KM_TASK_RESUME: {
        if (c.a > kLowestPrio) return done({PRIO_INVALID});
        Task& k = t(c.a);
        if (!k.exists) return done({TASK_RESUME_PRIO});
        if (!k.suspended) return done({TASK_NOT_SUSPENDED});
        // Delay and wait are left as they are: a resumed task that still has ticks left, or an
        // unfinished wait, does not become ready by this alone.
        k.suspended = false;
        done({NO_ERR});
        return schedule();
    }
    case KM_TASK_QUERY: {
        if (c.a > kLowestPrio && c.a != kPrioSelf) return done({PRIO_INVALID});
        const std::uint32_t p = resolve(c.a);
        if (!t(p).exists) return done({PRIO_ERR});
        // r3 carries the resolved priority, so a query for kPrioSelf reports the caller's real
        // number.
        return done({NO_ERR, expected_stat(p), t(p).delay, p});
    }
    case KM_TIME_DLY:
    case KM_TIME_DLY_HMSM: {
        std::uint32_t ticks = c.a;
        Result r{};
        if (c.kind == KM_TIME_DLY_HMSM) {
            // The arguments come packed: hours in the low byte of a, minutes and seconds in the
            // next two, milliseconds in b. With a = 0x020100 and b = 500, that is 0 h, 1 min, 2 s
            // and 500 ms, which makes 62500 ticks.
            const std::uint32_t h = c.a & 0xFF, m = (c.a >> 8) & 0xFF, s = (c.a >> 16) & 0xFF, ms = c.b;
            if (h == 0 && m == 0 && s == 0 && ms == 0) return done({TIME_ZERO_DLY});
            if (m > 59) return done({TIME_INVALID_MINUTES});
            if (s > 59) return done({TIME_INVALID_SECONDS});
            if (ms > 999) return done({TIME_INVALID_MILLI});
            // The largest input that passes the checks, 255 h 59 min 59 s 999 ms, gives 921599999
            // ticks and fits in 32 bits.
            ticks = (h * 3600 + m * 60 + s) * 1000 + ms;   // 1000 ticks a second
        }
        done(r);
        // A delay of 0 returns at once, without giving other tasks a chance to run.
        if (ticks == 0) return;
        t(s_.cur).delay = ticks;   // under the lock a delay replaces the one running
        return schedule();
    }
    case KM_TIME_DLY_RESUME: {
        if (c.a > kLowestPrio) return done({PRIO_INVALID});
        Task& k = t(c.a);
        if (!k.exists) return done({TASK_NOT_EXIST});
        // A task waiting for ever also has delay 0 and is answered with TIME_NOT_DLY; this service
        // cannot end such a wait.
        if (k.delay == 0) return done({TIME_NOT_DLY});
        k.delay = 0;
        if (k.wait >= 0) {
            k.timed_out = true;
            // The same rule as in KM_TASK_SUSPEND, with the two events in the other order: timed
            // out and suspended together take the task off the wait list. A task that is not
            // suspended stays listed until it runs.
            if (k.suspended) k.listed = false;
        }
        done({NO_ERR});
        return schedule();
    }
    case KM_TIME_GET:
        return done({s_.time});
    case KM_TIME_SET:
        // Delays count down on their own and are not measured against this clock, so setting it
        // neither shortens nor stretches them.
        s_.time = c.a;
        return done({});
    case KM_SEM_CREATE:
        if (in_isr_) return done({0});
        s_.sem[c.a] = {true, c.b};
        return done({1});
    case KM_SEM_DEL: {
        if (in_isr_) return done({ERR_DEL_ISR, 0});
        if (c.b != kDelNoPend && c.b != kDelAlways) return done({ERR_INVALID_OPT, 0});
        const std::uint64_t w = waiters(c.a);
        if (w != 0 && c.b == kDelNoPend) return done({ERR_TASK_WAITING, 0});
        for (std::uint32_t p = 0; p < 64; ++p)
            if (w & (std::uint64_t{1} << p)) hand_over(p, NO_ERR);
        s_.sem[c.a] = {};
        done({NO_ERR, 1});
        if (w != 0) schedule();
        return;
    }
    case KM_SEM_PEND: {
        if (in_isr_) return done({ERR_PEND_ISR});
        Sem& sem = s_.sem[c.a];
        // An available count is taken before the lock is looked at, so a pend under the scheduler
        // lock still succeeds when it need not wait.
        if (sem.count > 0) {
            --sem.count;
            return done({NO_ERR});
        }
        if (s_.lock > 0) return done({TIMEOUT});   // with the lock held nobody waits
        Task& k = t(s_.cur);
        k.wait = static_cast<int>(c.a);
        k.listed = true;
        k.timed_out = false;
        k.delay = c.b;
        block();
        return schedule();
    }
    case KM_SEM_POST: {
        const std::uint64_t w = waiters(c.a);
        if (w != 0) {
            // With a waiter the unit goes straight to it and the count stays as it was; adding to
            // it as well would hand out the same post twice.
            hand_over(static_cast<std::uint32_t>(std::countr_zero(w)), NO_ERR);
            done({NO_ERR});
            return schedule();
        }
        Sem& sem = s_.sem[c.a];
        if (sem.count >= kSemMax) return done({SEM_OVF});
        ++sem.count;
        return done({NO_ERR});
    }
    case KM_SEM_ACCEPT: {
        Sem& sem = s_.sem[c.a];
        // The count before the call is the answer: 0 means nothing was taken, 3 means one was
        // taken and 2 are left.
        const std::uint32_t before = sem.count;
        if (sem.count > 0) --sem.count;
        return done({before});
    }
    case KM_SEM_QUERY: {
        // r2 has one bit for each group of eight priorities with a waiter: waiters 10 and 12 both
        // set bit 1, waiter 63 sets bit 7, which together give 0x82.
        std::uint32_t grp = 0;
        const std::uint64_t w = waiters(c.a);
        for (std::uint32_t p = 0; p < 64; ++p)
            if (w & (std::uint64_t{1} << p)) grp |= 1u << (p >> 3);
        return done({NO_ERR, s_.sem[c.a].count, grp});
    }
    case KM_SCHED_LOCK:
        // At the limit a further lock is ignored and not counted, so 255 locks from 0 need just
        // 254 unlocks.
        if (s_.lock < kLockMax) ++s_.lock;
        return done({});
    case KM_SCHED_UNLOCK:
        done({});
        // An unlock at nesting 0 changes nothing, and only the step from 1 to 0 may switch tasks.
        if (s_.lock > 0 && --s_.lock == 0) schedule();
        return;
    case KM_MBOX_CREATE:
        if (in_isr_) return done({0});
        s_.mbox[c.a] = {true, c.b};
        return done({1});
    case KM_MBOX_DEL:
        return del_event(KM_MBOX0 + c.a, c.b);
    case KM_MBOX_PEND: {
        if (in_isr_) return done({ERR_PEND_ISR, 0});
        Mbox& mb = s_.mbox[c.a];
        // Taking the message leaves 0 behind, the value that marks an empty mailbox.
        if (mb.msg != 0) return done({NO_ERR, std::exchange(mb.msg, 0u)});
        if (s_.lock > 0) return done({TIMEOUT, 0});
        return wait_on(KM_MBOX0 + c.a, c.b);
    }
    case KM_MBOX_POST: {
        // c is 0 for the plain post and the option plus 1 for the post with options, so c = 2
        // means option 0x01, a broadcast.
        const std::uint32_t opt = c.c == 0 ? 0 : c.c - 1;
        // With a task waiting, the message bypasses the mailbox and is not stored, so MBOX_FULL
        // can arise only without waiters.
        if (waiters(KM_MBOX0 + c.a) != 0) return post_msg(KM_MBOX0 + c.a, c.b, (opt & kPostBroadcast) != 0);
        Mbox& mb = s_.mbox[c.a];
        if (mb.msg != 0) return done({MBOX_FULL});
        mb.msg = c.b;
        return done({NO_ERR});
    }
    case KM_MBOX_ACCEPT:
        return done({std::exchange(s_.mbox[c.a].msg, 0u)});
    case KM_Q_CREATE:
        if (in_isr_) return done({0});
        s_.q[c.a] = {true, {}};
        return done({1});
    case KM_Q_DEL:
        return del_event(KM_Q0 + c.a, c.b);
    case KM_Q_PEND: {
        if (in_isr_) return done({ERR_PEND_ISR, 0});
        Queue& q = s_.q[c.a];
        if (!q.msgs.empty()) {
            const std::uint32_t msg = q.msgs.front();
            q.msgs.erase(q.msgs.begin());
            return done({NO_ERR, msg});
        }
        if (s_.lock > 0) return done({TIMEOUT, 0});
        return wait_on(KM_Q0 + c.a, c.b);
    }
    case KM_Q_POST: {
        // c is 0 for a post to the back, 1 for a post to the front and the option plus 2
        // otherwise: c = 5 gives option 3, broadcast and front together.
        const std::uint32_t opt = c.c == 0 ? 0 : c.c == 1 ? kPostFront : c.c - 2;
        if (waiters(KM_Q0 + c.a) != 0) return post_msg(KM_Q0 + c.a, c.b, (opt & kPostBroadcast) != 0);
        Queue& q = s_.q[c.a];
        if (q.msgs.size() >= KM_Q_SIZE) return done({Q_FULL});
        // Messages are taken from the front, so a front post is the next one out. The choice
        // matters only for a stored message; with waiters the post has already gone to them.
        if (opt & kPostFront) q.msgs.insert(q.msgs.begin(), c.b);
        else q.msgs.push_back(c.b);
        return done({NO_ERR});
    }
    case KM_Q_ACCEPT: {
        Queue& q = s_.q[c.a];
        if (q.msgs.empty()) return done({0});
        const std::uint32_t msg = q.msgs.front();
        q.msgs.erase(q.msgs.begin());
        return done({msg});
    }
    case KM_Q_FLUSH:
        s_.q[c.a].msgs.clear();
        return done({NO_ERR});
    case KM_FLAG_PEND: {
        if (in_isr_) return done({ERR_PEND_ISR, 0});
        if (const std::uint32_t got = flags_met(c.a, c.b); got != 0) {
            consume(got, c.b);
            return done({NO_ERR, got});
        }
        if (s_.lock > 0) return done({TIMEOUT, 0});
        // Kept with the task because a later KM_FLAG_POST has to test this wait again, and by then
        // the arguments of the pend are gone.
        t(s_.cur).flag_want = c.a;
        t(s_.cur).flag_type = c.b;
        return wait_on(KM_FLAG0, c.c);
    }
    case KM_FLAG_POST: {
        s_.flags = c.b == kFlagSet ? s_.flags | c.a : s_.flags & ~c.a;
        // The waiters by priority, each against the flags the ones before
        // it left.
        const std::uint64_t w = waiters(KM_FLAG0);
        bool readied = false;
        for (std::uint32_t p = 0; p < 64; ++p) {
            if (!(w & (std::uint64_t{1} << p))) continue;
            // Two consuming waiters, 5 and 9, both want bit 0 set. A post of that bit releases
            // task 5, which clears it, so task 9 finds it clear and goes on waiting.
            const std::uint32_t got = flags_met(t(p).flag_want, t(p).flag_type);
            if (got == 0) continue;
            consume(got, t(p).flag_type);
            hand_over(p, NO_ERR, got);
            readied = true;
        }
        // r1 holds the flags after the released waiters have consumed theirs, which may be fewer
        // than were just posted.
        done({NO_ERR, s_.flags});
        if (readied) schedule();
        return;
    }
    case KM_FLAG_ACCEPT: {
        const std::uint32_t got = flags_met(c.a, c.b);
        consume(got, c.b);
        return done({got != 0 ? NO_ERR : FLAG_ERR_NOT_RDY, got});
    }
    case KM_MEM_GET: {
        auto& f = s_.mem.free;
        if (f.empty()) return done({MEM_NO_FREE_BLKS, KM_MEM_NONE});
        const std::uint32_t b = f.front();
        f.erase(f.begin());
        return done({NO_ERR, b});
    }
    case KM_MEM_PUT: {
        auto& f = s_.mem.free;
        if (f.size() >= KM_MEM_BLKS) return done({MEM_FULL});
        // A returned block goes to the front, where KM_MEM_GET takes from, so the block freed last
        // is handed out next.
        f.insert(f.begin(), c.a);
        return done({NO_ERR});
    }
    case KM_MEM_QUERY: {
        const auto n = static_cast<std::uint32_t>(s_.mem.free.size());
        return done({NO_ERR, n, KM_MEM_BLKS - n});
    }
    default:
        // A kind without a case above gets all ones, which none of the contract's error codes
        // equals.
        return done({0xFFFFFFFFu});
    }
}

static std::string hex(std::uint32_t v) {
    // Eight hex digits and the terminating zero fit with room to spare.
    char b[12];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

std::string Model::name(const Call& c) {
    auto prio = [](std::uint32_t p) { return p == kPrioSelf ? std::string("SELF") : std::to_string(p); };
    auto sem = [](std::uint32_t s) { return "sem" + std::to_string(s); };
    switch (c.kind) {
    case KM_WAIT_IRQ: return "(interrupt)";
    case KM_TASK_CREATE: return "OSTaskCreate(" + prio(c.a) + ")";
    case KM_TASK_DEL: return "OSTaskDel(" + prio(c.a) + ")";
    case KM_TASK_DEL_REQ: return "OSTaskDelReq(" + prio(c.a) + ")";
    case KM_TASK_SUSPEND: return "OSTaskSuspend(" + prio(c.a) + ")";
    case KM_TASK_RESUME: return "OSTaskResume(" + prio(c.a) + ")";
    case KM_TASK_QUERY: return "OSTaskQuery(" + prio(c.a) + ")";
    case KM_TIME_DLY: return "OSTimeDly(" + std::to_string(c.a) + ")";
    // Unpacks the arguments as call() does; the two must change together, or the reports would
    // show other values than the model used.
    case KM_TIME_DLY_HMSM:
        return "OSTimeDlyHMSM(" + std::to_string(c.a & 0xFF) + ", " + std::to_string((c.a >> 8) & 0xFF) + ", " +
               std::to_string((c.a >> 16) & 0xFF) + ", " + std::to_string(c.b) + ")";
    case KM_TIME_DLY_RESUME: return "OSTimeDlyResume(" + prio(c.a) + ")";
    case KM_TIME_GET: return "OSTimeGet()";
    case KM_TIME_SET: return "OSTimeSet(" + std::to_string(c.a) + ")";
    case KM_SEM_CREATE: return sem(c.a) + " = OSSemCreate(" + std::to_string(c.b) + ")";
    case KM_SEM_DEL:
        return "OSSemDel(" + sem(c.a) + ", " + (c.b == kDelNoPend ? std::string("OS_DEL_NO_PEND")
                                                : c.b == kDelAlways ? std::string("OS_DEL_ALWAYS")
                                                                    : std::to_string(c.b)) + ")";
    case KM_SEM_PEND: return "OSSemPend(" + sem(c.a) + ", " + std::to_string(c.b) + ")";
    case KM_SEM_POST: return "OSSemPost(" + sem(c.a) + ")";
    case KM_SEM_ACCEPT: return "OSSemAccept(" + sem(c.a) + ")";
    case KM_SEM_QUERY: return "OSSemQuery(" + sem(c.a) + ")";
    case KM_SCHED_LOCK: return "OSSchedLock()";
    case KM_SCHED_UNLOCK: return "OSSchedUnlock()";
    case KM_MBOX_CREATE: return "mbox" + std::to_string(c.a) + " = OSMboxCreate(" + std::to_string(c.b) + ")";
    case KM_MBOX_DEL: return "OSMboxDel(mbox" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
    case KM_MBOX_PEND: return "OSMboxPend(mbox" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
    // Shows the option the service receives, with the offset of 1 in c taken off again; the queue
    // post below does the same with its offset of 2.
    case KM_MBOX_POST:
        return (c.c == 0 ? "OSMboxPost(mbox" : "OSMboxPostOpt(mbox") + std::to_string(c.a) + ", " +
               std::to_string(c.b) + (c.c == 0 ? std::string() : ", " + std::to_string(c.c - 1)) + ")";
    case KM_MBOX_ACCEPT: return "OSMboxAccept(mbox" + std::to_string(c.a) + ")";
    case KM_Q_CREATE: return "q" + std::to_string(c.a) + " = OSQCreate()";
    case KM_Q_DEL: return "OSQDel(q" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
    case KM_Q_PEND: return "OSQPend(q" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
    case KM_Q_POST:
        return std::string(c.c == 0 ? "OSQPost(q" : c.c == 1 ? "OSQPostFront(q" : "OSQPostOpt(q") +
               std::to_string(c.a) + ", " + std::to_string(c.b) +
               (c.c >= 2 ? ", " + std::to_string(c.c - 2) : std::string()) + ")";
    case KM_Q_ACCEPT: return "OSQAccept(q" + std::to_string(c.a) + ")";
    case KM_Q_FLUSH: return "OSQFlush(q" + std::to_string(c.a) + ")";
    case KM_FLAG_PEND:
        return "OSFlagPend(0x" + hex(c.a) + ", " + std::to_string(c.b) + ", " + std::to_string(c.c) + ")";
    case KM_FLAG_POST:
        return "OSFlagPost(0x" + hex(c.a) + (c.b == kFlagSet ? ", OS_FLAG_SET)" : ", OS_FLAG_CLR)");
    case KM_FLAG_ACCEPT: return "OSFlagAccept(0x" + hex(c.a) + ", " + std::to_string(c.b) + ")";
    case KM_MEM_GET: return "OSMemGet()";
    case KM_MEM_PUT: return "OSMemPut(block " + std::to_string(c.a) + ")";
    case KM_MEM_QUERY: return "OSMemQuery()";
    default: return "call kind " + std::to_string(c.kind);
    }
}

}  // namespace kmodel
