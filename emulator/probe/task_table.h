// A table of figures per task block with a fixed bound on its size: what
// a guest writes can never make it grow beyond kMaxTasks entries. Only
// blocks the kernel's task list holds are put in (the caller checks); once
// the table is full, a new block finds no room, and the caller says so once.
#pragma once

#include <cstdint>
#include <map>

namespace ep7312::probe {

template <class Value>
class TaskTable {
public:
    // Far above the tasks the kernel can create (its priorities), so only
    // a guest that forges its task list ever fills it.
    static constexpr std::size_t kMaxTasks = 256;

    // The entry of `tcb`, made when there is room; null when the table is
    // full (full() turns true at the first refusal).
    Value* at(std::uint32_t tcb) {
        auto it = map_.find(tcb);
        if (it != map_.end()) return &it->second;
        if (map_.size() >= kMaxTasks) {
            full_ = true;
            return nullptr;
        }
        return &map_[tcb];
    }
    const Value* find(std::uint32_t tcb) const {
        auto it = map_.find(tcb);
        return it == map_.end() ? nullptr : &it->second;
    }
    bool full() const { return full_; }
    std::size_t size() const { return map_.size(); }
    void clear() {
        map_.clear();
        full_ = false;
    }
    const std::map<std::uint32_t, Value>& entries() const { return map_; }

private:
    std::map<std::uint32_t, Value> map_;
    bool full_ = false;
};

}  // namespace ep7312::probe
