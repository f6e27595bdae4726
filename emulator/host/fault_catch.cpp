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
    cpu.set_cpsr(cpu.spsr(cpu.mode()));
    cpu.set_pc(f.pc);
}

void FaultCatch::run_into_halt_loop(ep7312::Board& board, double ms) {
    constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE, kThumbBranchToSelf = 0xE7FE;
    armemu::Cpu& cpu = board.cpu();
    const std::uint64_t bound = ep7312::Board::ms_to_cycles(ms);
    const std::uint64_t start = board.cycles();
    board.run_until(
        [&board, &cpu] {
            std::uint32_t word = 0;
            if (!board.read_mem(cpu.pc(), &word, 4)) return true;
            return cpu.thumb() ? (word & 0xFFFF) == kThumbBranchToSelf : word == kBranchToSelf;
        },
        bound);
    const std::uint64_t used = board.cycles() - start;
    if (used < bound) board.run_until_sent(1, bound - used);
}

}  // namespace emuhost
