// Event flag groups: 32 flags a task waits on, for all or any of a set
// to be 1 (or 0). A waiting task keeps its wait in a node on its own stack,
// in the group's list by priority; a post sets or clears flags and readies
// every task whose wait is now met, highest priority first, taking away
// the flags of a consuming wait before the next is looked at. Part of the
// kernel's unit: ucos_ii.cpp includes it.
#if OS_FLAG_EN > 0

OS_FLAG_GRP *OSFlagFreeList;
OS_FLAG_GRP  OSFlagTbl[OS_MAX_FLAGS];

// Every group on the free list, linked through OSFlagWaitList; called by
// OSInit.
static void OS_FlagInit(void)
{
    for (INT32U i = 0; i < OS_MAX_FLAGS; i++) {
        OSFlagTbl[i].OSFlagType = OS_EVENT_TYPE_UNUSED;
        OSFlagTbl[i].OSFlagFlags = 0;
        OSFlagTbl[i].OSFlagWaitList = (i + 1 < OS_MAX_FLAGS)
                                        ? reinterpret_cast<OS_FLAG_NODE *>(&OSFlagTbl[i + 1]) : nullptr;
#if OS_FLAG_NAME_SIZE > 1
        OSFlagTbl[i].OSFlagName[0] = '?';
        OSFlagTbl[i].OSFlagName[1] = '\0';
#endif
    }
    OSFlagFreeList = &OSFlagTbl[0];
}

// The flags of `ready` (the group's) that meet a wait for `flags` of type
// `type` (consume bit removed), or 0 if it is not met. A wait type
// unknown here is never met.
static inline OS_FLAGS OS_FlagMet(OS_FLAGS ready, OS_FLAGS flags, INT32U type)
{
    OS_FLAGS got;
    switch (type) {
    case OS_FLAG_WAIT_SET_ALL:
        got = ready & flags;
        return got == flags ? got : 0;
    case OS_FLAG_WAIT_SET_ANY:
        return ready & flags;
#if OS_FLAG_WAIT_CLR_EN > 0
    case OS_FLAG_WAIT_CLR_ALL:
        got = ~ready & flags;
        return got == flags ? got : 0;
    case OS_FLAG_WAIT_CLR_ANY:
        return ~ready & flags;
#endif
    default:
        return 0;
    }
}

static inline bool OS_FlagTypeKnown(INT32U type)
{
#if OS_FLAG_WAIT_CLR_EN > 0
    return type <= OS_FLAG_WAIT_SET_ANY;
#else
    return type == OS_FLAG_WAIT_SET_ALL || type == OS_FLAG_WAIT_SET_ANY;
#endif
}

// A wait met by `got` takes those flags away when it consumes: a wait for
// 1s clears them, a wait for 0s sets them.
static inline void OS_FlagConsume(OS_FLAG_GRP *pgrp, OS_FLAGS got, INT32U type)
{
    if (type == OS_FLAG_WAIT_SET_ALL || type == OS_FLAG_WAIT_SET_ANY) {
        pgrp->OSFlagFlags &= ~got;
    } else {
        pgrp->OSFlagFlags |= got;
    }
}

// Takes a wait off its group's list; the task no longer waits on a group.
// Inside the caller's critical section.
static inline __attribute__((always_inline)) void OS_FlagUnlink(OS_FLAG_NODE *pnode)
{
    OS_FLAG_NODE *pnext = pnode->OSFlagNodeNext;
    OS_FLAG_NODE *pprev = pnode->OSFlagNodePrev;
    if (pprev == nullptr) {
        pnode->OSFlagNodeFlagGrp->OSFlagWaitList = pnext;
    } else {
        pprev->OSFlagNodeNext = pnext;
    }
    if (pnext != nullptr) {
        pnext->OSFlagNodePrev = pprev;
    }
    pnode->OSFlagNodeTCB->OSTCBFlagNode = nullptr;
}

// Readies the task of a wait that is met (or whose group goes away) with
// the flags `got`: it leaves the group's list and its time-out, and
// becomes ready unless it is also suspended. Returns its priority if it
// became ready, else OS_PRIO_SELF. Inside the caller's critical section.
static INT32U OS_FlagTaskRdy(OS_FLAG_NODE *pnode, OS_FLAGS got)
{
    OS_TCB *ptcb = pnode->OSFlagNodeTCB;
    OS_FlagUnlink(pnode);
    ptcb->OSTCBFlagsRdy = got;
    OS_DlyStop(ptcb);
    const INT32U stat = ptcb->OSTCBStat & ~OS_STAT_FLAG;
    ptcb->OSTCBStat = static_cast<INT8U>(stat);
    if (stat != OS_STAT_RDY) {
        return OS_PRIO_SELF;
    }
    MakeReady(ptcb);
    return ptcb->OSTCBPrio;
}

// A group of the flags `flags`; null at interrupt level (OS_ERR_CREATE_ISR)
// or with none left (OS_FLAG_GRP_DEPLETED).
OS_FLAG_GRP *OSFlagCreate(OS_FLAGS flags, INT8U *err)
{
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (OSIntNesting > 0) {
        OS_EXIT_CRITICAL();
        *err = OS_ERR_CREATE_ISR;
        return nullptr;
    }
    OS_FLAG_GRP *pgrp = OSFlagFreeList;
    if (pgrp == nullptr) {
        OS_EXIT_CRITICAL();
        *err = OS_FLAG_GRP_DEPLETED;
        return nullptr;
    }
    OSFlagFreeList = reinterpret_cast<OS_FLAG_GRP *>(pgrp->OSFlagWaitList);
    pgrp->OSFlagType = OS_EVENT_TYPE_FLAG;
    pgrp->OSFlagFlags = flags;
    pgrp->OSFlagWaitList = nullptr;
#if OS_FLAG_NAME_SIZE > 1
    pgrp->OSFlagName[0] = '?';
    pgrp->OSFlagName[1] = '\0';
#endif
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return pgrp;
}

// The checks every call on a group makes: a group (null only with the
// argument checks on), and a known wait type where one is given.
#if OS_ARG_CHK_EN > 0
#define OS_FLAG_CHECK_NULL(pgrp, err, ret)   \
    if ((pgrp) == nullptr) {                 \
        *(err) = OS_FLAG_INVALID_PGRP;       \
        return ret;                          \
    }
#else
#define OS_FLAG_CHECK_NULL(pgrp, err, ret)
#endif

// Waits until the group's flags meet the wait: `flags` all or any 1 (or
// 0), with OS_FLAG_CONSUME taken away once met; for at most `timeout` ticks
// (0 and OS_TIMEOUT when they run out), or for ever with 0. Returns the
// flags that met it.
OS_FLAGS OSFlagPend(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U wait_type, INT16U timeout, INT8U *err)
{
    if (OSIntNesting > 0) {
        *err = OS_ERR_PEND_ISR;
        return 0;
    }
    OS_FLAG_CHECK_NULL(pgrp, err, 0)
    if (__builtin_expect(pgrp->OSFlagType != OS_EVENT_TYPE_FLAG, 0)) {
        *err = OS_ERR_EVENT_TYPE;
        return 0;
    }
    const INT32U type = wait_type & ~OS_FLAG_CONSUME;
    if (!OS_FlagTypeKnown(type)) {
        *err = OS_FLAG_ERR_WAIT_TYPE;
        return 0;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_FLAGS got = OS_FlagMet(pgrp->OSFlagFlags, flags, type);
    if (got != 0) {
        if (wait_type & OS_FLAG_CONSUME) {
            OS_FlagConsume(pgrp, got, type);
        }
        OS_EXIT_CRITICAL();
        *err = OS_NO_ERR;
        return got;
    }
    if (OSLockNesting > 0) {
        // With the scheduler locked the caller cannot wait.
        OS_EXIT_CRITICAL();
        *err = OS_TIMEOUT;
        return 0;
    }
    OS_TCB *ptcb = OSTCBCur;
    OS_FLAG_NODE node;
    node.OSFlagNodeTCB = ptcb;
    node.OSFlagNodeFlagGrp = pgrp;
    node.OSFlagNodeFlags = flags;
    node.OSFlagNodeWaitType = wait_type;
    // In the list by priority, after the waits of higher-priority tasks.
    OS_FLAG_NODE *pprev = nullptr;
    OS_FLAG_NODE *pnext = pgrp->OSFlagWaitList;
    while (pnext != nullptr && pnext->OSFlagNodeTCB->OSTCBPrio < ptcb->OSTCBPrio) {
        pprev = pnext;
        pnext = pnext->OSFlagNodeNext;
    }
    node.OSFlagNodePrev = pprev;
    node.OSFlagNodeNext = pnext;
    if (pprev == nullptr) {
        pgrp->OSFlagWaitList = &node;
    } else {
        pprev->OSFlagNodeNext = &node;
    }
    if (pnext != nullptr) {
        pnext->OSFlagNodePrev = &node;
    }
    ptcb->OSTCBFlagNode = &node;
    ptcb->OSTCBFlagsRdy = 0;
    ptcb->OSTCBStat |= OS_STAT_FLAG;
    if (timeout != 0) {
        OS_DlyStart(ptcb, timeout);
    }
    OS_BlockMasked(ptcb);
    if (ptcb->OSTCBStat & OS_STAT_FLAG) {
        if (ptcb->OSTCBFlagNode != nullptr) {   // (a suspension may have taken it off)
            OS_FlagUnlink(&node);
        }
        ptcb->OSTCBStat = OS_STAT_RDY;
        OS_EXIT_CRITICAL();
        *err = OS_TIMEOUT;
        return 0;
    }
    got = ptcb->OSTCBFlagsRdy;
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return got;
}

// Sets (OS_FLAG_SET) or clears (OS_FLAG_CLR) `flags` and readies every
// waiting task whose wait is now met; returns the group's flags after.
OS_FLAGS OSFlagPost(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U opt, INT8U *err)
{
    OS_FLAG_CHECK_NULL(pgrp, err, 0)
    if (__builtin_expect(pgrp->OSFlagType != OS_EVENT_TYPE_FLAG, 0)) {
        *err = OS_ERR_EVENT_TYPE;
        return 0;
    }
    if (opt != OS_FLAG_SET && opt != OS_FLAG_CLR) {
        *err = OS_FLAG_INVALID_OPT;
        return 0;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_FLAGS now = (opt == OS_FLAG_SET) ? (pgrp->OSFlagFlags | flags) : (pgrp->OSFlagFlags & ~flags);
    pgrp->OSFlagFlags = now;
    // The highest-priority task made ready; the running (or interrupted)
    // task is the highest-priority ready one, so only it can outrank that.
    INT32U best = OS_PRIO_SELF;
    OS_TCB *pbest = nullptr;
    OS_FLAG_NODE *pnode = pgrp->OSFlagWaitList;
    while (pnode != nullptr) {
        OS_FLAG_NODE *pnext = pnode->OSFlagNodeNext;
        const INT32U wait = pnode->OSFlagNodeWaitType;
        const INT32U type = wait & ~OS_FLAG_CONSUME;
        const OS_FLAGS got = OS_FlagMet(now, pnode->OSFlagNodeFlags, type);
        if (got != 0) {
            if (wait & OS_FLAG_CONSUME) {
                OS_FlagConsume(pgrp, got, type);
                now = pgrp->OSFlagFlags;
            }
            OS_TCB *ptcb = pnode->OSFlagNodeTCB;
            OS_FlagUnlink(pnode);
            ptcb->OSTCBFlagsRdy = got;
            OS_DlyStop(ptcb);
            const INT32U stat = ptcb->OSTCBStat & ~OS_STAT_FLAG;
            ptcb->OSTCBStat = static_cast<INT8U>(stat);
            if (stat == OS_STAT_RDY) {
                const INT32U bits = OS_TCBBits(ptcb);
                OSRdyGrp = static_cast<INT8U>(OSRdyGrp | (bits >> 8));
                OSRdyTbl[ptcb->OSTCBY] = static_cast<INT8U>(OSRdyTbl[ptcb->OSTCBY] | bits);
                if (ptcb->OSTCBPrio < best) {
                    best = ptcb->OSTCBPrio;
                    pbest = ptcb;
                }
            }
        }
        pnode = pnext;
    }
    if (best < OSPrioCur) {
        if (__builtin_expect(OS_SwitchAllowed(), 1)) {
            OSPrioHighRdy = static_cast<INT8U>(best);
            OSTCBHighRdy = pbest;
            OS_Switch();
        } else {
            OSRdyChanged = TRUE;
        }
    }
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return now;
}

#if OS_FLAG_ACCEPT_EN > 0
// As OSFlagPend without waiting: OS_FLAG_ERR_NOT_RDY (and 0) when the wait
// is not met now.
OS_FLAGS OSFlagAccept(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U wait_type, INT8U *err)
{
    OS_FLAG_CHECK_NULL(pgrp, err, 0)
    if (pgrp->OSFlagType != OS_EVENT_TYPE_FLAG) {
        *err = OS_ERR_EVENT_TYPE;
        return 0;
    }
    const INT32U type = wait_type & ~OS_FLAG_CONSUME;
    if (!OS_FlagTypeKnown(type)) {
        *err = OS_FLAG_ERR_WAIT_TYPE;
        return 0;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    const OS_FLAGS got = OS_FlagMet(pgrp->OSFlagFlags, flags, type);
    if (got != 0 && (wait_type & OS_FLAG_CONSUME)) {
        OS_FlagConsume(pgrp, got, type);
    }
    OS_EXIT_CRITICAL();
    *err = got != 0 ? OS_NO_ERR : OS_FLAG_ERR_NOT_RDY;
    return got;
}
#endif

#if OS_FLAG_QUERY_EN > 0
// The group's flags.
OS_FLAGS OSFlagQuery(OS_FLAG_GRP *pgrp, INT8U *err)
{
    OS_FLAG_CHECK_NULL(pgrp, err, 0)
    if (pgrp->OSFlagType != OS_EVENT_TYPE_FLAG) {
        *err = OS_ERR_EVENT_TYPE;
        return 0;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    const OS_FLAGS flags = pgrp->OSFlagFlags;
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return flags;
}
#endif

#if OS_FLAG_DEL_EN > 0
// OS_DEL_NO_PEND deletes only a group nobody waits on; OS_DEL_ALWAYS
// readies every waiter (their wait returns 0 and OS_NO_ERR) and deletes it.
// Returns null once deleted, else the group.
OS_FLAG_GRP *OSFlagDel(OS_FLAG_GRP *pgrp, INT8U opt, INT8U *err)
{
    if (OSIntNesting > 0) {
        *err = OS_ERR_DEL_ISR;
        return pgrp;
    }
    OS_FLAG_CHECK_NULL(pgrp, err, pgrp)
    if (pgrp->OSFlagType != OS_EVENT_TYPE_FLAG) {
        *err = OS_ERR_EVENT_TYPE;
        return pgrp;
    }
    if (opt != OS_DEL_NO_PEND && opt != OS_DEL_ALWAYS) {
        *err = OS_ERR_INVALID_OPT;
        return pgrp;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    const bool waiting = pgrp->OSFlagWaitList != nullptr;
    if (waiting && opt == OS_DEL_NO_PEND) {
        OS_EXIT_CRITICAL();
        *err = OS_ERR_TASK_WAITING;
        return pgrp;
    }
    // As for the events: one waiter per critical section, the scheduler
    // locked until the group is gone.
    OSLockNesting++;
    while (pgrp->OSFlagWaitList != nullptr) {
        OS_FlagTaskRdy(pgrp->OSFlagWaitList, 0);
        OS_EXIT_CRITICAL();
        OS_ENTER_CRITICAL();
    }
    OSLockNesting--;
    pgrp->OSFlagType = OS_EVENT_TYPE_UNUSED;
    pgrp->OSFlagFlags = 0;
#if OS_FLAG_NAME_SIZE > 1
    pgrp->OSFlagName[0] = '?';
    pgrp->OSFlagName[1] = '\0';
#endif
    pgrp->OSFlagWaitList = reinterpret_cast<OS_FLAG_NODE *>(OSFlagFreeList);
    OSFlagFreeList = pgrp;
    *err = OS_NO_ERR;
    if (waiting) {
        OS_SchedMasked();
    }
    OS_EXIT_CRITICAL();
    return nullptr;
}
#endif

#if OS_FLAG_NAME_SIZE > 1
INT8U OSFlagNameGet(OS_FLAG_GRP *pgrp, char *pname, INT8U *err)
{
    OS_FLAG_CHECK_NULL(pgrp, err, 0)
#if OS_ARG_CHK_EN > 0
    if (pname == nullptr) {
        *err = OS_ERR_PNAME_NULL;
        return 0;
    }
#endif
    if (pgrp->OSFlagType != OS_EVENT_TYPE_FLAG) {
        *err = OS_ERR_EVENT_TYPE;
        return 0;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    INT8U len = OS_NameCopy(pname, pgrp->OSFlagName, cpu_sr);
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return len;
}

void OSFlagNameSet(OS_FLAG_GRP *pgrp, const char *pname, INT8U *err)
{
    OS_FLAG_CHECK_NULL(pgrp, err, )
#if OS_ARG_CHK_EN > 0
    if (pname == nullptr) {
        *err = OS_ERR_PNAME_NULL;
        return;
    }
#endif
    if (pgrp->OSFlagType != OS_EVENT_TYPE_FLAG) {
        *err = OS_ERR_EVENT_TYPE;
        return;
    }
    if (OS_StrLen(pname) > OS_FLAG_NAME_SIZE - 1) {
        *err = OS_ERR_FLAG_NAME_TOO_LONG;
        return;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_NameCopy(pgrp->OSFlagName, pname, cpu_sr);
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
}
#endif

#endif  // OS_FLAG_EN
