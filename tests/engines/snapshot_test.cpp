// Snapshots are exact on every engine: running to T, saving, restoring
// (into a fresh board, and into the same board gone further) and running
// to T2 gives the console bytes, registers, memory, cycle and instruction
// counts of one run to T2. T and T2 are chosen at random per run and
// printed; MERIDOX_EXACT_SEED=N replays a run's choice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"

namespace {

using ep7312::Board;

struct Config {
    const char* name;
    armemu::Engine engine;
    bool idle_skip;
};

const Config kConfigs[] = {
    {"interpreter", armemu::Engine::Interpreter, false},
    {"interpreter with the idle fast-forward", armemu::Engine::Interpreter, true},
    {"blocks", armemu::Engine::Blocks, false},
    {"blocks with the idle fast-forward", armemu::Engine::Blocks, true},
    {"JIT", armemu::Engine::Jit, false},
    {"JIT with the idle fast-forward", armemu::Engine::Jit, true},
};

const char* const kImages[] = {"meridox.elf", "tests/kern_port.elf"};

struct Digest {
    std::uint64_t cycles = 0, instructions = 0, memory = 0;
    std::vector<std::uint32_t> regs;
    bool operator==(const Digest&) const = default;
};

Digest digest(Board& b) {
    Digest d;
    d.cycles = b.cycles();
    d.instructions = b.instructions();
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::vector<std::uint8_t> chunk(0x10000);
    for (auto [base, size] : {std::pair{ep7312::kFlashBase, ep7312::kFlashSize},
                              std::pair{ep7312::kSramBase, ep7312::kSramSize},
                              std::pair{ep7312::kSdramBase, ep7312::kSdramSize}}) {
        for (std::uint32_t off = 0; off < size; off += chunk.size()) {
            const std::uint32_t n = std::min<std::uint32_t>(size - off, chunk.size());
            b.read_mem(base + off, chunk.data(), n);
            for (std::uint32_t i = 0; i < n; ++i) h = (h ^ chunk[i]) * 0x100000001b3ull;
        }
    }
    d.memory = h;
    const armemu::Cpu& c = b.cpu();
    using armemu::Mode;
    for (Mode m : {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undefined}) {
        for (unsigned n = 0; n < 15; ++n) d.regs.push_back(c.r(m, n));
        d.regs.push_back(c.spsr(m));
    }
    d.regs.push_back(c.cpsr());
    d.regs.push_back(c.pc());
    return d;
}

void boot(Board& b, const char* image) {
    ASSERT_TRUE(b.load_elf(std::string(MERIDOX_FIRMWARE_DIR) + "/" + image).ok) << image;
    // Typing, waiting in the UART's schedule when the snapshot is taken early.
    b.uart_input_at(1, 1234.567, "x1");
}

void run_to(Board& b, std::uint64_t cycle) { b.run_cycles(cycle - b.cycles()); }

TEST(Snapshot, RestoredRunsOnAsOneRunOnEveryEngine) {
    std::uint64_t seed = std::random_device{}();
    if (const char* s = std::getenv("MERIDOX_EXACT_SEED")) seed = std::strtoull(s, nullptr, 10);
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::uint64_t> first(1, Board::ms_to_cycles(1500));
    std::uniform_int_distribution<std::uint64_t> then(1, Board::ms_to_cycles(700));
    const std::uint64_t t1 = first(rng), t2 = t1 + then(rng);
    std::printf("  MERIDOX_EXACT_SEED=%llu: snapshot at cycle %llu, compared at cycle %llu\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(t1),
                static_cast<unsigned long long>(t2));
    for (const char* image : kImages) {
        for (const Config& c : kConfigs) {
            SCOPED_TRACE(std::string(image) + ", " + c.name);
            ep7312::BoardOptions o;
            o.engine = c.engine;
            o.idle_skip = c.idle_skip;
            Board one(o), taken(o), fresh(o);
            boot(one, image);
            boot(taken, image);
            boot(fresh, image);
            run_to(one, t2);
            const Digest want = digest(one);
            const std::string console = one.uart_output(1);

            run_to(taken, t1);
            const std::vector<std::uint8_t> snap = taken.snapshot();
            const std::string before = taken.uart_output(1);
            std::string error;
            ASSERT_TRUE(fresh.restore(snap.data(), snap.size(), error)) << error;
            EXPECT_EQ(fresh.cycles(), taken.cycles());
            run_to(fresh, t2);
            EXPECT_EQ(digest(fresh), want) << "restored into a fresh board";
            EXPECT_EQ(before + fresh.uart_output(1), console);

            run_to(taken, t2);
            EXPECT_EQ(digest(taken), want) << "the board the snapshot was taken of";
            ASSERT_TRUE(taken.restore(snap.data(), snap.size(), error)) << error;
            run_to(taken, t2);
            EXPECT_EQ(digest(taken), want) << "restored into the board gone further";
            EXPECT_EQ(before + taken.uart_output(1), console);
        }
    }
}

}  // namespace
