// The real-time kernel: preemptive, priority-based, one task per priority.
//
// Ready tasks are kept in a two-level bitmap: bit x of OSRdyTbl[y] stands
// for priority 8*y + x, bit y of OSRdyGrp says OSRdyTbl[y] is not empty.
// Two lookups in OSUnMapTbl (lowest set bit of a byte) give the
// highest-priority ready task in constant time. Each event has the same
// bitmap for the tasks waiting on it. Delays and time-outs hang on a wheel
// of OS_TICK_WHEEL_SIZE slots by the tick count at which they end, so a
// tick looks only at the tasks of one slot. Every table is static; there
// is no heap. Data shared with interrupts is guarded by critical sections of the
// port (IRQ and FIQ masked), kept short; a task switch happens inside one.
#include "ucos_ii.h"

#include <stddef.h>
#include <stdint.h>

extern "C" {

// ---- globals -------------------------------------------------------------------
// The variables of a task switch lie together in this order, so that the
// port's switch code reaches them all from one base address, OSTCBCur's
// (offsets OS_SW_* of os_cpu.h); no_reorder keeps them in the order of
// their definitions and the linker script checks the layout.
#define OS_SWITCH_VAR __attribute__((no_reorder))
OS_TCB   *OSTCBCur      OS_SWITCH_VAR;
OS_TCB   *OSTCBHighRdy  OS_SWITCH_VAR;
INT8U     OSPrioCur     OS_SWITCH_VAR;
INT8U     OSPrioHighRdy OS_SWITCH_VAR;
// The interrupt and scheduler state lies in one word after them, from its
// lowest byte: OSIntNesting, OSLockNesting, OSRunning, OSRdyChanged (the
// ready list changed since OSIntExit last looked at it). The interrupt
// entry and exit read it with one load, the scheduler's test of the first
// two with one halfword load; the linker script checks the layout.
INT8U     OSIntNesting  OS_SWITCH_VAR __attribute__((aligned(4)));
INT8U     OSLockNesting OS_SWITCH_VAR;
BOOLEAN   OSRunning     OS_SWITCH_VAR;
BOOLEAN   OSRdyChanged  OS_SWITCH_VAR;

INT32U    OSCtxSwCtr;
#if OS_EVENT_EN
OS_EVENT *OSEventFreeList;
OS_EVENT  OSEventTbl[OS_MAX_EVENTS];
#endif
#if OS_TASK_STAT_EN > 0
INT8S     OSCPUUsage;
INT32U    OSIdleCtrMax;
INT32U    OSIdleCtrRun;
BOOLEAN   OSStatRdy;
OS_STK    OSTaskStatStk[OS_TASK_STAT_STK_SIZE] OS_STK_ALIGNED;
#endif
INT8U     OSIntExitY;
INT8U     OSRdyGrp;
INT8U     OSRdyTbl[OS_RDY_TBL_SIZE];
INT8U     OSTaskCtr;
volatile INT32U OSIdleCtr;
OS_STK    OSTaskIdleStk[OS_TASK_IDLE_STK_SIZE] OS_STK_ALIGNED;
OS_TCB   *OSTCBFreeList;
OS_TCB   *OSTCBList;
OS_TCB   *OSTCBPrioTbl[OS_LOWEST_PRIO + 1];
OS_TCB    OSTCBTbl[OS_MAX_TASKS + OS_N_SYS_TASKS];
volatile INT32U OSTime;
volatile INT32U OSDbgCreateFail[3];  // failed creations, the last one's error and priority

// The delay wheel: slot t % OS_TICK_WHEEL_SIZE lists the tasks whose delay
// or time-out ends at tick count t, or at a later count of the same slot,
// those that end sooner first.
// OSTickCtr counts the ticks since the start; unlike OSTime it is never set.
#define OS_TICK_WHEEL_SIZE 64
static_assert((OS_TICK_WHEEL_SIZE & (OS_TICK_WHEEL_SIZE - 1)) == 0, "the wheel's size is a power of two");
static OS_TCB *OSTickWheel[OS_TICK_WHEEL_SIZE];
static INT32U  OSTickCtr;

const INT8U OSMapTbl[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// OSUnMapTbl[b]: number of the lowest set bit of b (0 for b = 0).
const INT8U OSUnMapTbl[256] = {
    0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0x00
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0x10
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0x20
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0x30
    6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0x40
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0x50
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0x60
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0x70
    7, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0x80
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0x90
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0xA0
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0xB0
    6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0xC0
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0xD0
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0xE0
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,   // 0xF0
};

// Layout of the kernel's data as a debugger needs it: it walks OSTCBList
// and reads each task's frame without knowing how this file was compiled.
#define OS_DBG_ADDR(x) ((INT32U)(uintptr_t)&(x))
__attribute__((used, section(".rodata.OSDebugTable")))
const INT32U OSDebugTable[28] = {
    0x4F534442u,                          // "OSDB"
    3,                                    // table version
    28,                                   // words in the table
    sizeof(OS_TCB),
    offsetof(OS_TCB, OSTCBStkPtr),
    offsetof(OS_TCB, OSTCBNext),
    offsetof(OS_TCB, OSTCBPrio),
    offsetof(OS_TCB, OSTCBStat),
    offsetof(OS_TCB, OSTCBDly),
    offsetof(OS_TCB, OSTCBTaskName),
    OS_TASK_NAME_SIZE,
    offsetof(OS_TCB, OSTCBEventPtr),
    OS_STAT_SEM,
    OS_STAT_SUSPEND,
    17,                                   // words of a context frame
    1,                                    // frame index of the CPSR slot
    2,                                    // frame index of R0
    15,                                   // frame index of LR
    16,                                   // frame index of PC
    OS_DBG_ADDR(OSTCBList),
    OS_DBG_ADDR(OSTCBCur),
    OS_DBG_ADDR(OSRunning),
    offsetof(OS_TCB, OSTCBTaskEntry),
    offsetof(OS_TCB, OSTCBStkTop),        // version 3: the stack's bounds
#if OS_TASK_CREATE_EXT_EN > 0
    offsetof(OS_TCB, OSTCBStkBottom),     // 0 there: not known
    offsetof(OS_TCB, OSTCBStkSize),
#else
    0xFFFFFFFFu,                          // no such fields
    0xFFFFFFFFu,
#endif
    OS_DBG_ADDR(OSDbgCreateFail),         // failed creations (count, error, priority)
    OS_DBG_ADDR(OSTime),
};

// ---- internals -----------------------------------------------------------------

static_assert(offsetof(OS_TCB, OSTCBStkPtr) == 0, "the port reads the frame address at offset 0");
static_assert(sizeof(OS_STK) == 4 && sizeof(INT16U) == 4, "one stack word, full-word INT16U");

// The state word (see the globals): OSIntNesting in bits 0..7,
// OSLockNesting 8..15, OSRunning 16..23, OSRdyChanged 24..31. The load
// names the four bytes it reads, so that the compiler keeps it in order
// with their stores.
static inline INT32U OS_State()
{
    INT32U w;
    __asm__("ldr %0, %1" : "=r"(w) : "m"(OSIntNesting), "m"(OSLockNesting), "m"(OSRunning), "m"(OSRdyChanged));
    return w;
}

// No interrupt in progress and the scheduler not locked: a task-level
// switch is allowed.
static inline bool OS_SwitchAllowed()
{
    return (OS_State() << 16) == 0;
}

// The scheduler lock's count is a byte.
#define OS_LOCK_MAX 255

// At most OS_LOWEST_PRIO; a word, so that nobody masks it to a byte.
static inline INT32U HighestReady()
{
    const INT32U y = OSUnMapTbl[OSRdyGrp];
    return (y << 3) + OSUnMapTbl[OSRdyTbl[y]];
}

static inline void MakeReady(OS_TCB *ptcb)
{
    OSRdyGrp |= ptcb->OSTCBBitY;
    OSRdyTbl[ptcb->OSTCBY] |= ptcb->OSTCBBitX;
    OSRdyChanged = TRUE;
}

// OSTCBBitX in bits 0..7 and OSTCBBitY in bits 8..15, in one load: a
// ready or wait bitmap byte loses the task's bit with a single BIC of the
// word (or of the word shifted right by 8), whatever lies above.
static_assert(offsetof(OS_TCB, OSTCBBitY) == offsetof(OS_TCB, OSTCBBitX) + 1 &&
              offsetof(OS_TCB, OSTCBBitX) % 2 == 0, "the two bits of a task side by side");
static inline INT32U OS_TCBBits(const OS_TCB *ptcb)
{
    struct __attribute__((may_alias)) Half { uint16_t h; };
    return reinterpret_cast<const Half *>(&ptcb->OSTCBBitX)->h;
}

// The caller follows with OS_SchedMasked when the task may be the running
// one (which tells OSIntExit if it cannot switch at once).
static inline void MakeUnready(OS_TCB *ptcb)
{
    INT8U y = ptcb->OSTCBY;
    if ((OSRdyTbl[y] &= static_cast<INT8U>(~ptcb->OSTCBBitX)) == 0) {
        OSRdyGrp &= static_cast<INT8U>(~ptcb->OSTCBBitY);
    }
}

// Starts a delay or time-out of `ticks` (not 0) ticks: the task goes on
// the wheel in the slot of the tick count at which it ends, after the
// tasks there that end sooner (on an earlier round of the wheel).
static inline void OS_DlyStart(OS_TCB *ptcb, INT32U ticks)
{
    const INT32U now = OSTickCtr;
    const INT32U wake = now + ticks;
    OS_TCB **link = &OSTickWheel[wake & (OS_TICK_WHEEL_SIZE - 1)];
    __asm__("" : "+r"(link));   // the slot's address computed once, not per use
    OS_TCB *next;
    // Most slots are empty: a wheel of 64 slots for a few tasks.
    while (__builtin_expect((next = *link) != nullptr, 0) && next->OSTCBTickWake - now < ticks) {
        link = &next->OSTCBTickNext;
    }
    ptcb->OSTCBDly = ticks;
    ptcb->OSTCBTickWake = wake;
    ptcb->OSTCBTickNext = next;
    if (next != nullptr) {
        next->OSTCBTickLink = &ptcb->OSTCBTickNext;
    }
    ptcb->OSTCBTickLink = link;
    *link = ptcb;
}

// Takes a task off the wheel, if it is on it.
static inline void OS_DlyUnlink(OS_TCB *ptcb)
{
    OS_TCB **link = ptcb->OSTCBTickLink;
    if (__builtin_expect(link != nullptr, 0)) {   // most waits have no time-out
        OS_TCB *next = ptcb->OSTCBTickNext;
        *link = next;
        if (next != nullptr) {
            next->OSTCBTickLink = link;
        }
        ptcb->OSTCBTickLink = nullptr;
    }
}

// Ends a delay or time-out before its time.
static inline void OS_DlyStop(OS_TCB *ptcb)
{
    ptcb->OSTCBDly = 0;
    OS_DlyUnlink(ptcb);
}

// Switches to the task that the caller has just named in OSPrioHighRdy
// and OSTCBHighRdy (not the running task) and may switch to. Interrupts
// must be masked by the caller; the call returns when the calling task
// runs again.
static inline __attribute__((always_inline)) void OS_Switch()
{
    OSCtxSwCtr++;
    // The no-op keeps the resume address on this line, so that a
    // debugger shows a blocked task at its switch.
    OS_TASK_SW(); __asm__ volatile("nop");
}

// Switches to the highest-priority ready task if that is not the running
// one and switching is allowed; where it is not (interrupt level, scheduler
// locked), OSIntExit is told to look. Interrupts must be masked by the
// caller; the call returns when the calling task runs again.
static inline __attribute__((always_inline)) void OS_SchedMasked()
{
    if (__builtin_expect(OS_SwitchAllowed(), 1)) {
        const INT32U prio = HighestReady();
        if (__builtin_expect(prio != OSPrioCur, 1)) {   // most callers have just blocked
            OSPrioHighRdy = static_cast<INT8U>(prio);
            OSTCBHighRdy = OSTCBPrioTbl[prio];
            OS_Switch();
        }
    } else {
        OSRdyChanged = TRUE;
    }
}

// Takes the running task ptcb (OSTCBCur) off the ready list and switches
// to the next ready task where switching is allowed; where it is not,
// OSIntExit is told to look. A task that may switch is the highest-priority
// ready one, so the next is in the row it leaves, or else in the first row
// the group names: MakeUnready and HighestReady with nothing loaded twice.
// With `allowed` the caller has found switching allowed already.
// Interrupts must be masked by the caller; the call returns when the task
// runs again.
static inline __attribute__((always_inline)) void OS_BlockMasked(OS_TCB *ptcb, bool allowed = false)
{
    // The table's address loaded once for both lookups (the empty asm
    // keeps the compiler from loading it again).
    const INT8U *unmap = OSUnMapTbl;
    __asm__("" : "+r"(unmap));
    INT32U y = ptcb->OSTCBY;
    const INT32U bits = OS_TCBBits(ptcb);
    INT32U row = OSRdyTbl[y] & ~bits;
    OSRdyTbl[y] = static_cast<INT8U>(row);
    // With a few tasks over 64 priorities a task is mostly alone in its row
    // of eight, so the row empties; the other case pays a branch there and back.
    if (__builtin_expect(row == 0, 1)) {
        const INT32U grp = OSRdyGrp & ~(bits >> 8);
        OSRdyGrp = static_cast<INT8U>(grp);
        y = unmap[grp];
        row = OSRdyTbl[y];
    }
    if (allowed || __builtin_expect(OS_SwitchAllowed(), 1)) {
        const INT32U prio = (y << 3) + unmap[row];
        OSPrioHighRdy = static_cast<INT8U>(prio);
        OSTCBHighRdy = OSTCBPrioTbl[prio];
        OS_Switch();
    } else {
        OSRdyChanged = TRUE;
    }
}

// Makes ptcb ready and switches to it at once if it outranks the running
// task and switching is allowed; where it is not, OSIntExit is told to
// look. With switching allowed the running task is the highest-priority
// ready one, so only the new task can outrank it: no search of the ready
// list. Interrupts must be masked by the caller; the call returns when the
// calling task runs again.
static inline __attribute__((always_inline)) void OS_ReadyMasked(OS_TCB *ptcb)
{
    const INT32U bits = OS_TCBBits(ptcb);
    OSRdyGrp = static_cast<INT8U>(OSRdyGrp | (bits >> 8));
    OSRdyTbl[ptcb->OSTCBY] = static_cast<INT8U>(OSRdyTbl[ptcb->OSTCBY] | bits);
    const INT32U prio = ptcb->OSTCBPrio;
    if (prio < OSPrioCur) {
        if (__builtin_expect(OS_SwitchAllowed(), 1)) {
            OSPrioHighRdy = static_cast<INT8U>(prio);
            OSTCBHighRdy = ptcb;
            OS_Switch();
        } else {
            OSRdyChanged = TRUE;
        }
    }
}

// Resolves OS_PRIO_SELF; the caller holds a critical section.
static inline INT8U OS_ResolvePrio(INT8U prio)
{
    return prio == OS_PRIO_SELF ? OSTCBCur->OSTCBPrio : prio;
}

// Length of a string, up to 255.
static INT8U OS_StrLen(const char *psrc)
{
    INT8U len = 0;
    while (*psrc++ != '\0' && len < 255) {
        len++;
    }
    return len;
}

// Copies a string with its terminator; returns its length.
static INT8U OS_StrCopy(char *pdest, const char *psrc)
{
    INT8U len = 0;
    while ((*pdest++ = *psrc++) != '\0') {
        len++;
    }
    return len;
}

// Copies a name with interrupts enabled: called and returning inside the
// caller's critical section (cpu_sr), it locks the scheduler for the copy
// instead, so that no task can rename or delete the name's owner meanwhile
// (interrupt handlers cannot delete tasks or events). OSSchedLock leaves
// this level of the lock free.
// At its limit the lock is left alone: it holds all the same.
static INT8U OS_NameCopy(char *pdest, const char *psrc, OS_CPU_SR cpu_sr)
{
    OSLockNesting++;
    OS_EXIT_CRITICAL();
    INT8U len = OS_StrCopy(pdest, psrc);
    OS_ENTER_CRITICAL();
    if (--OSLockNesting == 0 && OSRunning) {
        OS_SchedMasked();
    }
    return len;
}

#if OS_EVENT_EN
// Puts the running task on the event's wait list; the caller takes it off
// the ready list.
static inline void OS_EventTaskWait(OS_EVENT *pevent, OS_TCB *ptcb)
{
    ptcb->OSTCBEventPtr = pevent;
    const INT32U bits = OS_TCBBits(ptcb);
    pevent->OSEventTbl[ptcb->OSTCBY] |= static_cast<INT8U>(bits);
    pevent->OSEventGrp |= static_cast<INT8U>(bits >> 8);
}

// Takes a task off the event's wait list.
static void OS_EventTaskUnwait(OS_EVENT *pevent, OS_TCB *ptcb)
{
    INT8U y = ptcb->OSTCBY;
    if ((pevent->OSEventTbl[y] &= static_cast<INT8U>(~ptcb->OSTCBBitX)) == 0) {
        pevent->OSEventGrp &= static_cast<INT8U>(~ptcb->OSTCBBitY);
    }
    ptcb->OSTCBEventPtr = nullptr;
}

// Readies the highest-priority task waiting on the event (there must be
// one): it leaves the wait list, loses its time-out and the wait bit msk,
// and becomes ready unless it is also suspended. Returns its priority if it
// became ready, else OS_PRIO_SELF (which no running priority exceeds), and
// its block in *pptcb. The caller sees to OSRdyChanged.
static inline __attribute__((always_inline)) INT32U OS_EventTaskRdy(OS_EVENT *pevent, INT32U msk,
                                                                    OS_TCB **pptcb)
{
    const INT32U y = OSUnMapTbl[pevent->OSEventGrp];
    INT32U tbl = pevent->OSEventTbl[y];
    const INT32U x = OSUnMapTbl[tbl];
    const INT32U prio = (y << 3) + x;
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    *pptcb = ptcb;
    const INT32U bits = OS_TCBBits(ptcb);
    tbl &= ~bits;
    pevent->OSEventTbl[y] = static_cast<INT8U>(tbl);
    if (tbl == 0) {
        pevent->OSEventGrp = static_cast<INT8U>(pevent->OSEventGrp & ~(bits >> 8));
    }
    ptcb->OSTCBEventPtr = nullptr;
    OS_DlyStop(ptcb);
    const INT32U stat = ptcb->OSTCBStat & ~msk;
    if (__builtin_expect(stat != OS_STAT_RDY, 0)) {
        ptcb->OSTCBStat = static_cast<INT8U>(stat);
        return OS_PRIO_SELF;
    }
    ptcb->OSTCBStat = OS_STAT_RDY;
    OSRdyGrp = static_cast<INT8U>(OSRdyGrp | (bits >> 8));
    OSRdyTbl[y] = static_cast<INT8U>(OSRdyTbl[y] | bits);
    return prio;
}

static void OS_EventWaitListInit(OS_EVENT *pevent)
{
    pevent->OSEventGrp = 0;
    for (INT8U i = 0; i < OS_EVENT_TBL_SIZE; i++) {
        pevent->OSEventTbl[i] = 0;
    }
}
#endif

// Fills a free task block for a new task and enters it in the priority
// table, the task list and the ready list. The priority is already
// reserved by the caller.
static INT8U OS_TCBInit(void (*task)(void *pd), INT8U prio, OS_STK *ptos, OS_STK *pbos, INT16U id,
                        INT32U stk_size, void *pext, INT16U opt, OS_STK *ptop)
{
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_TCB *ptcb = OSTCBFreeList;
    if (ptcb == nullptr) {
        OS_EXIT_CRITICAL();
        return OS_NO_MORE_TCB;
    }
    OSTCBFreeList = ptcb->OSTCBNext;
    OS_EXIT_CRITICAL();

    ptcb->OSTCBStkPtr = ptos;
    ptcb->OSTCBPrio = prio;
    ptcb->OSTCBStat = OS_STAT_RDY;
    ptcb->OSTCBDly = 0;
    ptcb->OSTCBTickNext = nullptr;
    ptcb->OSTCBTickLink = nullptr;
    ptcb->OSTCBTickWake = 0;
#if OS_TASK_CREATE_EXT_EN > 0
    ptcb->OSTCBExtPtr = pext;
    ptcb->OSTCBStkSize = stk_size;
    ptcb->OSTCBStkBottom = pbos;
    ptcb->OSTCBOpt = opt;
    ptcb->OSTCBId = id;
#else
    (void)pext; (void)stk_size; (void)pbos; (void)opt; (void)id;
#endif
#if OS_TASK_DEL_EN > 0
    ptcb->OSTCBDelReq = OS_NO_ERR;
#endif
    ptcb->OSTCBY = static_cast<INT8U>(prio >> 3);
    ptcb->OSTCBBitY = OSMapTbl[ptcb->OSTCBY];
    ptcb->OSTCBX = static_cast<INT8U>(prio & 0x07);
    ptcb->OSTCBBitX = OSMapTbl[ptcb->OSTCBX];
#if OS_EVENT_EN
    ptcb->OSTCBEventPtr = nullptr;
#endif
#if OS_TASK_NAME_SIZE > 1
    ptcb->OSTCBTaskName[0] = '?';
    ptcb->OSTCBTaskName[1] = '\0';
#endif
    ptcb->OSTCBTaskEntry = task;
    ptcb->OSTCBStkTop = ptop;
#if OS_MBOX_EN > 0 || OS_Q_EN > 0
    ptcb->OSTCBMsg = nullptr;
#endif
#if OS_FLAG_EN > 0
    ptcb->OSTCBFlagNode = nullptr;
    ptcb->OSTCBFlagsRdy = 0;
#endif
    OSTCBInitHook(ptcb);
    OSTaskCreateHook(ptcb);

    OS_ENTER_CRITICAL();
    OSTCBPrioTbl[prio] = ptcb;
    ptcb->OSTCBNext = OSTCBList;
    ptcb->OSTCBPrev = nullptr;
    if (OSTCBList != nullptr) {
        OSTCBList->OSTCBPrev = ptcb;
    }
    OSTCBList = ptcb;
    MakeReady(ptcb);
    OSTaskCtr++;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}

// Takes the priority for a new task; OS_TCB pointer 1 marks it taken
// while the task's frame and block are being built.
static OS_TCB *const OS_TCB_RESERVED = reinterpret_cast<OS_TCB *>(1);

// Notes a creation that failed where a debugger finds it; nothing in
// the system reads it back.
static void OS_DbgCreateFailed(INT8U err, INT8U prio)
{
    OSDbgCreateFail[1] = err;
    OSDbgCreateFail[2] = prio;
    OSDbgCreateFail[0]++;
}

// A priority beyond the priority table is refused by every service, with
// or without the optional argument checks: it would index past the table.
static INT8U OS_ReservePrio(INT8U prio)
{
    if (prio > OS_LOWEST_PRIO) {
        return OS_PRIO_INVALID;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (OSIntNesting > 0) {
        OS_EXIT_CRITICAL();
        return OS_ERR_TASK_CREATE_ISR;
    }
    if (OSTCBPrioTbl[prio] != nullptr) {
        OS_EXIT_CRITICAL();
        return OS_PRIO_EXIST;
    }
    OSTCBPrioTbl[prio] = OS_TCB_RESERVED;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}

// Completes a creation begun by OS_ReservePrio.
static INT8U OS_TaskCreateFinish(void (*task)(void *pd), INT8U prio, OS_STK *psp, OS_STK *pbos,
                                 INT16U id, INT32U stk_size, void *pext, INT16U opt, OS_STK *ptos)
{
    INT8U err = OS_TCBInit(task, prio, psp, pbos, id, stk_size, pext, opt, ptos);
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (err == OS_NO_ERR) {
        if (OSRunning) {
            OS_SchedMasked();
        }
    } else {
        OSTCBPrioTbl[prio] = nullptr;
    }
    OS_EXIT_CRITICAL();
    if (err != OS_NO_ERR) {
        OS_DbgCreateFailed(err, prio);
    }
    return err;
}

// The idle task: runs whenever nothing else can, counting for the
// statistics task.
static void OS_TaskIdle(void *pdata)
{
    (void)pdata;
    OS_CPU_SR cpu_sr;
    for (;;) {
        OS_ENTER_CRITICAL();
        OSIdleCtr++;
        OS_EXIT_CRITICAL();
        OSTaskIdleHook();
    }
}

#if OS_TASK_STAT_EN > 0
// The statistics task: once a second, the share of that second the idle
// task did not get, against the idle count of OSStatInit's calibration.
static void OS_TaskStat(void *pdata)
{
    (void)pdata;
    OS_CPU_SR cpu_sr;
    while (!OSStatRdy) {
        OSTimeDly(2 * OS_TICKS_PER_SEC);
    }
    INT32U max = OSIdleCtrMax / 100u;
    for (;;) {
        OS_ENTER_CRITICAL();
        INT32U run = OSIdleCtr;
        OSIdleCtrRun = run;
        OSIdleCtr = 0;
        OS_EXIT_CRITICAL();
        if (max > 0) {
            INT32U idle = run / max;
            OSCPUUsage = static_cast<INT8S>(idle >= 100u ? 0 : 100u - idle);
        } else {
            OSCPUUsage = 0;
            max = OSIdleCtrMax / 100u;
        }
        OSTaskStatHook();
        OSTimeDly(OS_TICKS_PER_SEC);
    }
}
#endif

static void OS_InitSysTask(void (*task)(void *), OS_STK *stk, INT32U size, INT8U prio, INT16U id,
                    const char *name)
{
#if OS_TASK_CREATE_EXT_EN > 0
    OSTaskCreateExt(task, nullptr, &stk[size - 1], prio, id, &stk[0], size, nullptr,
                    OS_TASK_STAT_STK_CHK_EN ? (OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR) : 0);
#else
    (void)id;
    OSTaskCreate(task, nullptr, &stk[size - 1], prio);
#endif
#if OS_TASK_NAME_SIZE > 15
    INT8U err;
    OSTaskNameSet(prio, name, &err);
#else
    (void)name;
#endif
}

// ---- the optional services, a file per family (each empty when off) -------------
#include "os_event.cpp"
#include "os_mbox.cpp"
#include "os_q.cpp"
#include "os_task_prio.cpp"
#include "os_mutex.cpp"
#include "os_flag.cpp"
#include "os_mem.cpp"
#include "os_dbg_services.cpp"

// ---- core ---------------------------------------------------------------------
void OSInit(void)
{
    OSInitHookBegin();

    OSTime = 0;
    OSTickCtr = 0;
    for (INT32U i = 0; i < OS_TICK_WHEEL_SIZE; i++) {
        OSTickWheel[i] = nullptr;
    }
    OSRdyChanged = FALSE;
    OSIntNesting = 0;
    OSLockNesting = 0;
    OSTaskCtr = 0;
    OSRunning = FALSE;
    OSCtxSwCtr = 0;
    OSIdleCtr = 0;
#if OS_TASK_STAT_EN > 0
    OSIdleCtrRun = 0;
    OSIdleCtrMax = 0;
    OSStatRdy = FALSE;
    OSCPUUsage = 0;
#endif

    OSRdyGrp = 0;
    for (INT8U i = 0; i < OS_RDY_TBL_SIZE; i++) {
        OSRdyTbl[i] = 0;
    }
    OSPrioCur = 0;
    OSPrioHighRdy = 0;
    OSTCBHighRdy = nullptr;
    OSTCBCur = nullptr;

    // Every task block on the free list, linked through OSTCBNext.
    for (INT8U i = 0; i <= OS_LOWEST_PRIO; i++) {
        OSTCBPrioTbl[i] = nullptr;
    }
    for (INT32U i = 0; i < OS_MAX_TASKS + OS_N_SYS_TASKS; i++) {
        OSTCBTbl[i].OSTCBNext = (i + 1 < OS_MAX_TASKS + OS_N_SYS_TASKS) ? &OSTCBTbl[i + 1] : nullptr;
#if OS_TASK_NAME_SIZE > 1
        OSTCBTbl[i].OSTCBTaskName[0] = '?';
        OSTCBTbl[i].OSTCBTaskName[1] = '\0';
#endif
    }
    OSTCBList = nullptr;
    OSTCBFreeList = &OSTCBTbl[0];

#if OS_EVENT_EN
    // Every event block on the free list, linked through OSEventPtr.
    for (INT32U i = 0; i < OS_MAX_EVENTS; i++) {
        OSEventTbl[i].OSEventType = OS_EVENT_TYPE_UNUSED;
        OSEventTbl[i].OSEventPtr = (i + 1 < OS_MAX_EVENTS) ? &OSEventTbl[i + 1] : nullptr;
#if OS_EVENT_NAME_SIZE > 1
        OSEventTbl[i].OSEventName[0] = '?';
        OSEventTbl[i].OSEventName[1] = '\0';
#endif
    }
    OSEventFreeList = &OSEventTbl[0];
#endif
#if OS_Q_EN > 0
    OS_QInit();
#endif
#if OS_FLAG_EN > 0
    OS_FlagInit();
#endif
#if OS_MEM_EN > 0
    OS_MemInit();
#endif

    OS_InitSysTask(OS_TaskIdle, OSTaskIdleStk, OS_TASK_IDLE_STK_SIZE, OS_IDLE_PRIO,
                   OS_TASK_IDLE_ID, "uC/OS-II Idle");
#if OS_TASK_STAT_EN > 0
    OS_InitSysTask(OS_TaskStat, OSTaskStatStk, OS_TASK_STAT_STK_SIZE, OS_STAT_PRIO,
                   OS_TASK_STAT_ID, "uC/OS-II Stat");
#endif

    OSInitHookEnd();
}

void OSStart(void)
{
    if (OSRunning) {
        return;
    }
    const INT8U prio = static_cast<INT8U>(HighestReady());
    OSPrioHighRdy = prio;
    OSPrioCur = prio;
    OSTCBHighRdy = OSTCBPrioTbl[prio];
    OSTCBCur = OSTCBHighRdy;
    OSStartHighRdy();
}

// Called with IRQ masked, at the start of every interrupt. One load of
// the state word, one conditional store: no branch on the way to the
// handler. A nesting of 255 stays.
void OSIntEnter(void)
{
    const INT32U state = OS_State();
    if ((state & 0xFF0000u) != 0) {   // running
        const INT32U next = state + 1;
        if ((next << 24) != 0) {        // not past 255
            OSIntNesting = static_cast<INT8U>(next);
        }
    }
}

// Called at the end of every interrupt, with IRQ masked like OSIntEnter:
// at the outermost one, with the scheduler unlocked, asks the port for a
// switch if another task must run. The ready list is searched only when it
// changed since the last look (most ticks ready nobody).
void OSIntExit(void)
{
    INT32U state = OS_State();
    if ((state & 0xFF0000u) == 0) {   // not running
        return;
    }
    if ((state & 0xFFu) != 0) {
        state--;
        OSIntNesting = static_cast<INT8U>(state);
    }
    // Nesting and lock 0, and the ready list changed.
    if (__builtin_expect((state << 16) == 0 && (state >> 24) != 0, 0)) {
        OS_CPU_SR cpu_sr;
        OS_ENTER_CRITICAL();
        OSRdyChanged = FALSE;
        OSIntExitY = OSUnMapTbl[OSRdyGrp];
        const INT32U prio = (static_cast<INT32U>(OSIntExitY) << 3) + OSUnMapTbl[OSRdyTbl[OSIntExitY]];
        if (prio != OSPrioCur) {
            OSPrioHighRdy = static_cast<INT8U>(prio);
            OSTCBHighRdy = OSTCBPrioTbl[prio];
            OSCtxSwCtr++;
            OSIntCtxSw();
        }
        OS_EXIT_CRITICAL();
    }
}

#if OS_SCHED_LOCK_EN > 0
// Nests up to OS_LOCK_MAX - 1 deep. The last level is the kernel's own:
// a task deletion, a semaphore deletion and a name copy each lock the
// scheduler while they let interrupts in, and the running task has only
// one of them open at a time (an interrupt handler's name copy undoes its
// level before the handler returns, with interrupts masked throughout).
void OSSchedLock(void)
{
    if (!OSRunning) {
        return;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (OSLockNesting < OS_LOCK_MAX - 1) {
        OSLockNesting++;
    }
    OS_EXIT_CRITICAL();
}

void OSSchedUnlock(void)
{
    if (!OSRunning) {
        return;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (OSLockNesting > 0 && --OSLockNesting == 0) {
        OS_SchedMasked();
    }
    OS_EXIT_CRITICAL();
}
#endif

#if OS_TASK_STAT_EN > 0
// Measures how often the idle task counts in one second with no other
// task ready; the caller is the only application task at that time.
void OSStatInit(void)
{
    OS_CPU_SR cpu_sr;
    OSTimeDly(2);                   // start right after a tick
    OS_ENTER_CRITICAL();
    OSIdleCtr = 0;
    OS_EXIT_CRITICAL();
    OSTimeDly(OS_TICKS_PER_SEC);    // the idle task counts for one second
    OS_ENTER_CRITICAL();
    OSIdleCtrMax = OSIdleCtr;
    OSStatRdy = TRUE;
    OS_EXIT_CRITICAL();
}
#endif

INT16U OSVersion(void)
{
    return OS_VERSION;
}

#if OS_EVENT_EN && OS_EVENT_NAME_SIZE > 1
// Semaphores, mailboxes, queues and mutexes have names (flag groups have
// their own).
#if OS_MBOX_EN > 0 || OS_Q_EN > 0 || OS_MUTEX_EN > 0
#define OS_EVENT_NAMED(type) ((type) != OS_EVENT_TYPE_UNUSED && (type) <= OS_EVENT_TYPE_MUTEX)
#else
#define OS_EVENT_NAMED(type) ((type) == OS_EVENT_TYPE_SEM)
#endif
INT8U OSEventNameGet(OS_EVENT *pevent, char *pname, INT8U *err)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        *err = OS_ERR_PEVENT_NULL;
        return 0;
    }
    if (pname == nullptr) {
        *err = OS_ERR_PNAME_NULL;
        return 0;
    }
#endif
    if (!OS_EVENT_NAMED(pevent->OSEventType)) {
        *err = OS_ERR_EVENT_TYPE;
        return 0;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    INT8U len = OS_NameCopy(pname, pevent->OSEventName, cpu_sr);
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return len;
}

void OSEventNameSet(OS_EVENT *pevent, const char *pname, INT8U *err)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        *err = OS_ERR_PEVENT_NULL;
        return;
    }
    if (pname == nullptr) {
        *err = OS_ERR_PNAME_NULL;
        return;
    }
#endif
    if (!OS_EVENT_NAMED(pevent->OSEventType)) {
        *err = OS_ERR_EVENT_TYPE;
        return;
    }
    if (OS_StrLen(pname) > OS_EVENT_NAME_SIZE - 1) {
        *err = OS_ERR_EVENT_NAME_TOO_LONG;
        return;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_NameCopy(pevent->OSEventName, pname, cpu_sr);
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
}
#endif

// ---- tasks ----------------------------------------------------------------------
#if OS_TASK_CREATE_EN > 0
INT8U OSTaskCreate(void (*task)(void *pd), void *pdata, OS_STK *ptos, INT8U prio)
{
    INT8U err = OS_ReservePrio(prio);
    if (err != OS_NO_ERR) {
        OS_DbgCreateFailed(err, prio);
        return err;
    }
    OS_STK *psp = OSTaskStkInit(task, pdata, ptos, 0);
    return OS_TaskCreateFinish(task, prio, psp, nullptr, 0, 0, nullptr, 0, ptos);
}
#endif

#if OS_TASK_CREATE_EXT_EN > 0
INT8U OSTaskCreateExt(void (*task)(void *pd), void *pdata, OS_STK *ptos, INT8U prio,
                      INT16U id, OS_STK *pbos, INT32U stk_size, void *pext, INT16U opt)
{
    INT8U err = OS_ReservePrio(prio);
    if (err != OS_NO_ERR) {
        OS_DbgCreateFailed(err, prio);
        return err;
    }
    if ((opt & OS_TASK_OPT_STK_CLR) != 0) {
        for (INT32U i = 0; i < stk_size; i++) {
            pbos[i] = 0;
        }
    }
    OS_STK *psp = OSTaskStkInit(task, pdata, ptos, opt);
    return OS_TaskCreateFinish(task, prio, psp, pbos, id, stk_size, pext, opt, ptos);
}

// Counts the words at the bottom of a task's stack that were never
// written (they still read 0 from the clear at creation).
INT8U OSTaskStkChk(INT8U prio, OS_STK_DATA *pdata)
{
    if (prio > OS_LOWEST_PRIO && prio != OS_PRIO_SELF) {
        return OS_PRIO_INVALID;
    }
    pdata->OSFree = 0;
    pdata->OSUsed = 0;
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    prio = OS_ResolvePrio(prio);
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) {
        OS_EXIT_CRITICAL();
        return OS_TASK_NOT_EXIST;
    }
    if ((ptcb->OSTCBOpt & OS_TASK_OPT_STK_CHK) == 0) {
        OS_EXIT_CRITICAL();
        return OS_TASK_OPT_ERR;
    }
    INT32U size = ptcb->OSTCBStkSize;
    const OS_STK *pchk = ptcb->OSTCBStkBottom;
    OS_EXIT_CRITICAL();
    INT32U nfree = 0;
    while (nfree < size && pchk[nfree] == 0) {
        nfree++;
    }
    pdata->OSFree = nfree * sizeof(OS_STK);
    pdata->OSUsed = (size - nfree) * sizeof(OS_STK);
    return OS_NO_ERR;
}
#endif

#if OS_TASK_DEL_EN > 0
INT8U OSTaskDel(INT8U prio)
{
    if (prio == OS_IDLE_PRIO) {
        return OS_TASK_DEL_IDLE;
    }
    if (prio >= OS_LOWEST_PRIO && prio != OS_PRIO_SELF) {
        return OS_PRIO_INVALID;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (OSIntNesting > 0) {
        OS_EXIT_CRITICAL();
        return OS_TASK_DEL_ISR;
    }
    prio = OS_ResolvePrio(prio);
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) {
        OS_EXIT_CRITICAL();
        return OS_TASK_DEL_ERR;
    }
    MakeUnready(ptcb);
#if OS_EVENT_EN
    if (ptcb->OSTCBEventPtr != nullptr) {
        OS_EventTaskUnwait(ptcb->OSTCBEventPtr, ptcb);
    }
#endif
#if OS_FLAG_EN > 0
    if (ptcb->OSTCBFlagNode != nullptr) {
        OS_FlagUnlink(ptcb->OSTCBFlagNode);   // the wait lies on the stack that goes
    }
#endif
    OS_DlyStop(ptcb);
    ptcb->OSTCBStat = OS_STAT_RDY;
    // The task can no longer be readied or found, and the hook sees it so,
    // interrupts masked. Interrupts are let in then while the priority
    // stays taken and no other task runs (OSSchedLock leaves this level
    // of the lock free), before the block goes back to the free list.
    OSTCBPrioTbl[prio] = OS_TCB_RESERVED;
    OSTaskDelHook(ptcb);
    OSLockNesting++;
    OS_EXIT_CRITICAL();
    OS_ENTER_CRITICAL();
    OSLockNesting--;
    OSTaskCtr--;
    OSTCBPrioTbl[prio] = nullptr;
    if (ptcb->OSTCBPrev == nullptr) {
        OSTCBList = ptcb->OSTCBNext;
    } else {
        ptcb->OSTCBPrev->OSTCBNext = ptcb->OSTCBNext;
    }
    if (ptcb->OSTCBNext != nullptr) {
        ptcb->OSTCBNext->OSTCBPrev = ptcb->OSTCBPrev;
    }
    ptcb->OSTCBNext = OSTCBFreeList;
    OSTCBFreeList = ptcb;
#if OS_TASK_NAME_SIZE > 1
    ptcb->OSTCBTaskName[0] = '?';
    ptcb->OSTCBTaskName[1] = '\0';
#endif
    // A task that deletes itself leaves here for good; its frame goes
    // into the freed block, which nobody resumes.
    OS_SchedMasked();
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}

// Asks a task to delete itself (prio), or, with OS_PRIO_SELF, tells the
// caller whether it was asked: OS_TASK_DEL_REQ if so.
INT8U OSTaskDelReq(INT8U prio)
{
    if (prio == OS_IDLE_PRIO) {
        return OS_TASK_DEL_IDLE;
    }
    if (prio >= OS_LOWEST_PRIO && prio != OS_PRIO_SELF) {
        return OS_PRIO_INVALID;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (prio == OS_PRIO_SELF) {
        INT8U stat = OSTCBCur->OSTCBDelReq;
        OS_EXIT_CRITICAL();
        return stat;
    }
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) {
        OS_EXIT_CRITICAL();
        return OS_TASK_NOT_EXIST;
    }
    ptcb->OSTCBDelReq = OS_TASK_DEL_REQ;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif

#if OS_TASK_SUSPEND_EN > 0
// A wait on one event, alone (no suspension).
#if OS_MBOX_EN > 0 || OS_Q_EN > 0 || OS_MUTEX_EN > 0
#define OS_STAT_EVENT_WAIT(stat) ((stat) == OS_STAT_SEM || (stat) == OS_STAT_MBOX || \
                                  (stat) == OS_STAT_Q || (stat) == OS_STAT_MUTEX)
#else
#define OS_STAT_EVENT_WAIT(stat) ((stat) == OS_STAT_SEM)
#endif

INT8U OSTaskSuspend(INT8U prio)
{
    if (prio == OS_IDLE_PRIO) {
        return OS_TASK_SUSPEND_IDLE;
    }
    if (prio >= OS_LOWEST_PRIO && prio != OS_PRIO_SELF) {
        return OS_PRIO_INVALID;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    prio = OS_ResolvePrio(prio);
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) {
        OS_EXIT_CRITICAL();
        return OS_TASK_SUSPEND_PRIO;
    }
#if OS_EVENT_EN
    // A task that is ready while still on a wait list has had its wait's
    // time-out end and has not run since; suspended, it leaves the list,
    // so that its wait is found over when it is resumed.
    if (ptcb->OSTCBEventPtr != nullptr && (OSRdyTbl[ptcb->OSTCBY] & ptcb->OSTCBBitX) != 0) {
        OS_EventTaskUnwait(ptcb->OSTCBEventPtr, ptcb);
    }
#endif
#if OS_FLAG_EN > 0
    if (ptcb->OSTCBFlagNode != nullptr && (OSRdyTbl[ptcb->OSTCBY] & ptcb->OSTCBBitX) != 0) {
        OS_FlagUnlink(ptcb->OSTCBFlagNode);   // the same for a wait on a flag group
    }
#endif
    MakeUnready(ptcb);
    ptcb->OSTCBStat |= OS_STAT_SUSPEND;
    if (ptcb == OSTCBCur) {
        OS_SchedMasked();
    }
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}

INT8U OSTaskResume(INT8U prio)
{
    if (prio > OS_LOWEST_PRIO) {
        return OS_PRIO_INVALID;
    }
#if OS_ARG_CHK_EN > 0
    if (prio == OS_LOWEST_PRIO) {
        return OS_PRIO_INVALID;
    }
#endif
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) {
        OS_EXIT_CRITICAL();
        return OS_TASK_RESUME_PRIO;
    }
    if ((ptcb->OSTCBStat & OS_STAT_SUSPEND) == 0) {
        OS_EXIT_CRITICAL();
        return OS_TASK_NOT_SUSPENDED;
    }
    ptcb->OSTCBStat &= static_cast<INT8U>(~OS_STAT_SUSPEND);
    if (ptcb->OSTCBDly != 0) {
        if (ptcb->OSTCBTickLink == nullptr) {
            OS_DlyStart(ptcb, 1);   // its delay ended while it was suspended
        }
    } else if (ptcb->OSTCBStat == OS_STAT_RDY
#if OS_EVENT_EN
               // a wait whose time-out ended while the task was suspended
               // or before, which took it off the wait list
               || (OS_STAT_EVENT_WAIT(ptcb->OSTCBStat) && ptcb->OSTCBEventPtr == nullptr)
#endif
#if OS_FLAG_EN > 0
               || (ptcb->OSTCBStat == OS_STAT_FLAG && ptcb->OSTCBFlagNode == nullptr)
#endif
              ) {
        OS_ReadyMasked(ptcb);
    }
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif

#if OS_TASK_QUERY_EN > 0
// Copies a task block eight words to a load-multiple and a store-multiple,
// about a third of the time of a library copy, inside a critical section.
static inline void OS_TCBCopy(OS_TCB *pdest, const OS_TCB *psrc)
{
    struct __attribute__((may_alias)) Octet { INT32U w[8]; };
    struct __attribute__((may_alias)) Word { INT32U w; };
    static_assert(sizeof(OS_TCB) % sizeof(INT32U) == 0 && alignof(OS_TCB) >= alignof(INT32U),
                  "a task block is whole words");
    Octet *pd8 = reinterpret_cast<Octet *>(pdest);
    const Octet *ps8 = reinterpret_cast<const Octet *>(psrc);
    for (INT32U i = 0; i < sizeof(OS_TCB) / sizeof(Octet); i++) {
        *pd8++ = *ps8++;
    }
    Word *pd = reinterpret_cast<Word *>(pd8);
    const Word *ps = reinterpret_cast<const Word *>(ps8);
    for (INT32U i = 0; i < sizeof(OS_TCB) % sizeof(Octet) / sizeof(Word); i++) {
        *pd++ = *ps++;
    }
}

// Copies a task's block.
INT8U OSTaskQuery(INT8U prio, OS_TCB *pdata)
{
    if (prio > OS_LOWEST_PRIO && prio != OS_PRIO_SELF) {
        return OS_PRIO_INVALID;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    prio = OS_ResolvePrio(prio);
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) {
        OS_EXIT_CRITICAL();
        return OS_PRIO_ERR;
    }
    OS_TCBCopy(pdata, ptcb);
    if (ptcb->OSTCBTickLink != nullptr) {
        pdata->OSTCBDly = ptcb->OSTCBTickWake - OSTickCtr;
    }
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif

#if OS_TASK_NAME_SIZE > 1
INT8U OSTaskNameGet(INT8U prio, char *pname, INT8U *err)
{
    if (prio > OS_LOWEST_PRIO && prio != OS_PRIO_SELF) {
        *err = OS_PRIO_INVALID;
        return 0;
    }
#if OS_ARG_CHK_EN > 0
    if (pname == nullptr) {
        *err = OS_ERR_PNAME_NULL;
        return 0;
    }
#endif
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    prio = OS_ResolvePrio(prio);
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) {
        OS_EXIT_CRITICAL();
        *err = OS_TASK_NOT_EXIST;
        return 0;
    }
    INT8U len = OS_NameCopy(pname, ptcb->OSTCBTaskName, cpu_sr);
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
    return len;
}

void OSTaskNameSet(INT8U prio, const char *pname, INT8U *err)
{
    if (prio > OS_LOWEST_PRIO && prio != OS_PRIO_SELF) {
        *err = OS_PRIO_INVALID;
        return;
    }
#if OS_ARG_CHK_EN > 0
    if (pname == nullptr) {
        *err = OS_ERR_PNAME_NULL;
        return;
    }
#endif
    if (OS_StrLen(pname) > OS_TASK_NAME_SIZE - 1) {
        *err = OS_ERR_TASK_NAME_TOO_LONG;
        return;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    prio = OS_ResolvePrio(prio);
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) {
        OS_EXIT_CRITICAL();
        *err = OS_TASK_NOT_EXIST;
        return;
    }
    OS_NameCopy(ptcb->OSTCBTaskName, pname, cpu_sr);
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
}
#endif

// ---- time -------------------------------------------------------------------------
// Sleeps for `ticks` ticks: the task runs again on the ticks-th tick from
// now. 0 returns at once.
void OSTimeDly(INT16U ticks)
{
    if (__builtin_expect(ticks == 0, 0)) {
        return;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_TCB *ptcb = OSTCBCur;
    if (__builtin_expect(OS_SwitchAllowed(), 1)) {
        OS_DlyStart(ptcb, ticks);
        OS_BlockMasked(ptcb, true);
    } else {
        // With the scheduler locked the task runs on with its delay begun,
        // and may delay again while it is still on the wheel: the new
        // delay replaces the old one.
        OS_DlyUnlink(ptcb);
        OS_DlyStart(ptcb, ticks);
        OS_BlockMasked(ptcb);
    }
    OS_EXIT_CRITICAL();
}

#if OS_TIME_DLY_HMSM_EN > 0
INT8U OSTimeDlyHMSM(INT8U hours, INT8U minutes, INT8U seconds, INT16U milli)
{
    if (hours == 0 && minutes == 0 && seconds == 0 && milli == 0) {
        return OS_TIME_ZERO_DLY;
    }
    if (minutes > 59) {
        return OS_TIME_INVALID_MINUTES;
    }
    if (seconds > 59) {
        return OS_TIME_INVALID_SECONDS;
    }
    if (milli > 999) {
        return OS_TIME_INVALID_MILLI;
    }
    // Milliseconds round to the nearest tick. The longest delay,
    // 255:59:59.999, fits the 32-bit delay count.
    INT32U ticks = (static_cast<INT32U>(hours) * 3600u + minutes * 60u + seconds) * OS_TICKS_PER_SEC
                 + (OS_TICKS_PER_SEC * (milli + 500u / OS_TICKS_PER_SEC)) / 1000u;
    OSTimeDly(ticks);
    return OS_NO_ERR;
}
#endif

#if OS_TIME_DLY_RESUME_EN > 0
// Ends a task's delay or its wait's time-out early; a waiting task then
// returns from its wait with OS_TIMEOUT.
INT8U OSTimeDlyResume(INT8U prio)
{
    if (prio > OS_LOWEST_PRIO) {
        return OS_PRIO_INVALID;
    }
#if OS_ARG_CHK_EN > 0
    if (prio == OS_LOWEST_PRIO) {
        return OS_PRIO_INVALID;
    }
#endif
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) {
        OS_EXIT_CRITICAL();
        return OS_TASK_NOT_EXIST;
    }
    if (ptcb->OSTCBDly == 0) {
        OS_EXIT_CRITICAL();
        return OS_TIME_NOT_DLY;
    }
    OS_DlyStop(ptcb);
    if ((ptcb->OSTCBStat & OS_STAT_SUSPEND) == 0) {
        OS_ReadyMasked(ptcb);
    }
#if OS_EVENT_EN
    else if (ptcb->OSTCBEventPtr != nullptr) {
        // The wait is over; a suspended waiter leaves the wait list, and its
        // resume readies it.
        OS_EventTaskUnwait(ptcb->OSTCBEventPtr, ptcb);
    }
#endif
#if OS_FLAG_EN > 0
    else if (ptcb->OSTCBFlagNode != nullptr) {
        OS_FlagUnlink(ptcb->OSTCBFlagNode);
    }
#endif
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif

#if OS_TIME_GET_SET_EN > 0
INT32U OSTimeGet(void)
{
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    INT32U ticks = OSTime;
    OS_EXIT_CRITICAL();
    return ticks;
}

void OSTimeSet(INT32U ticks)
{
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OSTime = ticks;
    OS_EXIT_CRITICAL();
}
#endif

// The tick, at interrupt level: advances the time and ends the delays and
// time-outs of this tick count, which lead the list of their slot. A
// task whose delay ends becomes ready unless it is suspended; then it
// becomes ready one tick after its resume.
void OSTimeTick(void)
{
    OSTimeTickHook();
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OSTime++;
    if (OSRunning) {
        const INT32U now = ++OSTickCtr;
        OS_TCB **link = &OSTickWheel[now & (OS_TICK_WHEEL_SIZE - 1)];
        OS_TCB *ptcb;
        while ((ptcb = *link) != nullptr && ptcb->OSTCBTickWake == now) {
            OS_TCB *next = ptcb->OSTCBTickNext;
            *link = next;
            if (next != nullptr) {
                next->OSTCBTickLink = link;
            }
            ptcb->OSTCBTickLink = nullptr;
            if ((ptcb->OSTCBStat & OS_STAT_SUSPEND) == 0) {
                ptcb->OSTCBDly = 0;
                MakeReady(ptcb);
            } else {
                ptcb->OSTCBDly = 1;
            }
        }
    }
    OS_EXIT_CRITICAL();
}

// ---- semaphores -------------------------------------------------------------------
#if OS_SEM_EN > 0
OS_EVENT *OSSemCreate(INT16U cnt)
{
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (OSIntNesting > 0) {
        OS_EXIT_CRITICAL();
        return nullptr;
    }
    OS_EVENT *pevent = OSEventFreeList;
    if (pevent != nullptr) {
        OSEventFreeList = static_cast<OS_EVENT *>(pevent->OSEventPtr);
        pevent->OSEventType = OS_EVENT_TYPE_SEM;
        pevent->OSEventCnt = cnt;
        pevent->OSEventPtr = nullptr;
#if OS_EVENT_NAME_SIZE > 1
        pevent->OSEventName[0] = '?';
        pevent->OSEventName[1] = '\0';
#endif
        OS_EventWaitListInit(pevent);
    }
    OS_EXIT_CRITICAL();
    return pevent;
}

// Takes one count, waiting for it if there is none: for at most `timeout`
// ticks (OS_TIMEOUT when they run out), or for ever with timeout 0.
void OSSemPend(OS_EVENT *pevent, INT16U timeout, INT8U *err)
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
    if (__builtin_expect(pevent->OSEventType != OS_EVENT_TYPE_SEM, 0)) {
        *err = OS_ERR_EVENT_TYPE;
        return;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (pevent->OSEventCnt > 0) {
        pevent->OSEventCnt--;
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
    OS_TCB *ptcb = OSTCBCur;
    ptcb->OSTCBStat |= OS_STAT_SEM;
    if (timeout != 0) {
        OS_DlyStart(ptcb, timeout);
    }
    OS_EventTaskWait(pevent, ptcb);
    OS_BlockMasked(ptcb);
    // Back here once a post readied this task (which cleared the wait bit)
    // or the time-out ran out (which left it set).
    // (A waiter suspended once its time-out had ended is off the list
    // already; taking its own bit off again changes nothing.)
    if (ptcb->OSTCBStat & OS_STAT_SEM) {
        OS_EventTaskUnwait(pevent, ptcb);
        ptcb->OSTCBStat = OS_STAT_RDY;
        OS_EXIT_CRITICAL();
        *err = OS_TIMEOUT;
        return;
    }
    OS_EXIT_CRITICAL();
    *err = OS_NO_ERR;
}

// Gives one count, or hands it straight to the highest-priority waiter.
INT8U OSSemPost(OS_EVENT *pevent)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return OS_ERR_PEVENT_NULL;
    }
#endif
    if (__builtin_expect(pevent->OSEventType != OS_EVENT_TYPE_SEM, 0)) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (__builtin_expect(pevent->OSEventGrp != 0, 1)) {   // a hand-over
        // The running (or interrupted) task is the highest-priority ready
        // one, so the waiter must run now exactly when it outranks it: no
        // search of the ready list. Where it cannot run at once (interrupt
        // level, scheduler locked), OSIntExit or OSSchedUnlock will look.
        OS_TCB *ptcb;
        const INT32U prio = OS_EventTaskRdy(pevent, OS_STAT_SEM, &ptcb);
        if (prio < OSPrioCur) {
            if (__builtin_expect(OS_SwitchAllowed(), 1)) {
                OSPrioHighRdy = static_cast<INT8U>(prio);
                OSTCBHighRdy = ptcb;
                OSCtxSwCtr++;
                OS_TASK_SW();
            } else {
                OSRdyChanged = TRUE;
            }
        }
        OS_EXIT_CRITICAL();
        return OS_NO_ERR;
    }
    if (pevent->OSEventCnt < 65535u) {
        pevent->OSEventCnt++;
        OS_EXIT_CRITICAL();
        return OS_NO_ERR;
    }
    OS_EXIT_CRITICAL();
    return OS_SEM_OVF;
}

#if OS_SEM_ACCEPT_EN > 0
// Takes one count if there is one, without waiting; returns the count
// from before (0: nothing taken).
INT16U OSSemAccept(OS_EVENT *pevent)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return 0;
    }
#endif
    if (pevent->OSEventType != OS_EVENT_TYPE_SEM) {
        return 0;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    INT16U cnt = pevent->OSEventCnt;
    if (cnt > 0) {
        pevent->OSEventCnt = cnt - 1;
    }
    OS_EXIT_CRITICAL();
    return cnt;
}
#endif

#if OS_SEM_DEL_EN > 0
// OS_DEL_NO_PEND deletes only a semaphore nobody waits on; OS_DEL_ALWAYS
// readies every waiter (their wait returns OS_NO_ERR) and deletes it.
// Returns null once deleted, else the semaphore.
OS_EVENT *OSSemDel(OS_EVENT *pevent, INT8U opt, INT8U *err)
{
    if (OSIntNesting > 0) {
        *err = OS_ERR_DEL_ISR;
        return pevent;
    }
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        *err = OS_ERR_PEVENT_NULL;
        return pevent;
    }
#endif
    if (pevent->OSEventType != OS_EVENT_TYPE_SEM) {
        *err = OS_ERR_EVENT_TYPE;
        return pevent;
    }
    if (opt != OS_DEL_NO_PEND && opt != OS_DEL_ALWAYS) {
        *err = OS_ERR_INVALID_OPT;
        return pevent;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    bool waiting = pevent->OSEventGrp != 0;
    if (waiting && opt == OS_DEL_NO_PEND) {
        OS_EXIT_CRITICAL();
        *err = OS_ERR_TASK_WAITING;
        return pevent;
    }
    // Each waiter is readied in a critical section of its own, so that the
    // time with interrupts masked does not grow with the waiters; the
    // scheduler stays locked meanwhile, so that none of them runs before
    // the event is gone (the switch below chooses). OSSchedLock leaves
    // this level free.
    OSLockNesting++;
    while (pevent->OSEventGrp != 0) {
        OS_TCB *ptcb;
        OS_EventTaskRdy(pevent, OS_STAT_SEM, &ptcb);
        OS_EXIT_CRITICAL();
        OS_ENTER_CRITICAL();
    }
    OSLockNesting--;
    pevent->OSEventType = OS_EVENT_TYPE_UNUSED;
    pevent->OSEventCnt = 0;
#if OS_EVENT_NAME_SIZE > 1
    pevent->OSEventName[0] = '?';
    pevent->OSEventName[1] = '\0';
#endif
    pevent->OSEventPtr = OSEventFreeList;
    OSEventFreeList = pevent;
    *err = OS_NO_ERR;
    if (waiting) {
        OS_SchedMasked();
    }
    OS_EXIT_CRITICAL();
    return nullptr;
}
#endif

#if OS_SEM_QUERY_EN > 0
INT8U OSSemQuery(OS_EVENT *pevent, OS_SEM_DATA *pdata)
{
#if OS_ARG_CHK_EN > 0
    if (pevent == nullptr) {
        return OS_ERR_PEVENT_NULL;
    }
#endif
    if (pevent->OSEventType != OS_EVENT_TYPE_SEM) {
        return OS_ERR_EVENT_TYPE;
    }
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    pdata->OSEventGrp = pevent->OSEventGrp;
    for (INT8U i = 0; i < OS_EVENT_TBL_SIZE; i++) {
        pdata->OSEventTbl[i] = pevent->OSEventTbl[i];
    }
    pdata->OSCnt = pevent->OSEventCnt;
    OS_EXIT_CRITICAL();
    return OS_NO_ERR;
}
#endif
#endif  // OS_SEM_EN

}  // extern "C"
