// The kernel's tasks as the debugger's threads: the debugger reads them
// through the kernel-aware view that every probe shares.
#pragma once

#include "probe/kernel_view.h"

namespace ep7312::gdb {

namespace dbgtab = probe::dbgtab;
using probe::describe_task;
using probe::KernelView;
using probe::kNumRegs;
using probe::kRegCpsr;
using probe::kRegLr;
using probe::kRegPc;
using probe::kRegSp;
using probe::RegisterSet;
using probe::Task;

}  // namespace ep7312::gdb
