// Every engine against the interpreter on the seeded random instruction
// streams of the differential test (its generators, without the oracle).
// Random code aborts, branches into data, switches state and writes code;
// the vectors bring it back into the stream. Three kinds of stream, each in
// ARM and in Thumb state:
//   - free: each stream on fresh machines of nothing but RAM, from random
//     registers of every bank, with both interrupt lines changed at random
//     between runs, the idle fast-forward on as by default;
//   - device: on one set of machines stream after stream (so that code
//     made for one stream is found changed by the next), memory all
//     random, registers pointing into data or at a device that reads the
//     cycle counter and moves the end of the run, random SPSRs;
//   - counted: the execution observer on, the count of every instruction
//     and of every condition that held compared as well.
// Runs are by budgets of random length, ending inside blocks and between
// them; after each (counted: after each stream) the machines are compared:
// every register of every bank, the status registers, CP15, the counters
// and all of memory.
//
//   MERIDOX_CPU_DIFF_STREAMS=N, MERIDOX_CPU_DIFF_BASE=B   free streams (default 2500, base 1)
//   MERIDOX_ENGINE_DIFF_SEED=S                          replay one free stream
//   MERIDOX_JIT_DIFF_STREAMS=N                          device streams (default 6000)
//   MERIDOX_JIT_DIFF_SEED=S                             replay one device stream
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/hit_counts.h"
#include "cores.h"
#include "cpu_diff/seeds.h"
#include "cpu_diff/stream.h"

namespace enginetest {
namespace {

using armemu::Cpu;
using armemu::Mode;
using cpudiff::Rng;

using cpudiff::env_number;
using cpudiff::seed_text;

constexpr Mode kModeList[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undefined};

// B from address at to target.
std::uint32_t arm_branch(std::uint32_t at, std::uint32_t target) {
    return 0xEA000000u | (((target - at - 8) >> 2) & 0x00FFFFFF);
}

// ---- free: nothing but RAM, fresh machines per stream --------------------

// RAM from 0 to the end of the data window, all of it on the fast path.
constexpr std::uint32_t kFreeRamEnd = cpudiff::kMemBase + cpudiff::kMemSize;
using FreeMachine = RamMachine<kFreeRamEnd>;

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

struct FreeStreams {
    static constexpr unsigned kRuns = 48;
    std::string run(std::uint64_t seed, bool thumb) {
        Rng rng(seed);
        std::vector<std::uint8_t> ram(kFreeRamEnd, 0);
        Cores<FreeMachine> cores(true);
        cpudiff::Stream stream;
        std::uint8_t* code = ram.data() + cpudiff::kCodeBase;
        if (thumb) cpudiff::generate_thumb(rng, stream, code);
        else cpudiff::generate_arm(rng, stream, code);
        for (std::uint32_t off = cpudiff::kDataBase; off < ram.size(); off += 4) {
            const std::uint32_t w = rng.value();
            std::memcpy(&ram[off], &w, 4);
        }
        std::memcpy(ram.data(), kVectors, sizeof kVectors);
        std::memcpy(ram.data() + 0x40, kRestart, sizeof kRestart);

        const std::uint32_t cpsr = (rng.u32() & 0xF00000C0u) | (thumb ? armemu::psr::T : 0) |
                                   static_cast<std::uint32_t>(kModeList[rng.below(6)]);
        std::uint32_t regs[6][15];
        for (auto& bank : regs)
            for (std::uint32_t& v : bank) v = rng.value();
        const bool fast = !rng.one_in(4);
        cores.each([&](Cpu& c, FreeMachine& m) {
            std::memcpy(m.bus.ram(), ram.data(), ram.size());
            c.set_fast_memory(fast);
            for (unsigned k = 0; k < 6; ++k)
                for (unsigned n = 0; n < 15; ++n) c.set_r(kModeList[k], n, regs[k][n]);
            for (unsigned k = 1; k < 6; ++k) c.set_spsr(kModeList[k], regs[k][0] & 0xF00000FFu);
            c.set_cpsr(cpsr);
            c.set_pc(cpudiff::kCodeBase);
        });
        for (unsigned run = 0; run < kRuns; ++run) {
            const std::uint64_t budget = rng.one_in(8) ? 200 + rng.below(2000) : 1 + rng.below(48);
            const bool irq = rng.one_in(6), fiq = rng.one_in(12);
            cores.each([&](Cpu& c, FreeMachine&) {
                c.set_irq(irq);
                c.set_fiq(fiq);
            });
            if (const std::string d = cores.run(budget); !d.empty())
                return "after run " + std::to_string(run) + " (budget " + std::to_string(budget) + "):\n" + d;
        }
        return "";
    }
    void summary(std::uint64_t, bool) {}
};

// ---- device: one set of machines for every stream -------------------------

using Bus = CountingMachine::Bus;

// The memory of a machine of the counting bus: random words, the stream
// in the code window, vectors that lead back into the stream (Thumb: to
// its ARM tail).
std::vector<std::uint8_t> stream_memory(Rng& rng, bool thumb) {
    std::vector<std::uint8_t> mem(Bus::kRamSize);
    for (std::uint32_t off = 0; off < mem.size(); off += 4) {
        const std::uint32_t w = rng.value();
        std::memcpy(&mem[off], &w, 4);
    }
    cpudiff::Stream stream;
    if (thumb) cpudiff::generate_thumb(rng, stream, &mem[cpudiff::kCodeBase]);
    else cpudiff::generate_arm(rng, stream, &mem[cpudiff::kCodeBase]);
    for (std::uint32_t v = 0; v < 0x20; v += 4) {
        const std::uint32_t w = thumb ? arm_branch(v, cpudiff::kCodeBase + 0xF00 + v * 8)
                                      : arm_branch(v, stream.random_start(rng));
        std::memcpy(&mem[v], &w, 4);
    }
    return mem;
}

// Memory, registers and status of every machine from one seed. Registers
// point into the data window or at the bus-only device now and then, so
// that loads and stores take both paths.
void load_device_stream(Cores<CountingMachine>& cores, Rng& rng, bool thumb) {
    const std::vector<std::uint8_t> mem = stream_memory(rng, thumb);
    std::uint32_t regs[6][16];
    for (auto& bank : regs)
        for (std::uint32_t& v : bank) {
            switch (rng.below(6)) {
                case 0: v = cpudiff::kDataBase + 4 * rng.below(cpudiff::kDataSize / 4); break;
                case 1: v = Bus::kDevBase + 4 * rng.below(Bus::kDevSize / 4); break;
                default: v = rng.value(); break;
            }
        }
    std::uint32_t spsr[6];
    for (std::uint32_t& s : spsr)
        s = (rng.u32() & 0xF00000C0u) | (rng.one_in(4) ? armemu::psr::T : 0) | cpudiff::kModes[rng.below(7)];
    const std::uint32_t cpsr = (rng.u32() & 0xF00000C0u) | (thumb ? armemu::psr::T : 0) | cpudiff::kModes[rng.below(7)];
    const bool fast = !rng.one_in(8);
    cores.each([&](Cpu& cpu, CountingMachine& m) {
        std::memcpy(m.bus.ram(), mem.data(), mem.size());
        cpu.set_fast_memory(fast);
        cpu.set_irq(false);
        cpu.set_fiq(false);
        for (unsigned k = 0; k < 6; ++k) {
            for (unsigned n = 0; n < 15; ++n) cpu.set_r(kModeList[k], n, regs[k][n]);
            if (k) cpu.set_spsr(kModeList[k], spsr[k]);
        }
        cpu.set_cpsr(cpsr);
        cpu.set_pc(cpudiff::kCodeBase);
    });
}

struct DeviceStreams {
    static constexpr unsigned kRuns = 40;
    Cores<CountingMachine> cores;
    std::string run(std::uint64_t seed, bool thumb) {
        Rng rng(seed);
        load_device_stream(cores, rng, thumb);
        for (unsigned k = 0; k < kRuns; ++k) {
            const std::uint64_t budget = 1 + rng.below(rng.one_in(4) ? 400 : 40);
            const int irq = rng.one_in(3) ? static_cast<int>(rng.below(2)) : -1;
            if (irq >= 0) cores.each([&](Cpu& cpu, CountingMachine&) { cpu.set_irq(irq != 0); });
            if (const std::string d = cores.run(budget); !d.empty())
                return "after run " + std::to_string(k) + " (budget " + std::to_string(budget) + "), pc " +
                       seed_text(cores.interpreter().pc()) + ":\n" + d;
        }
        return "";
    }
    // The comparison means something only if the JIT's blocks ran.
    void summary(std::uint64_t count, bool thumb) {
        const CountingMachine* jit = cores.of(armemu::Engine::Jit);
        if (!jit) return;
        const auto stats = armemu::jit::Jit::stats(jit->cpu);
        std::printf("%s: %" PRIu64 " streams, the JIT made %llu blocks, ran %llu, found %llu changed\n",
                    thumb ? "Thumb" : "ARM", count, static_cast<unsigned long long>(stats.translated),
                    static_cast<unsigned long long>(stats.entered), static_cast<unsigned long long>(stats.stale));
        EXPECT_GT(stats.entered, count);
    }
};

// ---- counted: the execution observer on -----------------------------------

struct CountedMachine : CountingMachine {
    testing_counts::HitCounts hits;
    CountedMachine() { cpu.set_execution_observer(&hits); }
    std::string differences(const CountedMachine& o) const {
        return CountingMachine::differences(o) + testing_counts::differences(o.hits, hits);
    }
};

void load_counted_stream(Cpu& cpu, CountedMachine& m, std::uint64_t seed, bool thumb) {
    Rng rng(seed);
    const std::vector<std::uint8_t> mem = stream_memory(rng, thumb);
    std::memcpy(m.bus.ram(), mem.data(), mem.size());
    for (unsigned k = 0; k < 6; ++k)
        for (unsigned n = 0; n < 15; ++n)
            cpu.set_r(kModeList[k], n,
                      rng.one_in(3) ? cpudiff::kDataBase + 4 * rng.below(cpudiff::kDataSize / 4) : rng.value());
    cpu.set_irq(false);
    cpu.set_cpsr((rng.u32() & 0xF00000C0u) | (thumb ? armemu::psr::T : 0) | 0x13);
    cpu.set_pc(cpudiff::kCodeBase);
}

struct CountedStreams {
    static constexpr unsigned kRuns = 40;
    Cores<CountedMachine> cores;
    std::uint64_t conditions = 0;
    std::string run(std::uint64_t seed, bool thumb) {
        cores.each([&](Cpu& cpu, CountedMachine& m) {
            m.hits.clear();
            load_counted_stream(cpu, m, seed, thumb);
        });
        Rng rng(seed ^ 0x5bd1e995u);
        const std::uint64_t before = cores.interpreter().instructions();
        for (unsigned k = 0; k < kRuns; ++k) {
            const std::uint64_t budget = 1 + rng.below(rng.one_in(4) ? 400 : 40);
            const int irq = rng.one_in(3) ? static_cast<int>(rng.below(2)) : -1;
            cores.each([&](Cpu& cpu, CountedMachine&) {
                if (irq >= 0) cpu.set_irq(irq != 0);
                cpu.run(budget);
            });
        }
        cores.each([](Cpu& cpu, CountedMachine&) { cpu.flush_execution_counts(); });
        const CountedMachine& interp = cores.reference();
        // Fetches that aborted count as instructions but ran nothing.
        EXPECT_LE(interp.hits.total, interp.cpu.instructions() - before);
        conditions += interp.hits.held.size();
        return cores.differences();
    }
    void summary(std::uint64_t count, bool) {
        EXPECT_GT(conditions, count) << "the streams held few conditions that passed: nothing was compared";
    }
};

// ---- the table ------------------------------------------------------------

struct Kind {
    const char* name;
    bool thumb;
    const char* count_variable;
    std::uint64_t default_count;
    const char* base_variable;    // the first seed is its value << 32 (null: 1 << 32)
    const char* replay_variable;  // null: no replay of one stream
    unsigned (*run)(const Kind&, std::uint64_t first, std::uint64_t count);
};

// Runs `count` streams from `first`, reports the first few that differ;
// how many did.
template <class Streams> unsigned run_kind(const Kind& k, std::uint64_t first, std::uint64_t count) {
    Streams streams;
    unsigned failures = 0;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        const std::string d = streams.run(seed, k.thumb);
        if (d.empty() || ++failures > 5) continue;
        ADD_FAILURE() << (k.thumb ? "Thumb" : "ARM") << " stream, seed " << seed_text(seed) << ", " << d
                      << (k.replay_variable ? std::string("replay: ") + k.replay_variable + "=" + seed_text(seed) +
                                                  " build/bin/test_engines --gtest_filter='*/" + k.name + "'"
                                            : std::string());
    }
    streams.summary(count, k.thumb);
    return failures;
}

const Kind kKinds[] = {
    {"ArmFree", false, "MERIDOX_CPU_DIFF_STREAMS", 2500, "MERIDOX_CPU_DIFF_BASE", "MERIDOX_ENGINE_DIFF_SEED",
     run_kind<FreeStreams>},
    {"ThumbFree", true, "MERIDOX_CPU_DIFF_STREAMS", 2500, "MERIDOX_CPU_DIFF_BASE", "MERIDOX_ENGINE_DIFF_SEED",
     run_kind<FreeStreams>},
    {"ArmWithADevice", false, "MERIDOX_JIT_DIFF_STREAMS", 6000, nullptr, "MERIDOX_JIT_DIFF_SEED",
     run_kind<DeviceStreams>},
    {"ThumbWithADevice", true, "MERIDOX_JIT_DIFF_STREAMS", 6000, nullptr, "MERIDOX_JIT_DIFF_SEED",
     run_kind<DeviceStreams>},
    {"ArmCounted", false, nullptr, 1500, nullptr, nullptr, run_kind<CountedStreams>},
    {"ThumbCounted", true, nullptr, 1500, nullptr, nullptr, run_kind<CountedStreams>},
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class Streams : public ::testing::TestWithParam<Kind> {};

TEST_P(Streams, RunAlikeOnEveryEngine) {
    const Kind& k = GetParam();
    const cpudiff::Seeds seeds = cpudiff::seeds(k.thumb, env_number(k.base_variable, 1),
                                                env_number(k.count_variable, k.default_count), k.replay_variable);
    if (seeds.other_state) GTEST_SKIP() << "the seed is for the other state";
    const unsigned failures = k.run(k, seeds.first, seeds.count);
    std::printf("%s: %" PRIu64 " streams on every engine, %u differing\n", k.name, seeds.count, failures);
    EXPECT_EQ(failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Streams, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace enginetest
