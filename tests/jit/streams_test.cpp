// The JIT against the interpreter on the seeded random instruction streams
// of the differential test: both cores start from the same random state
// (every bank, memory, flags), run the same sequence of short budgets with
// the interrupt line moved between them, and are compared after each run:
// every register of every mode, the status registers, the cycle and
// instruction counts and all of memory.
//
//   MERIDOX_JIT_DIFF_STREAMS=N   streams per state (default 6000)
//   MERIDOX_JIT_DIFF_SEED=S      replay the one stream a failure printed
#include <gtest/gtest.h>

#include <cstdlib>

#include "cpu_diff/stream.h"
#include "engine_pair.h"

namespace {

using cpudiff::Rng;
using jittest::EnginePair;

constexpr unsigned kRuns = 40;
constexpr std::uint64_t kThumbBit = 1ull << 31;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

// B from address at to target.
std::uint32_t arm_branch(std::uint32_t at, std::uint32_t target) {
    return 0xEA000000u | (((target - at - 8) >> 2) & 0x00FFFFFF);
}

// Memory, registers and status of both cores from one seed. Registers
// point into the data window or at the bus-only device now and then, so
// that loads and stores take both paths; the vectors lead back into the
// stream.
void load(EnginePair& pair, Rng& rng, bool thumb) {
    std::vector<std::uint8_t> mem(jittest::kRamSize);
    for (std::uint32_t off = 0; off < mem.size(); off += 4) {
        const std::uint32_t w = rng.value();
        std::memcpy(&mem[off], &w, 4);
    }
    cpudiff::Stream stream;
    if (thumb) cpudiff::generate_thumb(rng, stream, &mem[cpudiff::kCodeBase]);
    else cpudiff::generate_arm(rng, stream, &mem[cpudiff::kCodeBase]);
    for (std::uint32_t v = 0; v < 0x20; v += 4) {
        const std::uint32_t w = thumb ? arm_branch(v, cpudiff::kCodeBase + 0xF00 + v * 8) : arm_branch(v, stream.random_start(rng));
        std::memcpy(&mem[v], &w, 4);
    }
    std::uint32_t regs[6][16];
    for (auto& bank : regs)
        for (std::uint32_t& v : bank) {
            switch (rng.below(6)) {
                case 0: v = cpudiff::kDataBase + 4 * rng.below(cpudiff::kDataSize / 4); break;
                case 1: v = jittest::kDevBase + 4 * rng.below(jittest::kDevSize / 4); break;
                default: v = rng.value(); break;
            }
        }
    std::uint32_t spsr[6];
    for (std::uint32_t& s : spsr)
        s = (rng.u32() & 0xF00000C0u) | (rng.one_in(4) ? armemu::psr::T : 0) | cpudiff::kModes[rng.below(7)];
    const std::uint32_t cpsr = (rng.u32() & 0xF00000C0u) | (thumb ? armemu::psr::T : 0) | cpudiff::kModes[rng.below(7)];
    const bool fast = !rng.one_in(8);
    pair.both([&](armemu::Cpu& cpu, jittest::PairBus& bus) {
        std::memcpy(bus.ram(), mem.data(), mem.size());
        cpu.set_fast_memory(fast);
        cpu.set_irq(false);
        cpu.set_fiq(false);
        for (unsigned m = 0; m < 6; ++m) {
            for (unsigned n = 0; n < 15; ++n) cpu.set_r(jittest::kModes[m], n, regs[m][n]);
            if (m) cpu.set_spsr(jittest::kModes[m], spsr[m]);
        }
        cpu.set_cpsr(cpsr);
        cpu.set_pc(cpudiff::kCodeBase);
    });
}

// The first difference of one stream, or "".
std::string run_stream(EnginePair& pair, std::uint64_t seed, bool thumb) {
    Rng rng(seed);
    load(pair, rng, thumb);
    for (unsigned k = 0; k < kRuns; ++k) {
        const std::uint64_t budget = 1 + rng.below(rng.one_in(4) ? 400 : 40);
        const int irq = rng.one_in(3) ? static_cast<int>(rng.below(2)) : -1;
        pair.both([&](armemu::Cpu& cpu, jittest::PairBus&) {
            if (irq >= 0) cpu.set_irq(irq != 0);
            cpu.run(budget);
        });
        if (std::string d = pair.differences(); !d.empty())
            return "after run " + std::to_string(k) + " (budget " + std::to_string(budget) + "), pc " +
                   jittest::hex(pair.interp.pc()) + ":\n" + d;
    }
    return "";
}

void run_streams(bool thumb) {
    EnginePair pair;
    if (!armemu::Cpu::jit_available()) GTEST_SKIP() << "no JIT on this host";
    std::uint64_t first = (1ull << 32) | (thumb ? kThumbBit : 0);
    std::uint64_t count = env_number("MERIDOX_JIT_DIFF_STREAMS", 6000);
    if (const char* one = std::getenv("MERIDOX_JIT_DIFF_SEED"); one && *one) {
        first = std::strtoull(one, nullptr, 0);
        if (((first & kThumbBit) != 0) != thumb) GTEST_SKIP() << "the seed is for the other state";
        count = 1;
    }
    unsigned failures = 0;
    for (std::uint64_t s = first; s < first + count; ++s) {
        const std::string d = run_stream(pair, s, thumb);
        if (d.empty()) continue;
        if (++failures <= 5)
            ADD_FAILURE() << (thumb ? "Thumb" : "ARM") << " stream, seed " << jittest::hex(s) << ", " << d
                          << "replay: MERIDOX_JIT_DIFF_SEED=" << jittest::hex(s) << " build/bin/test_jit";
    }
    const auto stats = armemu::jit::Jit::stats(pair.jit);
    std::printf("%s: %llu streams, %llu blocks made, %llu run, %llu found changed, %u differing\n",
                thumb ? "Thumb" : "ARM", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(stats.translated), static_cast<unsigned long long>(stats.entered),
                static_cast<unsigned long long>(stats.stale), failures);
    EXPECT_EQ(failures, 0u);
    // the comparison means something only if blocks ran
    EXPECT_GT(stats.entered, count);
}

TEST(JitStreams, ArmStreamsMatchTheInterpreter) { run_streams(false); }
TEST(JitStreams, ThumbStreamsMatchTheInterpreter) { run_streams(true); }

}  // namespace
