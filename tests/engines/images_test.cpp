// Every firmware image and the demonstration on two boards, one per
// processor engine, run by the same random slices of emulated time: the
// console output, cycle and instruction counts and registers must be the
// same after every slice, and a hash of all RAM at checkpoints and at the
// end. The slices' seed is chosen per run and printed (set
// MERIDOX_ENGINE_SEED to replay one).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"

namespace {

using armemu::Engine;
using armemu::Mode;
using ep7312::Board;

constexpr Mode kModes[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undefined};

std::uint64_t seed_for_this_run() {
    if (const char* s = std::getenv("MERIDOX_ENGINE_SEED"); s && *s) return std::strtoull(s, nullptr, 0);
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// FNV-1a over on-chip SRAM and SDRAM.
std::uint64_t ram_hash(Board& board) {
    std::vector<std::uint8_t> bytes(ep7312::kSdramSize);
    std::uint64_t h = 1469598103934665603ull;
    const std::pair<std::uint32_t, std::uint32_t> areas[] = {{ep7312::kSramBase, ep7312::kSramSize},
                                                             {ep7312::kSdramBase, ep7312::kSdramSize}};
    for (auto [base, size] : areas) {
        EXPECT_TRUE(board.read_mem(base, bytes.data(), size));
        for (std::uint32_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    }
    return h;
}

std::string differences(Board& a, Board& b) {
    std::string d;
    auto check = [&](const std::string& what, std::uint64_t x, std::uint64_t y) {
        if (x != y) d += "  " + what + ": interpreter " + std::to_string(x) + ", blocks " + std::to_string(y) + "\n";
    };
    check("cycles", a.cycles(), b.cycles());
    check("instructions", a.instructions(), b.instructions());
    for (int uart : {1, 2})
        if (a.uart_output(uart) != b.uart_output(uart)) d += "  UART" + std::to_string(uart) + " output differs\n";
    const armemu::Cpu& ca = a.cpu();
    const armemu::Cpu& cb = b.cpu();
    check("pc", ca.pc(), cb.pc());
    check("cpsr", ca.cpsr(), cb.cpsr());
    for (Mode m : kModes) {
        for (unsigned n = 0; n < 15; ++n)
            check("mode " + std::to_string(int(m)) + " r" + std::to_string(n), ca.r(m, n), cb.r(m, n));
        check("spsr of mode " + std::to_string(int(m)), ca.spsr(m), cb.spsr(m));
    }
    return d;
}

// Runs both boards for `ms` of emulated time in random slices, every
// instruction executed (the idle fast-forward has a test of its own).
void compare(const std::string& image, double ms, const std::string& input, std::uint64_t seed) {
    SCOPED_TRACE(image);
    ep7312::BoardOptions interpreted, blocks;
    interpreted.engine = Engine::Interpreter;
    blocks.engine = Engine::Blocks;
    interpreted.idle_skip = blocks.idle_skip = false;
    Board a(interpreted), b(blocks);
    for (Board* board : {&a, &b}) {
        const ep7312::LoadResult r = board->load_elf(image);
        ASSERT_TRUE(r.ok) << r.error;
        board->uart_input(1, input);
    }
    std::mt19937_64 rng(seed);
    const std::uint64_t end = Board::ms_to_cycles(ms);
    for (unsigned slice = 0; a.cycles() < end; ++slice) {
        // Mostly short slices (device events, interrupts), now and then a long one.
        const std::uint64_t cycles = rng() % 8 == 0 ? 1 + rng() % 2'000'000 : 1 + rng() % 5000;
        a.run_cycles(cycles);
        b.run_cycles(cycles);
        const std::string d = differences(a, b);
        ASSERT_EQ(d, "") << "after slice " << slice << " (" << cycles << " cycles)";
        if (slice % 512 == 0) {
            ASSERT_EQ(ram_hash(a), ram_hash(b)) << "RAM after slice " << slice;
        }
    }
    EXPECT_EQ(ram_hash(a), ram_hash(b)) << "RAM at the end";
    EXPECT_FALSE(a.uart_output(1).empty()) << "the image printed nothing: nothing was compared";
}

TEST(EngineImages, TestImagesRunAlikeOnBothEngines) {
    const std::uint64_t seed = seed_for_this_run();
    std::printf("slices seed: MERIDOX_ENGINE_SEED=0x%" PRIx64 "\n", seed);
    std::vector<std::string> images;
    for (const auto& entry : std::filesystem::directory_iterator(MERIDOX_FIRMWARE_DIR "/tests"))
        if (entry.path().extension() == ".elf") images.push_back(entry.path().string());
    std::sort(images.begin(), images.end());
    ASSERT_FALSE(images.empty());
    for (const std::string& image : images) compare(image, 300, "help\r1\r", seed);
}

TEST(EngineImages, DemonstrationRunsAlikeOnBothEngines) {
    const std::uint64_t seed = seed_for_this_run();
    std::printf("slices seed: MERIDOX_ENGINE_SEED=0x%" PRIx64 "\n", seed);
    compare(MERIDOX_FIRMWARE_DIR "/meridox.elf", 10000, "", seed);
}

}  // namespace
