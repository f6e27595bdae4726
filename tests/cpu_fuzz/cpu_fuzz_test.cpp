// Garbage instructions never crash or hang the core: random inputs through
// the fuzz driver in this build, and a bounded libFuzzer run of the same
// driver under AddressSanitizer and UndefinedBehaviorSanitizer.
//
//   MERIDOX_CPU_FUZZ_RUNS=N   inputs for the libFuzzer run (default 40000)
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/libfuzzer_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(CpuFuzz, RandomInputsNeverCrashOrHang) {
    emutest::SplitMix64 next{0x243F6A8885A308D3ull};
    std::vector<std::uint8_t> in;
    for (unsigned k = 0; k < 3000; ++k) {
        in.resize(5 + next() % 400);
        for (std::uint8_t& b : in) b = static_cast<std::uint8_t>(next());
        // Every third input is made of plausible instructions: condition AL
        // (ARM) or a common Thumb prefix, so that most of them execute.
        if (k % 3 == 0)
            for (std::size_t i = 7; i < in.size(); i += 4) in[i] = (in[i] & 0x0F) | 0xE0;
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    for (std::uint8_t fill : {0x00, 0xFF, 0xE0, 0x12}) {
        in.assign(256, fill);
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
}

TEST(CpuFuzz, SanitizedLibFuzzerRunFindsNothing) {
    const std::string bin = CPU_FUZZ_BIN;
    if (bin.empty()) GTEST_SKIP() << "clang++ with libFuzzer and the sanitizer runtimes not found";
    const char* runs = std::getenv("MERIDOX_CPU_FUZZ_RUNS");
    const std::string cmd = bin + " -runs=" + (runs && *runs ? runs : "40000") +
                            " -seed=1 -max_len=512 -len_control=0 -timeout=10 -rss_limit_mb=2048"
                            " -print_final_stats=1 -artifact_prefix=" MERIDOX_BINARY_DIR
                            "/cpu_fuzz-";
    const emutest::FuzzRun r = emutest::run_libfuzzer(cmd);
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.tail;
    if (r.status == 0) std::printf("%s", r.tail.c_str());
}

}  // namespace
