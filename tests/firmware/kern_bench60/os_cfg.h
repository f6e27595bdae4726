// The image's kernel configuration with room for 60 tasks: 58 application
// tasks and the two system tasks.
#ifndef KERN_BENCH60_OS_CFG_H
#define KERN_BENCH60_OS_CFG_H

#include_next "os_cfg.h"

#undef OS_MAX_TASKS
#define OS_MAX_TASKS 58

#endif  // KERN_BENCH60_OS_CFG_H
