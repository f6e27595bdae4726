// Breakpoints and watchpoints for the debugger.
#include "core.h"

namespace armemu {

// Keeps the debugger's breakpoints and watchpoints in two small tables, each packed from index 0
// up to its count and in no lasting order. A breakpoint carries a use count, so an address added
// twice must be removed twice; a watchpoint added twice is held once. When a table changes, the
// pending bit or the data path is brought into step with it.
bool Core::at_breakpoint(std::uint32_t addr) const {
    for (unsigned i = 0; i < nbreakpoints_; ++i)
        if (breakpoints_[i] == addr) return true;
    return false;
}

bool Core::add_breakpoint(std::uint32_t addr) {
    for (unsigned i = 0; i < nbreakpoints_; ++i) {
        if (breakpoints_[i] != addr) continue;
        // A full count refuses the request: one more would wrap to 0 and lose the uses.
        if (break_uses_[i] == UINT32_MAX) return false;
        ++break_uses_[i];
        return true;
    }
    if (nbreakpoints_ == kMaxBreakpoints) return false;
    breakpoints_[nbreakpoints_] = addr;
    break_uses_[nbreakpoints_++] = 1;
    set_pending_bit(kPendBreak, true);
    return true;
}

bool Core::remove_breakpoint(std::uint32_t addr) {
    for (unsigned i = 0; i < nbreakpoints_; ++i) {
        if (breakpoints_[i] != addr) continue;
        if (--break_uses_[i] != 0) return true;
        --nbreakpoints_;
        // The last entry fills the gap, so the search range stays packed; if i is that entry, it
        // is copied onto itself.
        breakpoints_[i] = breakpoints_[nbreakpoints_];
        break_uses_[i] = break_uses_[nbreakpoints_];
        if (nbreakpoints_ == 0) set_pending_bit(kPendBreak, false);
        return true;
    }
    return false;
}

bool Core::add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
    if (kind != WatchKind::Write && kind != WatchKind::Read && kind != WatchKind::Access) return false;
    if (len == 0) return false;
    for (unsigned i = 0; i < nwatchpoints_; ++i) {
        const Watch& w = watchpoints_[i];
        if (w.addr == addr && w.len == len && w.kind == kind) return true;
    }
    if (nwatchpoints_ == kMaxWatchpoints) return false;
    watchpoints_[nwatchpoints_++] = {addr, len, kind};
    update_data_path();
    return true;
}

bool Core::remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
    for (unsigned i = 0; i < nwatchpoints_; ++i) {
        const Watch& w = watchpoints_[i];
        if (w.addr != addr || w.len != len || w.kind != kind) continue;
        watchpoints_[i] = watchpoints_[--nwatchpoints_];
        update_data_path();
        return true;
    }
    return false;
}

}  // namespace armemu
