// queue-isr's kernel configuration: the board's, with one message queue.
#ifndef QUEUE_ISR_OS_CFG_H
#define QUEUE_ISR_OS_CFG_H

#include_next "os_cfg.h"   // the demonstration's settings (app/inc/os_cfg.h)

#undef OS_Q_EN
#define OS_Q_EN   1         // OSQCreate, OSQPend, OSQPost and the rest
#undef OS_MAX_QS
#define OS_MAX_QS 1         // queue control blocks

#endif  // QUEUE_ISR_OS_CFG_H
