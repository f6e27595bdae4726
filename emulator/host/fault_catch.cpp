/*
 * Keeps one fault at a time for the run to collect, asking the board to stop for it.
 */
#include "host/fault_catch.h"

namespace emuhost {

void FaultCatch::fault(const ep7312::probe::Fault& f) {
    faulted_ = true;
    if (stay_ || pending_) return;
    pending_ = f;
    board_.request_stop();
}

std::optional<ep7312::probe::Fault> FaultCatch::take() {
    std::optional<ep7312::probe::Fault> f = std::move(pending_);
    pending_.reset();
    return f;
}

void FaultCatch::rewind(armemu::Cpu& cpu, const ep7312::probe::Fault& f) {
    if (!f.at_exception || cpu.pc() != f.vector) return;
    // The SPSR must be read while the core is still in the exception's mode.
    cpu.set_cpsr(cpu.spsr(cpu.mode()));
    cpu.set_pc(f.pc);
}

}  // namespace emuhost
