#include "probe/fault.h"


namespace ep7312::probe {

void run_into_halt_loop(Board& board, double ms) {
    constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE, kThumbBranchToSelf = 0xE7FE;
    armemu::Cpu& cpu = board.cpu();
    const std::uint64_t bound = Board::ms_to_cycles(ms);
    const std::uint64_t start = board.cycles();
    const auto in_loop = [&board, &cpu] {
        std::uint32_t word = 0;
        if (!board.read_mem(cpu.pc(), &word, 4)) return true;
        return cpu.thumb() ? (word & 0xFFFF) == kThumbBranchToSelf : word == kBranchToSelf;
    };
    // A stop that the fault asked for may still wait in the core; a run
    // of no cycles takes it, executing nothing.
    cpu.run(0);
    board.run_until(in_loop, bound);
    const std::uint64_t used = board.cycles() - start;
    if (used < bound) board.run_until_sent(1, bound - used);
}

}  // namespace ep7312::probe
