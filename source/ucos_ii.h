// The real-time kernel: services, control blocks, globals and constants.
// Configuration comes from os_cfg.h (the application's), the processor's
// types and critical sections from os_cpu.h (the port's).
#ifndef UCOS_II_H
#define UCOS_II_H

#include "os_cpu.h"
#include "os_cfg.h"

#define OS_VERSION 261

#include "os_cfg_defaults.h"
#if OS_LOWEST_PRIO > 63 || OS_LOWEST_PRIO < 2
#error "os_cfg.h: OS_LOWEST_PRIO must be between 2 and 63"
#endif

#ifndef OS_TASK_STAT_STK_CHK_EN
#define OS_TASK_STAT_STK_CHK_EN 0
#endif

// ---- misc ---------------------------------------------------------------------
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE  1
#endif

#define OS_ASCII_NUL   ((INT8U)0)
#define OS_PRIO_SELF   0xFF          // "the calling task" wherever a priority is asked for

#if OS_TASK_STAT_EN > 0
#define OS_N_SYS_TASKS 2             // idle and statistics tasks
#else
#define OS_N_SYS_TASKS 1
#endif

#define OS_STAT_PRIO   (OS_LOWEST_PRIO - 1)
#define OS_IDLE_PRIO   (OS_LOWEST_PRIO)

#define OS_EVENT_TBL_SIZE ((OS_LOWEST_PRIO) / 8 + 1)  // bytes of an event's wait table
#define OS_RDY_TBL_SIZE   ((OS_LOWEST_PRIO) / 8 + 1)  // bytes of the ready table

#define OS_TASK_IDLE_ID 65535u
#define OS_TASK_STAT_ID 65534u

#define OS_EVENT_EN ((OS_SEM_EN > 0 || OS_MBOX_EN > 0 || OS_Q_EN > 0 || OS_MUTEX_EN > 0) && OS_MAX_EVENTS > 0)
// Any of the services beyond the semaphores.
#define OS_OPT_SERVICES_EN (OS_MBOX_EN > 0 || OS_Q_EN > 0 || OS_MUTEX_EN > 0 || OS_FLAG_EN > 0 || \
                            OS_MEM_EN > 0 || OS_TASK_CHANGE_PRIO_EN > 0)

// ---- task states (OSTCBStat bits) ------------------------------------------
#define OS_STAT_RDY      0x00    // ready, or running
#define OS_STAT_SEM      0x01    // waiting on a semaphore
#define OS_STAT_MBOX     0x02
#define OS_STAT_Q        0x04
#define OS_STAT_SUSPEND  0x08    // suspended
#define OS_STAT_MUTEX    0x10
#define OS_STAT_FLAG     0x20

// ---- event types ----------------------------------------------------------------
#define OS_EVENT_TYPE_UNUSED 0
#define OS_EVENT_TYPE_MBOX   1
#define OS_EVENT_TYPE_Q      2
#define OS_EVENT_TYPE_SEM    3
#define OS_EVENT_TYPE_MUTEX  4
#define OS_EVENT_TYPE_FLAG   5

// ---- options ----------------------------------------------------------------------
#define OS_DEL_NO_PEND       0   // delete an event only if no task waits on it
#define OS_DEL_ALWAYS        1   // delete it and ready every waiting task

#define OS_TASK_OPT_STK_CHK  0x0001  // stack check allowed
#define OS_TASK_OPT_STK_CLR  0x0002  // clear the stack when the task is created
#define OS_TASK_OPT_SAVE_FP  0x0004  // (no floating-point unit here)

#define OS_POST_OPT_NONE      0x00   // post to the highest-priority waiter
#define OS_POST_OPT_BROADCAST 0x01   // post to every waiter
#define OS_POST_OPT_FRONT     0x02   // a queue's message goes first (LIFO)

#define OS_FLAG_WAIT_CLR_ALL  0      // every flag named is 0
#define OS_FLAG_WAIT_CLR_ANY  1      // one of them is 0
#define OS_FLAG_WAIT_SET_ALL  2      // every flag named is 1
#define OS_FLAG_WAIT_SET_ANY  3      // one of them is 1
#define OS_FLAG_CONSUME       0x80   // added to a wait type: the flags that ended the wait are reversed
#define OS_FLAG_CLR           0
#define OS_FLAG_SET           1

// ---- error codes ------------------------------------------------------------------
#define OS_NO_ERR                   0
#define OS_ERR_EVENT_TYPE           1
#define OS_ERR_PEND_ISR             2
#define OS_ERR_POST_NULL_PTR        3
#define OS_ERR_PEVENT_NULL          4
#define OS_ERR_POST_ISR             5
#define OS_ERR_QUERY_ISR            6
#define OS_ERR_INVALID_OPT          7
#define OS_ERR_TASK_WAITING         8

#define OS_TIMEOUT                 10
#define OS_TASK_NOT_EXIST          11
#define OS_ERR_EVENT_NAME_TOO_LONG 12
#define OS_ERR_FLAG_NAME_TOO_LONG  13
#define OS_ERR_TASK_NAME_TOO_LONG  14
#define OS_ERR_PNAME_NULL          15
#define OS_ERR_TASK_CREATE_ISR     16

#define OS_MBOX_FULL               20
#define OS_Q_FULL                  30
#define OS_Q_EMPTY                 31

#define OS_PRIO_EXIST              40
#define OS_PRIO_ERR                41
#define OS_PRIO_INVALID            42

#define OS_SEM_OVF                 50

#define OS_TASK_DEL_ERR            60
#define OS_TASK_DEL_IDLE           61
#define OS_TASK_DEL_REQ            62
#define OS_TASK_DEL_ISR            63

#define OS_NO_MORE_TCB             70

#define OS_TIME_NOT_DLY            80
#define OS_TIME_INVALID_MINUTES    81
#define OS_TIME_INVALID_SECONDS    82
#define OS_TIME_INVALID_MILLI      83
#define OS_TIME_ZERO_DLY           84

#define OS_TASK_SUSPEND_PRIO       90
#define OS_TASK_SUSPEND_IDLE       91

#define OS_TASK_RESUME_PRIO       100
#define OS_TASK_NOT_SUSPENDED     101

#define OS_MEM_INVALID_PART       110
#define OS_MEM_INVALID_BLKS       111
#define OS_MEM_INVALID_SIZE       112
#define OS_MEM_NO_FREE_BLKS       113
#define OS_MEM_FULL               114
#define OS_MEM_INVALID_PBLK       115
#define OS_MEM_INVALID_PMEM       116
#define OS_MEM_INVALID_PDATA      117
#define OS_MEM_INVALID_ADDR       118

#define OS_ERR_NOT_MUTEX_OWNER    120

#define OS_TASK_OPT_ERR           130

#define OS_ERR_DEL_ISR            140
#define OS_ERR_CREATE_ISR         141

#define OS_FLAG_INVALID_PGRP      150
#define OS_FLAG_ERR_WAIT_TYPE     151
#define OS_FLAG_ERR_NOT_RDY       152
#define OS_FLAG_INVALID_OPT       153
#define OS_FLAG_GRP_DEPLETED      154

// ---- control blocks ---------------------------------------------------------------
#if OS_EVENT_EN
typedef struct os_event {
    INT8U   OSEventType;                     // OS_EVENT_TYPE_...
    INT8U   OSEventGrp;                      // groups of OSEventTbl with a waiter
    INT16U  OSEventCnt;                      // semaphore count
    void   *OSEventPtr;                      // next free block while unused
    INT8U   OSEventTbl[OS_EVENT_TBL_SIZE];   // one bit per waiting priority
#if OS_EVENT_NAME_SIZE > 1
    char    OSEventName[OS_EVENT_NAME_SIZE];
#endif
} OS_EVENT;
#endif

#if OS_SEM_EN > 0
typedef struct os_sem_data {
    INT16U  OSCnt;
    INT8U   OSEventTbl[OS_EVENT_TBL_SIZE];
    INT8U   OSEventGrp;
} OS_SEM_DATA;
#endif

#if OS_FLAG_EN > 0
typedef INT32U OS_FLAGS;                     // the flags of one group
struct os_flag_node;
#endif

typedef struct os_stk_data {
    INT32U  OSFree;   // bytes never used
    INT32U  OSUsed;   // bytes used
} OS_STK_DATA;

typedef struct os_tcb {
    OS_STK        *OSTCBStkPtr;      // saved context frame; must stay first
#if OS_TASK_CREATE_EXT_EN > 0
    void          *OSTCBExtPtr;      // user extension
    OS_STK        *OSTCBStkBottom;   // lowest word of the stack
    INT32U         OSTCBStkSize;     // in words
    INT16U         OSTCBOpt;         // OS_TASK_OPT_...
    INT16U         OSTCBId;
#endif
    struct os_tcb *OSTCBNext;        // task list: toward earlier-created tasks
    struct os_tcb *OSTCBPrev;
#if OS_EVENT_EN
    OS_EVENT      *OSTCBEventPtr;    // the event waited on, or null
#endif
    INT16U         OSTCBDly;         // a delay or time-out runs (its length), 0 = none;
                                     // OSTaskQuery gives the ticks left
    INT8U          OSTCBStat;        // OS_STAT_...
    INT8U          OSTCBPrio;
    INT8U          OSTCBX;           // priority & 7
    INT8U          OSTCBY;           // priority >> 3
    INT8U          OSTCBBitX;        // 1 << OSTCBX
    INT8U          OSTCBBitY;        // 1 << OSTCBY
#if OS_TASK_DEL_EN > 0
    INT8U          OSTCBDelReq;      // OS_TASK_DEL_REQ once deletion was asked for
#endif
#if OS_TASK_NAME_SIZE > 1
    char           OSTCBTaskName[OS_TASK_NAME_SIZE];
#endif
    void         (*OSTCBTaskEntry)(void *pd);  // the task's body, for debuggers
    OS_STK        *OSTCBStkTop;      // the top of stack it was created with, for debuggers
    struct os_tcb *OSTCBTickNext;    // delay wheel: the next task of the same slot
    struct os_tcb **OSTCBTickLink;   // the pointer to this block there; null: not on the wheel
    INT32U         OSTCBTickWake;    // tick count at which the delay or time-out ends
#if OS_MBOX_EN > 0 || OS_Q_EN > 0
    void          *OSTCBMsg;         // the message a post handed to this waiting task
#endif
#if OS_FLAG_EN > 0
    struct os_flag_node *OSTCBFlagNode;  // its wait on a flag group (on its own stack), or null
    OS_FLAGS       OSTCBFlagsRdy;    // the flags that ended that wait
#endif
} OS_TCB;

#ifdef __cplusplus
extern "C" {
#endif

// ---- globals ------------------------------------------------------------------
extern INT32U   OSCtxSwCtr;          // switches since OSInit (the first start not counted)
#if OS_EVENT_EN
extern OS_EVENT *OSEventFreeList;
extern OS_EVENT  OSEventTbl[OS_MAX_EVENTS];
#endif
#if OS_TASK_STAT_EN > 0
extern INT8S    OSCPUUsage;          // percent of the last second not spent idle
extern INT32U   OSIdleCtrMax;        // idle count of one second with no other task
extern INT32U   OSIdleCtrRun;        // idle count of the last second
extern BOOLEAN  OSStatRdy;
extern OS_STK   OSTaskStatStk[OS_TASK_STAT_STK_SIZE];
#endif
extern INT8U    OSIntNesting;
extern INT8U    OSIntExitY;
extern INT8U    OSLockNesting;
extern INT8U    OSPrioCur;
extern INT8U    OSPrioHighRdy;
extern INT8U    OSRdyGrp;
extern INT8U    OSRdyTbl[OS_RDY_TBL_SIZE];
extern BOOLEAN  OSRunning;
extern INT8U    OSTaskCtr;           // tasks created, the system tasks included
extern volatile INT32U OSIdleCtr;        // idle loops since the statistics task last looked
extern OS_STK   OSTaskIdleStk[OS_TASK_IDLE_STK_SIZE];
extern OS_TCB  *OSTCBCur;
extern OS_TCB  *OSTCBFreeList;
extern OS_TCB  *OSTCBHighRdy;
extern OS_TCB  *OSTCBList;           // the most recently created task
extern OS_TCB  *OSTCBPrioTbl[OS_LOWEST_PRIO + 1];
extern OS_TCB   OSTCBTbl[OS_MAX_TASKS + OS_N_SYS_TASKS];
extern volatile INT32U OSTime;         // ticks since OSInit or OSTimeSet

extern const INT8U OSMapTbl[8];      // bit n set at index n
extern const INT8U OSUnMapTbl[256];  // index of the lowest set bit

// Layout facts for the debugger (see ucos_ii.cpp).
extern const INT32U OSDebugTable[28];
extern volatile INT32U OSDbgCreateFail[3];  // failures, last error, last priority

// ---- core ---------------------------------------------------------------------
void    OSInit(void);
void    OSStart(void);
void    OSIntEnter(void);
void    OSIntExit(void);
#if OS_SCHED_LOCK_EN > 0
void    OSSchedLock(void);
void    OSSchedUnlock(void);
#endif
#if OS_TASK_STAT_EN > 0
void    OSStatInit(void);
#endif
INT16U  OSVersion(void);

#if OS_EVENT_EN && OS_EVENT_NAME_SIZE > 1
INT8U   OSEventNameGet(OS_EVENT *pevent, char *pname, INT8U *err);
void    OSEventNameSet(OS_EVENT *pevent, const char *pname, INT8U *err);
#endif

// ---- tasks ----------------------------------------------------------------------
#if OS_TASK_CREATE_EN > 0
INT8U   OSTaskCreate(void (*task)(void *pd), void *pdata, OS_STK *ptos, INT8U prio);
#endif
#if OS_TASK_CREATE_EXT_EN > 0
INT8U   OSTaskCreateExt(void (*task)(void *pd), void *pdata, OS_STK *ptos, INT8U prio,
                        INT16U id, OS_STK *pbos, INT32U stk_size, void *pext, INT16U opt);
INT8U   OSTaskStkChk(INT8U prio, OS_STK_DATA *pdata);
#endif
#if OS_TASK_DEL_EN > 0
INT8U   OSTaskDel(INT8U prio);
INT8U   OSTaskDelReq(INT8U prio);
#endif
#if OS_TASK_SUSPEND_EN > 0
INT8U   OSTaskSuspend(INT8U prio);
INT8U   OSTaskResume(INT8U prio);
#endif
#if OS_TASK_QUERY_EN > 0
INT8U   OSTaskQuery(INT8U prio, OS_TCB *pdata);
#endif
#if OS_TASK_NAME_SIZE > 1
INT8U   OSTaskNameGet(INT8U prio, char *pname, INT8U *err);
void    OSTaskNameSet(INT8U prio, const char *pname, INT8U *err);
#endif

// ---- time -------------------------------------------------------------------------
void    OSTimeDly(INT16U ticks);
#if OS_TIME_DLY_HMSM_EN > 0
INT8U   OSTimeDlyHMSM(INT8U hours, INT8U minutes, INT8U seconds, INT16U milli);
#endif
#if OS_TIME_DLY_RESUME_EN > 0
INT8U   OSTimeDlyResume(INT8U prio);
#endif
#if OS_TIME_GET_SET_EN > 0
INT32U  OSTimeGet(void);
void    OSTimeSet(INT32U ticks);
#endif
void    OSTimeTick(void);

// ---- semaphores -------------------------------------------------------------------
#if OS_SEM_EN > 0
OS_EVENT *OSSemCreate(INT16U cnt);
void      OSSemPend(OS_EVENT *pevent, INT16U timeout, INT8U *err);
INT8U     OSSemPost(OS_EVENT *pevent);
#if OS_SEM_ACCEPT_EN > 0
INT16U    OSSemAccept(OS_EVENT *pevent);
#endif
#if OS_SEM_DEL_EN > 0
OS_EVENT *OSSemDel(OS_EVENT *pevent, INT8U opt, INT8U *err);
#endif
#if OS_SEM_QUERY_EN > 0
INT8U     OSSemQuery(OS_EVENT *pevent, OS_SEM_DATA *pdata);
#endif
#endif

// ---- mailboxes, queues, mutexes, flags, partitions, change of priority --------------
#include "os_services.h"

// ---- what the port provides -------------------------------------------------------
OS_STK *OSTaskStkInit(void (*task)(void *pd), void *pdata, OS_STK *ptos, INT16U opt);

void    OSInitHookBegin(void);
void    OSInitHookEnd(void);
void    OSTCBInitHook(OS_TCB *ptcb);
void    OSTaskCreateHook(OS_TCB *ptcb);
void    OSTaskDelHook(OS_TCB *ptcb);
void    OSTaskIdleHook(void);
void    OSTaskStatHook(void);
void    OSTaskSwHook(void);
void    OSTimeTickHook(void);

#ifdef __cplusplus
}
#endif

#endif  // UCOS_II_H
