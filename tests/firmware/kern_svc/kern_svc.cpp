// The kernel's services, case by case, run by a master task at priority 10
// with helper tasks above and below it and the 1000 Hz tick. Every result
// goes into the results table; the host compares it with its own table.
#include <string.h>

#include "../kern_record.h"

// Runs a fixed list of cases in one master task and records both what each kernel call returned
// and what it did to helper tasks. APP_vMain creates the master, starts the ticker, puts SvcTick
// in as its handler and starts the kernel; SvcMaster then calls the cases in order and stops in
// KT_vDone. A helper spawned above priority 10 runs before the spawn returns, one below it only
// while the master sleeps. Helpers and probes report through shared variables and wait on SvcpSem,
// so a case presets what it reads and ends its helpers before the next case reuses their
// priorities.
#define SVC_PRIO_MASTER  10
#define SVC_MASTER_WORDS 384
// SvcSpawn is called with 14 different priorities at most: 5, 8, 10, 15, 20, 21, 22, 25 and 30 to
// 35. Slots are never given back, so a case that uses a new priority needs one more.
#define SVC_SLOTS        14
// SvcDeepStack alone puts 64 words on a stack of this size; its calls and saved context have to
// fit in the rest.
#define SVC_SLOT_WORDS   128
#define SVC_NO_PRIO      45     // a priority no task ever has

extern "C" {

OS_STK SvcaMasterStk[SVC_MASTER_WORDS];
OS_STK SvcaStk[SVC_SLOTS][SVC_SLOT_WORDS];
// Zero means no slot yet, which is how static storage starts; hence the 1 added to the row number.
static INT8U SvcaSlotOf[OS_LOWEST_PRIO + 1];   // stack slot + 1 of a priority
static INT8U SvcnSlots;

// What a helper reports back.
volatile INT32U SvcwFlag;
// Volatile because a task or probe other than the writer reads it in between: SvcCountForever has
// to store each increment for the probes to see it.
volatile INT32U SvcwCount;
volatile INT32U SvcwErr;
volatile INT32U SvcwErr2;
// Priorities in the order in which the waiters ran. SvcnOrder is both the next index and the
// number logged, so a case sets it to 0 before its waiters wake.
volatile INT8U  SvcabOrder[8];
volatile INT32U SvcnOrder;
// Shared by helpers and probes: a case creates it before it spawns a waiter, and deletes it at the
// end so that the event block is free again.
OS_EVENT *SvcpSem;

// Runs once at the end of the next tick, at interrupt level.
void (*volatile SvcpfProbe)(void);

static void SvcTick(void)
{
    // The kernel's tick comes first, so tasks whose delay ends on this tick are already ready when
    // the probe runs.
    OSTimeTick();
    if (SvcpfProbe != nullptr) {
        SvcpfProbe();
        // Cleared after the call, so that one SvcRunProbe gives one probe.
        SvcpfProbe = nullptr;
    }
}

// A helper task with its own cleared and checked stack, one per priority.
static INT8U SvcSpawn(void (*task)(void *), INT8U prio, void *pdata = nullptr,
                      INT16U opt = OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR)
{
    // The first use of a priority takes the next slot and later uses get the same stack, so the
    // earlier task there must be gone. In CaseCreate, priority 5 gets row 0, 20 gets row 1 and 10
    // gets row 2. The slot stays taken even if the create then fails.
    if (SvcaSlotOf[prio] == 0) {
        if (SvcnSlots == SVC_SLOTS) {
            KT_vRecord("svc.out_of_stack_slots", prio);
            return 0xFF;
        }
        SvcaSlotOf[prio] = ++SvcnSlots;
    }
    OS_STK *stk = SvcaStk[SvcaSlotOf[prio] - 1];
    // The stack grows down, so its last word is the starting top, while stk is the bottom from
    // which the stack check counts. The priority also serves as the task's id.
    return OSTaskCreateExt(task, pdata, &stk[SVC_SLOT_WORDS - 1], prio, prio, stk,
                           SVC_SLOT_WORDS, nullptr, opt);
}

static OS_STK *SvcStackOf(INT8U prio)
{
    // The priority must already have a slot, as 0 in the table would give row -1. SvcProbeIsr may
    // ask for 30 because CaseCreate has spawned it before.
    return SvcaStk[SvcaSlotOf[prio] - 1];
}

// Sleeps to the next tick, so that what follows starts a tick period.
static void SvcAlign(void)
{
    OSTimeDly(1);
}

static void SvcRunProbe(void (*pf)(void))
{
    SvcpfProbe = pf;
    // Two ticks, not one: the probe runs on the first while the master still sleeps, so it
    // interrupts a lower task and the master does not compete at interrupt exit. The second tick
    // wakes the master, with a whole tick period in between for the effect to show.
    OSTimeDly(2);
}

static INT8U SvcStatOf(INT8U prio)
{
    OS_TCB tcb;
    // OSTaskQuery copies the task's control block, so this is the state at the call; 0xFF means
    // that no state could be read.
    return OSTaskQuery(prio, &tcb) == OS_NO_ERR ? tcb.OSTCBStat : 0xFF;
}

// OSTaskQuery's result for a priority: OS_NO_ERR if a task has it.
static INT8U SvcQuery(INT8U prio)
{
    OS_TCB tcb;
    return OSTaskQuery(prio, &tcb);
}

// Fills a priority's stack slot with a pattern that is not "free".
static void SvcFill(INT8U prio)
{
    // Takes the slot just as SvcSpawn does, so the spawn that follows finds this same stack. Fill
    // before spawning: afterwards the task's first frame would be overwritten.
    if (SvcaSlotOf[prio] == 0) {
        SvcaSlotOf[prio] = ++SvcnSlots;
    }
    for (OS_STK &w : SvcaStk[SvcaSlotOf[prio] - 1]) {
        w = 0xFFFFFFFFu;
    }
}

static INT32U SvcStrEq(const char *a, const char *b)
{
    return strcmp(a, b) == 0 ? 1 : 0;
}

// ---- helper bodies ------------------------------------------------------------
static void SvcSetFlagAndDie(void *)
{
    // Set before the delete, since a task that deletes itself does not come back from the call.
    SvcwFlag = 1;
    OSTaskDel(OS_PRIO_SELF);
}

static void SvcSleepForever(void *)
{
    for (;;) {
        // Ten seconds at 1000 Hz, against 200 ticks for the master's longest sleep: the task just
        // exists and holds its priority.
        OSTimeDly(10000);
    }
}

static void SvcCountEveryTick(void *)
{
    for (;;) {
        SvcwCount++;
        OSTimeDly(1);
    }
}

// Waits on SvcpSem; notes its priority and the wait's result, then ends.
static void SvcWaitThenLog(void *pdata)
{
    INT8U err;
    OSSemPend(SvcpSem, 0, &err);
    // The priority travels as a number inside the pointer argument. What is logged is the order of
    // running, which can differ from the order of the posts.
    SvcabOrder[SvcnOrder++] = static_cast<INT8U>(reinterpret_cast<INT32U>(pdata));
    // With several waiters this keeps the result of the last one to run.
    SvcwErr = err;
    OSTaskDel(OS_PRIO_SELF);
}

static void SvcWaitWithTimeout(void *pdata)
{
    INT8U err;
    // The argument is the time-out in ticks; 0 would mean waiting without limit.
    OSSemPend(SvcpSem, reinterpret_cast<INT32U>(pdata), &err);
    SvcwErr = err;
    SvcwFlag = 1;
    OSTaskDel(OS_PRIO_SELF);
}

static void SvcPostAfter(void *pdata)
{
    OSTimeDly(reinterpret_cast<INT32U>(pdata));
    // The master waits at priority 10 and this task runs at 20, so the master goes on inside this
    // call. The delete below is reached only when the master sleeps again.
    OSSemPost(SvcpSem);
    OSTaskDel(OS_PRIO_SELF);
}

static void SvcSuspendSelf(void *)
{
    // Execution stays here until another task resumes this one, so the flag below shows that the
    // resume worked.
    OSTaskSuspend(OS_PRIO_SELF);
    SvcwFlag = 1;
    OSTaskDel(OS_PRIO_SELF);
}

static void SvcDelaySetFlag(void *pdata)
{
    INT32U t0 = OSTimeGet();
    OSTimeDly(reinterpret_cast<INT32U>(pdata));
    // The ticks really slept, which is less than the argument if the delay was ended early.
    SvcwCount = OSTimeGet() - t0;
    SvcwFlag = 1;
    OSTaskDel(OS_PRIO_SELF);
}

static void SvcDeleteSelf(void *)
{
    SvcwFlag = 1;
    OSTaskDel(OS_PRIO_SELF);
    // A 2 in the flag would show that deleting oneself had returned; the case otherwise reads 1.
    SvcwFlag = 2;                   // never reached
    for (;;) {
    }
}

static void SvcHonourDelReq(void *)
{
    for (;;) {
        // A request does not stop the task; it only changes what this call returns. The task picks
        // the moment to go, here once per tick.
        INT8U req = OSTaskDelReq(OS_PRIO_SELF);
        if (req == OS_TASK_DEL_REQ) {
            // Stored first, because nothing after the self-delete runs.
            SvcwErr = req;
            OSTaskDel(OS_PRIO_SELF);
        }
        OSTimeDly(1);
    }
}

static void SvcDeepStack(void *)
{
    // Volatile makes the compiler really write all 64 words, 256 bytes, to the stack.
    volatile INT32U aw[64];
    for (INT32U i = 0; i < 64; i++) {
        // The added 1 keeps every word non-zero: the stack check takes zero words at the bottom as
        // free, so a stored 0 could pass for unused stack.
        aw[i] = i + 1;
    }
    SvcwFlag = aw[63];
    for (;;) {
        OSTimeDly(10000);
    }
}

// ---- probes at interrupt level ---------------------------------------------------
static void SvcProbeIsr(void)
{
    INT8U err;
    // The count is 0, so a task would block here without limit. An interrupt handler cannot sleep,
    // so the kernel has to refuse, and err holds its reason.
    OSSemPend(SvcpSem, 0, &err);
    KT_vRecord("isr.pend", err);
    KT_vRecord("isr.task_create", OSTaskCreate(SvcSleepForever, nullptr, SvcStackOf(30), 30));
    // The target is the master, asleep in SvcRunProbe; if this went through, the run would stop
    // here.
    KT_vRecord("isr.task_del", OSTaskDel(SVC_PRIO_MASTER));
    KT_vRecord("isr.sem_create_null", OSSemCreate(1) == nullptr);
    OS_EVENT *p = OSSemDel(SvcpSem, OS_DEL_ALWAYS, &err);
    KT_vRecord("isr.sem_del", err);
    // OSSemDel returns null once it has deleted and the same pointer if it has not, so 1 means
    // that the semaphore still exists.
    KT_vRecord("isr.sem_del_kept", p == SvcpSem);
    KT_vRecord("isr.nesting", OSIntNesting);
}

// ---- cases ------------------------------------------------------------------------
static void CaseCore(void)
{
    KT_vRecord("core.version", OSVersion());
    KT_vRecord("core.tasks", OSTaskCtr);
    // APP_vMain preset 77, so any other value was written by the statistics task during the
    // master's first sleep.
    KT_vRecord("core.stat_guard_usage", static_cast<INT32U>(OSCPUUsage));
}

static void CaseCreate(void)
{
    SvcwFlag = 0;
    // Priority 5 beats the master, so the helper runs and deletes itself before this call returns;
    // the flag is then 1. The helper at 20 below leaves it 0 until the master sleeps.
    KT_vRecord("create.higher.err", SvcSpawn(SvcSetFlagAndDie, 5));
    KT_vRecord("create.higher.ran_at_once", SvcwFlag);

    SvcwFlag = 0;
    KT_vRecord("create.lower.err", SvcSpawn(SvcSetFlagAndDie, 20));
    KT_vRecord("create.lower.ran_at_once", SvcwFlag);
    OSTimeDly(1);
    KT_vRecord("create.lower.ran_when_master_slept", SvcwFlag);

    // The master itself holds this priority, so the create must fail; SvcSpawn still uses up a
    // slot for it.
    KT_vRecord("create.prio_exist", SvcSpawn(SvcSleepForever, SVC_PRIO_MASTER));

    // Until the task blocks run out; the priorities reuse the helpers' stacks.
    static const INT8U abPrio[] = {15, 20, 21, 22, 25, 30, 31, 32, 33, 34, 35};
    INT32U n = 0;
    INT8U err = OS_NO_ERR;
    // The bound is tested first, so abPrio is not read past its 11 entries. On exit n is the
    // number created, err the result of the last attempt, and abPrio[n] the refused priority if
    // there was one.
    while (n < sizeof abPrio && (err = SvcSpawn(SvcSleepForever, abPrio[n])) == OS_NO_ERR) {
        n++;
    }
    KT_vRecord("create.full.err", err);
    KT_vRecord("create.full.created", n);
    KT_vRecord("create.full.tasks", OSTaskCtr);
    // Shows whether the failed create left a task behind at the priority it was refused.
    KT_vRecord("create.full.prio_not_taken", n < sizeof abPrio ? SvcQuery(abPrio[n]) : 0);
    INT32U ndel = 0;
    for (INT32U i = 0; i < n; i++) {
        // The comparison counts as 1 or 0. Just the first n entries are deleted, those that were
        // created.
        ndel += OSTaskDel(abPrio[i]) == OS_NO_ERR;
    }
    KT_vRecord("create.full.deleted", ndel);
    KT_vRecord("create.full.tasks_after", OSTaskCtr);
    // One freed task block is enough for this; it also makes sure that 30 has a stack slot for
    // SvcProbeIsr.
    KT_vRecord("create.after_full.err", SvcSpawn(SvcSleepForever, 30));
    OSTaskDel(30);
}

// Priorities beyond the priority table, with the optional argument checks
// off as in the demonstration: refused, and the memory that follows the
// table is left as it was.
static void CaseBadPrio(void)
{
    // A stack of its own, because SvcSpawn would index its slot table with these out-of-range
    // priorities.
    static OS_STK astk[64] OS_STK_ALIGNED;
    static const INT8U abPrio[] = {OS_LOWEST_PRIO + 1, 200, OS_PRIO_SELF};
    static INT32U awBeyond[16];
    // Starts at the first byte after the table. Volatile so that the second reading goes to memory
    // again instead of reusing the first.
    const volatile INT32U *pwBeyond =
        reinterpret_cast<const volatile INT32U *>(reinterpret_cast<INT32U>(OSTCBPrioTbl) + sizeof OSTCBPrioTbl);
    for (INT32U i = 0; i < 16; i++) {
        awBeyond[i] = pwBeyond[i];
    }
    const INT32U wTasks = OSTaskCtr;
    INT32U nRefused = 0;
    for (INT8U prio : abPrio) {
        // Three priorities through two create calls each: 6 if all are refused.
        nRefused += OSTaskCreate(SvcSleepForever, nullptr, &astk[63], prio) == OS_PRIO_INVALID;
        nRefused += OSTaskCreateExt(SvcSleepForever, nullptr, &astk[63], prio, prio, astk, 64, nullptr,
                                    OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR) == OS_PRIO_INVALID;
    }
    KT_vRecord("badprio.create_refused", nRefused);
    KT_vRecord("badprio.tasks", OSTaskCtr - wTasks);

    OS_TCB tcb;
    OS_STK_DATA stk;
    INT8U err;
    char ac[40];
    const INT8U prio = OS_LOWEST_PRIO + 1;
    KT_vRecord("badprio.del", OSTaskDel(prio));
    KT_vRecord("badprio.del_req", OSTaskDelReq(prio));
    KT_vRecord("badprio.suspend", OSTaskSuspend(prio));
    KT_vRecord("badprio.resume", OSTaskResume(prio));
    KT_vRecord("badprio.query", OSTaskQuery(prio, &tcb));
    KT_vRecord("badprio.stk_chk", OSTaskStkChk(prio, &stk));
    KT_vRecord("badprio.dly_resume", OSTimeDlyResume(prio));
    OSTaskNameGet(prio, ac, &err);
    KT_vRecord("badprio.name_get", err);
    OSTaskNameSet(prio, "x", &err);
    KT_vRecord("badprio.name_set", err);
    // The kernel's record of failed creations may lie there: it is written
    // on purpose (each refusal above is one).
    const volatile INT32U *pwRecord = OSDbgCreateFail;
    INT32U nKept = 0;
    for (INT32U i = 0; i < 16; i++) {
        // Words inside the three-word failure record count as kept whatever they hold. If the
        // record began at word 4 after the table, words 4, 5 and 6 would be excused and the other
        // 13 compared.
        const bool bRecord = &pwBeyond[i] >= pwRecord && &pwBeyond[i] < pwRecord + 3;
        // Reaches 16 when nothing but the record has changed.
        nKept += bRecord || awBeyond[i] == pwBeyond[i];
    }
    KT_vRecord("badprio.beyond_table_kept", nKept);
    // The lowest priority itself is the idle task's, as before.
    KT_vRecord("badprio.idle_resume", OSTaskResume(OS_LOWEST_PRIO));
    KT_vRecord("badprio.idle_dly_resume", OSTimeDlyResume(OS_LOWEST_PRIO));
}

static void CaseDelay(void)
{
    static const INT32U awTicks[] = {1, 2, 5, 17};
    static const char *const apcName[] = {"dly.1", "dly.2", "dly.5", "dly.17"};
    for (INT32U i = 0; i < 4; i++) {
        // A delay ends on a tick, so from the second pass on t0 is read at the start of a tick
        // period and the difference is the number of ticks asked for.
        INT32U t0 = OSTimeGet();
        OSTimeDly(awTicks[i]);
        KT_vRecord(apcName[i], OSTimeGet() - t0);
    }
    INT32U sw = OSCtxSwCtr;
    INT32U t0 = OSTimeGet();
    // A delay of 0 should neither switch tasks nor wait, so both differences around it should be
    // 0.
    OSTimeDly(0);
    KT_vRecord("dly.0.switches", OSCtxSwCtr - sw);
    KT_vRecord("dly.0.ticks", OSTimeGet() - t0);

    SvcAlign();
    t0 = OSTimeGet();
    // At 1000 ticks a second, 10 ms are 10 ticks.
    KT_vRecord("hmsm.10ms.err", OSTimeDlyHMSM(0, 0, 0, 10));
    KT_vRecord("hmsm.10ms.ticks", OSTimeGet() - t0);
    // 60 minutes, 60 seconds and 1000 ms are each one past their range, and all zeros asks for no
    // delay. The error has to come back at once; if this call were accepted, the master would
    // sleep for an hour.
    KT_vRecord("hmsm.minutes", OSTimeDlyHMSM(0, 60, 0, 0));
    KT_vRecord("hmsm.seconds", OSTimeDlyHMSM(0, 0, 60, 0));
    KT_vRecord("hmsm.milli", OSTimeDlyHMSM(0, 0, 0, 1000));
    KT_vRecord("hmsm.zero", OSTimeDlyHMSM(0, 0, 0, 0));

    // Ending a delay early: the higher-priority sleeper runs at once.
    SvcwFlag = 0;
    SvcSpawn(SvcDelaySetFlag, 8, reinterpret_cast<void *>(1000));
    // The sleeper started at once and asked for 1000 ticks. Ended after these 2, it should report
    // 2 ticks slept.
    OSTimeDly(2);
    KT_vRecord("dly_resume.err", OSTimeDlyResume(8));
    KT_vRecord("dly_resume.ran_at_once", SvcwFlag);
    KT_vRecord("dly_resume.slept_ticks", SvcwCount);
    KT_vRecord("dly_resume.not_delayed", OSTimeDlyResume(SVC_PRIO_MASTER));
    KT_vRecord("dly_resume.no_task", OSTimeDlyResume(SVC_NO_PRIO));

    // Ending a wait's time-out early: the wait returns OS_TIMEOUT.
    SvcpSem = OSSemCreate(0);
    SvcwFlag = 0;
    // OS_NO_ERR is 0, so a preset of 0 could not be told from a result.
    SvcwErr = 0xFF;
    // Priority 8 is free again: the sleeper above deleted itself before OSTimeDlyResume returned.
    SvcSpawn(SvcWaitWithTimeout, 8, reinterpret_cast<void *>(500));
    KT_vRecord("dly_resume.pend.err", OSTimeDlyResume(8));
    KT_vRecord("dly_resume.pend.result", SvcwErr);
    INT8U err;
    OSSemDel(SvcpSem, OS_DEL_NO_PEND, &err);

    SvcAlign();
    // Just after a tick, so none falls between setting and reading and the value comes back
    // unchanged. The 3-tick delay below shows that time runs on from there.
    OSTimeSet(100000);
    KT_vRecord("time.set_get", OSTimeGet());
    t0 = OSTimeGet();
    OSTimeDly(3);
    KT_vRecord("time.counts_on", OSTimeGet() - t0);
}

static void CaseSem(void)
{
    OS_SEM_DATA q;
    INT8U err;

    // OSSemAccept returns the count as it was before taking one: 2, then 1, then 0 without
    // waiting. The count must then still be 0, not wrapped below it.
    OS_EVENT *p = OSSemCreate(2);
    KT_vRecord("sem.accept.1", OSSemAccept(p));
    KT_vRecord("sem.accept.2", OSSemAccept(p));
    KT_vRecord("sem.accept.empty", OSSemAccept(p));
    OSSemQuery(p, &q);
    KT_vRecord("sem.accept.count_after", q.OSCnt);
    OSSemDel(p, OS_DEL_NO_PEND, &err);

    // The count has 16 bits: one post takes it to 65535, and the next has to be refused instead of
    // wrapping to 0.
    p = OSSemCreate(65534);
    KT_vRecord("sem.post.to_limit", OSSemPost(p));
    KT_vRecord("sem.post.overflow", OSSemPost(p));
    OSSemQuery(p, &q);
    KT_vRecord("sem.post.count_at_limit", q.OSCnt);
    OSSemDel(p, OS_DEL_NO_PEND, &err);

    // Three lower-priority waiters: each post readies the highest one.
    SvcpSem = OSSemCreate(0);
    SvcnOrder = 0;
    SvcSpawn(SvcWaitThenLog, 20, reinterpret_cast<void *>(20));
    SvcSpawn(SvcWaitThenLog, 15, reinterpret_cast<void *>(15));
    SvcSpawn(SvcWaitThenLog, 25, reinterpret_cast<void *>(25));
    OSTimeDly(1);
    OSSemQuery(SvcpSem, &q);
    // A waiter sets bit (priority >> 3) in the group and bit (priority & 7) in that table entry.
    // Here 15 gives entry 1, 0x80; 20 gives entry 2, 0x10; 25 gives entry 3, 0x02; and the group
    // is 0x0E.
    KT_vRecord("sem.wait.grp", q.OSEventGrp);
    KT_vRecord("sem.wait.tbl1", q.OSEventTbl[1]);
    KT_vRecord("sem.wait.tbl2", q.OSEventTbl[2]);
    KT_vRecord("sem.wait.tbl3", q.OSEventTbl[3]);
    KT_vRecord("sem.wait.stat", SvcStatOf(15));
    OSSemPost(SvcpSem);
    KT_vRecord("sem.handoff.ready_stat", SvcStatOf(15));
    KT_vRecord("sem.handoff.others_wait", SvcStatOf(20));
    // Each post goes straight to a waiter, so after three posts the count is still 0. None has run
    // yet, as all three are below the master.
    OSSemPost(SvcpSem);
    OSSemPost(SvcpSem);
    OSSemQuery(SvcpSem, &q);
    KT_vRecord("sem.handoff.count", q.OSCnt);
    KT_vRecord("sem.handoff.grp", q.OSEventGrp);
    KT_vRecord("sem.handoff.none_ran_yet", SvcnOrder);
    OSTimeDly(1);
    // Created in the order 20, 15, 25 but expected as 15, 20, 25: priority decides, not arrival.
    KT_vRecord("sem.handoff.first", SvcabOrder[0]);
    KT_vRecord("sem.handoff.second", SvcabOrder[1]);
    KT_vRecord("sem.handoff.third", SvcabOrder[2]);

    // A higher-priority waiter runs before the post returns.
    SvcnOrder = 0;
    SvcSpawn(SvcWaitThenLog, 5, reinterpret_cast<void *>(5));
    KT_vRecord("sem.higher.waits", SvcnOrder);
    OSSemPost(SvcpSem);
    KT_vRecord("sem.higher.ran_in_post", SvcnOrder);

    // Time-out: OS_TIMEOUT on the time-out-th tick, and off the wait list.
    SvcAlign();
    INT32U t0 = OSTimeGet();
    OSSemPend(SvcpSem, 10, &err);
    KT_vRecord("sem.timeout.err", err);
    KT_vRecord("sem.timeout.ticks", OSTimeGet() - t0);
    OSSemQuery(SvcpSem, &q);
    KT_vRecord("sem.timeout.grp", q.OSEventGrp);
    KT_vRecord("sem.timeout.stat", SvcStatOf(OS_PRIO_SELF));

    // A post before the time-out: OS_NO_ERR, and the time-out is gone.
    SvcSpawn(SvcPostAfter, 20, reinterpret_cast<void *>(3));
    // The poster starts its 3 ticks at time T, while the master sleeps here until T+1. The post
    // comes at T+3, so the master sees 2 ticks pass in its wait.
    SvcAlign();
    t0 = OSTimeGet();
    OSSemPend(SvcpSem, 100, &err);
    KT_vRecord("sem.posted.err", err);
    KT_vRecord("sem.posted.ticks", OSTimeGet() - t0);
    OS_TCB tcb;
    OSTaskQuery(OS_PRIO_SELF, &tcb);
    // A time-out still running would show here as about 98, the 100 ticks less the 2 waited.
    KT_vRecord("sem.posted.dly", tcb.OSTCBDly);
    OSTimeDly(1);                   // the poster ends

    // A wait with the scheduler locked cannot block.
    OSSchedLock();
    // The count is 0 and no other task may run under the lock, so a real wait could not be ended
    // by a post; the kernel has to return an error instead.
    OSSemPend(SvcpSem, 0, &err);
    OSSchedUnlock();
    KT_vRecord("sem.locked_pend", err);

    // Deletion.
    SvcSpawn(SvcWaitThenLog, 20, reinterpret_cast<void *>(20));
    OSTimeDly(1);
    // One task is waiting, so this option must refuse and hand back the same pointer.
    KT_vRecord("sem.del.no_pend_kept", OSSemDel(SvcpSem, OS_DEL_NO_PEND, &err) == SvcpSem);
    KT_vRecord("sem.del.no_pend_err", err);
    KT_vRecord("sem.del.bad_opt_kept", OSSemDel(SvcpSem, 7, &err) == SvcpSem);
    KT_vRecord("sem.del.bad_opt_err", err);
    SvcSpawn(SvcWaitThenLog, 25, reinterpret_cast<void *>(25));
    OSTimeDly(1);
    SvcnOrder = 0;
    SvcwErr = 0xFF;
    // Both waiters become ready but are below the master, so they log their results only during
    // the sleep that follows.
    KT_vRecord("sem.del.always_null", OSSemDel(SvcpSem, OS_DEL_ALWAYS, &err) == nullptr);
    KT_vRecord("sem.del.always_err", err);
    OSTimeDly(1);
    KT_vRecord("sem.del.waiters_readied", SvcnOrder);
    KT_vRecord("sem.del.waiter_result", SvcwErr);
    // The pointer now leads to a freed event block. No event may be created before these calls, or
    // they could act on a new one.
    KT_vRecord("sem.deleted.post", OSSemPost(SvcpSem));
    // A time-out of 1, not 0, so the master comes back even if the call should wait.
    OSSemPend(SvcpSem, 1, &err);
    KT_vRecord("sem.deleted.pend", err);
    KT_vRecord("sem.deleted.accept", OSSemAccept(SvcpSem));
    KT_vRecord("sem.deleted.query", OSSemQuery(SvcpSem, &q));

    // Every event block can be had, and no more.
    OS_EVENT *ap[OS_MAX_EVENTS + 1];
    INT32U n = 0;
    // The array has one place more than there are blocks, so a surplus semaphore would be counted:
    // n is then OS_MAX_EVENTS + 1. The count is right only if earlier cases deleted theirs.
    while (n <= OS_MAX_EVENTS && (ap[n] = OSSemCreate(0)) != nullptr) {
        n++;
    }
    KT_vRecord("sem.blocks", n);
    for (INT32U i = 0; i < n; i++) {
        OSSemDel(ap[i], OS_DEL_NO_PEND, &err);
    }
    OS_EVENT *again = OSSemCreate(0);
    KT_vRecord("sem.blocks.reusable", again != nullptr);
    OSSemDel(again, OS_DEL_NO_PEND, &err);
}

// Sleepers of the wheel case: each sleeps its delay once, notes how many
// ticks it slept and in which order it woke, and ends.
static const INT8U SvcabWheelPrio[] = {15, 20, 21, 22, 25, 30, 31, 32, 33, 34};
// Index i ties the tables together: priority, delay and the two result names. 3, 67 and 131 lie 64
// apart, as do 64 and 128; 67 stands twice so that one of the pair can be deleted.
static const INT32U SvcawWheelDly[] = {1, 3, 67, 64, 128, 2, 131, 200, 67, 130};
// The size in bytes is the number of tasks, 10, because the priorities are single bytes; the
// delays and names must have as many entries.
#define SVC_WHEEL_TASKS (sizeof SvcabWheelPrio)
static volatile INT32U SvcawWheelSlept[SVC_WHEEL_TASKS];
static volatile INT32U SvcawWheelRank[SVC_WHEEL_TASKS];

static void SvcWheelSleeper(void *pdata)
{
    const INT32U i = reinterpret_cast<INT32U>(pdata);
    const INT32U t0 = OSTimeGet();
    OSTimeDly(SvcawWheelDly[i]);
    SvcawWheelSlept[i] = OSTimeGet() - t0;
    // Ranks start at 1, so 0 means never woken. If all start within one tick, delays 1, 2, 3, 64,
    // 67, 128, 130, 131 and 200 rank 1 to 9.
    SvcawWheelRank[i] = ++SvcnOrder;
    OSTaskDel(OS_PRIO_SELF);
}

// Many delays at once, several ending in the same slot of the wheel on
// different rounds, one of them deleted while it sleeps.
static void CaseWheel(void)
{
    static const char *const apcSlept[] = {"wheel.1.slept", "wheel.3.slept", "wheel.67.slept", "wheel.64.slept",
                                           "wheel.128.slept", "wheel.2.slept", "wheel.131.slept",
                                           "wheel.200.slept", "wheel.67_deleted.slept", "wheel.130.slept"};
    static const char *const apcRank[] = {"wheel.1.rank", "wheel.3.rank", "wheel.67.rank", "wheel.64.rank",
                                          "wheel.128.rank", "wheel.2.rank", "wheel.131.rank", "wheel.200.rank",
                                          "wheel.67_deleted.rank", "wheel.130.rank"};
    SvcnOrder = 0;
    for (INT32U i = 0; i < SVC_WHEEL_TASKS; i++) {
        SvcawWheelSlept[i] = 0;
        SvcawWheelRank[i] = 0;
        // All these priorities are below the master's, so none starts before the sleep after the
        // loop.
        SvcSpawn(SvcWheelSleeper, SvcabWheelPrio[i], reinterpret_cast<void *>(i));
    }
    OSTimeDly(10);   // the sleepers start their delays right away
    OS_TCB tcb;
    OSTaskQuery(32, &tcb);
    // Priority 32 has index 7 and a delay of 200; with 10 ticks gone, 190 are left.
    KT_vRecord("wheel.query.dly_left", tcb.OSTCBDly);
    // Index 8, due on the same tick as index 2 with the other delay of 67. Removing it must not
    // disturb the one that stays.
    KT_vRecord("wheel.del.err", OSTaskDel(33));
    // With the 10 before, that makes 210 ticks, past the longest delay of 200, so the sleepers
    // have all ended and their priorities are free for the next cases.
    OSTimeDly(200);
    for (INT32U i = 0; i < SVC_WHEEL_TASKS; i++) {
        KT_vRecord(apcSlept[i], SvcawWheelSlept[i]);
        KT_vRecord(apcRank[i], SvcawWheelRank[i]);
    }
}

static void CaseSuspend(void)
{
    SvcwCount = 0;
    SvcSpawn(SvcCountEveryTick, 20);
    OSTimeDly(3);
    KT_vRecord("suspend.err", OSTaskSuspend(20));
    KT_vRecord("suspend.stat", SvcStatOf(20));
    INT32U c0 = SvcwCount;
    OSTimeDly(5);
    KT_vRecord("suspend.frozen", SvcwCount - c0);
    KT_vRecord("resume.err", OSTaskResume(20));
    OSTimeDly(5);
    // Resumed, the helper counts once as soon as the master sleeps and again on the next four
    // ticks; on the fifth the master runs first. That makes 5, measured from c0 because the count
    // stood still before.
    KT_vRecord("resume.count_in_5_ticks", SvcwCount - c0);
    OSTaskDel(20);

    SvcwFlag = 0;
    SvcSpawn(SvcSuspendSelf, 5);
    // The helper at 5 ran inside the spawn up to its own suspend, so the flag is still 0; the
    // resume lets it finish before returning.
    KT_vRecord("suspend.self.stopped", SvcwFlag);
    KT_vRecord("resume.self.err", OSTaskResume(5));
    KT_vRecord("resume.self.ran_at_once", SvcwFlag);

    // Suspended while sleeping: not woken by its delay, only by the resume.
    SvcwFlag = 0;
    SvcSpawn(SvcDelaySetFlag, 21, reinterpret_cast<void *>(3));
    OSTimeDly(1);
    OSTaskSuspend(21);
    // Longer than the delay of 3, which therefore runs out while the task is suspended.
    OSTimeDly(10);
    KT_vRecord("suspend.delayed.woken", SvcwFlag);
    OSTaskResume(21);
    OSTimeDly(2);
    KT_vRecord("resume.delayed.woken", SvcwFlag);

    // Suspended while waiting: a post ends the wait, the task stays stopped.
    SvcpSem = OSSemCreate(0);
    SvcnOrder = 0;
    SvcSpawn(SvcWaitThenLog, 22, reinterpret_cast<void *>(22));
    OSTimeDly(1);
    OSTaskSuspend(22);
    // The task is both waiting and suspended, so both bits are set; the post below should clear
    // just the waiting one.
    KT_vRecord("suspend.waiting.stat", SvcStatOf(22));
    OSSemPost(SvcpSem);
    KT_vRecord("suspend.posted.stat", SvcStatOf(22));
    OSTimeDly(2);
    KT_vRecord("suspend.posted.ran", SvcnOrder);
    OSTaskResume(22);
    OSTimeDly(1);
    KT_vRecord("resume.posted.ran", SvcnOrder);
    INT8U err;
    OSSemDel(SvcpSem, OS_DEL_ALWAYS, &err);

    // The idle task must stay ready, as it runs when no other task can; the kernel has to refuse.
    KT_vRecord("suspend.idle", OSTaskSuspend(OS_IDLE_PRIO));
    KT_vRecord("suspend.no_task", OSTaskSuspend(SVC_NO_PRIO));
    KT_vRecord("resume.no_task", OSTaskResume(SVC_NO_PRIO));
    KT_vRecord("resume.not_suspended", OSTaskResume(SVC_PRIO_MASTER));
}

static void CaseDelete(void)
{
    OS_SEM_DATA q;
    INT8U err;
    SvcpSem = OSSemCreate(0);
    SvcnOrder = 0;
    SvcSpawn(SvcWaitThenLog, 20, reinterpret_cast<void *>(20));
    OSTimeDly(1);
    INT32U n0 = OSTaskCtr;
    KT_vRecord("del.waiting.err", OSTaskDel(20));
    KT_vRecord("del.waiting.tasks_less", n0 - OSTaskCtr);
    OSSemQuery(SvcpSem, &q);
    // If the deleted task were still listed, the group would not be 0 and the post below would go
    // to a task that is gone.
    KT_vRecord("del.waiting.off_wait_list", q.OSEventGrp);
    KT_vRecord("del.waiting.gone", SvcQuery(20));
    OSSemPost(SvcpSem);
    OSTimeDly(1);
    KT_vRecord("del.waiting.never_ran", SvcnOrder);
    KT_vRecord("del.prio_reusable", SvcSpawn(SvcSleepForever, 20));
    OSTaskDel(20);
    OSSemDel(SvcpSem, OS_DEL_ALWAYS, &err);

    SvcwFlag = 0;
    SvcwCount = 0;
    SvcSpawn(SvcDelaySetFlag, 21, reinterpret_cast<void *>(3));
    OSTimeDly(1);
    KT_vRecord("del.sleeping.err", OSTaskDel(21));
    // Longer than the 2 ticks left of the delay, so a sleeper still on the tick's books would have
    // set the flag.
    OSTimeDly(5);
    KT_vRecord("del.sleeping.never_woke", SvcwFlag);

    SvcwFlag = 0;
    n0 = OSTaskCtr;
    KT_vRecord("del.self.create", SvcSpawn(SvcDeleteSelf, 5));
    KT_vRecord("del.self.flag", SvcwFlag);
    // Created and gone within the one call, so the count is back at n0.
    KT_vRecord("del.self.tasks", OSTaskCtr - n0);
    KT_vRecord("del.self.gone", SvcQuery(5));

    KT_vRecord("del.idle", OSTaskDel(OS_IDLE_PRIO));
    KT_vRecord("del.no_task", OSTaskDel(SVC_NO_PRIO));

    SvcwErr = 0;
    SvcSpawn(SvcHonourDelReq, 20);
    OSTimeDly(2);
    // Only leaves the request; the helper finds it at its next poll, so the 3 ticks that follow
    // are ample.
    KT_vRecord("delreq.err", OSTaskDelReq(20));
    OSTimeDly(3);
    KT_vRecord("delreq.seen_by_task", SvcwErr);
    KT_vRecord("delreq.task_gone", SvcQuery(20));
    // Called on oneself this asks whether a request is pending; none was made to the master.
    KT_vRecord("delreq.self_not_asked", OSTaskDelReq(OS_PRIO_SELF));
    KT_vRecord("delreq.idle", OSTaskDelReq(OS_IDLE_PRIO));
    KT_vRecord("delreq.no_task", OSTaskDelReq(SVC_NO_PRIO));
}

static void CaseLock(void)
{
    SvcwFlag = 0;
    SvcSpawn(SvcDelaySetFlag, 5, reinterpret_cast<void *>(2));
    INT32U sw = OSCtxSwCtr;
    OSSchedLock();
    OSSchedLock();
    KT_vRecord("lock.nesting", OSLockNesting);
    INT32U t0 = OSTimeGet();
    // A busy wait, because a locked task must not sleep. The tick still runs: the helper's 2 ticks
    // end in this loop and it becomes ready, but it must not run.
    while (OSTimeGet() - t0 < 5) {
    }
    KT_vRecord("lock.irq_no_switch", SvcwFlag);
    KT_vRecord("lock.switches", OSCtxSwCtr - sw);
    // Nesting goes from 2 to 1, so the scheduler is still locked; only the second unlock lets the
    // helper run, before it returns.
    OSSchedUnlock();
    KT_vRecord("lock.inner_unlock_still_locked", SvcwFlag);
    OSSchedUnlock();
    KT_vRecord("lock.outer_unlock_switches_at_once", SvcwFlag);
    KT_vRecord("lock.nesting_after", OSLockNesting);
    // One unlock too many: nesting has to stay 0 and not wrap round to its largest value.
    OSSchedUnlock();
    KT_vRecord("lock.extra_unlock", OSLockNesting);

    // A post to a higher-priority waiter while locked: it runs at the unlock.
    SvcpSem = OSSemCreate(0);
    SvcnOrder = 0;
    SvcSpawn(SvcWaitThenLog, 5, reinterpret_cast<void *>(5));
    OSSchedLock();
    OSSemPost(SvcpSem);
    KT_vRecord("lock.post_waiter_waits", SvcnOrder);
    // The waiter was readied by the post but held back by the lock, so it logs itself inside this
    // call.
    OSSchedUnlock();
    KT_vRecord("lock.post_waiter_runs_at_unlock", SvcnOrder);
    INT8U err;
    OSSemDel(SvcpSem, OS_DEL_ALWAYS, &err);
}

static void CaseQueryAndNames(void)
{
    OS_TCB tcb;
    INT8U err;
    char ac[40];

    SvcpSem = OSSemCreate(0);
    SvcSpawn(SvcWaitThenLog, 20, reinterpret_cast<void *>(20));
    SvcSpawn(SvcSleepForever, 21);
    OSTimeDly(1);
    KT_vRecord("query.waiting.err", OSTaskQuery(20, &tcb));
    KT_vRecord("query.waiting.prio", tcb.OSTCBPrio);
    KT_vRecord("query.waiting.stat", tcb.OSTCBStat);
    KT_vRecord("query.waiting.event", tcb.OSTCBEventPtr == SvcpSem);
    OSTaskQuery(21, &tcb);
    KT_vRecord("query.sleeping.stat", tcb.OSTCBStat);
    // 10000 ticks asked for and one gone: 9999.
    KT_vRecord("query.sleeping.dly", tcb.OSTCBDly);
    KT_vRecord("query.no_task", OSTaskQuery(SVC_NO_PRIO, &tcb));
    OSTaskDel(20);
    OSTaskDel(21);

    KT_vRecord("name.initial.len", OSTaskNameGet(OS_PRIO_SELF, ac, &err));
    KT_vRecord("name.initial.is_question_mark", SvcStrEq(ac, "?"));
    OSTaskNameSet(OS_PRIO_SELF, "master", &err);
    KT_vRecord("name.set.err", err);
    KT_vRecord("name.get.len", OSTaskNameGet(SVC_PRIO_MASTER, ac, &err));
    KT_vRecord("name.get.same", SvcStrEq(ac, "master"));
    // 31 characters and the terminator fill 32 bytes, the longest name accepted. The 32 characters
    // tried next need 33 and must leave this name in place.
    OSTaskNameSet(OS_PRIO_SELF, "0123456789012345678901234567890", &err);
    KT_vRecord("name.31.err", err);
    KT_vRecord("name.31.len", OSTaskNameGet(OS_PRIO_SELF, ac, &err));
    OSTaskNameSet(OS_PRIO_SELF, "01234567890123456789012345678901", &err);
    KT_vRecord("name.32.err", err);
    OSTaskNameGet(OS_PRIO_SELF, ac, &err);
    KT_vRecord("name.32.unchanged", SvcStrEq(ac, "0123456789012345678901234567890"));
    OSTaskNameGet(SVC_NO_PRIO, ac, &err);
    KT_vRecord("name.get.no_task", err);
    OSTaskNameSet(SVC_NO_PRIO, "x", &err);
    KT_vRecord("name.set.no_task", err);
    OSTaskNameGet(OS_IDLE_PRIO, ac, &err);
    KT_vRecord("name.idle", SvcStrEq(ac, "uC/OS-II Idle"));
    OSTaskNameGet(OS_STAT_PRIO, ac, &err);
    KT_vRecord("name.stat", SvcStrEq(ac, "uC/OS-II Stat"));

    OSEventNameGet(SvcpSem, ac, &err);
    KT_vRecord("ename.initial.is_question_mark", SvcStrEq(ac, "?"));
    OSEventNameSet(SvcpSem, "RandomSem", &err);
    KT_vRecord("ename.set.err", err);
    KT_vRecord("ename.get.len", OSEventNameGet(SvcpSem, ac, &err));
    KT_vRecord("ename.get.same", SvcStrEq(ac, "RandomSem"));
    OSEventNameSet(SvcpSem, "01234567890123456789012345678901", &err);
    KT_vRecord("ename.32.err", err);
    OSSemDel(SvcpSem, OS_DEL_ALWAYS, &err);
    // No event has been created since the delete, so the block is still free and err must say that
    // it is no valid event.
    OSEventNameGet(SvcpSem, ac, &err);
    KT_vRecord("ename.deleted", err);
}

static void CaseStacks(void)
{
    OS_STK_DATA sd;
    SvcwFlag = 0;
    SvcSpawn(SvcDeepStack, 20);
    // Done before the spawn, which does not clear this stack, so the pattern survives under the
    // task's frame.
    SvcFill(21);
    SvcSpawn(SvcSleepForever, 21, nullptr, OS_TASK_OPT_STK_CHK);   // checked, not cleared
    SvcSpawn(SvcSleepForever, 22, nullptr, 0);                     // neither
    OSTimeDly(1);

    // Every task: the check succeeds where it is allowed, and used + free
    // is the whole stack.
    INT32U nTasks = 0, nChecked = 0, nWhole = 0, nOptErr = 0;
    for (INT32U prio = 0; prio <= OS_LOWEST_PRIO; prio++) {
        OS_TCB tcb;
        if (OSTaskQuery(static_cast<INT8U>(prio), &tcb) != OS_NO_ERR) {
            continue;
        }
        nTasks++;
        INT8U err = OSTaskStkChk(static_cast<INT8U>(prio), &sd);
        if (err == OS_NO_ERR) {
            nChecked++;
            // Both figures are in bytes: a helper's 128 words must add up to 512, with at least 68
            // of them used.
            nWhole += sd.OSFree + sd.OSUsed == tcb.OSTCBStkSize * sizeof(OS_STK) && sd.OSUsed >= 17 * 4;
        } else if (err == OS_TASK_OPT_ERR) {
            nOptErr++;
        }
    }
    // Idle, statistics and master tasks and the three helpers: 6, provided that earlier cases left
    // none behind.
    KT_vRecord("stk.tasks", nTasks);
    KT_vRecord("stk.checked", nChecked);
    KT_vRecord("stk.whole", nWhole);
    KT_vRecord("stk.opt_err", nOptErr);

    OSTaskStkChk(OS_IDLE_PRIO, &sd);
    KT_vRecord("stk.idle.total", sd.OSFree + sd.OSUsed);
    KT_vRecord("stk.idle.mostly_free", sd.OSFree > 1024);
    OSTaskStkChk(OS_STAT_PRIO, &sd);
    KT_vRecord("stk.stat.total", sd.OSFree + sd.OSUsed);
    OSTaskStkChk(20, &sd);
    KT_vRecord("stk.deep.used_at_least_64_words", sd.OSUsed >= 64 * 4);
    OSTaskStkChk(OS_PRIO_SELF, &sd);
    KT_vRecord("stk.self.total", sd.OSFree + sd.OSUsed);
    // The pattern has no zero word at the bottom, so 0 bytes count as free. 0xFFFF marks a failed
    // check, which would otherwise look like a full stack.
    KT_vRecord("stk.not_cleared.free", OSTaskStkChk(21, &sd) == OS_NO_ERR ? sd.OSFree : 0xFFFF);
    KT_vRecord("stk.not_checked", OSTaskStkChk(22, &sd));
    KT_vRecord("stk.no_task", OSTaskStkChk(SVC_NO_PRIO, &sd));
    OSTaskDel(20);
    OSTaskDel(21);
    OSTaskDel(22);
}

// A task that only counts, so that it is the one a tick interrupts.
static void SvcCountForever(void *)
{
    for (;;) {
        SvcwCount++;
    }
}

static volatile INT32U SvcwCountAtProbe;

// Readied by the probe's post: runs as the interrupt ends, before the
// interrupted task goes on.
static void SvcWaitThenCompare(void *)
{
    INT8U err;
    OSSemPend(SvcpSem, 0, &err);
    // The count is unchanged only if the counting task has not run since the probe. A switch put
    // off to a later tick would let it move on.
    KT_vRecord("isr.post.waiter_ran_at_exit", SvcwCount == SvcwCountAtProbe);
    OSTaskDel(OS_PRIO_SELF);
}

// Readies a higher-priority waiter at interrupt level.
static void SvcProbePost(void)
{
    // Taken before the post, while the counting task stands interrupted.
    SvcwCountAtProbe = SvcwCount;
    OSSemPost(SvcpSem);
}

// Resumed by the probe: runs as the interrupt ends, before the interrupted
// task goes on.
static void SvcSuspendThenCompare(void *)
{
    OSTaskSuspend(OS_PRIO_SELF);
    KT_vRecord("isr.resume.task_ran_at_exit", SvcwCount == SvcwCountAtProbe);
    OSTaskDel(OS_PRIO_SELF);
}

// Resumes a higher-priority task at interrupt level.
static void SvcProbeResume(void)
{
    SvcwCountAtProbe = SvcwCount;
    OSTaskResume(5);
}

// Suspends the interrupted task at interrupt level.
static void SvcProbeSuspend(void)
{
    SvcwCountAtProbe = SvcwCount;
    OSTaskSuspend(20);
}

static void CaseIsr(void)
{
    SvcpSem = OSSemCreate(0);
    SvcRunProbe(SvcProbeIsr);
    INT8U err;
    // The probe's own delete was meant to be refused, so the semaphore is still there to remove.
    OSSemDel(SvcpSem, OS_DEL_ALWAYS, &err);

    SvcpSem = OSSemCreate(0);
    // Runs at once and blocks, so it is already waiting when the probe posts.
    SvcSpawn(SvcWaitThenCompare, 5);
    SvcSpawn(SvcCountForever, 20);
    // Each probe follows a tick that switched (to this task): the kernel's
    // note that the ready list changed is clear, only the probe can set it.
    OSTimeDly(1);
    SvcRunProbe(SvcProbePost);
    // The first waiter has deleted itself, so 5 is free; this one suspends itself inside the spawn
    // and is ready for the probe's resume.
    SvcSpawn(SvcSuspendThenCompare, 5);
    OSTimeDly(1);
    SvcRunProbe(SvcProbeResume);
    SvcRunProbe(SvcProbeSuspend);
    // A full tick period has passed since the probe, so a task still running would have counted
    // on.
    KT_vRecord("isr.suspend.interrupted_task_stopped", SvcwCount == SvcwCountAtProbe);
    OSTaskDel(20);
    OSSemDel(SvcpSem, OS_DEL_ALWAYS, &err);
}

static void SvcMaster(void *)
{
    OSTimeDly(1);       // the statistics task runs once here
    // Comes first, while the idle, statistics and master tasks are the only ones.
    CaseCore();
    CaseCreate();
    CaseBadPrio();
    CaseDelay();
    CaseWheel();
    CaseSem();
    CaseSuspend();
    CaseDelete();
    CaseLock();
    CaseQueryAndNames();
    CaseStacks();
    CaseIsr();
    KT_vRecord("end.tasks", OSTaskCtr);
    KT_vDone();
}

void APP_vMain(void)
{
    OSInit();
    // The statistics task with a calibration too small to divide by.
    OSIdleCtrMax = 99;
    // Tells the statistics task that calibration is done, so it computes a usage without
    // OSStatInit. Set after OSInit, which initialises the kernel's variables.
    OSStatRdy = TRUE;
    OSCPUUsage = 77;

    // Stacks of helpers are filled with a pattern so that "cleared" shows.
    for (auto &row : SvcaStk) {
        for (OS_STK &w : row) {
            w = 0xFFFFFFFFu;
        }
    }
    OSTaskCreateExt(SvcMaster, nullptr, &SvcaMasterStk[SVC_MASTER_WORDS - 1], SVC_PRIO_MASTER,
                    SVC_PRIO_MASTER, SvcaMasterStk, SVC_MASTER_WORDS, nullptr,
                    OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    // Set with interrupts off and before OSStart, so each tick the running kernel sees goes
    // through SvcTick, which calls OSTimeTick itself.
    pISR_TC1OI = SvcTick;
    OS_EXIT_CRITICAL();
    // Does not return: the master is the highest ready task and starts here.
    OSStart();
}

}  // extern "C"
