// The image's kernel configuration with every optional service on and the
// argument checks on.
#ifndef KERN_OPT_OS_CFG_H
#define KERN_OPT_OS_CFG_H

#include_next "os_cfg.h"

#undef OS_MAX_EVENTS
#define OS_MAX_EVENTS          10
#undef OS_ARG_CHK_EN
#define OS_ARG_CHK_EN          1

#undef OS_MBOX_EN
#define OS_MBOX_EN             1
#undef OS_Q_EN
#define OS_Q_EN                1
#undef OS_MUTEX_EN
#define OS_MUTEX_EN            1
#undef OS_FLAG_EN
#define OS_FLAG_EN             1
#undef OS_MEM_EN
#define OS_MEM_EN              1
#undef OS_TASK_CHANGE_PRIO_EN
#define OS_TASK_CHANGE_PRIO_EN 1
#undef OS_MAX_QS
#define OS_MAX_QS              3
#undef OS_MAX_FLAGS
#define OS_MAX_FLAGS           3
#undef OS_MAX_MEM_PART
#define OS_MAX_MEM_PART        2

#endif  // KERN_OPT_OS_CFG_H
