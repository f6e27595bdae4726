// A translated block's counts, handed to the execution observer.
#include "block_counts.h"

namespace armemu::jit {

BlockCounts::BlockCounts(const BlockPlan& plan) : ops(plan.count) {
    unsigned n = 0;
    for (unsigned k = 0; k < plan.count; ++k) {
        const Op& op = plan.ops[k];
        at[n++] = op.pc;
        if (plan.thumb && op.size == 4) at[n++] = op.pc + 2;
        // Thumb ops of 2, 4 and 2 bytes give upto 0, 1, 3, 4.
        upto[k + 1] = static_cast<std::uint8_t>(n);
    }
}

void BlockCounts::hand_over(ExecutionObserver& o) {
    for (unsigned k = 1; k <= ops; ++k) {
        if (!left_after[k]) continue;
        o.executed(at, upto[k], left_after[k]);
        // Cleared because a block can outlive flush_counts and be handed over again when retired;
        // these runs would count twice.
        left_after[k] = 0;
    }
    for (unsigned k = 0; k < ops; ++k) {
        if (!passed[k]) continue;
        // upto[k] instructions precede op k, so it indexes op k's own address.
        o.passed(at[upto[k]], passed[k]);
        passed[k] = 0;
    }
}

}  // namespace armemu::jit
