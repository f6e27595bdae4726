/*
 * Turns the board's symbols into a sorted list of address ranges that do not overlap, and finds
 * the range holding an address by bisection. The constructor does all the building; find()
 * remembers its last hit, so a run of addresses inside one function skips the search.
 */
#include "probe/symbols.h"

#include <algorithm>
#include <map>

namespace ep7312::probe {

FunctionTable::FunctionTable(const std::vector<Symbol>& symbols) {
    for (const Symbol& s : symbols)
        if (s.is_function && !s.name.empty() && s.name[0] != '$') fns_.push_back({s.value & ~1u, 0, s.name});
    std::sort(fns_.begin(), fns_.end(), [](const Fn& a, const Fn& b) { return a.start < b.start; });
    // Aliases of one address would leave ranges of no length, so one name stays.
    fns_.erase(std::unique(fns_.begin(), fns_.end(), [](const Fn& a, const Fn& b) { return a.start == b.start; }),
               fns_.end());
    std::map<std::uint32_t, std::uint32_t> sizes;
    for (const Symbol& s : symbols)
        if (s.is_function && s.size != 0) sizes[s.value & ~1u] = std::max(sizes[s.value & ~1u], s.size);
    for (std::size_t i = 0; i < fns_.size(); ++i) {
        std::uint32_t end = i + 1 < fns_.size() ? fns_[i + 1].start : fns_[i].start + 4;
        if (auto it = sizes.find(fns_[i].start); it != sizes.end()) end = std::min(end, fns_[i].start + it->second);
        fns_[i].end = end;
    }
}

std::uint32_t FunctionTable::find(std::uint32_t addr) {
    // The subtraction is unsigned: an address below the start wraps to a huge offset, so one
    // comparison checks both ends.
    if (last_ != kNone && addr - fns_[last_].start < fns_[last_].end - fns_[last_].start) return last_;
    auto it = std::upper_bound(fns_.begin(), fns_.end(), addr, [](std::uint32_t a, const Fn& f) { return a < f.start; });
    if (it == fns_.begin()) return kNone;
    --it;
    if (addr >= it->end) return kNone;
    last_ = static_cast<std::uint32_t>(it - fns_.begin());
    return last_;
}

}  // namespace ep7312::probe
