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
#include "common/state_diff.h"
#include "engines.h"

namespace {

using ep7312::Board;

const char* const kImages[] = {"meridox.elf", "tests/kern_port.elf"};

// The console is compared on its own: a restored board's output counts on
// from the snapshot.
statediff::Snapshot digest(Board& b) { return statediff::snapshot(b, {.memory = true, .console = false}); }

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
        for (const enginetest::Config& c : enginetest::configurations()) {
            SCOPED_TRACE(std::string(image) + ", " + c.name());
            const ep7312::BoardOptions o = c.board_options();
            Board one(o), taken(o), fresh(o);
            boot(one, image);
            boot(taken, image);
            boot(fresh, image);
            run_to(one, t2);
            const statediff::Snapshot want = digest(one);
            const std::string console = one.uart_output(1);

            run_to(taken, t1);
            const std::vector<std::uint8_t> snap = taken.snapshot();
            const std::string before = taken.uart_output(1);
            std::string error;
            ASSERT_TRUE(fresh.restore(snap.data(), snap.size(), error)) << error;
            EXPECT_EQ(fresh.cycles(), taken.cycles());
            run_to(fresh, t2);
            EXPECT_EQ(statediff::differences(want, digest(fresh)), "") << "restored into a fresh board";
            EXPECT_EQ(before + fresh.uart_output(1), console);

            run_to(taken, t2);
            EXPECT_EQ(statediff::differences(want, digest(taken)), "") << "the board the snapshot was taken of";
            ASSERT_TRUE(taken.restore(snap.data(), snap.size(), error)) << error;
            run_to(taken, t2);
            EXPECT_EQ(statediff::differences(want, digest(taken)), "") << "restored into the board gone further";
            EXPECT_EQ(before + taken.uart_output(1), console);
        }
    }
}

}  // namespace
