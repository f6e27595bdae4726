// A task's priority changed while it lives: OSTaskChangePrio, and the
// move of a task's bits to another priority that the mutexes' priority
// inheritance uses as well. Part of the kernel's unit: ucos_ii.cpp
// includes it.
#if OS_TASK_CHANGE_PRIO_EN > 0 || OS_MUTEX_EN > 0

// Gives ptcb the priority `prio`: its bit in the ready list and in the
// wait list of the event it waits on move with it (a flag wait holds no
// priority bit). The priority table is the caller's. If ptcb is the
// running task, OSPrioCur follows. Inside the caller's critical section;
// the caller then lets the scheduler look.
static inline __attribute__((always_inline)) void OS_TaskMovePrio(OS_TCB *ptcb, INT32U prio)
{
    const bool ready = (OSRdyTbl[ptcb->OSTCBY] & ptcb->OSTCBBitX) != 0;
    if (ready) {
        MakeUnready(ptcb);
    }
#if OS_EVENT_EN
    OS_EVENT *pevent = ptcb->OSTCBEventPtr;
    if (pevent != nullptr) {
        OS_EventTaskUnwait(pevent, ptcb);
    }
#endif
    ptcb->OSTCBPrio = static_cast<INT8U>(prio);
    ptcb->OSTCBY = static_cast<INT8U>(prio >> 3);
    ptcb->OSTCBBitY = OSMapTbl[prio >> 3];
    ptcb->OSTCBX = static_cast<INT8U>(prio & 0x07);
    ptcb->OSTCBBitX = OSMapTbl[prio & 0x07];
#if OS_EVENT_EN
    if (pevent != nullptr) {
        OS_EventTaskWait(pevent, ptcb);
    }
#endif
    if (ready) {
        MakeReady(ptcb);
    }
    if (ptcb == OSTCBCur) {
        OSPrioCur = static_cast<INT8U>(prio);
    }
}
#endif

#if OS_TASK_CHANGE_PRIO_EN > 0
// Moves the task of `oldprio` (OS_PRIO_SELF: the caller) to the free
// priority `newprio`; it keeps its state, its delay and its place in a
// wait. The idle task's priority can be neither. A task raised by a mutex
// it owns has its own priority changed back when it gives the mutex back.
INT8U OSTaskChangePrio(INT8U oldprio, INT8U newprio)
{
    if ((oldprio >= OS_LOWEST_PRIO && oldprio != OS_PRIO_SELF) || newprio >= OS_LOWEST_PRIO) {
        return OS_PRIO_INVALID;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (OSTCBPrioTbl[newprio] != nullptr) {
        OS_EXIT_CRITICAL();
        return OS_PRIO_EXIST;
    }
    oldprio = OS_ResolvePrio(oldprio);
    OS_TCB *ptcb = OSTCBPrioTbl[oldprio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED || ptcb->OSTCBPrio != oldprio) {
        OS_EXIT_CRITICAL();
        return OS_PRIO_ERR;
    }
    OSTCBPrioTbl[oldprio] = nullptr;
    OSTCBPrioTbl[newprio] = ptcb;
    OS_TaskMovePrio(ptcb, newprio);
    if (OSRunning) {
        OS_SchedMasked();
    }
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif
