// mailbox's kernel configuration: the board's, with the mailboxes on.
#ifndef MAILBOX_OS_CFG_H
#define MAILBOX_OS_CFG_H

#include_next "os_cfg.h"   // the demonstration's settings (app/inc/os_cfg.h)

#undef OS_MBOX_EN
#define OS_MBOX_EN 1        // OSMboxCreate, OSMboxPend, OSMboxPost and the rest

#endif  // MAILBOX_OS_CFG_H
