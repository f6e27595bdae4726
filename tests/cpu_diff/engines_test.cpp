// The block engine and the JIT against the interpreter on the differential
// test's seeded random streams: each stream runs free on three cores, one
// per engine (the JIT translating each block when first reached), by budgets of random length (ending runs inside blocks and
// between them), with the interrupt lines changed at random between runs;
// every register of every bank, the status registers, the cycle and
// instruction counts and all memory are compared after each run. Random
// code aborts, branches into data, switches state and writes code; the
// vectors bring it back into the stream. No oracle is needed.
//
//   MERIDOX_CPU_DIFF_STREAMS=N, MERIDOX_CPU_DIFF_BASE=B as for the other test;
//   MERIDOX_ENGINE_DIFF_SEED=S replays one stream.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/jit/jit.h"
#include "stream.h"

namespace cpudiff {
namespace {

using armemu::Cpu;
using armemu::Engine;
using armemu::Mode;

// RAM from 0 to the end of the data window, all of it on the fast path.
constexpr std::uint32_t kRamEnd = kMemBase + kMemSize;

class RamBus final : public armemu::UniformBus<RamBus> {
    friend armemu::UniformBus<RamBus>;

public:
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamEnd);
    RamBus() { region_ = {.base = 0, .size = kRamEnd, .host = ram.data(), .writable = true}; }
    const armemu::FastRegion* fast_regions(std::size_t& count) override {
        count = 1;
        return &region_;
    }

private:
    template <class T> bool get(std::uint32_t a, T& v) {
        if (a > kRamEnd - sizeof v) return false;
        std::memcpy(&v, &ram[a], sizeof v);
        return true;
    }
    template <class T> bool put(std::uint32_t a, T v) {
        if (a > kRamEnd - sizeof v) return false;
        std::memcpy(&ram[a], &v, sizeof v);
        return true;
    }
    armemu::FastRegion region_;
};

// Undefined and SWI return past the instruction, aborts past the aborting
// one, interrupts to the interrupted one; a prefetch abort restarts the
// stream (in the state its SPSR names).
constexpr std::uint32_t kVectors[] = {
    0xEAFFFFFE,  // 0x00 b .
    0xE1B0F00E,  // 0x04 movs pc, lr
    0xE1B0F00E,  // 0x08 movs pc, lr
    0xEA00000B,  // 0x0C b 0x40
    0xE25EF004,  // 0x10 subs pc, lr, #4
    0xEAFFFFFE,  // 0x14 b .
    0xE25EF004,  // 0x18 subs pc, lr, #4
    0xE25EF004,  // 0x1C subs pc, lr, #4
};
constexpr std::uint32_t kRestart[] = {
    0xE3A0EA01,  // 0x40 mov lr, #0x1000
    0xE1B0F00E,  //      movs pc, lr
};

constexpr Mode kModeList[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undefined};
constexpr unsigned kRunsPerStream = 48;

std::string hex(std::uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%" PRIx64, v);
    return b;
}

constexpr Engine kEngines[] = {Engine::Interpreter, Engine::Blocks, Engine::Jit};
constexpr const char* kEngineNames[] = {"interpreter", "blocks", "jit"};

std::string differences(Cpu& a, Cpu& b, const RamBus& ma, const RamBus& mb, const char* engine) {
    std::string d;
    auto check = [&](const std::string& what, std::uint64_t x, std::uint64_t y) {
        if (x != y) d += "  " + what + ": interpreter " + hex(x) + ", " + engine + " " + hex(y) + "\n";
    };
    check("cycles", a.cycles(), b.cycles());
    check("instructions", a.instructions(), b.instructions());
    check("pc", a.pc(), b.pc());
    check("cpsr", a.cpsr(), b.cpsr());
    for (Mode m : kModeList) {
        for (unsigned n = 0; n < 15; ++n)
            check("mode " + hex(static_cast<unsigned>(m)) + " r" + std::to_string(n), a.r(m, n), b.r(m, n));
        check("spsr of mode " + hex(static_cast<unsigned>(m)), a.spsr(m), b.spsr(m));
    }
    for (std::uint32_t off = 0; off < kRamEnd; off += 4) {
        std::uint32_t x, y;
        std::memcpy(&x, &ma.ram[off], 4);
        std::memcpy(&y, &mb.ram[off], 4);
        if (x != y) {
            check("word at " + hex(off), x, y);
            break;
        }
    }
    return d;
}

// One stream on every engine; the first difference, or empty.
std::string run_stream(std::uint64_t seed, bool thumb) {
    Rng rng(seed);
    RamBus mem[3];
    Stream stream;
    std::uint8_t* code = mem[0].ram.data() + kCodeBase;
    if (thumb) generate_thumb(rng, stream, code);
    else generate_arm(rng, stream, code);
    for (std::uint32_t off = kDataBase; off < kRamEnd; off += 4) {
        const std::uint32_t w = rng.value();
        std::memcpy(&mem[0].ram[off], &w, 4);
    }
    std::memcpy(mem[0].ram.data(), kVectors, sizeof kVectors);
    std::memcpy(mem[0].ram.data() + 0x40, kRestart, sizeof kRestart);
    mem[1].ram = mem[0].ram;
    mem[2].ram = mem[0].ram;

    const std::uint32_t cpsr = (rng.u32() & 0xF00000C0u) | (thumb ? armemu::psr::T : 0) |
                               static_cast<std::uint32_t>(kModeList[rng.below(6)]);
    std::uint32_t regs[6][15];
    for (auto& bank : regs)
        for (std::uint32_t& v : bank) v = rng.value();
    const bool fast = !rng.one_in(4);

    Cpu cpu[3];
    for (int i = 0; i < 3; ++i) {
        Cpu& c = cpu[i];
        c.attach(mem[i]);
        c.set_engine(kEngines[i]);
        armemu::jit::Jit::set_threshold(c, 1);
        c.set_fast_memory(fast);
        for (unsigned k = 0; k < 6; ++k)
            for (unsigned n = 0; n < 15; ++n) c.set_r(kModeList[k], n, regs[k][n]);
        for (unsigned k = 1; k < 6; ++k) c.set_spsr(kModeList[k], regs[k][0] & 0xF00000FFu);
        c.set_cpsr(cpsr);
        c.set_pc(kCodeBase);
    }
    for (unsigned run = 0; run < kRunsPerStream; ++run) {
        const std::uint64_t budget = rng.one_in(8) ? 200 + rng.below(2000) : 1 + rng.below(48);
        const bool irq = rng.one_in(6), fiq = rng.one_in(12);
        for (Cpu& c : cpu) {
            c.set_irq(irq);
            c.set_fiq(fiq);
            c.run(budget);
        }
        for (int i = 1; i < 3; ++i) {
            const std::string d = differences(cpu[0], cpu[i], mem[0], mem[i], kEngineNames[i]);
            if (!d.empty())
                return "after run " + std::to_string(run) + " (budget " + std::to_string(budget) + "):\n" + d;
        }
    }
    return "";
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

void run_streams(bool thumb) {
    constexpr std::uint64_t kThumbBit = 1ull << 31;
    std::uint64_t first = env_number("MERIDOX_CPU_DIFF_BASE", 1) << 32 | (thumb ? kThumbBit : 0);
    std::uint64_t count = env_number("MERIDOX_CPU_DIFF_STREAMS", 2500);
    if (const char* one = std::getenv("MERIDOX_ENGINE_DIFF_SEED"); one && *one) {
        first = std::strtoull(one, nullptr, 0);
        if (((first & kThumbBit) != 0) != thumb) GTEST_SKIP() << "the seed is for the other state";
        count = 1;
    }
    unsigned failures = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t seed = first + k;
        const std::string d = run_stream(seed, thumb);
        if (d.empty()) continue;
        if (++failures <= 5)
            ADD_FAILURE() << (thumb ? "Thumb" : "ARM") << " stream, seed " << hex(seed) << ", " << d
                          << "replay: MERIDOX_ENGINE_DIFF_SEED=" << hex(seed) << " build/bin/test_cpu_diff";
    }
    std::printf("%s: %" PRIu64 " streams on every engine, %u differing\n", thumb ? "Thumb" : "ARM", count,
                failures);
    EXPECT_EQ(failures, 0u);
}

TEST(EngineDiff, ArmStreamsRunAlikeOnEveryEngine) { run_streams(false); }
TEST(EngineDiff, ThumbStreamsRunAlikeOnEveryEngine) { run_streams(true); }

}  // namespace
}  // namespace cpudiff
