// The core against an independent ARMv4T model: seeded random ARM and
// Thumb streams, every register, flag and memory word compared after each
// instruction. The encodings left out of the comparison, each with its
// reason, are the tables kArmExclusions (arm_gen.cpp) and kThumbExclusions
// (thumb_gen.cpp); the core's own unit tests cover those.
//
//   MERIDOX_CPU_DIFF_STREAMS=N   streams per state (default 2500)
//   MERIDOX_CPU_DIFF_BASE=B      another family of seeds (default 1)
//   MERIDOX_CPU_DIFF_SEED=S      replay the one stream a failure printed
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runner.h"
#include "seeds.h"

namespace {

using cpudiff::env_number;
using cpudiff::seed_text;

constexpr unsigned kMaxReports = 5;

void run_streams(bool thumb) {
    cpudiff::Runner runner;
    if (const std::string why = runner.unavailable(); !why.empty()) GTEST_SKIP() << why;

    const cpudiff::Seeds seeds = cpudiff::seeds(thumb, env_number("MERIDOX_CPU_DIFF_BASE", 1),
                                                env_number("MERIDOX_CPU_DIFF_STREAMS", 2500), "MERIDOX_CPU_DIFF_SEED");
    if (seeds.other_state) GTEST_SKIP() << "the seed is for the other state";
    const std::uint64_t first = seeds.first, count = seeds.count;

    unsigned failures = 0;
    std::uint64_t compared = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t seed = first + k;
        const cpudiff::RunResult r = runner.run(seed, thumb);
        compared += r.steps;
        if (r.ok) continue;
        if (++failures <= kMaxReports)
            ADD_FAILURE() << (thumb ? "Thumb" : "ARM") << " stream, seed " << seed_text(seed)
                          << ", " << r.report << "replay: MERIDOX_CPU_DIFF_SEED="
                          << seed_text(seed) << " build/bin/test_cpu_diff";
    }
    std::printf("%s: %" PRIu64 " streams, %" PRIu64 " instructions compared, %u differing\n",
                thumb ? "Thumb" : "ARM", count, compared, failures);
    EXPECT_EQ(failures, 0u);
}

TEST(CpuDiff, ArmStreamsMatchTheReferenceModel) { run_streams(false); }
TEST(CpuDiff, ThumbStreamsMatchTheReferenceModel) { run_streams(true); }

}  // namespace
