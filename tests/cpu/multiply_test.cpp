// Multiplies: results, the flags of the S forms, and the cycles of the
// multiplier's early termination.
#include "test_bus.h"

namespace cputest {
namespace {

using Multiply = CpuTest;

// Each row is one encoding run by check() twice, through step() and through run(), on registers
// cleared beforehand, so rows share no results. In the short forms R2 is the multiplier; in the
// long forms it is R3, with the low result word in R0 and the high word in R1.
TEST_F(Multiply, ResultsFlagsAndCycles) {
    // Cycles are 1 plus one per significant multiplier byte, plus 1 for accumulating and 1 for a
    // long result: umlal by 2 takes 1 + 1 + 1 + 1 = 4. Leading ones count as insignificant except
    // in the unsigned long forms, so a multiplier of 0xFFFFFFFF costs smull 3 cycles but umull 6.
    check({
        {"mul, 1-byte multiplier", 0xe0000291, {{1, 3}, {2, 5}}, 0, {{0, 15}}, 0, 2},
        {"mul, 2-byte multiplier", 0xe0000291, {{1, 3}, {2, 0x100}}, 0, {{0, 0x300}}, 0, 3},
        {"mul, 3-byte multiplier", 0xe0000291, {{1, 3}, {2, 0x10000}}, 0, {{0, 0x30000}}, 0, 4},
        {"mul, 4-byte multiplier", 0xe0000291, {{1, 3}, {2, 0x1000000}}, 0, {{0, 0x3000000}}, 0, 5},
        {"mul, small negative multiplier terminates early", 0xe0000291, {{1, 2}, {2, 0xFFFFFF80}}, 0,
         {{0, 0xFFFFFF00}}, 0, 2},
        {"muls zero keeps C and V", 0xe0100291, {{1, 0}, {2, 5}}, C | V, {{0, 0}}, Z | C | V, 2},
        {"muls negative", 0xe0100291, {{1, 0xFFFFFFFF}, {2, 5}}, 0, {{0, 0xFFFFFFFB}}, N, 2},
        {"mla", 0xe0203291, {{1, 3}, {2, 5}, {3, 1}}, 0, {{0, 16}}, 0, 3},
        {"mlas wraps to zero", 0xe0303291, {{1, 0xFFFFFFFF}, {2, 1}, {3, 1}}, 0, {{0, 0}}, Z, 3},
        {"umull full width", 0xe0810392, {{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, 0, {{0, 1}, {1, 0xFFFFFFFE}}, 0, 6},
        {"umull, 1-byte multiplier", 0xe0810392, {{2, 0xFFFFFFFF}, {3, 2}}, 0, {{0, 0xFFFFFFFE}, {1, 1}}, 0, 3},
        {"smull, -1 terminates early", 0xe0c10392, {{2, 5}, {3, 0xFFFFFFFF}}, 0,
         {{0, 0xFFFFFFFB}, {1, 0xFFFFFFFF}}, 0, 3},
        {"smull negative", 0xe0c10392, {{2, 0xFFFFFFFE}, {3, 3}}, 0, {{0, 0xFFFFFFFA}, {1, 0xFFFFFFFF}}, 0, 3},
        {"umlal", 0xe0a10392, {{0, 1}, {1, 0}, {2, 0xFFFFFFFF}, {3, 2}}, 0, {{0, 0xFFFFFFFF}, {1, 1}}, 0, 4},
        {"smlal", 0xe0e10392, {{0, 0}, {1, 0}, {2, 0xFFFFFFFF}, {3, 1}}, 0, {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}, 0,
         4},
        {"umulls zero", 0xe0910392, {{2, 0}, {3, 7}}, C, {{0, 0}, {1, 0}}, Z | C, 3},
        {"smulls: N from bit 63", 0xe0d10392, {{2, 0xFFFFFFFF}, {3, 1}}, 0, {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}, N,
         3},
        {"smlals to zero", 0xe0f10392, {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}, {2, 1}, {3, 1}}, 0, {{0, 0}, {1, 0}}, Z,
         4},
    });
}

}  // namespace
}  // namespace cputest
