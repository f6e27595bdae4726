// The JIT against the interpreter on the firmware: the demonstration and
// every test image, each on two boards, run in the same sequence of
// budgets (their lengths drawn from a seed printed per run) with the same
// keys typed, compared after every budget (registers of every mode,
// counters, both UARTs' output) and, every few budgets and at the end,
// in all of SRAM and SDRAM.
//
//   MERIDOX_JIT_IMAGE_SEED=S   replay the run a failure printed
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/board.h"
#include "cpu_diff/stream.h"
#include "engine_pair.h"

namespace {

constexpr std::uint64_t kTotalCycles = ep7312::Board::ms_to_cycles(250);

// SRAM fills the front of the vector and SDRAM follows from offset kSramSize. A failed read is
// recorded as a test failure but does not stop the copy, so those bytes may still be the zeros the
// vector started with.
std::vector<std::uint8_t> memory_of(ep7312::Board& b) {
    std::vector<std::uint8_t> m(ep7312::kSramSize + ep7312::kSdramSize);
    EXPECT_TRUE(b.read_mem(ep7312::kSramBase, m.data(), ep7312::kSramSize));
    EXPECT_TRUE(b.read_mem(ep7312::kSdramBase, m.data() + ep7312::kSramSize, ep7312::kSdramSize));
    return m;
}

// The order of the arguments matters: the messages label a as the interpreter and b as the JIT.
// Each difference adds a line to the result, so an empty string means the boards agree on all that
// was compared.
std::string compare(ep7312::Board& a, ep7312::Board& b, bool memory) {
    std::string d;
    const armemu::Cpu& ca = a.cpu();
    const armemu::Cpu& cb = b.cpu();
    for (unsigned m = 0; m < 6; ++m) {
        for (unsigned n = 0; n < 16; ++n)
            if (ca.r(jittest::kModes[m], n) != cb.r(jittest::kModes[m], n))
                d += std::string("  ") + jittest::kModeNames[m] + " r" + std::to_string(n) + ": interpreter " +
                     jittest::hex(ca.r(jittest::kModes[m], n)) + ", jit " + jittest::hex(cb.r(jittest::kModes[m], n)) + "\n";
        // Index 0 is User mode, which has no SPSR, so the check starts at index 1.
        if (m && ca.spsr(jittest::kModes[m]) != cb.spsr(jittest::kModes[m])) d += std::string("  spsr ") + jittest::kModeNames[m] + "\n";
    }
    if (ca.cpsr() != cb.cpsr()) d += "  cpsr: interpreter " + jittest::hex(ca.cpsr()) + ", jit " + jittest::hex(cb.cpsr()) + "\n";
    if (ca.cycles() != cb.cycles()) d += "  cycles: interpreter " + std::to_string(ca.cycles()) + ", jit " + std::to_string(cb.cycles()) + "\n";
    if (ca.instructions() != cb.instructions()) d += "  instructions differ\n";
    for (int u = 1; u <= 2; ++u)
        if (a.uart_output(u) != b.uart_output(u)) d += "  UART" + std::to_string(u) + " output differs\n";
    // The flag is tested first, so the full copies of both memories are made only when asked for.
    if (memory && memory_of(a) != memory_of(b)) d += "  memory differs\n";
    return d;
}

class Images : public ::testing::TestWithParam<const char*> {};

TEST_P(Images, RunAsOnTheInterpreter) {
    if (!armemu::Cpu::jit_available()) GTEST_SKIP() << "no JIT on this host";
    const std::string name = GetParam();
    const std::string path = std::string(MERIDOX_FIRMWARE_DIR) + (name == "meridox" ? "/" : "/tests/") + name + ".elf";
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Base 0 lets strtoull take the seed in the 0x form that the messages print; an empty variable
    // counts as unset.
    if (const char* s = std::getenv("MERIDOX_JIT_IMAGE_SEED"); s && *s) seed = std::strtoull(s, nullptr, 0);
    std::printf("%s: seed 0x%llx\n", name.c_str(), static_cast<unsigned long long>(seed));
    cpudiff::Rng rng(seed);

    ep7312::BoardOptions oi, oj;
    oi.engine = armemu::Engine::Interpreter;
    oj.engine = armemu::Engine::Jit;
    ep7312::Board a(oi), b(oj);
    ASSERT_TRUE(a.load_elf(path).ok) << path;
    ASSERT_TRUE(b.load_elf(path).ok) << path;
    static constexpr const char* kKeys[] = {"\r", "help\r", "1", "x", "\x1b", "run\r"};
    unsigned chunk = 0;
    // Testing one board's clock is enough, because compare has already required equal cycle counts
    // on every earlier pass.
    while (a.cycles() < kTotalCycles) {
        // The 1 + keeps a budget from being zero, so each pass asks for progress. The order of the
        // draws from rng is part of what a seed means: adding or moving one changes every later
        // budget and key.
        const std::uint64_t budget = 1 + rng.below(rng.one_in(3) ? 400000 : 3000);
        if (rng.one_in(20)) {
            const char* keys = kKeys[rng.below(6)];
            a.uart_input(1, keys);
            b.uart_input(1, keys);
        }
        a.run_cycles(budget);
        b.run_cycles(budget);
        // Memory is compared after budgets 16, 32, 48 and so on, so a memory difference reported
        // at 32 may date from any budget since 16.
        const std::string d = compare(a, b, ++chunk % 16 == 0);
        ASSERT_TRUE(d.empty()) << name << " after budget " << chunk << " (" << budget << " cycles), pc "
                               << jittest::hex(a.cpu().pc()) << ":\n" << d
                               << "replay: MERIDOX_JIT_IMAGE_SEED=" << jittest::hex(seed);
    }
    // The loop can end between two memory comparisons, for example after budget 37, and this one
    // covers the budgets since 32.
    EXPECT_EQ(compare(a, b, true), "");
    const auto stats = armemu::jit::Jit::stats(b.cpu());
    std::printf("%s: %u budgets, %llu blocks made, %llu run\n", name.c_str(), chunk,
                static_cast<unsigned long long>(stats.translated), static_cast<unsigned long long>(stats.entered));
    // Without this check, a run in which no translated block was entered would pass.
    EXPECT_GT(stats.entered, 0u);
}

INSTANTIATE_TEST_SUITE_P(Firmware, Images,
                         ::testing::Values("meridox", "bare_uart", "console", "exc", "host_echo", "irq", "kern_bench",
                                           "kern_port", "kern_stat", "kern_svc", "ramtest", "rwinplace"));

}  // namespace
