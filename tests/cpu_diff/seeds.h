// Which streams a run of the random instruction streams takes: `count`
// seeds from the base's value << 32, Thumb's with bit 31 set, unless a
// replay variable names one seed (the one a failure printed).
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace cpudiff {

constexpr std::uint64_t kThumbSeedBit = 1ull << 31;

// A number from the environment (decimal, 0x hex or 0 octal), else fallback.
inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* v = name ? std::getenv(name) : nullptr;
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

inline std::string seed_text(std::uint64_t seed) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%" PRIx64, seed);
    return b;
}

struct Seeds {
    std::uint64_t first = 0, count = 0;
    bool other_state = false;  // the replayed seed is for the other instruction set
};

inline Seeds seeds(bool thumb, std::uint64_t base, std::uint64_t count, const char* replay_variable) {
    Seeds s{base << 32 | (thumb ? kThumbSeedBit : 0), count};
    if (const char* one = replay_variable ? std::getenv(replay_variable) : nullptr; one && *one) {
        s.first = std::strtoull(one, nullptr, 0);
        s.count = 1;
        s.other_state = ((s.first & kThumbSeedBit) != 0) != thumb;
    }
    return s;
}

}  // namespace cpudiff
