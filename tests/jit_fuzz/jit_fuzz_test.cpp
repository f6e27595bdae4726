// The JIT against the interpreter on arbitrary programs (jit_fuzz_driver.cpp):
// random inputs through the driver in this build, and a short libFuzzer run
// of the same driver under AddressSanitizer and UndefinedBehaviorSanitizer.
// A difference aborts the driver with what differs.
//
//   MERIDOX_JIT_FUZZ_RUNS=N   inputs for the libFuzzer run (default 1000)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/libfuzzer_run.h"
#include "cpu/cpu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(JitFuzz, RandomProgramsRunAsOnTheInterpreter) {
    if (!armemu::Cpu::jit_available()) GTEST_SKIP() << "no JIT on this host";
    emutest::SplitMix64 next{0x6A09E667F3BCC908ull};
    std::vector<std::uint8_t> in;
    for (unsigned k = 0; k < 400; ++k) {
        in.resize(12 + next() % 500);
        for (std::uint8_t& b : in) b = static_cast<std::uint8_t>(next());
        // Most inputs are plausible code: ARM words of condition AL, or
        // Thumb halfwords with their top bits from the common formats.
        if (k % 4 != 3)
            for (std::size_t i = 8; i + 3 < in.size(); i += 4) {
                if (in[0] & 1) in[i + 1] = static_cast<std::uint8_t>((in[i + 1] & 0x3F) | ((k & 3) << 6));
                else in[i + 3] = static_cast<std::uint8_t>((in[i + 3] & 0x0F) | 0xE0);
            }
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
}

TEST(JitFuzz, SanitizedLibFuzzerRunFindsNothing) {
    const std::string bin = JIT_FUZZ_BIN;
    if (bin.empty()) GTEST_SKIP() << "no JIT on this host, or clang++ with libFuzzer and the sanitizer runtimes not found";
    const char* runs = std::getenv("MERIDOX_JIT_FUZZ_RUNS");
    const std::string cmd = bin + " -runs=" + (runs && *runs ? runs : "1000") +
                            " -seed=1 -max_len=600 -len_control=0 -timeout=10 -rss_limit_mb=2048"
                            " -print_final_stats=1 -artifact_prefix=" MERIDOX_BINARY_DIR "/jit_fuzz-";
    const emutest::FuzzRun r = emutest::run_libfuzzer(cmd);
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.tail;
    if (r.status == 0) std::printf("%s", r.tail.c_str());
}

}  // namespace
