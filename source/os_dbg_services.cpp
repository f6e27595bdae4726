// Layout of the optional services' data as a debugger needs it, beside
// OSDebugTable: where the event blocks, flag groups, queues and partitions
// lie, and the fields that say what an object is called and holds and what
// a task waits on. Present only when one of these families is on. Part of
// the kernel's unit: ucos_ii.cpp includes it.
#if OS_MBOX_EN > 0 || OS_Q_EN > 0 || OS_MUTEX_EN > 0 || OS_FLAG_EN > 0 || OS_MEM_EN > 0

#define OS_DBG_NONE 0xFFFFFFFFu   // no such field or table in this configuration

__attribute__((used))
const INT32U OSDebugServices[35] = {
    0x4F534453u,                          // "OSDS"
    1,                                    // table version
    35,                                   // words in the table
    // Event blocks: size, fields, table, count.
#if OS_EVENT_EN
    sizeof(OS_EVENT),
    offsetof(OS_EVENT, OSEventType),
    offsetof(OS_EVENT, OSEventCnt),
    offsetof(OS_EVENT, OSEventPtr),
    offsetof(OS_EVENT, OSEventGrp),
#if OS_EVENT_NAME_SIZE > 1
    offsetof(OS_EVENT, OSEventName),
#else
    OS_DBG_NONE,
#endif
    OS_EVENT_NAME_SIZE,
    OS_DBG_ADDR(OSEventTbl),
    OS_MAX_EVENTS,
#else
    0, OS_DBG_NONE, OS_DBG_NONE, OS_DBG_NONE, OS_DBG_NONE, OS_DBG_NONE, 0, OS_DBG_NONE, 0,
#endif
    // Task states of the families (OSTCBStat bits).
    OS_STAT_MBOX,
    OS_STAT_Q,
    OS_STAT_MUTEX,
    OS_STAT_FLAG,
    // Flag groups, and the wait a task keeps on one.
#if OS_FLAG_EN > 0
    sizeof(OS_FLAG_GRP),
    offsetof(OS_FLAG_GRP, OSFlagType),
    offsetof(OS_FLAG_GRP, OSFlagFlags),
#if OS_FLAG_NAME_SIZE > 1
    offsetof(OS_FLAG_GRP, OSFlagName),
#else
    OS_DBG_NONE,
#endif
    OS_FLAG_NAME_SIZE,
    OS_DBG_ADDR(OSFlagTbl),
    OS_MAX_FLAGS,
    offsetof(OS_TCB, OSTCBFlagNode),
    offsetof(OS_FLAG_NODE, OSFlagNodeFlagGrp),
#else
    0, OS_DBG_NONE, OS_DBG_NONE, OS_DBG_NONE, 0, OS_DBG_NONE, 0, OS_DBG_NONE, OS_DBG_NONE,
#endif
    // Queue blocks: messages held and room.
#if OS_Q_EN > 0
    offsetof(OS_Q, OSQEntries),
    offsetof(OS_Q, OSQSize),
#else
    OS_DBG_NONE, OS_DBG_NONE,
#endif
    // Partitions: size, table, count, free and total blocks, block size.
#if OS_MEM_EN > 0
    sizeof(OS_MEM),
    OS_DBG_ADDR(OSMemTbl),
    OS_MAX_MEM_PART,
    offsetof(OS_MEM, OSMemAddr),
    offsetof(OS_MEM, OSMemNFree),
    offsetof(OS_MEM, OSMemNBlks),
    offsetof(OS_MEM, OSMemBlkSize),
#else
    0, OS_DBG_NONE, 0, OS_DBG_NONE, OS_DBG_NONE, OS_DBG_NONE, OS_DBG_NONE,
#endif
    // A flag group's list of waiting tasks.
#if OS_FLAG_EN > 0
    offsetof(OS_FLAG_GRP, OSFlagWaitList),
#else
    OS_DBG_NONE,
#endif
};
#endif
