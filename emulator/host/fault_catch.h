// What the run does when the image faults: without a debugger it ends
// (exit status 4) once the board has reached its halt loop; with one, the
// board stops at the faulting instruction with the fault's signal;
// `--on-fault stay` lets it run on. The probes find the faults; this
// keeps the first one not yet acted on.
#pragma once

#include <optional>

#include "board/board.h"
#include "probe/fault.h"

namespace emuhost {

class FaultCatch {
public:
    FaultCatch(ep7312::Board& board, bool stay) : board_(board), stay_(stay) {}

    // The probes' on_fault: from inside the run.
    void fault(const ep7312::probe::Fault& f);
    // A fault to act on, once.
    std::optional<ep7312::probe::Fault> take();
    bool faulted() const { return faulted_; }
    bool stay() const { return stay_; }

    // The core back at the faulting instruction, as before the exception
    // that the fault was seen at (nothing for a fault seen elsewhere); the
    // next run executes that instruction again.
    static void rewind(armemu::Cpu& cpu, const ep7312::probe::Fault& f);

private:
    ep7312::Board& board_;
    bool stay_;
    bool faulted_ = false;
    std::optional<ep7312::probe::Fault> pending_;
};

}  // namespace emuhost
