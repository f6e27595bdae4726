// What the mailboxes, queues and mutexes share: event blocks taken from
// and given back to the free list, the wait of the running task, the hand-
// over to the highest-priority waiter and the readying of every waiter.
// Part of the kernel's unit: ucos_ii.cpp includes it after its own helpers.
#if OS_MBOX_EN > 0 || OS_Q_EN > 0 || OS_MUTEX_EN > 0

// An event of one of these families: a handle of another kind (or an
// unused block) corrupts the lists, so it is refused whatever the
// argument checks say.
static inline bool OS_EventIs(const OS_EVENT *pevent, INT32U type)
{
    return pevent->OSEventType == type;
}

// Takes an event block off the free list for a new event of `type` with
// an empty wait list; null when none is left. Inside the caller's critical
// section.
static OS_EVENT *OS_EventAlloc(INT8U type)
{
    OS_EVENT *pevent = OSEventFreeList;
    if (pevent != nullptr) {
        OSEventFreeList = static_cast<OS_EVENT *>(pevent->OSEventPtr);
        pevent->OSEventType = type;
        pevent->OSEventCnt = 0;
        pevent->OSEventPtr = nullptr;
#if OS_EVENT_NAME_SIZE > 1
        pevent->OSEventName[0] = '?';
        pevent->OSEventName[1] = '\0';
#endif
        OS_EventWaitListInit(pevent);
    }
    return pevent;
}

// Gives an event block back to the free list. Inside the caller's
// critical section.
static void OS_EventFree(OS_EVENT *pevent)
{
    pevent->OSEventType = OS_EVENT_TYPE_UNUSED;
    pevent->OSEventCnt = 0;
#if OS_EVENT_NAME_SIZE > 1
    pevent->OSEventName[0] = '?';
    pevent->OSEventName[1] = '\0';
#endif
    pevent->OSEventPtr = OSEventFreeList;
    OSEventFreeList = pevent;
}

// The running task waits on the event with the wait bit `stat`, for at
// most `timeout` ticks or for ever with 0. True when a post (or the
// event's deletion) ended the wait, which cleared the bit; false when the
// time-out ran out or was ended early, which left it set. Inside the
// caller's critical section, which it leaves while other tasks run.
static inline __attribute__((always_inline)) bool OS_EventWait(OS_EVENT *pevent, INT32U stat,
                                                               INT32U timeout)
{
    OS_TCB *ptcb = OSTCBCur;
    ptcb->OSTCBStat = static_cast<INT8U>(ptcb->OSTCBStat | stat);
    if (timeout != 0) {
        OS_DlyStart(ptcb, timeout);
    }
    OS_EventTaskWait(pevent, ptcb);
    OS_BlockMasked(ptcb);
    if (__builtin_expect((ptcb->OSTCBStat & stat) != 0, 0)) {
        OS_EventTaskUnwait(pevent, ptcb);
        ptcb->OSTCBStat = OS_STAT_RDY;
        return false;
    }
    return true;
}

// Readies the highest-priority waiter of the event (there is one), hands
// it `msg` where the family has messages, and switches to it at once if it
// outranks the running task and switching is allowed; where it is not,
// OSIntExit or OSSchedUnlock will look. The running (or interrupted) task
// is the highest-priority ready one, so no search of the ready list.
// Inside the caller's critical section; returns when the caller runs again.
static inline __attribute__((always_inline)) OS_TCB *OS_EventHandOver(OS_EVENT *pevent, INT32U msk,
                                                                      void *msg)
{
    OS_TCB *ptcb;
    const INT32U prio = OS_EventTaskRdy(pevent, msk, &ptcb);
#if OS_MBOX_EN > 0 || OS_Q_EN > 0
    ptcb->OSTCBMsg = msg;
#else
    (void)msg;
#endif
    if (prio < OSPrioCur) {
        if (__builtin_expect(OS_SwitchAllowed(), 1)) {
            OSPrioHighRdy = static_cast<INT8U>(prio);
            OSTCBHighRdy = ptcb;
            OS_Switch();
        } else {
            OSRdyChanged = TRUE;
        }
    }
    return ptcb;
}

#if (OS_MBOX_EN > 0 && OS_MBOX_POST_OPT_EN > 0) || (OS_Q_EN > 0 && OS_Q_POST_OPT_EN > 0)
// Readies every waiter of the event with `msg` and switches to the highest
// of them if it outranks the running task. All in the caller's critical
// section: each waiter gets this message, no other post comes between.
static void OS_EventBroadcast(OS_EVENT *pevent, INT32U msk, void *msg)
{
    INT32U best = OS_PRIO_SELF;
    OS_TCB *pbest = nullptr;
    while (pevent->OSEventGrp != 0) {
        OS_TCB *ptcb;
        const INT32U prio = OS_EventTaskRdy(pevent, msk, &ptcb);
        ptcb->OSTCBMsg = msg;
        if (prio < best) {
            best = prio;
            pbest = ptcb;
        }
    }
    if (best < OSPrioCur) {
        if (OS_SwitchAllowed()) {
            OSPrioHighRdy = static_cast<INT8U>(best);
            OSTCBHighRdy = pbest;
            OS_Switch();
        } else {
            OSRdyChanged = TRUE;
        }
    }
}
#endif

#if (OS_MBOX_EN > 0 && OS_MBOX_DEL_EN > 0) || (OS_Q_EN > 0 && OS_Q_DEL_EN > 0) || \
    (OS_MUTEX_EN > 0 && OS_MUTEX_DEL_EN > 0)
// The checks of a deletion: not at interrupt level, an event of the type,
// a known option, nobody waiting with OS_DEL_NO_PEND. OS_NO_ERR when it
// may go on.
static INT8U OS_EventDelCheck(OS_EVENT *pevent, INT32U type, INT8U opt)
{
    if (OSIntNesting > 0) {
        return OS_ERR_DEL_ISR;
    }
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return OS_ERR_PEVENT_NULL;
    }
#endif
    if (!OS_EventIs(pevent, type)) {
        return OS_ERR_EVENT_TYPE;
    }
    if (opt != OS_DEL_NO_PEND && opt != OS_DEL_ALWAYS) {
        return OS_ERR_INVALID_OPT;
    }
    return OS_NO_ERR;
}

// Readies every waiter of an event being deleted (its wait ends with
// OS_NO_ERR, a message-carrying family's with a null message), frees the
// block and switches to the highest-priority ready task. Each waiter is
// readied in a critical section of its own, so that the time with
// interrupts masked does not grow with the waiters; the scheduler stays
// locked meanwhile, so that none of them runs before the event is gone.
// Inside the caller's critical section (cpu_sr).
static void OS_EventDelAll(OS_EVENT *pevent, INT32U msk, OS_CPU_SR cpu_sr)
{
    const bool waiting = pevent->OSEventGrp != 0;
    OSLockNesting++;
    while (pevent->OSEventGrp != 0) {
        OS_TCB *ptcb;
        OS_EventTaskRdy(pevent, msk, &ptcb);
#if OS_MBOX_EN > 0 || OS_Q_EN > 0
        ptcb->OSTCBMsg = nullptr;
#endif
        OS_EXIT_CRITICAL();
        OS_ENTER_CRITICAL();
    }
    OSLockNesting--;
    OS_EventFree(pevent);
    if (waiting) {
        OS_SchedMasked();
    }
}
#endif

#endif  // OS_MBOX_EN || OS_Q_EN || OS_MUTEX_EN
