// Call sequences that once broke the kernel, each run by a master task at
// priority 10 on the 1000 Hz tick with helpers above and below it. Every
// result goes into the results table; a kernel that hangs never reaches
// KT_vDone, and the host reports the results that are missing.
#include "../kern_record.h"

#define FLT_PRIO_MASTER 10
#define FLT_PRIO_HIGH    5
#define FLT_PRIO_LOW    20
#define FLT_WORDS      256

extern "C" {

OS_STK FltaMasterStk[FLT_WORDS];
OS_STK FltaHighStk[FLT_WORDS];
OS_STK FltaLowStk[FLT_WORDS];

static OS_EVENT *FltpSem;
volatile INT32U FltwErr;     // a helper's wait result
volatile INT32U FltwAt;      // the tick count at which a helper went on

static OS_STK *FltTop(OS_STK *stk)
{
    return &stk[FLT_WORDS - 1];
}

// ---- helpers ----------------------------------------------------------------
static void FltDie(void *)
{
    OSTaskDel(OS_PRIO_SELF);
}

// Waits on the semaphore with the time-out pdata; notes result and time.
static void FltPend(void *pdata)
{
    INT8U err;
    OSSemPend(FltpSem, reinterpret_cast<INT32U>(pdata), &err);
    FltwErr = err;
    FltwAt = OSTimeGet();
    OSTaskDel(OS_PRIO_SELF);
}

// Sleeps pdata ticks, then suspends and resumes the low-priority task.
static void FltSuspendResumeLow(void *pdata)
{
    OSTimeDly(reinterpret_cast<INT32U>(pdata));
    OSTaskSuspend(FLT_PRIO_LOW);
    OSTaskResume(FLT_PRIO_LOW);
    OSTaskDel(OS_PRIO_SELF);
}

// Sleeps pdata ticks and notes when it woke.
static void FltSleep(void *pdata)
{
    OSTimeDly(reinterpret_cast<INT32U>(pdata));
    FltwAt = OSTimeGet();
    OSTaskDel(OS_PRIO_SELF);
}

// ---- cases ------------------------------------------------------------------
// The host stops in OSTaskDelHook and reads the status word there.
static void CaseDeleteHook(void)
{
    OSTaskCreate(FltDie, nullptr, FltTop(FltaLowStk), FLT_PRIO_LOW);
    KT_vRecord("del_hook.err", OSTaskDel(FLT_PRIO_LOW));
}

// A wait with a time-out of 3 ends on the tick that also wakes a task of
// higher priority, which suspends and resumes the waiter before it runs.
static void CaseTimeoutAcrossSuspend(void)
{
    FltpSem = OSSemCreate(0);
    FltwErr = 0xFF;
    OSTimeDly(1);
    const INT32U t0 = OSTimeGet();
    OSTaskCreate(FltPend, reinterpret_cast<void *>(3), FltTop(FltaLowStk), FLT_PRIO_LOW);
    OSTaskCreate(FltSuspendResumeLow, reinterpret_cast<void *>(3), FltTop(FltaHighStk), FLT_PRIO_HIGH);
    OSTimeDly(10);   // the waiter begins its wait in this tick
    KT_vRecord("timeout.suspended_after_end.err", FltwErr);
    KT_vRecord("timeout.suspended_after_end.ticks", FltwAt - t0);
    OSTaskDel(FLT_PRIO_LOW);
    INT8U err;
    OSSemDel(FltpSem, OS_DEL_ALWAYS, &err);
}

// A suspended waiter's time-out is ended early by OSTimeDlyResume; its
// resume then ends the wait.
static void CaseTimeoutEndedWhileSuspended(void)
{
    FltpSem = OSSemCreate(0);
    FltwErr = 0xFF;
    OSTaskCreate(FltPend, reinterpret_cast<void *>(100), FltTop(FltaLowStk), FLT_PRIO_LOW);
    OSTimeDly(1);    // the waiter begins its wait
    const INT32U t0 = OSTimeGet();
    OSTaskSuspend(FLT_PRIO_LOW);
    KT_vRecord("timeout.ended_while_suspended.dly_resume", OSTimeDlyResume(FLT_PRIO_LOW));
    OSTaskResume(FLT_PRIO_LOW);
    OSTimeDly(2);
    KT_vRecord("timeout.ended_while_suspended.err", FltwErr);
    KT_vRecord("timeout.ended_while_suspended.ticks", FltwAt - t0);
    OSTaskDel(FLT_PRIO_LOW);
    INT8U err;
    OSSemDel(FltpSem, OS_DEL_ALWAYS, &err);
}

// Under the lock the master delays until the tick at which another task
// wakes, then delays again for less: the other task still wakes, and the
// master's second delay is the one that counts.
static void CaseLockedDelayReplaced(void)
{
    FltwAt = 0;
    OSTimeDly(1);
    const INT32U t0 = OSTimeGet();
    OSTaskCreate(FltSleep, reinterpret_cast<void *>(5), FltTop(FltaHighStk), FLT_PRIO_HIGH);
    OSSchedLock();
    OSTimeDly(5);
    OSTimeDly(2);
    OSSchedUnlock();
    KT_vRecord("lock.delay_replaced.master_ticks", OSTimeGet() - t0);
    OSTimeDly(10);
    KT_vRecord("lock.delay_replaced.other_woke_after", FltwAt - t0);
    OSTaskDel(FLT_PRIO_HIGH);
}

// Two delays of one tick under the lock, as a task that polls while it
// holds the lock does: the kernel and its tick go on.
static void CaseLockedDelayTwice(void)
{
    OSTimeDly(1);
    const INT32U t0 = OSTimeGet();
    OSSchedLock();
    OSTimeDly(1);
    OSTimeDly(1);
    OSSchedUnlock();
    KT_vRecord("lock.two_delays.ticks", OSTimeGet() - t0);
    OSTimeDly(3);
    KT_vRecord("lock.two_delays.ticks_after", OSTimeGet() - t0);
}

// Locked as deep as OSSchedLock goes, the master copies names and
// creates and deletes a task for 20 ticks: those lock the scheduler once
// more while they let interrupts in, and a task of higher priority made
// ready meanwhile must not run before the last unlock.
static volatile INT32U FltwRan;
static void FltMarkRan(void *)
{
    FltwRan = 1;
    OSTaskDel(OS_PRIO_SELF);
}

static void CaseLockAtItsLimit(void)
{
    OSTimeDly(1);
    for (INT32U i = 0; i < 300; i++) {
        OSSchedLock();
    }
    KT_vRecord("lock_limit.nesting", OSLockNesting);
    FltwRan = 0;
    OSTaskCreate(FltMarkRan, nullptr, FltTop(FltaHighStk), FLT_PRIO_HIGH);
    const INT32U t0 = OSTimeGet();
    INT32U nLoops = 0;
    while (OSTimeGet() - t0 < 20) {
        char abName[OS_TASK_NAME_SIZE];
        INT8U err;
        OSTaskNameGet(OS_PRIO_SELF, abName, &err);
        OSTaskCreate(FltDie, nullptr, FltTop(FltaLowStk), FLT_PRIO_LOW);
        OSTaskDel(FLT_PRIO_LOW);
        nLoops++;
    }
    KT_vRecord("lock_limit.loops_done", nLoops > 20);
    KT_vRecord("lock_limit.high_ran_while_locked", FltwRan);
    KT_vRecord("lock_limit.nesting_after", OSLockNesting);
    for (INT32U i = 0; i < 254; i++) {
        OSSchedUnlock();
    }
    KT_vRecord("lock_limit.high_ran_once_unlocked", FltwRan);
}

static void FltMaster(void *)
{
    CaseDeleteHook();
    CaseTimeoutAcrossSuspend();
    CaseTimeoutEndedWhileSuspended();
    CaseLockedDelayReplaced();
    CaseLockedDelayTwice();
    CaseLockAtItsLimit();
    KT_vRecord("end.tasks", OSTaskCtr);
    KT_vDone();
}

void APP_vMain(void)
{
    OSInit();
    OSTaskCreate(FltMaster, nullptr, FltTop(FltaMasterStk), FLT_PRIO_MASTER);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}

}  // extern "C"
