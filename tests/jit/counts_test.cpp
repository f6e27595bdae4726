// The execution observer on the random instruction streams: the
// interpreter, the block engine and the JIT must report the same count of
// every instruction and of every condition that held, through exceptions,
// aborts, accesses the bus takes, budgets that end inside blocks and
// changes of state. The sum of the counts is the instruction counter less
// the fetches that aborted.
#include <gtest/gtest.h>

#include "common/hit_counts.h"
#include "cpu_diff/stream.h"
#include "engine_pair.h"

namespace {

using cpudiff::Rng;
using testing_counts::HitCounts;

constexpr unsigned kStreams = 1500, kRuns = 40;

struct Core {
    jittest::PairBus bus;
    armemu::Cpu cpu{bus};
    HitCounts hits;
    Core(armemu::Engine engine) {
        bus.attach(cpu);
        cpu.set_engine(engine);
        cpu.set_idle_skip(false);
        armemu::jit::Jit::set_threshold(cpu, 1);
        cpu.set_execution_observer(&hits);
    }
};

void load(Core& core, std::uint64_t seed, bool thumb) {
    Rng rng(seed);
    std::vector<std::uint8_t> mem(jittest::kRamSize);
    for (std::uint32_t off = 0; off < mem.size(); off += 4) {
        const std::uint32_t w = rng.value();
        std::memcpy(&mem[off], &w, 4);
    }
    cpudiff::Stream stream;
    if (thumb) cpudiff::generate_thumb(rng, stream, &mem[cpudiff::kCodeBase]);
    else cpudiff::generate_arm(rng, stream, &mem[cpudiff::kCodeBase]);
    // The vectors lead back into the stream (Thumb: to its ARM tail).
    for (std::uint32_t v = 0; v < 0x20; v += 4) {
        const std::uint32_t target = thumb ? cpudiff::kCodeBase + 0xF00 + v * 8 : stream.random_start(rng);
        const std::uint32_t w = 0xEA000000u | (((target - v - 8) >> 2) & 0x00FFFFFF);
        std::memcpy(&mem[v], &w, 4);
    }
    std::memcpy(core.bus.ram(), mem.data(), mem.size());
    armemu::Cpu& cpu = core.cpu;
    for (unsigned m = 0; m < 6; ++m)
        for (unsigned n = 0; n < 15; ++n)
            cpu.set_r(jittest::kModes[m], n,
                      rng.one_in(3) ? cpudiff::kDataBase + 4 * rng.below(cpudiff::kDataSize / 4) : rng.value());
    cpu.set_irq(false);
    cpu.set_cpsr((rng.u32() & 0xF00000C0u) | (thumb ? armemu::psr::T : 0) | 0x13);
    cpu.set_pc(cpudiff::kCodeBase);
}

void run_streams(bool thumb) {
    Core interp(armemu::Engine::Interpreter), blocks(armemu::Engine::Blocks), jit(armemu::Engine::Jit);
    Core* const cores[] = {&interp, &blocks, &jit};
    const char* const names[] = {"interpreter", "blocks", "jit"};
    unsigned failures = 0;
    std::uint64_t conditions = 0;
    for (std::uint64_t s = (1ull << 32) | (thumb ? 1ull << 31 : 0), n = 0; n < kStreams; ++s, ++n) {
        for (Core* c : cores) {
            c->hits.clear();
            load(*c, s, thumb);
        }
        Rng rng(s ^ 0x5bd1e995u);
        const std::uint64_t before = interp.cpu.instructions();
        for (unsigned k = 0; k < kRuns; ++k) {
            const std::uint64_t budget = 1 + rng.below(rng.one_in(4) ? 400 : 40);
            const int irq = rng.one_in(3) ? static_cast<int>(rng.below(2)) : -1;
            for (Core* c : cores) {
                if (irq >= 0) c->cpu.set_irq(irq != 0);
                c->cpu.run(budget);
            }
        }
        for (Core* c : cores) c->cpu.flush_execution_counts();
        EXPECT_LE(interp.hits.total, interp.cpu.instructions() - before);
        conditions += interp.hits.held.size();
        for (unsigned e = 1; e < 3; ++e) {
            const std::string d = testing_counts::differences(interp.hits, cores[e]->hits);
            if (!d.empty() && ++failures <= 5)
                ADD_FAILURE() << (thumb ? "Thumb" : "ARM") << " stream " << jittest::hex(s) << " on " << names[e]
                              << ":\n" << d;
        }
    }
    EXPECT_EQ(failures, 0u);
    EXPECT_GT(conditions, kStreams) << "the streams held few conditions that passed: nothing was compared";
}

TEST(ExecutionCounts, ArmStreamsCountAlikeOnEveryEngine) { run_streams(false); }
TEST(ExecutionCounts, ThumbStreamsCountAlikeOnEveryEngine) { run_streams(true); }

}  // namespace
