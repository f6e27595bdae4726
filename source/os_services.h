// The kernel's services beyond the semaphores: control blocks, query data
// and calls of the mailboxes, queues, mutexes, event flags, memory
// partitions and the change of a task's priority. Each family is there only
// when its os_cfg.h switch is on. Included by ucos_ii.h, inside its
// extern "C", after the task and event blocks.
#ifndef OS_SERVICES_H
#define OS_SERVICES_H

// ---- mailboxes ----------------------------------------------------------------------
#if OS_MBOX_EN > 0
typedef struct os_mbox_data {
    void   *OSMsg;                           // the message held, or null
    INT8U   OSEventTbl[OS_EVENT_TBL_SIZE];
    INT8U   OSEventGrp;
} OS_MBOX_DATA;

OS_EVENT *OSMboxCreate(void *msg);
void     *OSMboxPend(OS_EVENT *pevent, INT16U timeout, INT8U *err);
#if OS_MBOX_POST_EN > 0
INT8U     OSMboxPost(OS_EVENT *pevent, void *msg);
#endif
#if OS_MBOX_POST_OPT_EN > 0
INT8U     OSMboxPostOpt(OS_EVENT *pevent, void *msg, INT8U opt);
#endif
#if OS_MBOX_ACCEPT_EN > 0
void     *OSMboxAccept(OS_EVENT *pevent);
#endif
#if OS_MBOX_QUERY_EN > 0
INT8U     OSMboxQuery(OS_EVENT *pevent, OS_MBOX_DATA *pdata);
#endif
#if OS_MBOX_DEL_EN > 0
OS_EVENT *OSMboxDel(OS_EVENT *pevent, INT8U opt, INT8U *err);
#endif
#endif

// ---- queues -------------------------------------------------------------------------
#if OS_Q_EN > 0
// A ring of message pointers that the application gives (start, size).
typedef struct os_q {
    struct os_q *OSQPtr;                     // next free block while unused
    void  **OSQStart;                        // the ring: [OSQStart, OSQEnd)
    void  **OSQEnd;
    void  **OSQIn;                           // where the next message goes
    void  **OSQOut;                          // where the next message is taken
    INT16U  OSQSize;                         // messages it holds at most
    INT16U  OSQEntries;                      // messages it holds now
} OS_Q;

typedef struct os_q_data {
    void   *OSMsg;                           // the next message, or null when empty
    INT16U  OSNMsgs;
    INT16U  OSQSize;
    INT8U   OSEventTbl[OS_EVENT_TBL_SIZE];
    INT8U   OSEventGrp;
} OS_Q_DATA;

extern OS_Q *OSQFreeList;
extern OS_Q  OSQTbl[OS_MAX_QS];

OS_EVENT *OSQCreate(void **start, INT16U size);
void     *OSQPend(OS_EVENT *pevent, INT16U timeout, INT8U *err);
#if OS_Q_POST_EN > 0
INT8U     OSQPost(OS_EVENT *pevent, void *msg);
#endif
#if OS_Q_POST_FRONT_EN > 0
INT8U     OSQPostFront(OS_EVENT *pevent, void *msg);
#endif
#if OS_Q_POST_OPT_EN > 0
INT8U     OSQPostOpt(OS_EVENT *pevent, void *msg, INT8U opt);
#endif
#if OS_Q_ACCEPT_EN > 0
void     *OSQAccept(OS_EVENT *pevent);
#endif
#if OS_Q_FLUSH_EN > 0
INT8U     OSQFlush(OS_EVENT *pevent);
#endif
#if OS_Q_QUERY_EN > 0
INT8U     OSQQuery(OS_EVENT *pevent, OS_Q_DATA *pdata);
#endif
#if OS_Q_DEL_EN > 0
OS_EVENT *OSQDel(OS_EVENT *pevent, INT8U opt, INT8U *err);
#endif
#endif

// ---- mutexes ------------------------------------------------------------------------
#if OS_MUTEX_EN > 0
// OSEventCnt of a mutex: its priority-inheritance priority in bits 8..15,
// the owner's own priority in bits 0..7 (OS_MUTEX_AVAILABLE: no owner);
// OSEventPtr: the owner's task block.
#define OS_MUTEX_AVAILABLE 0xFFu

typedef struct os_mutex_data {
    INT8U   OSEventTbl[OS_EVENT_TBL_SIZE];
    INT8U   OSEventGrp;
    BOOLEAN OSValue;                         // 1: nobody owns it
    INT8U   OSOwnerPrio;                     // the owner's own priority (0xFF: none)
    INT8U   OSMutexPIP;                      // the priority an owner is raised to
} OS_MUTEX_DATA;

OS_EVENT *OSMutexCreate(INT8U prio, INT8U *err);
void      OSMutexPend(OS_EVENT *pevent, INT16U timeout, INT8U *err);
INT8U     OSMutexPost(OS_EVENT *pevent);
#if OS_MUTEX_ACCEPT_EN > 0
INT8U     OSMutexAccept(OS_EVENT *pevent, INT8U *err);
#endif
#if OS_MUTEX_QUERY_EN > 0
INT8U     OSMutexQuery(OS_EVENT *pevent, OS_MUTEX_DATA *pdata);
#endif
#if OS_MUTEX_DEL_EN > 0
OS_EVENT *OSMutexDel(OS_EVENT *pevent, INT8U opt, INT8U *err);
#endif
#endif

// ---- event flags --------------------------------------------------------------------
#if OS_FLAG_EN > 0
typedef struct os_flag_grp {
    INT8U   OSFlagType;                      // OS_EVENT_TYPE_FLAG, or OS_EVENT_TYPE_UNUSED
    struct os_flag_node *OSFlagWaitList;     // waiting tasks, highest priority first;
                                             // the next free group while unused
    OS_FLAGS OSFlagFlags;
#if OS_FLAG_NAME_SIZE > 1
    char    OSFlagName[OS_FLAG_NAME_SIZE];
#endif
} OS_FLAG_GRP;

// One task's wait on a group, on the waiting task's stack.
typedef struct os_flag_node {
    struct os_flag_node *OSFlagNodeNext;
    struct os_flag_node *OSFlagNodePrev;
    OS_TCB      *OSFlagNodeTCB;
    OS_FLAG_GRP *OSFlagNodeFlagGrp;
    OS_FLAGS     OSFlagNodeFlags;            // the flags waited for
    INT8U        OSFlagNodeWaitType;         // OS_FLAG_WAIT_..., with OS_FLAG_CONSUME
} OS_FLAG_NODE;

extern OS_FLAG_GRP *OSFlagFreeList;
extern OS_FLAG_GRP  OSFlagTbl[OS_MAX_FLAGS];

OS_FLAG_GRP *OSFlagCreate(OS_FLAGS flags, INT8U *err);
OS_FLAGS     OSFlagPend(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U wait_type, INT16U timeout, INT8U *err);
OS_FLAGS     OSFlagPost(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U opt, INT8U *err);
#if OS_FLAG_ACCEPT_EN > 0
OS_FLAGS     OSFlagAccept(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U wait_type, INT8U *err);
#endif
#if OS_FLAG_QUERY_EN > 0
OS_FLAGS     OSFlagQuery(OS_FLAG_GRP *pgrp, INT8U *err);
#endif
#if OS_FLAG_DEL_EN > 0
OS_FLAG_GRP *OSFlagDel(OS_FLAG_GRP *pgrp, INT8U opt, INT8U *err);
#endif
#if OS_FLAG_NAME_SIZE > 1
INT8U        OSFlagNameGet(OS_FLAG_GRP *pgrp, char *pname, INT8U *err);
void         OSFlagNameSet(OS_FLAG_GRP *pgrp, const char *pname, INT8U *err);
#endif
#endif

// ---- memory partitions --------------------------------------------------------------
#if OS_MEM_EN > 0
// Fixed-size blocks in an area the application gives; the free blocks are
// linked through their first word.
typedef struct os_mem {
    void   *OSMemAddr;                       // the area, or null while the block is unused
    void   *OSMemFreeList;                   // the first free block (the next free
                                             // partition block while unused)
    INT32U  OSMemBlkSize;                    // bytes
    INT32U  OSMemNBlks;
    INT32U  OSMemNFree;
} OS_MEM;

typedef struct os_mem_data {
    void   *OSAddr;
    void   *OSFreeList;
    INT32U  OSBlkSize;
    INT32U  OSNBlks;
    INT32U  OSNFree;
    INT32U  OSNUsed;
} OS_MEM_DATA;

extern OS_MEM *OSMemFreeList;
extern OS_MEM  OSMemTbl[OS_MAX_MEM_PART];

OS_MEM *OSMemCreate(void *addr, INT32U nblks, INT32U blksize, INT8U *err);
void   *OSMemGet(OS_MEM *pmem, INT8U *err);
INT8U   OSMemPut(OS_MEM *pmem, void *pblk);
#if OS_MEM_QUERY_EN > 0
INT8U   OSMemQuery(OS_MEM *pmem, OS_MEM_DATA *pdata);
#endif
#endif

// ---- change of priority -------------------------------------------------------------
#if OS_TASK_CHANGE_PRIO_EN > 0
INT8U   OSTaskChangePrio(INT8U oldprio, INT8U newprio);
#endif

// ---- for debuggers ------------------------------------------------------------------
#if OS_MBOX_EN > 0 || OS_Q_EN > 0 || OS_MUTEX_EN > 0 || OS_FLAG_EN > 0 || OS_MEM_EN > 0
// Layout of these services' data (see os_dbg_services.cpp).
extern const INT32U OSDebugServices[35];
#endif

#endif  // OS_SERVICES_H
