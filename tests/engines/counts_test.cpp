// The execution observer on whole images: every engine, with the idle
// fast-forward on and off, must report the same count of every
// instruction and of every condition that held as the interpreter running
// every instruction, and the counts must add up to the instruction
// counter.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "common/hit_counts.h"
#include "engines.h"

namespace {

using enginetest::Config;
using testing_counts::HitCounts;

// The counts of `ms` of emulated time, in slices of 333 333 cycles.
HitCounts count(const std::string& image, const Config& config, double ms, std::uint64_t& skipped) {
    ep7312::Board board(config.board_options());
    const ep7312::LoadResult r = board.load_elf(image);
    EXPECT_TRUE(r.ok) << r.error;
    HitCounts hits;
    board.cpu().set_execution_observer(&hits);
    board.uart_input(1, "help\r1\r");
    const std::uint64_t end = ep7312::Board::ms_to_cycles(ms);
    while (board.cycles() < end) board.run_cycles(std::min<std::uint64_t>(end - board.cycles(), 333'333));
    board.cpu().flush_execution_counts();
    board.cpu().set_execution_observer(nullptr);
    EXPECT_EQ(hits.total, board.instructions()) << image;
    skipped = board.cpu().idle_skipped();
    return hits;
}

void compare(const std::string& image, double ms) {
    std::uint64_t skipped = 0;
    const std::vector<Config> configs = enginetest::configurations();
    const HitCounts want = count(image, configs[0], ms, skipped);
    ASSERT_FALSE(want.held.empty()) << image << ": no condition held, nothing was compared";
    bool any_skipped = false;
    for (const Config& config : configs) {
        if (&config == &configs[0]) continue;
        const HitCounts got = count(image, config, ms, skipped);
        any_skipped |= skipped != 0;
        EXPECT_EQ(testing_counts::differences(want, got), "") << image << " on the " << config.name();
    }
    EXPECT_TRUE(any_skipped) << image << ": no idle pass was skipped, the fast-forward was not compared";
}

TEST(ExecutionCounts, DemonstrationCountsAlikeOnEveryEngine) { compare(MERIDOX_FIRMWARE_DIR "/meridox.elf", 1000); }

TEST(ExecutionCounts, KernelTestImageCountsAlikeOnEveryEngine) {
    compare(MERIDOX_FIRMWARE_DIR "/tests/kern_svc.elf", 300);
}

}  // namespace
