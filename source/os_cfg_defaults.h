// The kernel's switches an application's os_cfg.h may leave out. A family
// left out is off; a finer switch of a family that is on (one service of
// it) is on unless os_cfg.h says otherwise, so that the family's own
// switch is enough. Included by ucos_ii.h after os_cfg.h.
#ifndef OS_CFG_DEFAULTS_H
#define OS_CFG_DEFAULTS_H

#ifndef OS_ARG_CHK_EN
#define OS_ARG_CHK_EN 0
#endif

// ---- families ---------------------------------------------------------------------
#ifndef OS_MBOX_EN
#define OS_MBOX_EN 0
#endif
#ifndef OS_Q_EN
#define OS_Q_EN 0
#endif
#ifndef OS_MUTEX_EN
#define OS_MUTEX_EN 0
#endif
#ifndef OS_FLAG_EN
#define OS_FLAG_EN 0
#endif
#ifndef OS_MEM_EN
#define OS_MEM_EN 0
#endif
#ifndef OS_TASK_CHANGE_PRIO_EN
#define OS_TASK_CHANGE_PRIO_EN 0
#endif
#ifndef OS_MAX_QS
#define OS_MAX_QS 0
#endif
#ifndef OS_MAX_FLAGS
#define OS_MAX_FLAGS 0
#endif
#ifndef OS_MAX_MEM_PART
#define OS_MAX_MEM_PART 0
#endif

// ---- single services of a family ----------------------------------------------------
#ifndef OS_MBOX_ACCEPT_EN
#define OS_MBOX_ACCEPT_EN 1
#endif
#ifndef OS_MBOX_DEL_EN
#define OS_MBOX_DEL_EN 1
#endif
#ifndef OS_MBOX_POST_EN
#define OS_MBOX_POST_EN 1
#endif
#ifndef OS_MBOX_POST_OPT_EN
#define OS_MBOX_POST_OPT_EN 1
#endif
#ifndef OS_MBOX_QUERY_EN
#define OS_MBOX_QUERY_EN 1
#endif

#ifndef OS_Q_ACCEPT_EN
#define OS_Q_ACCEPT_EN 1
#endif
#ifndef OS_Q_DEL_EN
#define OS_Q_DEL_EN 1
#endif
#ifndef OS_Q_FLUSH_EN
#define OS_Q_FLUSH_EN 1
#endif
#ifndef OS_Q_POST_EN
#define OS_Q_POST_EN 1
#endif
#ifndef OS_Q_POST_FRONT_EN
#define OS_Q_POST_FRONT_EN 1
#endif
#ifndef OS_Q_POST_OPT_EN
#define OS_Q_POST_OPT_EN 1
#endif
#ifndef OS_Q_QUERY_EN
#define OS_Q_QUERY_EN 1
#endif

#ifndef OS_MUTEX_ACCEPT_EN
#define OS_MUTEX_ACCEPT_EN 1
#endif
#ifndef OS_MUTEX_DEL_EN
#define OS_MUTEX_DEL_EN 1
#endif
#ifndef OS_MUTEX_QUERY_EN
#define OS_MUTEX_QUERY_EN 1
#endif

#ifndef OS_FLAG_ACCEPT_EN
#define OS_FLAG_ACCEPT_EN 1
#endif
#ifndef OS_FLAG_DEL_EN
#define OS_FLAG_DEL_EN 1
#endif
#ifndef OS_FLAG_QUERY_EN
#define OS_FLAG_QUERY_EN 1
#endif
#ifndef OS_FLAG_WAIT_CLR_EN
#define OS_FLAG_WAIT_CLR_EN 1
#endif
#ifndef OS_FLAG_NAME_SIZE
#define OS_FLAG_NAME_SIZE OS_EVENT_NAME_SIZE
#endif

#ifndef OS_MEM_QUERY_EN
#define OS_MEM_QUERY_EN 1
#endif

// ---- sizes the families need ----------------------------------------------------------
#if (OS_MBOX_EN > 0 || OS_Q_EN > 0 || OS_MUTEX_EN > 0) && OS_MAX_EVENTS < 1
#error "os_cfg.h: mailboxes, queues and mutexes take event blocks: set OS_MAX_EVENTS to 1 or more"
#endif
#if OS_Q_EN > 0 && OS_MAX_QS < 1
#error "os_cfg.h: OS_Q_EN needs OS_MAX_QS (the number of queues) of 1 or more"
#endif
#if OS_FLAG_EN > 0 && OS_MAX_FLAGS < 1
#error "os_cfg.h: OS_FLAG_EN needs OS_MAX_FLAGS (the number of flag groups) of 1 or more"
#endif
#if OS_MEM_EN > 0 && OS_MAX_MEM_PART < 1
#error "os_cfg.h: OS_MEM_EN needs OS_MAX_MEM_PART (the number of partitions) of 1 or more"
#endif

#endif  // OS_CFG_DEFAULTS_H
