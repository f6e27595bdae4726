// What the engines tell about the instructions they execute, for coverage
// and profiles. One observer at a time is set on a Cpu
// (Cpu::set_execution_observer); with none set nothing is counted and no
// engine pays more than one predictable test (per block, or per
// conditional word in the block engine; the translator emits its counting
// only into blocks made while an observer is set).
//
// What an observer sees is exact and the same with every engine, with the
// idle fast-forward on or off: for each address, how often the
// instruction there executed, and for each conditional instruction (an
// ARM word with a condition other than AL, a Thumb B<cond>) how often its
// condition held. An instruction whose condition failed counts as
// executed (it took its cycle) and not as passed, so failed = executed -
// passed. An instruction that raised an exception as it executed (a data
// abort, an undefined word, SWI) counts; a fetch that aborted does not.
// The sum of executed() counts is Cpu::instructions() less the prefetch
// aborts.
//
// The reports come in bulk, and late:
// - the interpreter reports each instruction as it executes it;
// - the block engine reports each block after it ran, with the prefix of
//   its slots that executed, and each passed condition as it happens;
// - the translator's blocks count in host code (one add per exit of a
//   block, one per passed conditional instruction) and hand their counts
//   over when the block is dropped, when the translations are flushed,
//   and at Cpu::flush_execution_counts();
// - skipped idle passes are reported as one pass's instructions times
//   the number of passes, with their conditions' outcomes.
// So call Cpu::flush_execution_counts() before reading what an observer
// has gathered. Calls come from inside Cpu::run() and step() (and from
// flush_execution_counts()); an observer must not call back into the Cpu.
//
//   struct Hits final : armemu::ExecutionObserver {
//       std::map<std::uint32_t, std::uint64_t> ran, held;
//       void executed(const std::uint32_t* at, unsigned n, std::uint64_t times) override {
//           for (unsigned i = 0; i < n; ++i) ran[at[i]] += times;
//       }
//       void passed(std::uint32_t at, std::uint64_t times) override { held[at] += times; }
//   };
//   Hits hits;
//   cpu.set_execution_observer(&hits);
//   cpu.run(budget);
//   cpu.flush_execution_counts();
#pragma once

#include <cstdint>

namespace armemu {

class ExecutionObserver {
public:
    virtual ~ExecutionObserver() = default;
    // The instructions at at[0..n-1] (any order, repeats allowed) each
    // executed `times` more times. `at` is valid during the call only.
    virtual void executed(const std::uint32_t* at, unsigned n, std::uint64_t times) = 0;
    // The condition of the conditional instruction at `at` held `times`
    // more times (each of them also reported by executed()).
    virtual void passed(std::uint32_t at, std::uint64_t times) = 0;
};

}  // namespace armemu
