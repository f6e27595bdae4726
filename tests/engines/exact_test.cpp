// Every way of running the core (each engine, the idle fast-forward off and
// on) against the reference interpreter: the demonstration and the kernel
// test images, stopped at the same cycles, leave the same console output,
// cycle and instruction counts, memory and registers of every mode, status
// registers and CP15. Some time limits are fixed, two are chosen at random
// per run and printed; MERIDOX_EXACT_SEED=N replays a run's choice.
#include <gtest/gtest.h>

#include <algorithm>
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

using enginetest::Config;
using ep7312::Board;

// Under the firmware build directory; each spends most of its time idle.
const char* const kImages[] = {
    "meridox.elf", "tests/kern_bench.elf", "tests/kern_port.elf", "tests/kern_stat.elf", "tests/kern_svc.elf",
};

constexpr std::uint64_t kLast = Board::ms_to_cycles(3000);

struct Outcome {
    std::vector<statediff::Snapshot> at;
    std::uint64_t skipped = 0;
};

Outcome run(const char* image, const Config& config, const std::vector<std::uint64_t>& stops) {
    Board b(config.board_options());
    Outcome out;
    const std::string path = std::string(MERIDOX_FIRMWARE_DIR) + "/" + image;
    const auto loaded = b.load_elf(path);
    if (!loaded.ok) {
        ADD_FAILURE() << loaded.error;
        return out;
    }
    // Typing wakes tasks from the idle loop at a time no tick explains.
    b.uart_input_at(1, 1234.567, "x1");
    for (std::uint64_t stop : stops) {
        b.run_cycles(stop - b.cycles());
        out.at.push_back(statediff::snapshot(b));
    }
    out.skipped = b.cpu().idle_skipped();
    return out;
}

struct Limits {
    std::vector<std::uint64_t> fixed, random;
};

Limits limits() {
    std::uint64_t seed = std::random_device{}();
    if (const char* s = std::getenv("MERIDOX_EXACT_SEED")) seed = std::strtoull(s, nullptr, 10);
    std::mt19937_64 rng(seed);
    Limits l;
    l.fixed = {1, Board::ms_to_cycles(1) + 17, Board::ms_to_cycles(250) + 3, Board::ms_to_cycles(1500) + 1, kLast};
    std::uniform_int_distribution<std::uint64_t> any(2, kLast - 1);
    for (int i = 0; i < 2; ++i) l.random.push_back(any(rng));
    std::printf("  MERIDOX_EXACT_SEED=%llu: random limits at cycles %llu and %llu\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(l.random[0]),
                static_cast<unsigned long long>(l.random[1]));
    return l;
}

// Each image once from power-on to every limit in turn (each run resumes
// where the last one stopped, mid-pass as often as not), and once from
// power-on to each random limit.
TEST(Exact, EveryConfigurationLeavesTheReferenceState) {
    const Limits l = limits();
    std::vector<std::uint64_t> stops = l.fixed;
    stops.insert(stops.end(), l.random.begin(), l.random.end());
    std::sort(stops.begin(), stops.end());
    for (const char* image : kImages) {
        SCOPED_TRACE(image);
        const std::vector<Config> configs = enginetest::configurations();
        const Outcome reference = run(image, configs[0], stops);
        ASSERT_EQ(reference.at.size(), stops.size());
        std::vector<Outcome> fresh_reference;
        for (std::uint64_t limit : l.random) fresh_reference.push_back(run(image, configs[0], {limit}));
        for (const Config& config : configs) {
            if (&config == &configs[0]) continue;
            SCOPED_TRACE(config.name());
            const Outcome r = run(image, config, stops);
            ASSERT_EQ(r.at.size(), stops.size());
            for (std::size_t i = 0; i < stops.size(); ++i) {
                SCOPED_TRACE("stop at cycle " + std::to_string(stops[i]));
                EXPECT_EQ(statediff::differences(reference.at[i], r.at[i]), "");
            }
            for (std::size_t i = 0; i < l.random.size(); ++i) {
                SCOPED_TRACE("one run to cycle " + std::to_string(l.random[i]));
                const Outcome f = run(image, config, {l.random[i]});
                ASSERT_EQ(f.at.size(), 1u);
                ASSERT_EQ(fresh_reference[i].at.size(), 1u);
                EXPECT_EQ(statediff::differences(fresh_reference[i].at[0], f.at[0]), "");
            }
            std::printf("  %s, %s: %.1f %% of the instructions skipped\n", image, config.name().c_str(),
                        100.0 * double(r.skipped) / double(r.at.back().cpu.instructions));
            if (config.idle_skip) {
                EXPECT_GT(r.skipped, 0u) << "the idle loop was not found";
            }
        }
    }
}

}  // namespace
