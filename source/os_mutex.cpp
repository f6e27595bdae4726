// Mutexes: mutual exclusion with priority inheritance. Each mutex reserves
// a priority-inheritance priority (pip) above every task that uses it;
// while a higher-priority task waits, the owner runs at the pip, so that
// no task of a priority in between keeps it from giving the mutex back.
// OSEventCnt holds the pip in bits 8..15 and the owner's own priority in
// bits 0..7 (OS_MUTEX_AVAILABLE: free); OSEventPtr the owner's block.
// Part of the kernel's unit: ucos_ii.cpp includes it.
#if OS_MUTEX_EN > 0

static inline INT32U OS_MutexPip(const OS_EVENT *pevent)
{
    return (pevent->OSEventCnt >> 8) & 0xFFu;
}

// A free mutex with the priority-inheritance priority `prio`, which must be
// free and is reserved from now on (OS_PRIO_EXIST if a task or another
// mutex has it).
OS_EVENT *OSMutexCreate(INT8U prio, INT8U *err)
{
    if (prio >= OS_LOWEST_PRIO) {
        *err = OS_PRIO_INVALID;
        return nullptr;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (OSIntNesting > 0) {
        OS_EXIT_CRITICAL();
        *err = OS_ERR_CREATE_ISR;
        return nullptr;
    }
    if (OSTCBPrioTbl[prio] != nullptr) {
        OS_EXIT_CRITICAL();
        *err = OS_PRIO_EXIST;
        return nullptr;
    }
    OS_EVENT *pevent = OS_EventAlloc(OS_EVENT_TYPE_MUTEX);
    if (pevent == nullptr) {
        OS_EXIT_CRITICAL();
        *err = OS_ERR_PEVENT_NULL;
        return nullptr;
    }
    OSTCBPrioTbl[prio] = OS_TCB_RESERVED;
    pevent->OSEventCnt = (static_cast<INT32U>(prio) << 8) | OS_MUTEX_AVAILABLE;
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return pevent;
}

// Takes the mutex, waiting for it while another task owns it: for at most
// `timeout` ticks (OS_TIMEOUT when they run out), or for ever with 0. An
// owner of lower priority than the caller runs at the pip until it gives
// the mutex back. If the mutex is deleted meanwhile the wait ends with
// OS_ERR_EVENT_TYPE: the caller does not own it.
void OSMutexPend(OS_EVENT *pevent, INT16U timeout, INT8U *err)
{
    if (OSIntNesting > 0) {
        *err = OS_ERR_PEND_ISR;
        return;
    }
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        *err = OS_ERR_PEVENT_NULL;
        return;
    }
#endif
    if (__builtin_expect(!OS_EventIs(pevent, OS_EVENT_TYPE_MUTEX), 0)) {
        *err = OS_ERR_EVENT_TYPE;
        return;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_TCB *ptcb = OSTCBCur;
    const INT32U cnt = pevent->OSEventCnt;
    if ((cnt & 0xFFu) == OS_MUTEX_AVAILABLE) {
        pevent->OSEventCnt = (cnt & 0xFF00u) | ptcb->OSTCBPrio;
        pevent->OSEventPtr = ptcb;
        OS_EXIT_CRITICAL();
        *err = OS_NO_ERR;
        return;
    }
    if (OSLockNesting > 0) {
        // With the scheduler locked the caller cannot wait.
        OS_EXIT_CRITICAL();
        *err = OS_TIMEOUT;
        return;
    }
    OS_TCB *powner = static_cast<OS_TCB *>(pevent->OSEventPtr);
    const INT32U pip = OS_MutexPip(pevent);
    const bool raise = powner->OSTCBPrio > ptcb->OSTCBPrio && powner->OSTCBPrio != pip;
    bool raised_ready = false;
    if (raise) {
        OSTCBPrioTbl[pip] = powner;
        raised_ready = (OSRdyTbl[powner->OSTCBY] & powner->OSTCBBitX) != 0;
        OS_TaskMovePrio(powner, pip);
    }
    ptcb->OSTCBStat |= OS_STAT_MUTEX;
    if (timeout != 0) {
        OS_DlyStart(ptcb, timeout);
    }
    OS_EventTaskWait(pevent, ptcb);
    if (raised_ready) {
        // The running task was the highest-priority ready one, so the
        // owner, raised above it, is the next to run (switching is allowed:
        // no interrupt level, no lock).
        MakeUnready(ptcb);
        OSPrioHighRdy = static_cast<INT8U>(pip);
        OSTCBHighRdy = powner;
        OS_Switch();
    } else {
        // The owner does not run (it waits or is suspended): nothing above
        // this task became ready.
        OS_BlockMasked(ptcb);
    }
    if (ptcb->OSTCBStat & OS_STAT_MUTEX) {
        OS_EventTaskUnwait(pevent, ptcb);
        ptcb->OSTCBStat = OS_STAT_RDY;
        OS_EXIT_CRITICAL();
        *err = OS_TIMEOUT;
        return;
    }
    const bool owner = pevent->OSEventType == OS_EVENT_TYPE_MUTEX && pevent->OSEventPtr == ptcb;
    OS_EXIT_CRITICAL();
    *err = owner ? OS_NO_ERR : OS_ERR_EVENT_TYPE;
}

// Gives the mutex back (only its owner can: OS_ERR_NOT_MUTEX_OWNER), at
// the owner's own priority again, to the highest-priority waiter if there
// is one, which then owns it.
INT8U OSMutexPost(OS_EVENT *pevent)
{
    if (OSIntNesting > 0) {
        return OS_ERR_POST_ISR;
    }
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return OS_ERR_PEVENT_NULL;
    }
#endif
    if (__builtin_expect(!OS_EventIs(pevent, OS_EVENT_TYPE_MUTEX), 0)) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_TCB *pcur = OSTCBCur;
    if (pevent->OSEventPtr != pcur) {
        OS_EXIT_CRITICAL();
        return OS_ERR_NOT_MUTEX_OWNER;
    }
    const INT32U pip = OS_MutexPip(pevent);
    const INT32U own = pevent->OSEventCnt & 0xFFu;
    const bool lowered = pcur->OSTCBPrio == pip && own != pip;
    if (lowered) {
        // The running task is ready and waits on nothing: only its ready
        // bit moves.
        MakeUnready(pcur);
        pcur->OSTCBPrio = static_cast<INT8U>(own);
        pcur->OSTCBY = static_cast<INT8U>(own >> 3);
        pcur->OSTCBBitY = OSMapTbl[own >> 3];
        pcur->OSTCBX = static_cast<INT8U>(own & 0x07);
        pcur->OSTCBBitX = OSMapTbl[own & 0x07];
        const INT32U bits = OS_TCBBits(pcur);
        OSRdyGrp = static_cast<INT8U>(OSRdyGrp | (bits >> 8));
        OSRdyTbl[pcur->OSTCBY] = static_cast<INT8U>(OSRdyTbl[pcur->OSTCBY] | bits);
        OSPrioCur = static_cast<INT8U>(own);
        OSTCBPrioTbl[pip] = OS_TCB_RESERVED;
    }
    if (pevent->OSEventGrp != 0) {
        OS_TCB *ptcb;
        const INT32U prio = OS_EventTaskRdy(pevent, OS_STAT_MUTEX, &ptcb);
        pevent->OSEventCnt = (pip << 8) | ptcb->OSTCBPrio;
        pevent->OSEventPtr = ptcb;
        if (lowered) {
            OS_SchedMasked();
        } else if (prio < OSPrioCur) {
            if (__builtin_expect(OS_SwitchAllowed(), 1)) {
                OSPrioHighRdy = static_cast<INT8U>(prio);
                OSTCBHighRdy = ptcb;
                OS_Switch();
            } else {
                OSRdyChanged = TRUE;
            }
        }
        OS_EXIT_CRITICAL();
        return OS_NO_ERR;
    }
    pevent->OSEventCnt = (pip << 8) | OS_MUTEX_AVAILABLE;
    pevent->OSEventPtr = nullptr;
    if (lowered) {
        OS_SchedMasked();
    }
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}

#if OS_MUTEX_ACCEPT_EN > 0
// Takes the mutex if it is free, without waiting: 1 if taken, else 0.
INT8U OSMutexAccept(OS_EVENT *pevent, INT8U *err)
{
    if (OSIntNesting > 0) {
        *err = OS_ERR_PEND_ISR;
        return 0;
    }
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        *err = OS_ERR_PEVENT_NULL;
        return 0;
    }
#endif
    if (!OS_EventIs(pevent, OS_EVENT_TYPE_MUTEX)) {
        *err = OS_ERR_EVENT_TYPE;
        return 0;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    INT8U taken = 0;
    const INT32U cnt = pevent->OSEventCnt;
    if ((cnt & 0xFFu) == OS_MUTEX_AVAILABLE) {
        pevent->OSEventCnt = (cnt & 0xFF00u) | OSTCBCur->OSTCBPrio;
        pevent->OSEventPtr = OSTCBCur;
        taken = 1;
    }
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return taken;
}
#endif

#if OS_MUTEX_QUERY_EN > 0
INT8U OSMutexQuery(OS_EVENT *pevent, OS_MUTEX_DATA *pdata)
{
    if (OSIntNesting > 0) {
        return OS_ERR_QUERY_ISR;
    }
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return OS_ERR_PEVENT_NULL;
    }
#endif
    if (!OS_EventIs(pevent, OS_EVENT_TYPE_MUTEX)) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    pdata->OSEventGrp = pevent->OSEventGrp;
    for (INT8U i = 0; i < OS_EVENT_TBL_SIZE; i++) {
        pdata->OSEventTbl[i] = pevent->OSEventTbl[i];
    }
    const INT32U cnt = pevent->OSEventCnt;
    pdata->OSMutexPIP = static_cast<INT8U>(cnt >> 8);
    pdata->OSOwnerPrio = static_cast<INT8U>(cnt);
    pdata->OSValue = (cnt & 0xFFu) == OS_MUTEX_AVAILABLE ? 1 : 0;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif

#if OS_MUTEX_DEL_EN > 0
// OS_DEL_NO_PEND deletes only a mutex nobody waits on; OS_DEL_ALWAYS
// readies every waiter (none of them owns it) and deletes it. An owner
// raised to the pip goes back to its own priority; the pip is free again.
// Returns null once deleted, else the mutex.
OS_EVENT *OSMutexDel(OS_EVENT *pevent, INT8U opt, INT8U *err)
{
    const INT8U check = OS_EventDelCheck(pevent, OS_EVENT_TYPE_MUTEX, opt);
    if (check != OS_NO_ERR) {
        *err = check;
        return pevent;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (pevent->OSEventGrp != 0 && opt == OS_DEL_NO_PEND) {
        OS_EXIT_CRITICAL();
        *err = OS_ERR_TASK_WAITING;
        return pevent;
    }
    const INT32U pip = OS_MutexPip(pevent);
    const INT32U own = pevent->OSEventCnt & 0xFFu;
    OS_TCB *powner = static_cast<OS_TCB *>(pevent->OSEventPtr);
    const bool lowered = powner != nullptr && powner->OSTCBPrio == pip && own != pip;
    if (lowered) {
        OS_TaskMovePrio(powner, own);
    }
    OSTCBPrioTbl[pip] = nullptr;
    pevent->OSEventPtr = nullptr;
    *err = OS_NO_ERR;
    OS_EventDelAll(pevent, OS_STAT_MUTEX, cpu_sr);
    if (lowered) {
        OS_SchedMasked();
    }
    OS_EXIT_CRITICAL();
    return nullptr;
}
#endif

#endif  // OS_MUTEX_EN
