// Mailboxes: one message (a non-null pointer) at a time, handed straight
// to the highest-priority waiter when there is one. OSEventPtr holds the
// message, null when empty. Part of the kernel's unit: ucos_ii.cpp
// includes it.
#if OS_MBOX_EN > 0

// A mailbox holding `msg` (null: empty); null at interrupt level or when no
// event block is left.
OS_EVENT *OSMboxCreate(void *msg)
{
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (OSIntNesting > 0) {
        OS_EXIT_CRITICAL();
        return nullptr;
    }
    OS_EVENT *pevent = OS_EventAlloc(OS_EVENT_TYPE_MBOX);
    if (pevent != nullptr) {
        pevent->OSEventPtr = msg;
    }
    OS_EXIT_CRITICAL();
    return pevent;
}

// Takes the message, waiting for one if the mailbox is empty: for at most
// `timeout` ticks (null and OS_TIMEOUT when they run out), or for ever
// with timeout 0.
void *OSMboxPend(OS_EVENT *pevent, INT16U timeout, INT8U *err)
{
    if (OSIntNesting > 0) {
        *err = OS_ERR_PEND_ISR;
        return nullptr;
    }
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        *err = OS_ERR_PEVENT_NULL;
        return nullptr;
    }
#endif
    if (__builtin_expect(!OS_EventIs(pevent, OS_EVENT_TYPE_MBOX), 0)) {
        *err = OS_ERR_EVENT_TYPE;
        return nullptr;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    void *msg = pevent->OSEventPtr;
    if (msg != nullptr) {
        pevent->OSEventPtr = nullptr;
        OS_EXIT_CRITICAL();
        *err = OS_NO_ERR;
        return msg;
    }
    if (OSLockNesting > 0) {
        // With the scheduler locked the caller cannot wait.
        OS_EXIT_CRITICAL();
        *err = OS_TIMEOUT;
        return nullptr;
    }
    if (!OS_EventWait(pevent, OS_STAT_MBOX, timeout)) {
        OS_EXIT_CRITICAL();
        *err = OS_TIMEOUT;
        return nullptr;
    }
    msg = OSTCBCur->OSTCBMsg;
    OSTCBCur->OSTCBMsg = nullptr;
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return msg;
}

#if OS_MBOX_POST_EN > 0
// Hands the message to the highest-priority waiter, or keeps it when
// nobody waits; OS_MBOX_FULL when the mailbox holds one already.
INT8U OSMboxPost(OS_EVENT *pevent, void *msg)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return OS_ERR_PEVENT_NULL;
    }
    if (msg == nullptr) {
        return OS_ERR_POST_NULL_PTR;
    }
#endif
    if (__builtin_expect(!OS_EventIs(pevent, OS_EVENT_TYPE_MBOX), 0)) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (pevent->OSEventGrp != 0) {
        OS_EventHandOver(pevent, OS_STAT_MBOX, msg);
        OS_EXIT_CRITICAL();
        return OS_NO_ERR;
    }
    if (pevent->OSEventPtr != nullptr) {
        OS_EXIT_CRITICAL();
        return OS_MBOX_FULL;
    }
    pevent->OSEventPtr = msg;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif

#if OS_MBOX_POST_OPT_EN > 0
// As OSMboxPost; with OS_POST_OPT_BROADCAST every waiter gets the message.
INT8U OSMboxPostOpt(OS_EVENT *pevent, void *msg, INT8U opt)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return OS_ERR_PEVENT_NULL;
    }
    if (msg == nullptr) {
        return OS_ERR_POST_NULL_PTR;
    }
    if ((opt & ~OS_POST_OPT_BROADCAST) != 0) {
        return OS_ERR_INVALID_OPT;
    }
#endif
    if (!OS_EventIs(pevent, OS_EVENT_TYPE_MBOX)) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (pevent->OSEventGrp != 0) {
        if ((opt & OS_POST_OPT_BROADCAST) != 0) {
            OS_EventBroadcast(pevent, OS_STAT_MBOX, msg);
        } else {
            OS_EventHandOver(pevent, OS_STAT_MBOX, msg);
        }
        OS_EXIT_CRITICAL();
        return OS_NO_ERR;
    }
    if (pevent->OSEventPtr != nullptr) {
        OS_EXIT_CRITICAL();
        return OS_MBOX_FULL;
    }
    pevent->OSEventPtr = msg;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif

#if OS_MBOX_ACCEPT_EN > 0
// Takes the message if there is one, without waiting; null if empty.
void *OSMboxAccept(OS_EVENT *pevent)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return nullptr;
    }
#endif
    if (!OS_EventIs(pevent, OS_EVENT_TYPE_MBOX)) {
        return nullptr;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    void *msg = pevent->OSEventPtr;
    pevent->OSEventPtr = nullptr;
    OS_EXIT_CRITICAL();
    return msg;
}
#endif

#if OS_MBOX_QUERY_EN > 0
INT8U OSMboxQuery(OS_EVENT *pevent, OS_MBOX_DATA *pdata)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return OS_ERR_PEVENT_NULL;
    }
#endif
    if (!OS_EventIs(pevent, OS_EVENT_TYPE_MBOX)) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    pdata->OSEventGrp = pevent->OSEventGrp;
    for (INT8U i = 0; i < OS_EVENT_TBL_SIZE; i++) {
        pdata->OSEventTbl[i] = pevent->OSEventTbl[i];
    }
    pdata->OSMsg = pevent->OSEventPtr;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif

#if OS_MBOX_DEL_EN > 0
// OS_DEL_NO_PEND deletes only a mailbox nobody waits on; OS_DEL_ALWAYS
// readies every waiter (their wait returns a null message and OS_NO_ERR)
// and deletes it; a message it held is dropped. Returns null once deleted,
// else the mailbox.
OS_EVENT *OSMboxDel(OS_EVENT *pevent, INT8U opt, INT8U *err)
{
    const INT8U check = OS_EventDelCheck(pevent, OS_EVENT_TYPE_MBOX, opt);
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
    *err = OS_NO_ERR;
    OS_EventDelAll(pevent, OS_STAT_MBOX, cpu_sr);
    OS_EXIT_CRITICAL();
    return nullptr;
}
#endif

#endif  // OS_MBOX_EN
