// Kernel configuration of the kernel model test image: the demonstration's,
// without the statistics task.
#ifndef OS_CFG_H
#define OS_CFG_H

// ---- sizes ----------------------------------------------------------------
#define OS_MAX_EVENTS          9     // event control blocks: 5 semaphores, 2 mailboxes, 2 queues
#define OS_MAX_TASKS          11     // application tasks (the two system tasks come on top)
#define OS_LOWEST_PRIO        63     // statistics task 62, idle task 63
#define OS_TICKS_PER_SEC    1000

#define OS_TASK_IDLE_STK_SIZE 512    // words
#define OS_TASK_STAT_STK_SIZE 512    // words

#define OS_EVENT_NAME_SIZE    32     // characters, terminator included
#define OS_TASK_NAME_SIZE     32     // characters, terminator included

// ---- general ----------------------------------------------------------------
#define OS_ARG_CHK_EN          0     // optional argument checks
#define OS_CPU_HOOKS_EN        1     // the hooks live in the port
#define OS_TASK_STAT_EN        0     // no statistics task: the model has the idle task only
#define OS_TASK_STAT_STK_CHK_EN 1    // system stacks cleared and checked
#define OS_SCHED_LOCK_EN       1

// ---- tasks --------------------------------------------------------------------
#define OS_TASK_CREATE_EN      1
#define OS_TASK_CREATE_EXT_EN  1
#define OS_TASK_DEL_EN         1
#define OS_TASK_SUSPEND_EN     1
#define OS_TASK_QUERY_EN       1
#define OS_TASK_CHANGE_PRIO_EN 0

// ---- time -------------------------------------------------------------------
#define OS_TIME_DLY_HMSM_EN    1
#define OS_TIME_DLY_RESUME_EN  1
#define OS_TIME_GET_SET_EN     1

// ---- semaphores -------------------------------------------------------------
#define OS_SEM_EN              1
#define OS_SEM_ACCEPT_EN       1
#define OS_SEM_DEL_EN          1
#define OS_SEM_QUERY_EN        1

// ---- mailboxes and queues ------------------------------------------------------
#define OS_MBOX_EN             1
#define OS_Q_EN                1
#define OS_MAX_QS              2

// ---- services the model does not cover ------------------------------------------
#define OS_MUTEX_EN            0
#define OS_FLAG_EN             1
#define OS_MAX_FLAGS           1
#define OS_MEM_EN              1
#define OS_MAX_MEM_PART        1

#endif  // OS_CFG_H
