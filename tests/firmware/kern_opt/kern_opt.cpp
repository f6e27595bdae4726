// The kernel's optional services (mailboxes, queues, mutexes, event flags,
// memory partitions, change of priority), case by case, with the argument
// checks on: a master task at priority 10, helpers above and below it,
// the 1000 Hz tick. Every result goes into the results table.
#include <string.h>

#define KT_MAX_REC 384
#include "../kern_record.h"

#define OPT_PRIO_MASTER  10
#define OPT_MASTER_WORDS 384
#define OPT_SLOTS        12
#define OPT_SLOT_WORDS   128
#define OPT_PIP          4       // the mutexes' priority-inheritance priority

extern "C" {

OS_STK OptaMasterStk[OPT_MASTER_WORDS];
OS_STK OptaStk[OPT_SLOTS][OPT_SLOT_WORDS];
static INT8U OptaSlotOf[OS_LOWEST_PRIO + 1];   // stack slot + 1 of a priority
static INT8U OptnSlots;

// What helpers report, by their priority.
volatile INT32U OptaMsg[OS_LOWEST_PRIO + 1];
volatile INT32U OptaErr[OS_LOWEST_PRIO + 1];
volatile INT32U OptaPrio[OS_LOWEST_PRIO + 1];
volatile INT8U  OptabOrder[16];
volatile INT32U OptnOrder;

// The object helpers wait on, and how.
OS_EVENT     *OptpEvent;
OS_FLAG_GRP  *OptpGrp;
volatile INT32U OptwFlags;
volatile INT32U OptwWaitType;
volatile INT32U OptwTimeout;

// Runs once at the end of the next tick, at interrupt level.
void (*volatile OptpfProbe)(void);

static void OptTick(void)
{
    OSTimeTick();
    if (OptpfProbe != nullptr) {
        OptpfProbe();
        OptpfProbe = nullptr;
    }
}

static void OptRunProbe(void (*pf)(void))
{
    OptpfProbe = pf;
    OSTimeDly(2);
}

// A helper with its own stack, one per priority.
static INT8U OptSpawn(void (*task)(void *), INT8U prio)
{
    if (OptaSlotOf[prio] == 0) {
        if (OptnSlots == OPT_SLOTS) {
            KT_vRecord("opt.out_of_stack_slots", prio);
            return 0xFF;
        }
        OptaSlotOf[prio] = ++OptnSlots;
    }
    OS_STK *stk = OptaStk[OptaSlotOf[prio] - 1];
    return OSTaskCreateExt(task, nullptr, &stk[OPT_SLOT_WORDS - 1], prio, prio, stk, OPT_SLOT_WORDS,
                           nullptr, OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR);
}

static void OptReset(void)
{
    for (INT32U i = 0; i <= OS_LOWEST_PRIO; i++) {
        OptaMsg[i] = 0xEEEEEEEEu;
        OptaErr[i] = 0xEE;
        OptaPrio[i] = 0xEE;
    }
    OptnOrder = 0;
}

static INT8U OptMyPrio(void)
{
    return OSTCBCur->OSTCBPrio;
}

// Notes that the task of priority `prio` got here, in order.
static void OptArrive(INT8U prio)
{
    if (OptnOrder < sizeof OptabOrder) {
        OptabOrder[OptnOrder++] = prio;
    }
}

static INT32U OptOrder(void)   // the first four arrivals, one a byte, first lowest
{
    INT32U w = 0;
    for (INT32U i = 0; i < OptnOrder && i < 4; i++) {
        w |= static_cast<INT32U>(OptabOrder[i]) << (8 * i);
    }
    return w;
}

// ---- helper bodies: wait once, note the result, end -------------------------------
static void OptMboxWaiter(void *)
{
    INT8U err;
    const INT8U me = OptMyPrio();
    void *msg = OSMboxPend(OptpEvent, OptwTimeout, &err);
    OptArrive(me);
    OptaMsg[me] = reinterpret_cast<INT32U>(msg);
    OptaErr[me] = err;
    OSTaskDel(OS_PRIO_SELF);
}

static void OptQWaiter(void *)
{
    INT8U err;
    const INT8U me = OptMyPrio();
    void *msg = OSQPend(OptpEvent, OptwTimeout, &err);
    OptArrive(me);
    OptaMsg[me] = reinterpret_cast<INT32U>(msg);
    OptaErr[me] = err;
    OSTaskDel(OS_PRIO_SELF);
}

static void OptFlagWaiter(void *)
{
    INT8U err;
    const INT8U me = OptMyPrio();
    OS_FLAGS got = OSFlagPend(OptpGrp, OptwFlags, OptwWaitType, OptwTimeout, &err);
    OptArrive(me);
    OptaMsg[me] = got;
    OptaErr[me] = err;
    OSTaskDel(OS_PRIO_SELF);
}

static void OptSemWaiter(void *)
{
    INT8U err;
    OSSemPend(OptpEvent, 0, &err);
    const INT8U me = OptMyPrio();   // where it is now
    OptArrive(me);
    OptaErr[me] = err;
    OptaPrio[me] = me;
    OSTaskDel(OS_PRIO_SELF);
}

// Takes the mutex, notes its priority after OptwTimeout ticks (raised or
// not), gives it back, notes its priority again.
static void OptMutexHolder(void *)
{
    INT8U err;
    const INT8U me = OptMyPrio();
    OSMutexPend(OptpEvent, 0, &err);
    OptArrive(me);
    OSTimeDly(OptwTimeout);
    OptaPrio[me] = OptMyPrio();
    OptaErr[me] = OSMutexPost(OptpEvent);
    OptaMsg[me] = OptMyPrio();
    OSTaskDel(OS_PRIO_SELF);
}

static void OptMutexWaiter(void *)
{
    INT8U err;
    const INT8U me = OptMyPrio();
    OSMutexPend(OptpEvent, 0, &err);
    OptArrive(me);
    OptaErr[me] = err;
    if (err == OS_NO_ERR) {
        OSMutexPost(OptpEvent);
    }
    OSTaskDel(OS_PRIO_SELF);
}

// Counts while it runs: a task of a priority between an owner and a waiter.
volatile INT32U OptwSpin;
static void OptSpinner(void *)
{
    for (;;) {
        OptwSpin++;
        if (OptwSpin % 64 == 0) {
            OSTimeDly(1);
        }
    }
}

static void OptSleeper(void *)
{
    for (;;) {
        OSTimeDly(10000);
    }
}

// ---- mailboxes --------------------------------------------------------------------
static void OptIsrMbox(void)
{
    INT8U err;
    KT_vRecord("mbox.isr.pend", (OSMboxPend(OptpEvent, 0, &err), err));
    KT_vRecord("mbox.isr.post", OSMboxPost(OptpEvent, reinterpret_cast<void *>(0x15A)));
    KT_vRecord("mbox.isr.waiter_not_yet", OptaErr[5]);
}

static void CaseMbox(void)
{
    INT8U err;
    static int a, b;
    OptReset();
    OS_EVENT *pmb = OSMboxCreate(nullptr);
    KT_vRecord("mbox.create", pmb != nullptr);
    KT_vRecord("mbox.accept_empty", reinterpret_cast<INT32U>(OSMboxAccept(pmb)));
    KT_vRecord("mbox.post", OSMboxPost(pmb, &a));
    KT_vRecord("mbox.post_full", OSMboxPost(pmb, &b));
    OS_MBOX_DATA md;
    KT_vRecord("mbox.query", OSMboxQuery(pmb, &md));
    KT_vRecord("mbox.query.msg", md.OSMsg == &a);
    void *p = OSMboxPend(pmb, 0, &err);
    KT_vRecord("mbox.pend_full.err", err);
    KT_vRecord("mbox.pend_full.msg", p == &a);
    KT_vRecord("mbox.accept_after", reinterpret_cast<INT32U>(OSMboxAccept(pmb)));
    KT_vRecord("mbox.post_null", OSMboxPost(pmb, nullptr));
    KT_vRecord("mbox.post_no_event", OSMboxPost(nullptr, &a));

    // Time-out.
    INT32U t0 = OSTimeGet();
    p = OSMboxPend(pmb, 3, &err);
    KT_vRecord("mbox.timeout.err", err);
    KT_vRecord("mbox.timeout.msg", reinterpret_cast<INT32U>(p));
    KT_vRecord("mbox.timeout.ticks", OSTimeGet() - t0);

    // Hand-over to a higher-priority waiter: it runs inside the post.
    OptpEvent = pmb;
    OptwTimeout = 0;
    OptSpawn(OptMboxWaiter, 5);
    OSMboxQuery(pmb, &md);
    KT_vRecord("mbox.wait.grp", md.OSEventGrp);
    KT_vRecord("mbox.wait.stat", OptaErr[5] == 0xEE);
    KT_vRecord("mbox.handoff.post", OSMboxPost(pmb, reinterpret_cast<void *>(0x1234)));
    KT_vRecord("mbox.handoff.ran_at_once", OptaErr[5] == OS_NO_ERR);
    KT_vRecord("mbox.handoff.msg", OptaMsg[5]);
    KT_vRecord("mbox.handoff.left_empty", reinterpret_cast<INT32U>(OSMboxAccept(pmb)));

    // A lower-priority waiter runs when the master sleeps.
    OptSpawn(OptMboxWaiter, 20);
    OSTimeDly(1);
    OSMboxPost(pmb, reinterpret_cast<void *>(0x20));
    KT_vRecord("mbox.lower.not_yet", OptaErr[20] == 0xEE);
    OSTimeDly(1);
    KT_vRecord("mbox.lower.msg", OptaMsg[20]);

    // Broadcast: every waiter gets the one message, by priority.
    OptReset();
    OptSpawn(OptMboxWaiter, 25);
    OptSpawn(OptMboxWaiter, 15);
    OptSpawn(OptMboxWaiter, 20);
    OSTimeDly(1);
    KT_vRecord("mbox.bcast.bad_opt", OSMboxPostOpt(pmb, &a, 0x40));
    KT_vRecord("mbox.bcast.post", OSMboxPostOpt(pmb, &b, OS_POST_OPT_BROADCAST));
    OSTimeDly(1);
    KT_vRecord("mbox.bcast.all_got_it", (OptaMsg[15] == reinterpret_cast<INT32U>(&b)) +
                                        (OptaMsg[20] == reinterpret_cast<INT32U>(&b)) +
                                        (OptaMsg[25] == reinterpret_cast<INT32U>(&b)));
    KT_vRecord("mbox.bcast.order", OptOrder());
    KT_vRecord("mbox.bcast.left_empty", reinterpret_cast<INT32U>(OSMboxAccept(pmb)));

    // From an interrupt: a pend is refused, a post readies a waiter that
    // runs as the interrupt ends.
    OptReset();
    OptSpawn(OptMboxWaiter, 5);
    OptRunProbe(OptIsrMbox);
    KT_vRecord("mbox.isr.waiter_got", OptaMsg[5]);

    // Names.
    OSEventNameSet(pmb, "mail", &err);
    char ac[32];
    OSEventNameGet(pmb, ac, &err);
    KT_vRecord("mbox.name", err == OS_NO_ERR && strcmp(ac, "mail") == 0);

    // Deletion.
    OptReset();
    OptSpawn(OptMboxWaiter, 20);
    OSTimeDly(1);
    KT_vRecord("mbox.del.no_pend", (OSMboxDel(pmb, OS_DEL_NO_PEND, &err), err));
    KT_vRecord("mbox.del.bad_opt", (OSMboxDel(pmb, 7, &err), err));
    KT_vRecord("mbox.del.always", OSMboxDel(pmb, OS_DEL_ALWAYS, &err) == nullptr && err == OS_NO_ERR);
    OSTimeDly(1);
    KT_vRecord("mbox.del.waiter.err", OptaErr[20]);
    KT_vRecord("mbox.del.waiter.msg", OptaMsg[20]);
    KT_vRecord("mbox.del.then_post", OSMboxPost(pmb, &a));
}

// ---- queues -------------------------------------------------------------------------
static void *OptapQ[4];

static void OptIsrQ(void)
{
    INT8U err;
    KT_vRecord("q.isr.pend", (OSQPend(OptpEvent, 0, &err), err));
    KT_vRecord("q.isr.post", OSQPost(OptpEvent, reinterpret_cast<void *>(0x51)));
    KT_vRecord("q.isr.post2", OSQPost(OptpEvent, reinterpret_cast<void *>(0x52)));
}

static INT32U OptQDrain(OS_EVENT *pq)   // the messages, one a nibble, first lowest
{
    INT32U w = 0;
    INT32U n = 0;
    void *p;
    while ((p = OSQAccept(pq)) != nullptr) {
        w |= (reinterpret_cast<INT32U>(p) & 0xF) << (4 * n++);
    }
    return w;
}

static void CaseQueue(void)
{
    INT8U err;
    OptReset();
    OS_EVENT *pq = OSQCreate(OptapQ, 4);
    KT_vRecord("q.create", pq != nullptr);
    KT_vRecord("q.create_null", OSQCreate(nullptr, 4) == nullptr);
    KT_vRecord("q.accept_empty", reinterpret_cast<INT32U>(OSQAccept(pq)));
    INT32U nok = 0;
    for (INT32U i = 1; i <= 4; i++) {
        nok += OSQPost(pq, reinterpret_cast<void *>(i)) == OS_NO_ERR;
    }
    KT_vRecord("q.post4", nok);
    KT_vRecord("q.post_full", OSQPost(pq, reinterpret_cast<void *>(5)));
    KT_vRecord("q.front_full", OSQPostFront(pq, reinterpret_cast<void *>(5)));
    OS_Q_DATA qd;
    OSQQuery(pq, &qd);
    KT_vRecord("q.query.n", qd.OSNMsgs);
    KT_vRecord("q.query.size", qd.OSQSize);
    KT_vRecord("q.query.next", reinterpret_cast<INT32U>(qd.OSMsg));
    void *p = OSQPend(pq, 0, &err);
    KT_vRecord("q.pend.first", reinterpret_cast<INT32U>(p));
    KT_vRecord("q.fifo.rest", OptQDrain(pq));
    // Round the end of the ring, then in front.
    OSQPost(pq, reinterpret_cast<void *>(1));
    OSQPost(pq, reinterpret_cast<void *>(2));
    OSQAccept(pq);
    OSQPost(pq, reinterpret_cast<void *>(3));
    OSQPost(pq, reinterpret_cast<void *>(4));
    OSQPost(pq, reinterpret_cast<void *>(5));
    KT_vRecord("q.wrap", OptQDrain(pq));
    OSQPost(pq, reinterpret_cast<void *>(1));
    OSQPost(pq, reinterpret_cast<void *>(2));
    OSQPostFront(pq, reinterpret_cast<void *>(9));
    OSQPostOpt(pq, reinterpret_cast<void *>(8), OS_POST_OPT_FRONT);
    KT_vRecord("q.lifo", OptQDrain(pq));
    OSQPost(pq, reinterpret_cast<void *>(1));
    OSQPost(pq, reinterpret_cast<void *>(2));
    KT_vRecord("q.flush", OSQFlush(pq));
    OSQQuery(pq, &qd);
    KT_vRecord("q.flush.n", qd.OSNMsgs);
    KT_vRecord("q.post_null", OSQPost(pq, nullptr));
    KT_vRecord("q.bad_opt", OSQPostOpt(pq, reinterpret_cast<void *>(1), 0x10));

    INT32U t0 = OSTimeGet();
    p = OSQPend(pq, 4, &err);
    KT_vRecord("q.timeout.err", err);
    KT_vRecord("q.timeout.ticks", OSTimeGet() - t0);

    // Hand-over, broadcast.
    OptpEvent = pq;
    OptwTimeout = 0;
    OptSpawn(OptQWaiter, 5);
    KT_vRecord("q.handoff.post", OSQPost(pq, reinterpret_cast<void *>(0x77)));
    KT_vRecord("q.handoff.ran_at_once", OptaMsg[5]);
    OSQQuery(pq, &qd);
    KT_vRecord("q.handoff.left_empty", qd.OSNMsgs);
    OptReset();
    OptSpawn(OptQWaiter, 21);
    OptSpawn(OptQWaiter, 22);
    OSTimeDly(1);
    OSQPostOpt(pq, reinterpret_cast<void *>(0x99), OS_POST_OPT_BROADCAST);
    OSTimeDly(1);
    KT_vRecord("q.bcast", (OptaMsg[21] == 0x99) + (OptaMsg[22] == 0x99));
    KT_vRecord("q.bcast.order", OptOrder());

    // From an interrupt: the first post goes to the waiter, the second
    // into the queue.
    OptReset();
    OptSpawn(OptQWaiter, 5);
    OptRunProbe(OptIsrQ);
    KT_vRecord("q.isr.waiter_got", OptaMsg[5]);
    KT_vRecord("q.isr.queued", reinterpret_cast<INT32U>(OSQAccept(pq)));

    // Wrong kinds of handle.
    OS_EVENT *psem = OSSemCreate(0);
    KT_vRecord("q.type.post_on_sem", OSQPost(psem, reinterpret_cast<void *>(1)));
    KT_vRecord("q.type.pend_on_sem", (OSQPend(psem, 1, &err), err));
    KT_vRecord("q.type.mbox_post_on_q", OSMboxPost(pq, reinterpret_cast<void *>(1)));
    KT_vRecord("q.type.sem_post_on_q", OSSemPost(pq));
    OSSemDel(psem, OS_DEL_ALWAYS, &err);

    // Queue blocks run out and come back with a deletion.
    OS_EVENT *apq[OS_MAX_QS];
    INT32U n = 0;
    while (n < OS_MAX_QS && (apq[n] = OSQCreate(OptapQ, 4)) != nullptr) {
        n++;
    }
    KT_vRecord("q.blocks.more", n);   // one is in use already
    OS_EVENT *pdel = OSQDel(pq, OS_DEL_NO_PEND, &err);
    KT_vRecord("q.del", pdel == nullptr && err == OS_NO_ERR);
    OS_EVENT *pagain = OSQCreate(OptapQ, 4);
    KT_vRecord("q.blocks.again", pagain != nullptr);
    OSQDel(pagain, OS_DEL_ALWAYS, &err);
    for (INT32U i = 0; i < n; i++) {
        OSQDel(apq[i], OS_DEL_ALWAYS, &err);
    }
}

// ---- mutexes ----------------------------------------------------------------------
static void OptIsrMutex(void)
{
    INT8U err;
    OSMutexPend(OptpEvent, 0, &err);
    KT_vRecord("mutex.isr.pend", err);
    KT_vRecord("mutex.isr.post", OSMutexPost(OptpEvent));
    KT_vRecord("mutex.isr.accept", (OSMutexAccept(OptpEvent, &err), err));
}

static void CaseMutex(void)
{
    INT8U err;
    OptReset();
    KT_vRecord("mutex.create.bad_pip", (OSMutexCreate(OS_LOWEST_PRIO, &err), err));
    KT_vRecord("mutex.create.task_prio", (OSMutexCreate(OPT_PRIO_MASTER, &err), err));
    OS_EVENT *pm = OSMutexCreate(OPT_PIP, &err);
    KT_vRecord("mutex.create", pm != nullptr && err == OS_NO_ERR);
    KT_vRecord("mutex.create.pip_taken", (OSMutexCreate(OPT_PIP, &err), err));
    KT_vRecord("mutex.pip_reserved", OptSpawn(OptSleeper, OPT_PIP));
    OS_MUTEX_DATA mdat;
    OSMutexQuery(pm, &mdat);
    KT_vRecord("mutex.query.free", mdat.OSValue);
    KT_vRecord("mutex.query.pip", mdat.OSMutexPIP);
    KT_vRecord("mutex.accept", OSMutexAccept(pm, &err));
    KT_vRecord("mutex.accept_owned", OSMutexAccept(pm, &err));
    OSMutexQuery(pm, &mdat);
    KT_vRecord("mutex.query.owner", mdat.OSOwnerPrio);
    KT_vRecord("mutex.post", OSMutexPost(pm));
    KT_vRecord("mutex.post_not_owner", OSMutexPost(pm));

    // Inheritance: the owner at 30 holds it for 5 ticks; the master (10)
    // waits for it; a spinner at 20 is ready all the while. The owner runs
    // at the pip while the master waits, so the spinner cannot hold it up.
    OptpEvent = pm;
    OptwTimeout = 5;
    OptSpawn(OptMutexHolder, 30);
    OSTimeDly(1);                           // the owner takes the mutex
    OSMutexQuery(pm, &mdat);
    KT_vRecord("mutex.inherit.owner_before", mdat.OSOwnerPrio);
    OptwSpin = 0;
    OptSpawn(OptSpinner, 20);
    OS_TCB tcb;
    OSTaskQuery(30, &tcb);
    KT_vRecord("mutex.inherit.prio_before", tcb.OSTCBPrio);
    OSMutexPend(pm, 0, &err);
    KT_vRecord("mutex.inherit.err", err);
    KT_vRecord("mutex.inherit.owner_prio_while_held", OptaPrio[30]);
    KT_vRecord("mutex.inherit.owner_not_on_yet", OptaErr[30]);
    OSMutexQuery(pm, &mdat);
    KT_vRecord("mutex.inherit.new_owner", mdat.OSOwnerPrio);
    OSMutexPost(pm);
    OSTaskDel(20);
    OSTimeDly(1);
    KT_vRecord("mutex.inherit.owner_post", OptaErr[30]);
    KT_vRecord("mutex.inherit.owner_prio_after", OptaMsg[30]);
    KT_vRecord("mutex.inherit.pip_free_of_tasks", OSTaskQuery(OPT_PIP, &tcb));

    // Waiters get it by priority.
    OptReset();
    OSMutexPend(pm, 0, &err);
    OptSpawn(OptMutexWaiter, 25);
    OptSpawn(OptMutexWaiter, 15);
    OptSpawn(OptMutexWaiter, 20);
    OSTimeDly(1);
    OSMutexPost(pm);
    OSTimeDly(1);
    KT_vRecord("mutex.order", OptOrder());
    KT_vRecord("mutex.order.errs", OptaErr[15] + OptaErr[20] + OptaErr[25]);

    // A time-out.
    OptwTimeout = 50;
    OptSpawn(OptMutexHolder, 30);
    OSTimeDly(1);
    INT32U t0 = OSTimeGet();
    OSMutexPend(pm, 3, &err);
    KT_vRecord("mutex.timeout.err", err);
    KT_vRecord("mutex.timeout.ticks", OSTimeGet() - t0);
    OSTaskQuery(30, &tcb);
    KT_vRecord("mutex.timeout.owner_still_raised", tcb.OSTCBPrio);
    OSTimeDly(60);

    // From an interrupt.
    OptRunProbe(OptIsrMutex);

    // Deletion of a mutex whose owner is raised: the owner goes back, the
    // waiter learns it does not own it, the pip is free again.
    OptReset();
    OptwTimeout = 1000;
    OptSpawn(OptMutexHolder, 30);
    OSTimeDly(1);
    OptSpawn(OptMutexWaiter, 8);
    OSTaskQuery(30, &tcb);
    KT_vRecord("mutex.del.raised", tcb.OSTCBPrio);
    KT_vRecord("mutex.del.no_pend", (OSMutexDel(pm, OS_DEL_NO_PEND, &err), err));
    KT_vRecord("mutex.del.always", OSMutexDel(pm, OS_DEL_ALWAYS, &err) == nullptr && err == OS_NO_ERR);
    OSTaskQuery(30, &tcb);
    KT_vRecord("mutex.del.owner_back", tcb.OSTCBPrio);
    KT_vRecord("mutex.del.waiter_err", OptaErr[8]);
    KT_vRecord("mutex.del.pip_free", OptSpawn(OptSleeper, OPT_PIP));
    OSTaskDel(OPT_PIP);
    OSTaskDel(30);
}

// ---- event flags ------------------------------------------------------------------
static void OptIsrFlag(void)
{
    INT8U err;
    OSFlagPend(OptpGrp, 1, OS_FLAG_WAIT_SET_ANY, 0, &err);
    KT_vRecord("flag.isr.pend", err);
    OSFlagPost(OptpGrp, 0x8000, OS_FLAG_SET, &err);
    KT_vRecord("flag.isr.post", err);
    KT_vRecord("flag.isr.waiter_not_yet", OptaErr[5]);
}

static void OptFlagSpawn(INT8U prio, OS_FLAGS flags, INT32U type, INT32U timeout = 0)
{
    OptwFlags = flags;
    OptwWaitType = type;
    OptwTimeout = timeout;
    OptSpawn(OptFlagWaiter, prio);
    OSTimeDly(1);
}

static void CaseFlag(void)
{
    INT8U err;
    OptReset();
    OS_FLAG_GRP *pg = OSFlagCreate(0x0F, &err);
    KT_vRecord("flag.create", pg != nullptr && err == OS_NO_ERR);
    OptpGrp = pg;
    KT_vRecord("flag.query", OSFlagQuery(pg, &err));
    KT_vRecord("flag.accept.set_all", OSFlagAccept(pg, 0x03, OS_FLAG_WAIT_SET_ALL, &err));
    KT_vRecord("flag.accept.set_all_missing", OSFlagAccept(pg, 0x13, OS_FLAG_WAIT_SET_ALL, &err));
    KT_vRecord("flag.accept.not_rdy", err);
    KT_vRecord("flag.accept.set_any", OSFlagAccept(pg, 0x11, OS_FLAG_WAIT_SET_ANY, &err));
    KT_vRecord("flag.accept.clr_all", OSFlagAccept(pg, 0x30, OS_FLAG_WAIT_CLR_ALL, &err));
    KT_vRecord("flag.accept.clr_any", OSFlagAccept(pg, 0x18, OS_FLAG_WAIT_CLR_ANY, &err));
    KT_vRecord("flag.accept.consume", OSFlagAccept(pg, 0x03, OS_FLAG_WAIT_SET_ALL | OS_FLAG_CONSUME, &err));
    KT_vRecord("flag.accept.consumed", OSFlagQuery(pg, &err));
    KT_vRecord("flag.post.set", OSFlagPost(pg, 0x30, OS_FLAG_SET, &err));
    KT_vRecord("flag.post.clr", OSFlagPost(pg, 0x0C, OS_FLAG_CLR, &err));
    KT_vRecord("flag.bad.opt", (OSFlagPost(pg, 1, 7, &err), err));
    KT_vRecord("flag.bad.wait_type", (OSFlagPend(pg, 1, 9, 0, &err), err));
    KT_vRecord("flag.bad.null", (OSFlagPost(nullptr, 1, OS_FLAG_SET, &err), err));
    OS_EVENT *psem = OSSemCreate(0);
    KT_vRecord("flag.bad.sem_handle", (OSFlagPost(reinterpret_cast<OS_FLAG_GRP *>(psem), 1, OS_FLAG_SET, &err), err));
    OSSemDel(psem, OS_DEL_ALWAYS, &err);
    OSFlagPost(pg, 0xFFFFFFFFu, OS_FLAG_CLR, &err);

    // Waiters: 15 for all of 0x300, 20 for any of 0x100 consuming, 25 for
    // 0x400 to clear.
    OSFlagPost(pg, 0x400, OS_FLAG_SET, &err);
    OptFlagSpawn(15, 0x300, OS_FLAG_WAIT_SET_ALL);
    OptFlagSpawn(20, 0x100, OS_FLAG_WAIT_SET_ANY | OS_FLAG_CONSUME);
    OptFlagSpawn(25, 0x400, OS_FLAG_WAIT_CLR_ALL);
    KT_vRecord("flag.wait.post_100", OSFlagPost(pg, 0x100, OS_FLAG_SET, &err));
    OSTimeDly(1);
    KT_vRecord("flag.wait.20_got", OptaMsg[20]);
    KT_vRecord("flag.wait.15_still", OptaErr[15] == 0xEE);
    KT_vRecord("flag.wait.post_300", OSFlagPost(pg, 0x300, OS_FLAG_SET, &err));
    OSTimeDly(1);
    KT_vRecord("flag.wait.15_got", OptaMsg[15]);
    OSFlagPost(pg, 0x400, OS_FLAG_CLR, &err);
    OSTimeDly(1);
    KT_vRecord("flag.wait.25_got", OptaMsg[25]);
    KT_vRecord("flag.wait.order", OptOrder());

    // Two consumers of one flag: the higher priority takes it.
    OptReset();
    OSFlagPost(pg, 0xFFFFFFFFu, OS_FLAG_CLR, &err);
    OptFlagSpawn(25, 0x1000, OS_FLAG_WAIT_SET_ANY | OS_FLAG_CONSUME);
    OptFlagSpawn(15, 0x1000, OS_FLAG_WAIT_SET_ANY | OS_FLAG_CONSUME);
    KT_vRecord("flag.consume.after", OSFlagPost(pg, 0x1000, OS_FLAG_SET, &err));
    OSTimeDly(1);
    KT_vRecord("flag.consume.first", OptOrder());
    OSFlagPost(pg, 0x1000, OS_FLAG_SET, &err);
    OSTimeDly(1);
    KT_vRecord("flag.consume.both", OptOrder());

    // A higher-priority waiter runs inside the post; a time-out.
    OptReset();
    OptFlagSpawn(5, 0x2, OS_FLAG_WAIT_SET_ANY);
    OSFlagPost(pg, 0x2, OS_FLAG_SET, &err);
    KT_vRecord("flag.higher.ran_at_once", OptaMsg[5]);
    INT32U t0 = OSTimeGet();
    KT_vRecord("flag.timeout.got", OSFlagPend(pg, 0x40000, OS_FLAG_WAIT_SET_ALL, 5, &err));
    KT_vRecord("flag.timeout.err", err);
    KT_vRecord("flag.timeout.ticks", OSTimeGet() - t0);
    KT_vRecord("flag.timeout.list_empty", pg->OSFlagWaitList == nullptr);

    // A waiting task deleted leaves the list.
    OptFlagSpawn(20, 0x4000, OS_FLAG_WAIT_SET_ALL);
    OptFlagSpawn(21, 0x4000, OS_FLAG_WAIT_SET_ALL);
    OSTaskDel(20);
    OSFlagPost(pg, 0x4000, OS_FLAG_SET, &err);
    OSTimeDly(1);
    KT_vRecord("flag.deleted_waiter.other_got", OptaMsg[21]);
    KT_vRecord("flag.deleted_waiter.list_empty", pg->OSFlagWaitList == nullptr);

    // From an interrupt.
    OptReset();
    OptFlagSpawn(5, 0x8000, OS_FLAG_WAIT_SET_ALL);
    OptRunProbe(OptIsrFlag);
    KT_vRecord("flag.isr.waiter_got", OptaMsg[5]);

    // Names, deletion, running out of groups.
    OSFlagNameSet(pg, "flags", &err);
    char ac[32];
    OSFlagNameGet(pg, ac, &err);
    KT_vRecord("flag.name", err == OS_NO_ERR && strcmp(ac, "flags") == 0);
    OptReset();
    OptFlagSpawn(20, 0x1, OS_FLAG_WAIT_CLR_ANY);
    OSFlagPost(pg, 0xFFFFFFFFu, OS_FLAG_SET, &err);
    OptFlagSpawn(20, 0x1, OS_FLAG_WAIT_CLR_ANY);
    KT_vRecord("flag.del.no_pend", (OSFlagDel(pg, OS_DEL_NO_PEND, &err), err));
    KT_vRecord("flag.del.always", OSFlagDel(pg, OS_DEL_ALWAYS, &err) == nullptr && err == OS_NO_ERR);
    OSTimeDly(1);
    KT_vRecord("flag.del.waiter_err", OptaErr[20]);
    KT_vRecord("flag.del.waiter_got", OptaMsg[20]);
    KT_vRecord("flag.del.then_post", (OSFlagPost(pg, 1, OS_FLAG_SET, &err), err));
    OS_FLAG_GRP *apg[OS_MAX_FLAGS];
    INT32U n = 0;
    while (n < OS_MAX_FLAGS && (apg[n] = OSFlagCreate(0, &err)) != nullptr) {
        n++;
    }
    KT_vRecord("flag.groups", n);
    KT_vRecord("flag.depleted", (OSFlagCreate(0, &err), err));
    for (INT32U i = 0; i < n; i++) {
        OSFlagDel(apg[i], OS_DEL_NO_PEND, &err);
    }
}

// ---- memory partitions ----------------------------------------------------------
static INT32U OptawArea[4][4];     // 4 blocks of 16 bytes
static INT32U OptawArea2[8];
static OS_MEM *OptpMem;

static void CaseMem(void)
{
    INT8U err;
    KT_vRecord("mem.bad.size", (OSMemCreate(OptawArea, 4, 2, &err), err));
    KT_vRecord("mem.bad.size_not_words", (OSMemCreate(OptawArea, 4, 6, &err), err));
    KT_vRecord("mem.bad.addr", (OSMemCreate(reinterpret_cast<INT8U *>(OptawArea) + 2, 4, 16, &err), err));
    KT_vRecord("mem.bad.blks", (OSMemCreate(OptawArea, 0, 16, &err), err));
    OS_MEM *pm = OSMemCreate(OptawArea, 4, 16, &err);
    KT_vRecord("mem.create", pm != nullptr && err == OS_NO_ERR);
    void *ap[5];
    INT32U nok = 0, ndistinct = 0;
    for (INT32U i = 0; i < 4; i++) {
        ap[i] = OSMemGet(pm, &err);
        nok += err == OS_NO_ERR && ap[i] >= OptawArea && ap[i] < OptawArea + 4 &&
               (reinterpret_cast<INT32U>(ap[i]) - reinterpret_cast<INT32U>(OptawArea)) % 16 == 0;
        bool fresh = true;
        for (INT32U j = 0; j < i; j++) {
            fresh = fresh && ap[j] != ap[i];
        }
        ndistinct += fresh;
    }
    KT_vRecord("mem.get4", nok);
    KT_vRecord("mem.get4.distinct", ndistinct);
    ap[4] = OSMemGet(pm, &err);
    KT_vRecord("mem.get.none", err);
    KT_vRecord("mem.get.none_null", ap[4] == nullptr);
    OS_MEM_DATA md;
    OSMemQuery(pm, &md);
    KT_vRecord("mem.query.used", md.OSNUsed);
    KT_vRecord("mem.query.size", md.OSBlkSize);
    KT_vRecord("mem.put.foreign", OSMemPut(pm, OptawArea2));
    KT_vRecord("mem.put.inside_block", OSMemPut(pm, reinterpret_cast<INT8U *>(ap[0]) + 4));
    KT_vRecord("mem.put", OSMemPut(pm, ap[2]));
    KT_vRecord("mem.get.again_same", OSMemGet(pm, &err) == ap[2]);
    nok = 0;
    for (INT32U i = 0; i < 4; i++) {
        nok += OSMemPut(pm, ap[i]) == OS_NO_ERR;
    }
    KT_vRecord("mem.put4", nok);
    KT_vRecord("mem.put.full", OSMemPut(pm, ap[0]));
    OSMemQuery(pm, &md);
    KT_vRecord("mem.query.free", md.OSNFree);
    KT_vRecord("mem.bad.pmem", OSMemPut(reinterpret_cast<OS_MEM *>(OptawArea2), ap[0]));
    OS_MEM *pm2 = OSMemCreate(OptawArea2, 2, 16, &err);
    OptpMem = pm;
    KT_vRecord("mem.second", pm2 != nullptr);
    KT_vRecord("mem.no_part", (OSMemCreate(OptawArea2, 2, 16, &err), err));
}


// ---- argument checks, calls at interrupt level, exhaustion ------------------------
// Every service refuses a null handle, a handle of another kind and, where
// it may not run there, a call at interrupt level, with its error and
// without touching anything; creations fail when no block is left.
static OS_EVENT *OptpChkMutex;
static OS_EVENT *OptpChkQ;

static void OptIsrChecks(void)
{
    INT8U err;
    KT_vRecord("chk.isr.mbox_create", OSMboxCreate(nullptr) == nullptr);
    KT_vRecord("chk.isr.q_create", OSQCreate(OptapQ, 4) == nullptr);
    KT_vRecord("chk.isr.mutex_create", (OSMutexCreate(20, &err), err));
    KT_vRecord("chk.isr.flag_create", (OSFlagCreate(0, &err), err));
    OS_MUTEX_DATA md;
    KT_vRecord("chk.isr.mutex_query", OSMutexQuery(OptpChkMutex, &md));
    KT_vRecord("chk.isr.mutex_del", OSMutexDel(OptpChkMutex, OS_DEL_ALWAYS, &err) == OptpChkMutex ? err : 0xFF);
    KT_vRecord("chk.isr.q_del", OSQDel(OptpChkQ, OS_DEL_ALWAYS, &err) == OptpChkQ ? err : 0xFF);
}

static void CaseChecks(void)
{
    INT8U err;
    char ac[32];
    OptReset();
    OS_EVENT *psem = OSSemCreate(2);     // the handle of another kind
    OS_EVENT *pmb = OSMboxCreate(nullptr);
    OS_EVENT *pq = OSQCreate(OptapQ, 4);
    OS_EVENT *pm = OSMutexCreate(OPT_PIP, &err);
    OS_MBOX_DATA mbd;
    OS_Q_DATA qd;
    OS_MUTEX_DATA mxd;
    OS_MEM_DATA memd;

    KT_vRecord("chk.sem_post.null", OSSemPost(nullptr));
    KT_vRecord("chk.sem_del.null", OSSemDel(nullptr, OS_DEL_ALWAYS, &err) == nullptr ? err : 0xFF);
    KT_vRecord("chk.name_get.null", (OSEventNameGet(nullptr, ac, &err), err));
    KT_vRecord("chk.name_get.no_buffer", (OSEventNameGet(psem, nullptr, &err), err));

    KT_vRecord("chk.mbox_post_opt.null", OSMboxPostOpt(nullptr, &err, 0));
    KT_vRecord("chk.mbox_post_opt.no_msg", OSMboxPostOpt(pmb, nullptr, 0));
    KT_vRecord("chk.mbox_post_opt.type", OSMboxPostOpt(psem, &err, 0));
    KT_vRecord("chk.mbox_query.null", OSMboxQuery(nullptr, &mbd));
    KT_vRecord("chk.mbox_query.type", OSMboxQuery(psem, &mbd));
    KT_vRecord("chk.mbox_accept.null", reinterpret_cast<INT32U>(OSMboxAccept(nullptr)));
    KT_vRecord("chk.mbox_accept.type", reinterpret_cast<INT32U>(OSMboxAccept(psem)));

    KT_vRecord("chk.q_post_opt.null", OSQPostOpt(nullptr, &err, 0));
    KT_vRecord("chk.q_post_opt.type", OSQPostOpt(psem, &err, 0));
    KT_vRecord("chk.q_flush.null", OSQFlush(nullptr));
    KT_vRecord("chk.q_flush.type", OSQFlush(psem));
    KT_vRecord("chk.q_query.null", OSQQuery(nullptr, &qd));
    KT_vRecord("chk.q_query.type", OSQQuery(psem, &qd));
    KT_vRecord("chk.q_accept.null", reinterpret_cast<INT32U>(OSQAccept(nullptr)));
    KT_vRecord("chk.q_accept.type", reinterpret_cast<INT32U>(OSQAccept(psem)));
    KT_vRecord("chk.q_del.null", (OSQDel(nullptr, OS_DEL_ALWAYS, &err), err));
    KT_vRecord("chk.q_del.type", OSQDel(psem, OS_DEL_ALWAYS, &err) == psem ? err : 0xFF);

    KT_vRecord("chk.mutex_post.null", OSMutexPost(nullptr));
    KT_vRecord("chk.mutex_post.type", OSMutexPost(psem));
    KT_vRecord("chk.mutex_query.null", OSMutexQuery(nullptr, &mxd));
    KT_vRecord("chk.mutex_query.type", OSMutexQuery(psem, &mxd));
    KT_vRecord("chk.mutex_del.type", OSMutexDel(psem, OS_DEL_ALWAYS, &err) == psem ? err : 0xFF);

    KT_vRecord("chk.mem_query.null", OSMemQuery(nullptr, &memd));
    KT_vRecord("chk.mem_query.no_data", OSMemQuery(OptpMem, nullptr));

    KT_vRecord("chk.sem_accept.null", OSSemAccept(nullptr));
    KT_vRecord("chk.sem_accept.type", OSSemAccept(pmb));
    KT_vRecord("chk.sem_left", OSSemAccept(psem));   // none of it touched the semaphore
    KT_vRecord("chk.sem_pend.count_there", (OSSemPend(psem, 0, &err), err));
    KT_vRecord("chk.sem_pend.taken", OSSemAccept(psem));

    // The mailbox's own post with options: an empty one nobody waits on
    // keeps the message, a full one refuses the next.
    static int a, b;
    KT_vRecord("chk.mbox_post_opt.empty", OSMboxPostOpt(pmb, &a, 0));
    KT_vRecord("chk.mbox_post_opt.full", OSMboxPostOpt(pmb, &b, OS_POST_OPT_BROADCAST));
    KT_vRecord("chk.mbox_post_opt.kept_first", OSMboxAccept(pmb) == &a);

    // A task at a taken priority.
    KT_vRecord("chk.create_ext.taken", OptSpawn(OptSleeper, OPT_PRIO_MASTER));

    // A wait for cleared flags that consumes sets them.
    OS_FLAG_GRP *pg = OSFlagCreate(0x0F, &err);
    KT_vRecord("chk.flag.consume_clr", OSFlagAccept(pg, 0x30, OS_FLAG_WAIT_CLR_ALL | OS_FLAG_CONSUME, &err));
    KT_vRecord("chk.flag.consume_clr.after", OSFlagQuery(pg, &err));

    // With the scheduler locked a wait that would block returns at once.
    OptwTimeout = 5;
    OptpEvent = pm;
    OptSpawn(OptMutexHolder, 30);
    OSTimeDly(1);                       // 30 owns the mutex for 5 ticks
    INT32U t0 = OSTimeGet();
    OSSchedLock();
    OSMutexPend(pm, 0, &err);
    KT_vRecord("chk.locked.mutex_pend", err);
    KT_vRecord("chk.locked.flag_pend", (OSFlagPend(pg, 0x100, OS_FLAG_WAIT_SET_ALL, 0, &err), err));
    OSSchedUnlock();
    KT_vRecord("chk.locked.no_wait", OSTimeGet() - t0 < 2);
    OSMutexQuery(pm, &mxd);
    KT_vRecord("chk.locked.owner_kept", mxd.OSOwnerPrio);
    OSFlagDel(pg, OS_DEL_ALWAYS, &err);

    // A queue with a waiter is not deleted without OS_DEL_ALWAYS.
    OptpEvent = pq;
    OptwTimeout = 0;
    OptSpawn(OptQWaiter, 20);
    OSTimeDly(1);
    KT_vRecord("chk.q_del.waiter", OSQDel(pq, OS_DEL_NO_PEND, &err) == pq ? err : 0xFF);
    OSQPost(pq, reinterpret_cast<void *>(0x66));
    OSTimeDly(1);
    KT_vRecord("chk.q_del.waiter_still_served", OptaMsg[20]);

    // At interrupt level.
    OptpChkMutex = pm;
    OptpChkQ = pq;
    OptRunProbe(OptIsrChecks);
    KT_vRecord("chk.isr.mutex_still_there", OSMutexQuery(pm, &mxd));
    KT_vRecord("chk.isr.q_still_there", OSQQuery(pq, &qd));
    OSTimeDly(10);                      // 30 gives the mutex back and ends
    OSMutexDel(pm, OS_DEL_ALWAYS, &err);
    OSQDel(pq, OS_DEL_ALWAYS, &err);
    OSMboxDel(pmb, OS_DEL_ALWAYS, &err);

    // No event block left.
    OS_EVENT *ap[OS_MAX_EVENTS];
    INT32U n = 0;
    while (n < OS_MAX_EVENTS && (ap[n] = OSSemCreate(0)) != nullptr) {
        n++;
    }
    KT_vRecord("chk.full.mbox_create", OSMboxCreate(nullptr) == nullptr);
    KT_vRecord("chk.full.q_create", OSQCreate(OptapQ, 4) == nullptr);
    KT_vRecord("chk.full.mutex_create", (OSMutexCreate(OPT_PIP, &err), err));
    for (INT32U i = 0; i < n; i++) {
        OSSemDel(ap[i], OS_DEL_ALWAYS, &err);
    }
    KT_vRecord("chk.full.pip_left_free", OptSpawn(OptSleeper, OPT_PIP));
    OSTaskDel(OPT_PIP);

    // A deleted semaphore's block has no name to give.
    OSSemDel(psem, OS_DEL_ALWAYS, &err);
    KT_vRecord("chk.name_get.unused", (OSEventNameGet(psem, ac, &err), err));
}


// ---- orders of events the other cases do not make ---------------------------------
// Takes the mutex and keeps it for OptwTimeout ticks without blocking (it
// stays ready), noting its priority before it gives the mutex back and after.
static void OptMutexBusyHolder(void *)
{
    INT8U err;
    const INT8U me = OptMyPrio();
    OSMutexPend(OptpEvent, 0, &err);
    const INT32U until = OSTimeGet() + OptwTimeout;
    while (OSTimeGet() < until) {
    }
    OptaPrio[me] = OptMyPrio();
    OptaErr[me] = OSMutexPost(OptpEvent);
    OptaMsg[me] = OptMyPrio();
    OSTaskDel(OS_PRIO_SELF);
}

static void OptSleep16(void *)
{
    OSTimeDly(16);
    OSTaskDel(OS_PRIO_SELF);
}

static void CaseOrders(void)
{
    INT8U err;
    OS_TCB tcb;
    OptReset();
    OS_EVENT *pm = OSMutexCreate(OPT_PIP, &err);
    OptpEvent = pm;

    // The owner is ready, not running, when a higher task waits: raised to
    // the pip it runs at once, and hands the mutex over when it posts.
    OptwTimeout = 3;
    OptSpawn(OptMutexBusyHolder, 30);
    OSTimeDly(1);                       // 30 takes the mutex and keeps running
    OSMutexPend(pm, 0, &err);
    KT_vRecord("order.ready_owner.err", err);
    KT_vRecord("order.ready_owner.prio_while_held", OptaPrio[30]);
    OS_MUTEX_DATA md;
    OSMutexQuery(pm, &md);
    KT_vRecord("order.ready_owner.new_owner", md.OSOwnerPrio);
    OSMutexPost(pm);
    OSTimeDly(1);
    KT_vRecord("order.ready_owner.post", OptaErr[30]);
    KT_vRecord("order.ready_owner.prio_after", OptaMsg[30]);

    // A waiter below the owner, moved above it while it waits, runs inside
    // the owner's post.
    OptReset();
    OSMutexAccept(pm, &err);
    OptSpawn(OptMutexWaiter, 20);
    OSTimeDly(1);
    KT_vRecord("order.moved_waiter.owner_not_raised", OptMyPrio());
    KT_vRecord("order.moved_waiter.change", OSTaskChangePrio(20, 5));
    KT_vRecord("order.moved_waiter.post", OSMutexPost(pm));
    KT_vRecord("order.moved_waiter.ran_at_once", OptaErr[20]);   // noted under the priority it began with
    KT_vRecord("order.mutex_del.bad_opt", OSMutexDel(pm, 7, &err) == pm ? err : 0xFF);
    OSMutexDel(pm, OS_DEL_ALWAYS, &err);

    // A delay, and time-outs of a semaphore's and a mailbox's wait, that
    // end before one already in their slot of the delay wheel (10000 ticks
    // and 16 end in the same slot).
    OptSpawn(OptSleeper, 5);            // runs at once and sleeps 10000 ticks
    INT32U t0 = OSTimeGet();
    OSTimeDly(16);
    KT_vRecord("order.wheel.first_ends", OSTimeGet() - t0);
    KT_vRecord("order.wheel.other_sleeps", OSTaskQuery(5, &tcb) == OS_NO_ERR && tcb.OSTCBDly != 0);
    OSTimeDly(1);
    KT_vRecord("order.wheel.after", OSTimeGet() - t0);
    OSTaskDel(5);
    OS_EVENT *psem = OSSemCreate(0);
    OS_EVENT *pmb = OSMboxCreate(nullptr);
    OptSpawn(OptSleeper, 5);
    t0 = OSTimeGet();
    OSSemPend(psem, 16, &err);
    KT_vRecord("order.wheel.sem_timeout", err == OS_TIMEOUT ? OSTimeGet() - t0 : 0xFF);
    OSTaskDel(5);
    OptSpawn(OptSleeper, 5);
    t0 = OSTimeGet();
    OSMboxPend(pmb, 16, &err);
    KT_vRecord("order.wheel.mbox_timeout", err == OS_TIMEOUT ? OSTimeGet() - t0 : 0xFF);
    KT_vRecord("order.wheel.other_sleeps_after", OSTaskQuery(5, &tcb) == OS_NO_ERR && tcb.OSTCBDly != 0);
    OSTaskDel(5);
    // And that end after every one in their slot (16 and 80 ticks).
    OptSpawn(OptSleep16, 5);
    t0 = OSTimeGet();
    OSSemPend(psem, 80, &err);
    KT_vRecord("order.wheel.sem_timeout_last", err == OS_TIMEOUT ? OSTimeGet() - t0 : 0xFF);
    OptSpawn(OptSleep16, 5);
    t0 = OSTimeGet();
    OSMboxPend(pmb, 80, &err);
    KT_vRecord("order.wheel.mbox_timeout_last", err == OS_TIMEOUT ? OSTimeGet() - t0 : 0xFF);
    KT_vRecord("order.wheel.short_one_ended", OSTaskQuery(5, &tcb));
    OSSemDel(psem, OS_DEL_ALWAYS, &err);
    OSMboxDel(pmb, OS_DEL_ALWAYS, &err);
}

// ---- change of priority -----------------------------------------------------------
static void CaseChangePrio(void)
{
    INT8U err;
    OS_TCB tcb;
    OptReset();
    OptSpawn(OptSleeper, 20);
    KT_vRecord("prio.change", OSTaskChangePrio(20, 12));
    KT_vRecord("prio.old_gone", OSTaskQuery(20, &tcb));
    KT_vRecord("prio.new_there", OSTaskQuery(12, &tcb) == OS_NO_ERR && tcb.OSTCBPrio == 12);
    KT_vRecord("prio.exist", OSTaskChangePrio(12, OPT_PRIO_MASTER));
    KT_vRecord("prio.no_task", OSTaskChangePrio(33, 34));
    KT_vRecord("prio.invalid", OSTaskChangePrio(12, OS_LOWEST_PRIO));
    OSTaskDel(12);

    // A waiter moved above the master runs at once on the post.
    OptpEvent = OSSemCreate(0);
    OptSpawn(OptSemWaiter, 25);
    OSTimeDly(1);
    KT_vRecord("prio.waiter.change", OSTaskChangePrio(25, 3));
    OSSemPost(OptpEvent);
    KT_vRecord("prio.waiter.ran_at_once", OptaErr[3] == OS_NO_ERR && OptaPrio[3] == 3);

    // The master moves itself below a ready task, which runs at once.
    OptwSpin = 0;
    OptSpawn(OptSpinner, 20);
    OSTimeDly(2);
    const INT32U spin = OptwSpin;
    KT_vRecord("prio.self.down", OSTaskChangePrio(OS_PRIO_SELF, 30));
    KT_vRecord("prio.self.spinner_ran", OptwSpin != spin);
    KT_vRecord("prio.self.now", OptMyPrio());
    OSTaskDel(20);
    KT_vRecord("prio.self.back", OSTaskChangePrio(30, OPT_PRIO_MASTER));
    OSSemDel(OptpEvent, OS_DEL_ALWAYS, &err);
}

// ---- a time-out that ends as the waiter is suspended ------------------------------
// The waiter's time-out and the master's delay end on one tick; the master
// runs first, suspends and resumes the waiter, whose wait then times out.
static INT32U OptTimeoutAcrossSuspend(void (*waiter)(void *))
{
    OptReset();
    OptwTimeout = 3;
    OptSpawn(waiter, 20);
    OSTimeDly(1);          // the waiter begins its wait: ends 3 ticks after this one
    OSTimeDly(2);
    OSTaskSuspend(20);
    OSTaskResume(20);
    OSTimeDly(1);
    const INT32U err = OptaErr[20];
    if (err == 0xEE) {
        OSTaskDel(20);
    }
    return err;
}

static void CaseSuspendedTimeouts(void)
{
    INT8U err;
    OptpEvent = OSMboxCreate(nullptr);
    KT_vRecord("suspend.mbox", OptTimeoutAcrossSuspend(OptMboxWaiter));
    OSMboxDel(OptpEvent, OS_DEL_ALWAYS, &err);
    OptpEvent = OSQCreate(OptapQ, 4);
    KT_vRecord("suspend.q", OptTimeoutAcrossSuspend(OptQWaiter));
    OSQDel(OptpEvent, OS_DEL_ALWAYS, &err);
    OptpGrp = OSFlagCreate(0, &err);
    OptwFlags = 1;
    OptwWaitType = OS_FLAG_WAIT_SET_ALL;
    KT_vRecord("suspend.flag", OptTimeoutAcrossSuspend(OptFlagWaiter));
    KT_vRecord("suspend.flag.list_empty", OptpGrp->OSFlagWaitList == nullptr);
    OSFlagDel(OptpGrp, OS_DEL_ALWAYS, &err);
}

static void OptMaster(void *)
{
    OSTimeDly(1);
    CaseMbox();
    CaseQueue();
    CaseMutex();
    CaseFlag();
    CaseMem();
    CaseChangePrio();
    CaseSuspendedTimeouts();
    CaseChecks();
    CaseOrders();
    KT_vRecord("end.tasks", OSTaskCtr);
    KT_vRecord("end.free_events", [] {
        INT32U n = 0;
        for (OS_EVENT *p = OSEventFreeList; p != nullptr; p = static_cast<OS_EVENT *>(p->OSEventPtr)) {
            n++;
        }
        return n;
    }());
    KT_vDone();
}

void APP_vMain(void)
{
    OSInit();
    OSTaskCreateExt(OptMaster, nullptr, &OptaMasterStk[OPT_MASTER_WORDS - 1], OPT_PRIO_MASTER,
                    OPT_PRIO_MASTER, OptaMasterStk, OPT_MASTER_WORDS, nullptr,
                    OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    pISR_TC1OI = OptTick;
    OS_EXIT_CRITICAL();
    OSStart();
}

}  // extern "C"
