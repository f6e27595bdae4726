// Every firmware image and the demonstration on every engine (a board
// each, every instruction executed: the idle fast-forward has tests of its
// own), run side by side by the same random slices of emulated time: the
// registers of every bank, the status registers, CP15, the cycle and
// instruction counts and the console output must be those of the
// interpreter after every slice, and all of memory at checkpoints and at
// the end. The slices' seed is chosen per run and printed (set
// MERIDOX_ENGINE_SEED to replay one).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "common/state_diff.h"
#include "engines.h"

namespace {

using enginetest::kEngineCount;
using enginetest::kEngineRows;
using ep7312::Board;

std::uint64_t seed_for_this_run() {
    if (const char* s = std::getenv("MERIDOX_ENGINE_SEED"); s && *s) return std::strtoull(s, nullptr, 0);
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// What differs between the interpreter's board and each other one, "" when nothing.
std::string differences(std::array<std::unique_ptr<Board>, kEngineCount>& boards, statediff::Parts parts) {
    std::string d;
    for (std::size_t i = 1; i < kEngineCount; ++i)
        if (std::string e = statediff::differences(*boards[0], *boards[i], parts); !e.empty())
            d += std::string("interpreter vs ") + kEngineRows[i].name + ":\n" + e;
    return d;
}

// Runs the boards for `ms` of emulated time in random slices.
void compare(const std::string& image, double ms, const std::string& input, std::uint64_t seed) {
    SCOPED_TRACE(image);
    std::array<std::unique_ptr<Board>, kEngineCount> boards;
    for (std::size_t i = 0; i < kEngineCount; ++i) {
        ep7312::BoardOptions o;
        o.engine = kEngineRows[i].engine;
        o.idle_skip = false;
        boards[i] = std::make_unique<Board>(o);
        const ep7312::LoadResult r = boards[i]->load_elf(image);
        ASSERT_TRUE(r.ok) << r.error;
        boards[i]->uart_input(1, input);
    }
    Board& reference = *boards[0];
    std::mt19937_64 rng(seed);
    const std::uint64_t end = Board::ms_to_cycles(ms);
    for (unsigned slice = 0; reference.cycles() < end; ++slice) {
        // Mostly short slices (device events, interrupts), now and then a long one.
        const std::uint64_t cycles = rng() % 8 == 0 ? 1 + rng() % 2'000'000 : 1 + rng() % 5000;
        for (auto& b : boards) b->run_cycles(cycles);
        const bool checkpoint = slice % 512 == 0;
        const std::string d = differences(boards, {.memory = checkpoint, .console = true});
        ASSERT_EQ(d, "") << "after slice " << slice << " (" << cycles << " cycles)";
    }
    EXPECT_EQ(differences(boards, {}), "") << "at the end";
    EXPECT_FALSE(reference.uart_output(1).empty()) << "the image printed nothing: nothing was compared";
}

TEST(EngineImages, TestImagesRunAlikeOnEveryEngine) {
    const std::uint64_t seed = seed_for_this_run();
    std::printf("slices seed: MERIDOX_ENGINE_SEED=0x%" PRIx64 "\n", seed);
    std::vector<std::string> images;
    for (const auto& entry : std::filesystem::directory_iterator(MERIDOX_FIRMWARE_DIR "/tests"))
        if (entry.path().extension() == ".elf") images.push_back(entry.path().string());
    std::sort(images.begin(), images.end());
    ASSERT_FALSE(images.empty());
    for (const std::string& image : images) compare(image, 300, "help\r1\r", seed);
}

TEST(EngineImages, DemonstrationRunsAlikeOnEveryEngine) {
    const std::uint64_t seed = seed_for_this_run();
    std::printf("slices seed: MERIDOX_ENGINE_SEED=0x%" PRIx64 "\n", seed);
    compare(MERIDOX_FIRMWARE_DIR "/meridox.elf", 10000, "", seed);
}

}  // namespace
