// The lowest word of each task stack as it was first seen, by the stack's
// bottom: what tells an overflow that wrote past a stack from a stack the
// image filled anew. A fixed table read at every interrupt: nothing is
// allocated, and it holds at most one entry per task the list can give.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "probe/kernel_view.h"

namespace ep7312::probe {

class GuardWords {
public:
    // Forget the stacks that no task of the list holds any more (free for
    // the image to reuse: their word starts again).
    void keep_only(const TaskScan& tasks) {
        // The same stacks as at the last call: all are still held.
        if (tasks.stacks_epoch() == kept_for_) return;
        kept_for_ = tasks.stacks_epoch();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            bool held = false;
            for (const TaskStack& t : tasks)
                if (t.tcb != 0 && t.stack_bottom == words_[i].first) {
                    held = true;
                    break;
                }
            if (held) words_[kept++] = words_[i];
        }
        count_ = kept;
    }
    // The word kept for the stack at `bottom`, and whether it was `value`
    // put in just now; null only if the table is full. `hint`: where it is
    // likely to be (the stacks come in the same order each time).
    std::pair<std::uint32_t*, bool> find_or_add(std::uint32_t bottom, std::uint32_t value, std::size_t hint) {
        if (hint < count_ && words_[hint].first == bottom) return {&words_[hint].second, false};
        for (std::size_t i = 0; i < count_; ++i)
            if (words_[i].first == bottom) return {&words_[i].second, false};
        if (count_ == words_.size()) return {nullptr, false};
        words_[count_] = {bottom, value};
        return {&words_[count_++].second, true};
    }
    std::size_t size() const { return count_; }
    void clear() {
        count_ = 0;
        kept_for_ = 0;
    }

private:
    std::uint64_t kept_for_ = 0;  // the list's stacks_epoch() at the last keep_only()
    std::array<std::pair<std::uint32_t, std::uint32_t>, TaskScan::kMaxTasks> words_{};
    std::size_t count_ = 0;
};

}  // namespace ep7312::probe
