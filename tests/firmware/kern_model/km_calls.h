// The calls that the kernel model test makes, as the host writes them into
// the kern_model image and the image carries them out: one kind and up to
// three arguments, read by the image's tasks and by its timer 2 handler.
// Shared by the image and the host (C and C++).
#ifndef KM_CALLS_H
#define KM_CALLS_H

#define KM_MAX_TASKS   8     // application tasks of one run, the observer included
#define KM_SEMS        5     // semaphore slots (the kernel's event blocks)
#define KM_PRIO_OBSERVER 61  // the task that never blocks
#define KM_NO_EVENT    0xFF  // a task view's event: none
#define KM_MBOXES      2     // mailbox slots
#define KM_QS          2     // queue slots
#define KM_Q_SIZE      3     // messages a queue holds
#define KM_FLAG0       (KM_SEMS + KM_MBOXES + KM_QS)   // a task view's event: the flag group
#define KM_MEM_BLKS    3     // blocks of the one partition, made at the start
#define KM_MEM_NONE    0xFF  // no block
// A task view's event: a semaphore slot, KM_MBOX0 + a mailbox slot or
// KM_Q0 + a queue slot.
#define KM_MBOX0       KM_SEMS
#define KM_Q0          (KM_SEMS + KM_MBOXES)

// Call kinds. Arguments: p a priority (0xFF: the caller), s a semaphore
// slot, m a mailbox slot, q a queue slot, msg a message (not 0). The result
// words r0..r3 are given beside each kind.
enum {
    KM_NONE = 0,
    KM_WAIT_IRQ,          // a: handler count to spin for (task level only)
    KM_TASK_CREATE,       // a: p                       r0: error
    KM_TASK_DEL,          // a: p                       r0: error
    KM_TASK_DEL_REQ,      // a: p                       r0: error or flag
    KM_TASK_SUSPEND,      // a: p                       r0: error
    KM_TASK_RESUME,       // a: p                       r0: error
    KM_TASK_QUERY,        // a: p                       r0: error, r1: state, r2: delay left, r3: priority
    KM_TIME_DLY,          // a: ticks
    KM_TIME_DLY_HMSM,     // a: h | m << 8 | s << 16, b: ms   r0: error
    KM_TIME_DLY_RESUME,   // a: p                       r0: error
    KM_TIME_GET,          //                            r0: OSTime
    KM_TIME_SET,          // a: ticks
    KM_SEM_CREATE,        // a: s, b: count             r0: 1 created, 0 null
    KM_SEM_DEL,           // a: s, b: option            r0: error, r1: 1 if null came back
    KM_SEM_PEND,          // a: s, b: time-out          r0: error
    KM_SEM_POST,          // a: s                       r0: error
    KM_SEM_ACCEPT,        // a: s                       r0: count before
    KM_SEM_QUERY,         // a: s                       r0: error, r1: count, r2: group
    KM_SCHED_LOCK,
    KM_SCHED_UNLOCK,
    KM_MBOX_CREATE,       // a: m, b: msg or 0 (empty)  r0: 1 created, 0 null
    KM_MBOX_DEL,          // a: m, b: option            r0: error, r1: 1 if null came back
    KM_MBOX_PEND,         // a: m, b: time-out          r0: error, r1: message
    KM_MBOX_POST,         // a: m, b: msg, c: 0 OSMboxPost, 1 + opt OSMboxPostOpt   r0: error
    KM_MBOX_ACCEPT,       // a: m                       r0: message
    KM_Q_CREATE,          // a: q                       r0: 1 created, 0 null
    KM_Q_DEL,             // a: q, b: option            r0: error, r1: 1 if null came back
    KM_Q_PEND,            // a: q, b: time-out          r0: error, r1: message
    KM_Q_POST,            // a: q, b: msg, c: 0 OSQPost, 1 OSQPostFront, 2 + opt OSQPostOpt   r0: error
    KM_Q_ACCEPT,          // a: q                       r0: message
    KM_Q_FLUSH,           // a: q                       r0: error
    KM_MEM_GET,           //                            r0: error, r1: block index or KM_MEM_NONE
    KM_MEM_PUT,           // a: block index             r0: error
    KM_MEM_QUERY,         //                            r0: error, r1: free, r2: used
    KM_FLAG_PEND,         // a: flags, b: wait type, c: time-out   r0: error, r1: flags got
    KM_FLAG_POST,         // a: flags, b: OS_FLAG_SET or OS_FLAG_CLR   r0: error, r1: flags after
    KM_FLAG_ACCEPT,       // a: flags, b: wait type     r0: error, r1: flags got
    KM_KINDS
};

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    unsigned kind, a, b, c;
} KM_CALL;

typedef struct {
    unsigned r0, r1, r2, r3;
} KM_RES;

// A task as OSTaskQuery shows it.
typedef struct {
    unsigned err, stat, dly, ev, delreq;
} KM_TASK_VIEW;

// A semaphore slot as OSSemQuery shows it.
typedef struct {
    unsigned live, cnt, grp;
    unsigned char tbl[8];
} KM_SEM_VIEW;

// A mailbox slot as OSMboxQuery shows it; a queue slot as OSQQuery shows
// it, with the messages it holds from the next one on.
typedef struct {
    unsigned live, msg, grp;
    unsigned char tbl[8];
} KM_MBOX_VIEW;

typedef struct {
    unsigned live, n, msgs[KM_Q_SIZE], grp;
    unsigned char tbl[8];
} KM_Q_VIEW;

// The partition as OSMemQuery shows it, and the block its free list
// gives next.
typedef struct {
    unsigned nfree, nused, next;
} KM_MEM_VIEW;

// The one flag group (made at the start with no flag set): its flags and
// the priorities on its wait list, in the list's order (0xFF ends it).
typedef struct {
    unsigned flags;
    unsigned char prios[KM_MAX_TASKS + 1];
} KM_FLAG_VIEW;

#ifdef __cplusplus
}
#endif

#endif  // KM_CALLS_H
