// Message queues: a ring of message pointers in an array the application
// gives, in a queue block (OS_Q) that the event's OSEventPtr names. A post
// goes straight to the highest-priority waiter when there is one; else
// into the ring, at its end (FIFO) or its front (LIFO). Part of the
// kernel's unit: ucos_ii.cpp includes it.
#if OS_Q_EN > 0

OS_Q *OSQFreeList;
OS_Q  OSQTbl[OS_MAX_QS];

// Every queue block on the free list; called by OSInit.
static void OS_QInit(void)
{
    for (INT32U i = 0; i < OS_MAX_QS; i++) {
        OSQTbl[i].OSQPtr = (i + 1 < OS_MAX_QS) ? &OSQTbl[i + 1] : nullptr;
    }
    OSQFreeList = &OSQTbl[0];
}

static inline OS_Q *OS_QOf(const OS_EVENT *pevent)
{
    return static_cast<OS_Q *>(pevent->OSEventPtr);
}

// A queue over start[0 .. size-1]; null at interrupt level, when no event
// or queue block is left, or (argument checks on) for no array.
OS_EVENT *OSQCreate(void **start, INT16U size)
{
#if OS_ARG_CHK_EN > 0
    if (start == nullptr || size == 0) {
        return nullptr;
    }
#endif
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (OSIntNesting > 0) {
        OS_EXIT_CRITICAL();
        return nullptr;
    }
    OS_Q *pq = OSQFreeList;
    if (pq == nullptr || OSEventFreeList == nullptr) {
        OS_EXIT_CRITICAL();
        return nullptr;
    }
    OS_EVENT *pevent = OS_EventAlloc(OS_EVENT_TYPE_Q);
    OSQFreeList = pq->OSQPtr;
    pq->OSQPtr = nullptr;
    pq->OSQStart = start;
    pq->OSQEnd = &start[size];
    pq->OSQIn = start;
    pq->OSQOut = start;
    pq->OSQSize = size;
    pq->OSQEntries = 0;
    pevent->OSEventPtr = pq;
    OS_EXIT_CRITICAL();
    return pevent;
}

// Takes the oldest message (or the front one), waiting for one if the
// queue is empty: for at most `timeout` ticks (null and OS_TIMEOUT when
// they run out), or for ever with timeout 0.
void *OSQPend(OS_EVENT *pevent, INT16U timeout, INT8U *err)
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
    if (__builtin_expect(!OS_EventIs(pevent, OS_EVENT_TYPE_Q), 0)) {
        *err = OS_ERR_EVENT_TYPE;
        return nullptr;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_Q *pq = OS_QOf(pevent);
    if (pq->OSQEntries > 0) {
        void **out = pq->OSQOut;
        void *msg = *out++;
        pq->OSQOut = (out == pq->OSQEnd) ? pq->OSQStart : out;
        pq->OSQEntries--;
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
    if (!OS_EventWait(pevent, OS_STAT_Q, timeout)) {
        OS_EXIT_CRITICAL();
        *err = OS_TIMEOUT;
        return nullptr;
    }
    void *msg = OSTCBCur->OSTCBMsg;
    OSTCBCur->OSTCBMsg = nullptr;
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return msg;
}

// Puts a message into the ring of a queue nobody waits on: at its end, or
// with `front` before its first message. Inside the caller's critical
// section.
static inline INT8U OS_QPut(OS_Q *pq, void *msg, bool front)
{
    if (pq->OSQEntries >= pq->OSQSize) {
        return OS_Q_FULL;
    }
    if (front) {
        void **out = pq->OSQOut;
        if (out == pq->OSQStart) {
            out = pq->OSQEnd;
        }
        *--out = msg;
        pq->OSQOut = out;
    } else {
        void **in = pq->OSQIn;
        *in++ = msg;
        pq->OSQIn = (in == pq->OSQEnd) ? pq->OSQStart : in;
    }
    pq->OSQEntries++;
    return OS_NO_ERR;
}

#if OS_ARG_CHK_EN > 0
#define OS_Q_POST_CHECKS(pevent, msg)                 \
    if ((pevent) == nullptr) {                        \
        return OS_ERR_PEVENT_NULL;                    \
    }                                                 \
    if ((msg) == nullptr) {                           \
        return OS_ERR_POST_NULL_PTR;                  \
    }
#else
#define OS_Q_POST_CHECKS(pevent, msg)
#endif

// The post of OSQPost and OSQPostFront, kept apart so that each inlines it
// with its `front` known.
static inline __attribute__((always_inline)) INT8U OS_QPost(OS_EVENT *pevent, void *msg, bool front)
{
    if (__builtin_expect(!OS_EventIs(pevent, OS_EVENT_TYPE_Q), 0)) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (pevent->OSEventGrp != 0) {
        OS_EventHandOver(pevent, OS_STAT_Q, msg);
        OS_EXIT_CRITICAL();
        return OS_NO_ERR;
    }
    const INT8U err = OS_QPut(OS_QOf(pevent), msg, front);
    OS_EXIT_CRITICAL();
    return err;
}

#if OS_Q_POST_EN > 0
// Hands the message to the highest-priority waiter, or puts it at the end
// of the queue; OS_Q_FULL when the queue is full.
INT8U OSQPost(OS_EVENT *pevent, void *msg)
{
    OS_Q_POST_CHECKS(pevent, msg)
    return OS_QPost(pevent, msg, false);
}
#endif

#if OS_Q_POST_FRONT_EN > 0
// As OSQPost, but the message goes before every other: the next one taken.
INT8U OSQPostFront(OS_EVENT *pevent, void *msg)
{
    OS_Q_POST_CHECKS(pevent, msg)
    return OS_QPost(pevent, msg, true);
}
#endif

#if OS_Q_POST_OPT_EN > 0
// As OSQPost, OS_POST_OPT_FRONT as OSQPostFront; with
// OS_POST_OPT_BROADCAST every waiter gets the message.
INT8U OSQPostOpt(OS_EVENT *pevent, void *msg, INT8U opt)
{
    OS_Q_POST_CHECKS(pevent, msg)
#if OS_ARG_CHK_EN > 0
    if ((opt & ~(OS_POST_OPT_BROADCAST | OS_POST_OPT_FRONT)) != 0) {
        return OS_ERR_INVALID_OPT;
    }
#endif
    if (!OS_EventIs(pevent, OS_EVENT_TYPE_Q)) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (pevent->OSEventGrp != 0) {
        if ((opt & OS_POST_OPT_BROADCAST) != 0) {
            OS_EventBroadcast(pevent, OS_STAT_Q, msg);
        } else {
            OS_EventHandOver(pevent, OS_STAT_Q, msg);
        }
        OS_EXIT_CRITICAL();
        return OS_NO_ERR;
    }
    const INT8U err = OS_QPut(OS_QOf(pevent), msg, (opt & OS_POST_OPT_FRONT) != 0);
    OS_EXIT_CRITICAL();
    return err;
}
#endif

#if OS_Q_ACCEPT_EN > 0
// Takes the next message if there is one, without waiting; null if empty.
void *OSQAccept(OS_EVENT *pevent)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return nullptr;
    }
#endif
    if (!OS_EventIs(pevent, OS_EVENT_TYPE_Q)) {
        return nullptr;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_Q *pq = OS_QOf(pevent);
    void *msg = nullptr;
    if (pq->OSQEntries > 0) {
        void **out = pq->OSQOut;
        msg = *out++;
        pq->OSQOut = (out == pq->OSQEnd) ? pq->OSQStart : out;
        pq->OSQEntries--;
    }
    OS_EXIT_CRITICAL();
    return msg;
}
#endif

#if OS_Q_FLUSH_EN > 0
// Drops every message the queue holds.
INT8U OSQFlush(OS_EVENT *pevent)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return OS_ERR_PEVENT_NULL;
    }
#endif
    if (!OS_EventIs(pevent, OS_EVENT_TYPE_Q)) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_Q *pq = OS_QOf(pevent);
    pq->OSQIn = pq->OSQStart;
    pq->OSQOut = pq->OSQStart;
    pq->OSQEntries = 0;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif

#if OS_Q_QUERY_EN > 0
INT8U OSQQuery(OS_EVENT *pevent, OS_Q_DATA *pdata)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return OS_ERR_PEVENT_NULL;
    }
#endif
    if (!OS_EventIs(pevent, OS_EVENT_TYPE_Q)) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    pdata->OSEventGrp = pevent->OSEventGrp;
    for (INT8U i = 0; i < OS_EVENT_TBL_SIZE; i++) {
        pdata->OSEventTbl[i] = pevent->OSEventTbl[i];
    }
    const OS_Q *pq = OS_QOf(pevent);
    pdata->OSNMsgs = pq->OSQEntries;
    pdata->OSQSize = pq->OSQSize;
    pdata->OSMsg = pq->OSQEntries > 0 ? *pq->OSQOut : nullptr;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif

#if OS_Q_DEL_EN > 0
// OS_DEL_NO_PEND deletes only a queue nobody waits on; OS_DEL_ALWAYS
// readies every waiter (their wait returns a null message and OS_NO_ERR)
// and deletes it; the messages it held are dropped. Returns null once
// deleted, else the queue.
OS_EVENT *OSQDel(OS_EVENT *pevent, INT8U opt, INT8U *err)
{
    const INT8U check = OS_EventDelCheck(pevent, OS_EVENT_TYPE_Q, opt);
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
    OS_Q *pq = OS_QOf(pevent);
    pq->OSQPtr = OSQFreeList;
    OSQFreeList = pq;
    *err = OS_NO_ERR;
    OS_EventDelAll(pevent, OS_STAT_Q, cpu_sr);
    OS_EXIT_CRITICAL();
    return nullptr;
}
#endif

#endif  // OS_Q_EN
