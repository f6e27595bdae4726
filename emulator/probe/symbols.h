// The image's functions by address, for probes that look one up at every
// instruction: a sorted table and the last range found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace ep7312::probe {

class FunctionTable {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    explicit FunctionTable(const std::vector<Symbol>& symbols);
    // Index of the function holding addr (its size, or up to the next
    // function when it has none), or kNone.
    std::uint32_t find(std::uint32_t addr);
    std::uint32_t start(std::uint32_t index) const { return fns_[index].start; }
    const std::string& name(std::uint32_t index) const { return fns_[index].name; }
    std::size_t size() const { return fns_.size(); }

private:
    struct Fn {
        std::uint32_t start = 0, end = 0;
        std::string name;
    };
    std::vector<Fn> fns_;
    std::uint32_t last_ = kNone;
};

}  // namespace ep7312::probe
