// The translator's back end: host code for a planned block (x86-64).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <asmjit/core.h>

#include "jit.h"
#include "translator.h"


namespace armemu::jit {

struct BlockCounts;

// What the emitter says of a block besides its code: the cycles it may
// take before its first check of the cycle bound, the links of its exits
// to known addresses (their own ways at the labels, to be resolved once
// the code is placed), its ends as links see them (body as a label).
struct EmittedBlock {
    std::uint32_t cost = 0;
    std::unique_ptr<Jit::Link[]> links;
    unsigned nlinks = 0;
    std::vector<asmjit::Label> fallbacks;
    // Beside each link, for the ways of an exit to an address found as it
    // runs: the ends of its compare, of its jump and of the jump taken when
    // no key matches, and that jump's two aims (invalid for a direct link,
    // whose jump ends at its fallback).
    struct Way {
        asmjit::Label key, jump, miss, learn, chain;
    };
    std::vector<Way> ways;
    asmjit::Label body;
    Jit::Ends ends{};
};

// Emit the block into code. epoch is its table entry's: the cache's epoch
// when its words last matched memory. With counts, the block counts its
// exits and its conditions that held there (block_counts.h).
bool emit_block(asmjit::CodeHolder& code, const BlockPlan& plan, const Jit::Layout& layout, std::uint64_t* epoch,
                BlockCounts* counts, EmittedBlock& out);

// The stub of a link: from an exit of a block with the ends `from` into
// the block `to` (its table entry, its start without the Thumb bit, its
// ends), entered with the exit's counters added and its flags made.
bool emit_link(asmjit::CodeHolder& code, const Jit::Layout& layout, const Jit::Ends& from, const Jit::Entry& to,
               std::uint32_t start, const Jit::Ends& ends);

}  // namespace armemu::jit
