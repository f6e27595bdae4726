// Runs one generated stream on the emulator's core and on the oracle side
// by side and reports the first difference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cpudiff {

struct RunResult {
    bool ok = true;
    unsigned steps = 0;     // instructions compared
    std::string report;     // what differed, where, and how to replay it
};

class Runner {
public:
    Runner();
    ~Runner();
    // Empty when the oracle is usable, else why not.
    std::string unavailable() const;
    RunResult run(std::uint64_t seed, bool thumb);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cpudiff
