// The kernel benchmark's configuration with the mailboxes, queues, flags
// and mutexes on.
#ifndef KERN_BENCH_SVC_OS_CFG_H
#define KERN_BENCH_SVC_OS_CFG_H

#include_next "os_cfg.h"

#undef OS_MBOX_EN
#define OS_MBOX_EN   1
#undef OS_Q_EN
#define OS_Q_EN      1
#undef OS_FLAG_EN
#define OS_FLAG_EN   1
#undef OS_MUTEX_EN
#define OS_MUTEX_EN  1
#undef OS_MAX_QS
#define OS_MAX_QS    1
#undef OS_MAX_FLAGS
#define OS_MAX_FLAGS 1

#endif  // KERN_BENCH_SVC_OS_CFG_H
