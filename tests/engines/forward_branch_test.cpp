// A conditional branch to an op further on in its block may jump over a
// call of the interpreter's handler, the only check of the cycle bound in
// that stretch: the block is entered only when the longer way fits, so a
// run stops at its bound on every engine as on the interpreter.
#include <gtest/gtest.h>

#include <vector>

#include "cores.h"

namespace enginetest {
namespace {

using Counting = Cores<CountingMachine>;

TEST(ForwardBranch, ABranchOverAHandlerCallStopsAtTheBoundOfEveryRun) {
    // bcc over / rsceq r0, pc, r0, lsl r0 (through the handler) /
    // over: forty times andeq r0, r0, r0 (skipped) / b .
    std::vector<std::uint32_t> code = {0x3A000000, 0x00EF0010};
    code.insert(code.end(), 40, 0x00000000);
    code.push_back(0xEAFFFFFE);
    for (std::uint64_t budget = 1; budget <= 60; ++budget) {
        Counting cores;
        load_program(cores, code.data(), 4 * code.size());  // (flags clear: C clear, Z clear)
        ASSERT_EQ(cores.run(budget), "") << "a run of " << budget << " cycles";
        ASSERT_EQ(cores.run(budget), "") << "a second run of " << budget << " cycles";
    }
}

}  // namespace
}  // namespace enginetest
