// The one header through which the board services, the kernel port and the
// application see the rest of the system: the kernel (with its port and
// configuration), the EP7312 registers, the console and the board services.
#ifndef INCLUDES_H
#define INCLUDES_H

#include <stdarg.h>
#include <stddef.h>

#include "os_cpu.h"
#include "os_cfg.h"
#include "ucos_ii.h"
#include "ep7312.h"
#include "consol.h"
#include "mrdx.h"

#endif  // INCLUDES_H
