// Breakpoints and watchpoints for the debugger.
#include "core.h"

namespace armemu {

bool Core::at_breakpoint(std::uint32_t addr) const {
    for (unsigned i = 0; i < nbreakpoints_; ++i)
        if (breakpoints_[i] == addr) return true;
    return false;
}

bool Core::add_breakpoint(std::uint32_t addr) {
    if (at_breakpoint(addr)) return true;
    if (nbreakpoints_ == kMaxBreakpoints) return false;
    breakpoints_[nbreakpoints_++] = addr;
    set_pending_bit(kPendBreak, true);
    return true;
}

bool Core::remove_breakpoint(std::uint32_t addr) {
    for (unsigned i = 0; i < nbreakpoints_; ++i) {
        if (breakpoints_[i] != addr) continue;
        breakpoints_[i] = breakpoints_[--nbreakpoints_];
        if (nbreakpoints_ == 0) set_pending_bit(kPendBreak, false);
        return true;
    }
    return false;
}

bool Core::add_watchpoint(std::uint32_t addr, std::uint32_t len, int kind) {
    if (kind < 2 || kind > 4 || len == 0) return false;
    for (unsigned i = 0; i < nwatchpoints_; ++i) {
        const Watch& w = watchpoints_[i];
        if (w.addr == addr && w.len == len && w.kind == kind) return true;
    }
    if (nwatchpoints_ == kMaxWatchpoints) return false;
    watchpoints_[nwatchpoints_++] = {addr, len, kind};
    update_data_path();
    return true;
}

bool Core::remove_watchpoint(std::uint32_t addr, std::uint32_t len, int kind) {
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
