// Blocks that keep more guest registers in host registers than the host
// has callee-saved ones (the scratch registers no op of the block needs
// hold guest registers too): every exit, a BX's with its flags still to
// make among them, leaves all of them as the interpreter does.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cores.h"

namespace enginetest {
namespace {

using Counting = Cores<CountingMachine>;

struct Loop {
    const char* what;
    std::vector<std::uint32_t> words;   // ARM, or
    std::vector<std::uint16_t> halves;  // Thumb
    std::uint32_t cpsr, lr;
};

const Loop kLoops[] = {
    // add r0, r0, r1 / add r2, r2, r3 / add r4, r4, r5 / add r6, r6, r0 / add r1, r1, r2 /
    // add r3, r3, r4 / add r5, r5, r6 / adds r7, r0, r2 / bx lr (back to the start)
    {"eight registers and a BX (ARM)",
     {0xE0800001, 0xE0822003, 0xE0844005, 0xE0866000, 0xE0811002, 0xE0833004, 0xE0855006, 0xE0907002,
      0xE12FFF1E},
     {}, 0xD3, kProgramAt},
    // the same with a conditional add after the flags and a loop by BNE:
    // ... / adds r7, r0, r2 / addcs r6, r6, #1 / subs r12, r12, #1 / bne start / bx lr
    {"eight registers, a condition and a loop (ARM)",
     {0xE0800001, 0xE0822003, 0xE0844005, 0xE0866000, 0xE0811002, 0xE0833004, 0xE0855006, 0xE0907002,
      0x22866001, 0xE25CC001, 0x1AFFFFF4, 0xE12FFF1E},
     {}, 0xD3, kProgramAt},
    // adds r0, r0, r1 / adds r2, r2, r3 / adds r4, r4, r5 / adds r6, r6, r0 / adds r1, r1, r2 /
    // adds r3, r3, r4 / adds r5, r5, r6 / bx lr
    {"seven registers and a BX (Thumb)", {}, {0x1840, 0x18D2, 0x1964, 0x1836, 0x1889, 0x191B, 0x19AD, 0x4770},
     0xF3, kProgramAt | 1},
};

TEST(HostRegisters, EveryGuestRegisterKeptInTheHostLeavesBlocksAsOnTheInterpreter) {
    for (const Loop& l : kLoops) {
        Counting cores;
        if (!l.words.empty()) load_program(cores, l.words.data(), 4 * l.words.size(), l.cpsr);
        else load_program(cores, l.halves.data(), 2 * l.halves.size(), l.cpsr);
        cores.each([&](armemu::Cpu& cpu, CountingMachine&) {
            for (unsigned n = 0; n < 8; ++n) cpu.set_r(n, 0x10001 * (n + 1) + (n << 28));
            cpu.set_r(12, 5);
            cpu.set_r(14, l.lr);
        });
        std::uint64_t total = 0;
        for (std::uint64_t budget : {1, 9, 40, 3, 150, 11, 1000, 7, 2000}) {
            total += budget;
            ASSERT_EQ(cores.run(budget), "") << l.what << ", after " << total << " cycles";
        }
    }
}

}  // namespace
}  // namespace enginetest
