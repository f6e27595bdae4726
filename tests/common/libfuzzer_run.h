// Fuzzing as part of the tests: a bounded libFuzzer run (its output's end
// kept for the report: the crash, or the final statistics), and the inputs
// of the runs in this build.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace emutest {

struct FuzzRun {
    int status = -1;     // -1: the fuzzer could not be started
    std::string tail;    // the last 6000 bytes of its output
};

// The inputs of the in-build runs: a fixed sequence of 64-bit numbers.
struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t operator()() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

inline FuzzRun run_libfuzzer(const std::string& cmd) {
    FuzzRun r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::string out;
    std::array<char, 4096> buf;
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    r.status = pclose(p);
    r.tail = out.size() > 6000 ? out.substr(out.size() - 6000) : out;
    return r;
}

}  // namespace emutest
