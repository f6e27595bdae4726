// What a translated block counts while an execution observer is set: how
// often it was left after each number of its ops (the ops it executed are
// always a prefix of its ops), and how often the condition of each of its
// conditional ops held. The emitted code adds to these words; the counts
// are handed to the observer in bulk (block_counts.cpp).
#pragma once

#include <cstdint>

#include "cpu/execution_observer.h"
#include "translator.h"

namespace armemu::jit {

struct BlockCounts {
    std::uint64_t left_after[BlockPlan::kMaxOps + 1] = {};  // [k]: left with ops 0..k-1 executed
    std::uint64_t passed[BlockPlan::kMaxOps] = {};          // [k]: op k's condition held
    // The instructions' addresses in order (a Thumb op of four bytes, the
    // two halves of BL, is two instructions), and how many of them the
    // first k ops hold.
    std::uint32_t at[2 * BlockPlan::kMaxOps] = {};
    std::uint8_t upto[BlockPlan::kMaxOps + 1] = {};
    unsigned ops = 0;

    explicit BlockCounts(const BlockPlan& plan);
    // Hand the counts to o and start again from zero.
    void hand_over(ExecutionObserver& o);
};

}  // namespace armemu::jit
