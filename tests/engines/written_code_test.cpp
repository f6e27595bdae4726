// Code that is written and then run: a loop copied to one of four places
// again and again, and a loop that rewrites its own first instruction on
// every pass (the programs of bench/written_code.h). Every engine runs them
// as the interpreter does, budget by budget, and once the lines keep
// changing the JIT holds them back from translation (the benchmark shows
// what that saves).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "../../bench/written_code.h"
#include "cores.h"

namespace enginetest {
namespace {

using armemu::Cpu;
using Counting = Cores<CountingMachine>;

constexpr std::uint32_t kCode = kProgramAt;

template <std::size_t N> void load(Counting& cores, const std::uint32_t (&code)[N]) {
    load_program(cores, code, sizeof code);
}

// Budgets of random length (fixed seed), 2 million cycles in all.
void run_alike(Counting& cores, const char* what) {
    std::mt19937 rng(26);
    std::uint64_t total = 0;
    for (unsigned n = 0; total < 2'000'000; ++n) {
        const std::uint64_t budget = n % 3 == 0 ? rng() % 40 + 1 : rng() % 20'000 + 1;
        total += budget;
        const std::string d = cores.run(budget);
        ASSERT_EQ(d, "") << what << ", after " << total << " cycles";
    }
}

// The JIT's figures, where the host has it.
const armemu::jit::Jit::Stats* jit_stats(Counting& cores, armemu::jit::Jit::Stats& s) {
    CountingMachine* jit = cores.of(armemu::Engine::Jit);
    if (!jit) return nullptr;
    s = armemu::jit::Jit::stats(jit->cpu);
    return &s;
}

TEST(WrittenCode, ALoopCopiedAgainAndAgainRunsAsOnTheInterpreterAndIsHeldBack) {
    Counting cores;
    load(cores, written_code::kCodeCopier);
    run_alike(cores, "the copied loop");
    EXPECT_GT(cores.interpreter().r(8), 1000u);  // passes made
    armemu::jit::Jit::Stats s;
    if (!jit_stats(cores, s)) return;
    EXPECT_GT(s.wrote, 0u);
    EXPECT_GT(s.held_back, 0u);
    EXPECT_LT(s.translated, 2000u) << "the copies are translated again and again";
}

TEST(WrittenCode, ALoopRewritingItselfRunsAsOnTheInterpreterAndIsHeldBack) {
    Counting cores;
    load(cores, written_code::kCodeRewriter);
    run_alike(cores, "the loop rewriting itself");
    armemu::jit::Jit::Stats s;
    if (!jit_stats(cores, s)) return;
    EXPECT_GT(s.held_back, 0u);
    EXPECT_LT(s.translated, 200u);
}

// The debugger changes a translated routine between runs, while blocks go
// on into it from a loop that reaches a device (a new epoch at each access).
TEST(WrittenCode, TranslatedCodeChangedFromOutsideRunsAsChanged) {
    // loop: bl sub / ldr r1, [r4] (the device) / b loop ;  sub: add r2, r2, #1 / mov pc, lr
    const std::uint32_t code[] = {0xEB000001, 0xE5941000, 0xEAFFFFFC, 0xE2822001, 0xE1A0F00E};
    Counting cores;
    load(cores, code);
    cores.each([](Cpu& cpu, CountingMachine&) {
        cpu.set_r(4, CountingMachine::Bus::kDevBase);
        cpu.run(5000);
        ASSERT_TRUE(cpu.poke32(kCode + 12, 0xE2822C01));  // add r2, r2, #0x100
        const std::uint32_t before = cpu.r(2);
        cpu.run(5000);
        EXPECT_GT(cpu.r(2) - before, 0x1000u);
    });
    EXPECT_EQ(cores.differences(), "");
}

}  // namespace
}  // namespace enginetest
