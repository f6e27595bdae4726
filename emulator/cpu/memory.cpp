// The core's view of memory: the fast regions, the fetch window, the bus
// path with its watchpoint checks, and the debugger's peek and poke.
#include <cstdlib>

#include "core.h"

namespace armemu {

void Core::attach(Bus& bus) {
    bus_ = &bus;
    refresh_fast_regions();
}

void Core::refresh_fast_regions() {
    drop_decoded();  // their slots belong to the old regions
    ++idle_regions_;  // and the idle loops found are in terms of them
    nfast_ = 0;
    std::size_t count = 0;
    const FastRegion* list = bus_ ? bus_->fast_regions(count) : nullptr;
    FastRegion pieces[kMaxFast];
    unsigned n = 0;
    for (std::size_t i = 0; list && i < count && n < kMaxFast; ++i) pieces[n++] = list[i];
    n = split_for_probe_stores(pieces, n, kMaxFast);
    for (unsigned i = 0; i < n; ++i) {
        const FastRegion& region = pieces[i];
        if (!region.host || region.size == 0) continue;
        Fast& f = fast_[nfast_++];
        f.base = region.base;
        f.host = region.host;
        // offset < lim means an access of that width lies inside the block
        const std::uint32_t width[3] = {1, 2, 4};
        for (unsigned w = 0; w < 3; ++w) {
            const std::uint32_t lim = region.size >= width[w] ? region.size - width[w] + 1 : 0;
            f.rlim[w] = lim;
            f.wlim[w] = region.writable ? lim : 0;
        }
    }
    fetch_base_ = 0;
    fetch_lim32_ = fetch_lim16_ = 0;
    fetch_host_ = nullptr;
    update_data_path();
    leave_inner_loop();  // the run loop holds a copy of the fetch window
    new_code_epoch();    // and blocks were checked against the old one
}

void Core::drop_decoded() {
    for (DecodedInsn*& d : decoded_) {
        std::free(d);
        d = nullptr;
    }
    fetch_decoded_ = nullptr;
}

void Core::set_fast_memory(bool on) {
    fast_on_ = on;
    fetch_lim32_ = fetch_lim16_ = 0;
    fetch_decoded_ = nullptr;
    update_data_path();
    leave_inner_loop();
    new_code_epoch();
}

// The inline data path uses the fast regions unless they are turned off or
// a watchpoint needs to see every access.
// Translated code has the regions built in: it is dropped with them.
void Core::update_data_path() {
    nfast_data_ = (fast_on_ && nwatchpoints_ == 0) ? nfast_ : 0;
    drop_translations();
}

const Core::Fast* Core::find_fast(std::uint32_t addr, unsigned width_index) const {
    if (!fast_on_) return nullptr;
    for (unsigned i = 0; i < nfast_; ++i)
        if (addr - fast_[i].base < fast_[i].rlim[width_index]) return &fast_[i];
    return nullptr;
}

// ---- instruction fetch outside the current window ---------------------------

// The fetch window moves to region f, and the size bytes at addr there are
// fetched. The window's decoded slots are allocated the first time code
// runs in the region (zero-filled pages cost nothing until used); without
// them (no memory, or a block not aligned to words) the ARM window stays
// shut and every ARM fetch takes the slow path. Kept out of line and
// reached by a tail call, so the bus path through the slow fetches stays
// as light as it was.
[[gnu::noinline]] bool Core::open_fetch_window(const Fast& f, std::uint32_t addr, void* value, unsigned size) {
    DecodedInsn*& d = decoded_[&f - fast_];
    if (!d) d = static_cast<DecodedInsn*>(std::calloc(f.rlim[0] / 4 + 1, sizeof(DecodedInsn)));
    fetch_base_ = f.base;
    fetch_lim32_ = d && (f.base & 3) == 0 ? f.rlim[2] : 0;
    fetch_lim16_ = f.rlim[1];
    fetch_host_ = f.host;
    fetch_decoded_ = d;
    std::memcpy(value, f.host + (addr - f.base), size);
    return true;
}

bool Core::fetch_slow(std::uint32_t addr, std::uint32_t& value) {
    if (const Fast* f = find_fast(addr, 2)) return open_fetch_window(*f, addr, &value, 4);
    return bus_ && bus_->read32(addr, value);
}

bool Core::fetch_slow(std::uint32_t addr, std::uint16_t& value) {
    if (const Fast* f = find_fast(addr, 1)) return open_fetch_window(*f, addr, &value, 2);
    return bus_ && bus_->read16(addr, value);
}

// ---- data accesses not served inline ------------------------------------------

// The access hits the first watchpoint of its own kind that it overlaps,
// else the first access watchpoint.
void Core::check_watch(std::uint32_t addr, std::uint32_t len, bool write) {
    const WatchKind own = write ? WatchKind::Write : WatchKind::Read;
    const Watch* hit = nullptr;
    for (unsigned i = 0; i < nwatchpoints_; ++i) {
        const Watch& w = watchpoints_[i];
        if (w.kind != WatchKind::Access && w.kind != own) continue;
        // [addr, addr+len) and [w.addr, w.addr+w.len) overlap
        if (!(addr - w.addr < w.len || w.addr - addr < len)) continue;
        if (!hit || w.kind == own) hit = &w;
        if (w.kind == own) break;
    }
    if (!hit) return;
    watch_hit_ = {addr - hit->addr < hit->len ? addr : hit->addr, write, hit->addr, hit->len, hit->kind};
    set_pending_bit(kPendWatch, true);
}

// Every access here ends the block engine's block after its instruction,
// and its blocks are compared with memory again before they run (a device
// may act on it, and write memory too). When the inline path used the regions
// (nfast_data_ != 0) it has looked at them already; only the bus is left.
template <class T> bool Core::read_slow(std::uint32_t addr, T& value) {
    left_fast_path();
    if constexpr (sizeof(T) == 4) {
        // The same word read again and again is most likely a loop polling
        // a register: the run loop gets to look for an idle loop there.
        if (addr != poll_addr_) {
            poll_addr_ = addr;
            poll_reads_ = 0;
        } else if (++poll_reads_ == kPollReads && idle_skip_) {
            idle_polled_ = true;
            leave_inner_loop();
        }
    }
    if (nwatchpoints_) check_watch(addr, sizeof(T), false);
    if (const Fast* f = nfast_data_ ? nullptr : find_fast(addr, width_index<T>)) {
        std::memcpy(&value, f->host + (addr - f->base), sizeof(T));
        return true;
    }
    return bus_ && bus_->read(addr, value);
}

template <class T> bool Core::write_slow(std::uint32_t addr, T value) {
    left_fast_path();
    poll_addr_ = ~0u;  // a loop that writes a device between its reads polls nothing
    if (nwatchpoints_) check_watch(addr, sizeof(T), true);
    if (points_.nstores) check_probe_store(addr, sizeof(T));
    if (const Fast* f = nfast_data_ ? nullptr : find_fast(addr, width_index<T>);
        f && addr - f->base < f->wlim[width_index<T>]) {
        std::memcpy(f->host + (addr - f->base), &value, sizeof(T));
        return true;
    }
    return bus_ && bus_->write(addr, value);
}

template bool Core::read_slow(std::uint32_t, std::uint8_t&);
template bool Core::read_slow(std::uint32_t, std::uint16_t&);
template bool Core::read_slow(std::uint32_t, std::uint32_t&);
template bool Core::write_slow(std::uint32_t, std::uint8_t);
template bool Core::write_slow(std::uint32_t, std::uint16_t);
template bool Core::write_slow(std::uint32_t, std::uint32_t);

// ---- debugger access: no watchpoints, no exceptions ----------------------------

bool Core::peek32(std::uint32_t addr, std::uint32_t& value) {
    if ((addr & 3) == 0) {
        if (const Fast* f = find_fast(addr, 2)) { std::memcpy(&value, f->host + (addr - f->base), 4); return true; }
        return bus_ && bus_->read32(addr, value);
    }
    value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        std::uint8_t b;
        const std::uint32_t a = addr + i;
        if (const Fast* f = find_fast(a, 0)) b = f->host[a - f->base];
        else if (!bus_ || !bus_->read8(a, b)) return false;
        value |= static_cast<std::uint32_t>(b) << (8 * i);
    }
    return true;
}

bool Core::poke32(std::uint32_t addr, std::uint32_t value) {
    if ((addr & 3) == 0) {
        if (const Fast* f = find_fast(addr, 2); f && addr - f->base < f->wlim[2]) {
            std::memcpy(f->host + (addr - f->base), &value, 4);
            return true;
        }
        return bus_ && bus_->write32(addr, value);
    }
    for (unsigned i = 0; i < 4; ++i) {
        const std::uint32_t a = addr + i;
        const auto b = static_cast<std::uint8_t>(value >> (8 * i));
        if (const Fast* f = find_fast(a, 0); f && a - f->base < f->wlim[0]) f->host[a - f->base] = b;
        else if (!bus_ || !bus_->write8(a, b)) return false;
    }
    return true;
}

}  // namespace armemu
