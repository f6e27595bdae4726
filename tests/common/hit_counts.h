// An execution observer that keeps every count it is told, for tests that
// compare what the engines report.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "cpu/execution_observer.h"

namespace testing_counts {

// Adds up an engine's execution reports by address, so a run reported in blocks and one reported
// step by step give equal maps; differences() then sets two such tallies side by side and lists
// where they part.
struct HitCounts final : armemu::ExecutionObserver {
    std::map<std::uint32_t, std::uint64_t> ran, held;
    std::uint64_t total = 0;

    void executed(const std::uint32_t* at, unsigned n, std::uint64_t times) override {
        for (unsigned i = 0; i < n; ++i) ran[at[i]] += times;
        // Grows in step with the counts in ran; differences() does not compare it.
        total += static_cast<std::uint64_t>(n) * times;
    }
    void passed(std::uint32_t at, std::uint64_t times) override { held[at] += times; }
    void clear() {
        ran.clear();
        held.clear();
        total = 0;
    }
};

// The first few differences between two sets of counts, or "".
inline std::string differences(const HitCounts& want, const HitCounts& got) {
    std::string d;
    unsigned shown = 0;
    auto compare = [&](const char* what, const std::map<std::uint32_t, std::uint64_t>& a,
                       const std::map<std::uint32_t, std::uint64_t>& b) {
        // An address absent from one side stays 0 here, so a missing entry and a zero count are
        // equal.
        std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> both;
        for (auto [k, v] : a) both[k].first = v;
        for (auto [k, v] : b) both[k].second = v;
        for (auto [k, v] : both) {
            // shown rises only for real differences and is shared by both compare() calls: eight
            // lines under "executed" leave none for "condition held".
            if (v.first == v.second || shown++ >= 8) continue;
            char line[128];
            std::snprintf(line, sizeof line, "  %s at 0x%08" PRIx32 ": %" PRIu64 " expected, %" PRIu64 " reported\n",
                          what, k, v.first, v.second);
            d += line;
        }
    };
    compare("executed", want.ran, got.ran);
    compare("condition held", want.held, got.held);
    return d;
}

}  // namespace testing_counts
