// The translator's back end: host code for a planned block (x86-64).
#pragma once

#include <cstdint>

#include <asmjit/core.h>

#include "jit.h"
#include "translator.h"


namespace armemu::jit {

struct BlockCounts;

// Emit the block into code. epoch is its table entry's: the cache's epoch
// when its words last matched memory. cost receives the cycles the block
// may take before its first check of the cycle bound. With counts, the
// block counts its exits and its conditions that held there
// (block_counts.h).
bool emit_block(asmjit::CodeHolder& code, const BlockPlan& plan, const Jit::Layout& layout, std::uint64_t* epoch,
                BlockCounts* counts,
                std::uint32_t& cost);

}  // namespace armemu::jit
