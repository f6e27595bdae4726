// The kernel's tasks as the debugger's threads: the debugger reads them
// through the kernel-aware view that every probe shares.
#pragma once

#include "probe/kernel_view.h"

namespace emuhost::gdb {

namespace dbgtab = ep7312::probe::dbgtab;
using ep7312::probe::describe_task;
using ep7312::probe::KernelView;
using ep7312::probe::kNumRegs;
using ep7312::probe::kRegCpsr;
using ep7312::probe::kRegLr;
using ep7312::probe::kRegPc;
using ep7312::probe::kRegSp;
using ep7312::probe::RegisterSet;
using ep7312::probe::Task;

}  // namespace emuhost::gdb
