// The kernel under the model test: tasks that carry out the calls the host
// writes into KM_Call, a timer 2 handler that carries out KM_IsrCall, and
// the tick on timer 1. The host fires both timers itself (it writes their
// data registers), so that an interrupt comes exactly between two calls.
// Before each call a task writes the kernel's state as the services show
// it (OSTaskQuery, OSSemQuery) into KM_aView and KM_aSemView and stops at
// KM_Ready, where the host compares it with the model. A run begins at
// KM_Restart, entered by the host with the run's tasks and semaphores set.
#include "includes.h"
#include "km_calls.h"

#define KM_WORDS 256

extern "C" {

volatile KM_CALL KM_Call;                      // the running task's next call
volatile KM_CALL KM_IsrCall;                   // timer 2's call
volatile KM_RES  KM_aRes[OS_LOWEST_PRIO + 1];  // each task's last result
volatile KM_RES  KM_IsrRes;
volatile INT32U  KM_nIsr;                      // handlers run since the start

// A run: its priorities (the observer among them), which of them exist at
// the start (bit i for KM_abPrio[i]), and its semaphores (count + 1, or 0).
INT8U  KM_abPrio[KM_MAX_TASKS];
INT32U KM_nPrio;
INT32U KM_wCreate;
INT32U KM_awSemInit[KM_SEMS];

OS_EVENT *KM_apSem[KM_SEMS];
OS_EVENT *KM_apMbox[KM_MBOXES];
OS_EVENT *KM_apQ[KM_QS];
void     *KM_aapQRing[KM_QS][KM_Q_SIZE];
KM_TASK_VIEW KM_aView[KM_MAX_TASKS + 1];       // the run's tasks, then the idle task
KM_SEM_VIEW  KM_aSemView[KM_SEMS];
KM_MBOX_VIEW KM_aMboxView[KM_MBOXES];
KM_Q_VIEW    KM_aQView[KM_QS];
OS_MEM      *KM_pMem;
INT32U       KM_aawMem[KM_MEM_BLKS][2];            // its blocks of 8 bytes
KM_MEM_VIEW  KM_MemView;
OS_FLAG_GRP *KM_pGrp;
KM_FLAG_VIEW KM_FlagView;

static INT32U KM_BlockIndex(const void *pblk)
{
    for (INT32U i = 0; i < KM_MEM_BLKS; i++) {
        if (pblk == KM_aawMem[i]) {
            return i;
        }
    }
    return KM_MEM_NONE;
}

OS_STK KM_aStk[KM_MAX_TASKS][KM_WORDS];
OS_STK KM_aBootStk[KM_WORDS];

static void KM_Task(void *pdata);

static OS_STK *KM_Top(INT8U prio)
{
    for (INT32U i = 0; i < KM_nPrio; i++) {
        if (KM_abPrio[i] == prio) {
            return &KM_aStk[i][KM_WORDS - 1];
        }
    }
    return nullptr;
}

static INT32U KM_SemSlot(const OS_EVENT *pevent)
{
    for (INT32U i = 0; i < KM_SEMS; i++) {
        if (pevent != nullptr && KM_apSem[i] == pevent) {
            return i;
        }
    }
    for (INT32U i = 0; i < KM_MBOXES; i++) {
        if (pevent != nullptr && KM_apMbox[i] == pevent) {
            return KM_MBOX0 + i;
        }
    }
    for (INT32U i = 0; i < KM_QS; i++) {
        if (pevent != nullptr && KM_apQ[i] == pevent) {
            return KM_Q0 + i;
        }
    }
    return KM_NO_EVENT;
}

// Deletes the event of a slot; the slot empties first, as for semaphores.
static void KM_Del(OS_EVENT **pslot, OS_EVENT *(*del)(OS_EVENT *, INT8U, INT8U *), INT8U opt, KM_RES *pr)
{
    OS_EVENT *pevent = *pslot;
    INT8U err;
    *pslot = nullptr;
    OS_EVENT *p = del(pevent, opt, &err);
    pr->r0 = err;
    pr->r1 = p == nullptr;
    if (p != nullptr) {
        *pslot = p;
    }
}

// Carries out one call and keeps its result.
static void KM_Exec(const KM_CALL &c, volatile KM_RES *pres)
{
    KM_RES r = {0, 0, 0, 0};
    INT8U err = 0;
    const INT8U prio = static_cast<INT8U>(c.a);
    OS_EVENT *const sem = c.a < KM_SEMS ? KM_apSem[c.a] : nullptr;
    switch (c.kind) {
    case KM_TASK_CREATE: {
        // A priority outside the run is refused before a stack is used.
        OS_STK *top = KM_Top(prio);
        if (top == nullptr) {
            top = &KM_aBootStk[KM_WORDS - 1];
        }
        r.r0 = OSTaskCreate(KM_Task, reinterpret_cast<void *>(c.a), top, prio);
        break;
    }
    case KM_TASK_DEL:        r.r0 = OSTaskDel(prio); break;
    case KM_TASK_DEL_REQ:    r.r0 = OSTaskDelReq(prio); break;
    case KM_TASK_SUSPEND:    r.r0 = OSTaskSuspend(prio); break;
    case KM_TASK_RESUME:     r.r0 = OSTaskResume(prio); break;
    case KM_TASK_QUERY: {
        OS_TCB tcb;
        r.r0 = OSTaskQuery(prio, &tcb);
        if (r.r0 == OS_NO_ERR) {
            r.r1 = tcb.OSTCBStat;
            r.r2 = tcb.OSTCBDly;
            r.r3 = tcb.OSTCBPrio;
        }
        break;
    }
    case KM_TIME_DLY:        OSTimeDly(c.a); break;
    case KM_TIME_DLY_HMSM:
        r.r0 = OSTimeDlyHMSM(static_cast<INT8U>(c.a), static_cast<INT8U>(c.a >> 8),
                             static_cast<INT8U>(c.a >> 16), c.b);
        break;
    case KM_TIME_DLY_RESUME: r.r0 = OSTimeDlyResume(prio); break;
    case KM_TIME_GET:        r.r0 = OSTimeGet(); break;
    case KM_TIME_SET:        OSTimeSet(c.a); break;
    case KM_SEM_CREATE: {
        OS_EVENT *p = OSSemCreate(c.b);
        r.r0 = p != nullptr;
        if (p != nullptr) {
            KM_apSem[c.a] = p;
        }
        break;
    }
    case KM_SEM_DEL: {
        // The slot empties first: a deletion that readies a waiter
        // switches to it before it returns here.
        KM_apSem[c.a] = nullptr;
        OS_EVENT *p = OSSemDel(sem, static_cast<INT8U>(c.b), &err);
        r.r0 = err;
        r.r1 = p == nullptr;
        if (p != nullptr) {
            KM_apSem[c.a] = p;   // not deleted (and nobody else ran)
        }
        break;
    }
    case KM_SEM_PEND:        OSSemPend(sem, c.b, &err); r.r0 = err; break;
    case KM_SEM_POST:        r.r0 = OSSemPost(sem); break;
    case KM_SEM_ACCEPT:      r.r0 = OSSemAccept(sem); break;
    case KM_SEM_QUERY: {
        OS_SEM_DATA d;
        r.r0 = OSSemQuery(sem, &d);
        r.r1 = d.OSCnt;
        r.r2 = d.OSEventGrp;
        break;
    }
    case KM_SCHED_LOCK:      OSSchedLock(); break;
    case KM_SCHED_UNLOCK:    OSSchedUnlock(); break;
    case KM_MBOX_CREATE: {
        OS_EVENT *p = OSMboxCreate(reinterpret_cast<void *>(c.b));
        r.r0 = p != nullptr;
        if (p != nullptr) {
            KM_apMbox[c.a] = p;
        }
        break;
    }
    case KM_MBOX_DEL:        KM_Del(&KM_apMbox[c.a], OSMboxDel, static_cast<INT8U>(c.b), &r); break;
    case KM_MBOX_PEND:
        r.r1 = reinterpret_cast<INT32U>(OSMboxPend(KM_apMbox[c.a], c.b, &err));
        r.r0 = err;
        break;
    case KM_MBOX_POST:
        r.r0 = c.c == 0 ? OSMboxPost(KM_apMbox[c.a], reinterpret_cast<void *>(c.b))
                        : OSMboxPostOpt(KM_apMbox[c.a], reinterpret_cast<void *>(c.b), static_cast<INT8U>(c.c - 1));
        break;
    case KM_MBOX_ACCEPT:     r.r0 = reinterpret_cast<INT32U>(OSMboxAccept(KM_apMbox[c.a])); break;
    case KM_Q_CREATE: {
        OS_EVENT *p = OSQCreate(KM_aapQRing[c.a], KM_Q_SIZE);
        r.r0 = p != nullptr;
        if (p != nullptr) {
            KM_apQ[c.a] = p;
        }
        break;
    }
    case KM_Q_DEL:           KM_Del(&KM_apQ[c.a], OSQDel, static_cast<INT8U>(c.b), &r); break;
    case KM_Q_PEND:
        r.r1 = reinterpret_cast<INT32U>(OSQPend(KM_apQ[c.a], c.b, &err));
        r.r0 = err;
        break;
    case KM_Q_POST: {
        void *msg = reinterpret_cast<void *>(c.b);
        r.r0 = c.c == 0 ? OSQPost(KM_apQ[c.a], msg)
             : c.c == 1 ? OSQPostFront(KM_apQ[c.a], msg)
                        : OSQPostOpt(KM_apQ[c.a], msg, static_cast<INT8U>(c.c - 2));
        break;
    }
    case KM_Q_ACCEPT:        r.r0 = reinterpret_cast<INT32U>(OSQAccept(KM_apQ[c.a])); break;
    case KM_Q_FLUSH:         r.r0 = OSQFlush(KM_apQ[c.a]); break;
    case KM_FLAG_PEND:
        r.r1 = OSFlagPend(KM_pGrp, c.a, static_cast<INT8U>(c.b), c.c, &err);
        r.r0 = err;
        break;
    case KM_FLAG_POST:
        r.r1 = OSFlagPost(KM_pGrp, c.a, static_cast<INT8U>(c.b), &err);
        r.r0 = err;
        break;
    case KM_FLAG_ACCEPT:
        r.r1 = OSFlagAccept(KM_pGrp, c.a, static_cast<INT8U>(c.b), &err);
        r.r0 = err;
        break;
    case KM_MEM_GET:
        r.r1 = KM_BlockIndex(OSMemGet(KM_pMem, &err));
        r.r0 = err;
        break;
    case KM_MEM_PUT:         r.r0 = OSMemPut(KM_pMem, KM_aawMem[c.a]); break;
    case KM_MEM_QUERY: {
        OS_MEM_DATA d;
        r.r0 = OSMemQuery(KM_pMem, &d);
        r.r1 = d.OSNFree;
        r.r2 = d.OSNUsed;
        break;
    }
    default:                 r.r0 = 0xFFFFFFFFu; break;
    }
    pres->r0 = r.r0;
    pres->r1 = r.r1;
    pres->r2 = r.r2;
    pres->r3 = r.r3;
}

// The state as the services show it, for the host.
static void KM_Look(void)
{
    for (INT32U i = 0; i <= KM_nPrio; i++) {
        const INT8U prio = i < KM_nPrio ? KM_abPrio[i] : static_cast<INT8U>(OS_IDLE_PRIO);
        OS_TCB tcb;
        KM_TASK_VIEW &v = KM_aView[i];
        v.err = OSTaskQuery(prio, &tcb);
        if (v.err == OS_NO_ERR) {
            v.stat = tcb.OSTCBStat;
            v.dly = tcb.OSTCBDly;
            v.ev = tcb.OSTCBFlagNode != nullptr ? KM_FLAG0 : KM_SemSlot(tcb.OSTCBEventPtr);
            v.delreq = tcb.OSTCBDelReq;
        } else {
            v.stat = v.dly = v.delreq = 0;
            v.ev = KM_NO_EVENT;
        }
    }
    for (INT32U i = 0; i < KM_SEMS; i++) {
        KM_SEM_VIEW &v = KM_aSemView[i];
        OS_SEM_DATA d;
        v.live = KM_apSem[i] != nullptr && OSSemQuery(KM_apSem[i], &d) == OS_NO_ERR;
        v.cnt = v.live ? d.OSCnt : 0;
        v.grp = v.live ? d.OSEventGrp : 0;
        for (INT32U j = 0; j < 8; j++) {
            v.tbl[j] = v.live && j < OS_EVENT_TBL_SIZE ? d.OSEventTbl[j] : 0;
        }
    }
    for (INT32U i = 0; i < KM_MBOXES; i++) {
        KM_MBOX_VIEW &v = KM_aMboxView[i];
        OS_MBOX_DATA d;
        v.live = KM_apMbox[i] != nullptr && OSMboxQuery(KM_apMbox[i], &d) == OS_NO_ERR;
        v.msg = v.live ? reinterpret_cast<INT32U>(d.OSMsg) : 0;
        v.grp = v.live ? d.OSEventGrp : 0;
        for (INT32U j = 0; j < 8; j++) {
            v.tbl[j] = v.live && j < OS_EVENT_TBL_SIZE ? d.OSEventTbl[j] : 0;
        }
    }
    INT8U err;
    KM_FlagView.flags = OSFlagQuery(KM_pGrp, &err);
    INT32U n = 0;
    for (const OS_FLAG_NODE *p = KM_pGrp->OSFlagWaitList; p != nullptr && n < KM_MAX_TASKS; p = p->OSFlagNodeNext) {
        KM_FlagView.prios[n++] = p->OSFlagNodeTCB->OSTCBPrio;
    }
    KM_FlagView.prios[n] = 0xFF;
    OS_MEM_DATA md;
    OSMemQuery(KM_pMem, &md);
    KM_MemView.nfree = md.OSNFree;
    KM_MemView.nused = md.OSNUsed;
    KM_MemView.next = KM_BlockIndex(md.OSFreeList);
    for (INT32U i = 0; i < KM_QS; i++) {
        KM_Q_VIEW &v = KM_aQView[i];
        OS_Q_DATA d;
        v.live = KM_apQ[i] != nullptr && OSQQuery(KM_apQ[i], &d) == OS_NO_ERR;
        v.n = v.live ? d.OSNMsgs : 0;
        v.grp = v.live ? d.OSEventGrp : 0;
        // The messages in the order they will be taken, from the ring.
        const OS_Q *pq = v.live ? static_cast<const OS_Q *>(KM_apQ[i]->OSEventPtr) : nullptr;
        for (INT32U j = 0; j < KM_Q_SIZE; j++) {
            v.msgs[j] = 0;
            if (pq != nullptr && j < v.n) {
                void *const *pp = pq->OSQOut + j;
                if (pp >= pq->OSQEnd) {
                    pp -= pq->OSQSize;
                }
                v.msgs[j] = reinterpret_cast<INT32U>(*pp);
            }
        }
        for (INT32U j = 0; j < 8; j++) {
            v.tbl[j] = v.live && j < OS_EVENT_TBL_SIZE ? d.OSEventTbl[j] : 0;
        }
    }
}

// The host stops here, compares, and writes the next call.
__attribute__((noinline)) void KM_Ready(void)
{
    __asm__ volatile("" ::: "memory");
}

// Every task of a run: look, stop, carry out the call.
static void KM_Task(void *pdata)
{
    const INT32U prio = reinterpret_cast<INT32U>(pdata);
    for (;;) {
        KM_Look();
        KM_Ready();
        const KM_CALL c = {KM_Call.kind, KM_Call.a, KM_Call.b, KM_Call.c};
        if (c.kind == KM_WAIT_IRQ) {
            while (KM_nIsr < c.a) {
            }
            continue;
        }
        KM_Exec(c, &KM_aRes[prio]);
    }
}

static void KM_Tick(void)
{
    OSTimeTick();
    KM_nIsr++;
}

static void KM_Timer2(void)
{
    const KM_CALL c = {KM_IsrCall.kind, KM_IsrCall.a, KM_IsrCall.b, KM_IsrCall.c};
    KM_Exec(c, &KM_IsrRes);
    KM_nIsr++;
}

// A new run, entered by the host in SVC mode with IRQ and FIQ masked and
// SP at the top of KM_aBootStk: a fresh kernel with the run's semaphores
// and tasks, both timers set far off.
void KM_Restart(void)
{
    rTC1D = TIMER_MAX_RELOAD;
    rTC2D = TIMER_MAX_RELOAD;
    rTC1EOI = 0;
    rTC2EOI = 0;
    KM_nIsr = 0;
    OSInit();
    for (INT32U i = 0; i < KM_SEMS; i++) {
        KM_apSem[i] = KM_awSemInit[i] != 0 ? OSSemCreate(KM_awSemInit[i] - 1) : nullptr;
    }
    for (INT32U i = 0; i < KM_MBOXES; i++) {
        KM_apMbox[i] = nullptr;
    }
    for (INT32U i = 0; i < KM_QS; i++) {
        KM_apQ[i] = nullptr;
    }
    INT8U err;
    KM_pMem = OSMemCreate(KM_aawMem, KM_MEM_BLKS, sizeof KM_aawMem[0], &err);
    KM_pGrp = OSFlagCreate(0, &err);
    for (INT32U i = 0; i < KM_nPrio; i++) {
        if (KM_wCreate & (1u << i)) {
            OSTaskCreate(KM_Task, reinterpret_cast<void *>(static_cast<INT32U>(KM_abPrio[i])),
                         &KM_aStk[i][KM_WORDS - 1], KM_abPrio[i]);
        }
    }
    OSStart();
}

// The board is set up; the host takes over from here.
__attribute__((noinline)) void KM_Booted(void)
{
    for (;;) {
        __asm__ volatile("" ::: "memory");
    }
}

void APP_vMain(void)
{
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    pISR_TC1OI = KM_Tick;
    pISR_TC2OI = KM_Timer2;
    // Both timers free-running at 512 kHz, far from their underflow.
    rSYSCON1 = rSYSCON1 | SYSCON1_TC1S | SYSCON1_TC2S;
    rTC1D = TIMER_MAX_RELOAD;
    rTC2D = TIMER_MAX_RELOAD;
    rTC1EOI = 0;
    rTC2EOI = 0;
    rINTMR1 = rINTMR1 | INT_TC1OI | INT_TC2OI;
    OS_EXIT_CRITICAL();
    // The host's entry and its stack stay in the image.
    __asm__ volatile("" : : "r"(KM_Restart), "r"(KM_aBootStk));
    KM_Booted();
}

}  // extern "C"
