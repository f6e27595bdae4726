// Probe points: where a probe that follows a few things (the running task,
// the end of an interrupt, calls to a few functions) is told, so that it
// need not look before every instruction. Stores into the watched words
// leave the fast path (their words are read-only there, so the store
// takes the bus path, which notes it); the end of IRQ mode is seen where
// the CPSR changes; the addresses are checked where a block or a single
// instruction starts.
#include "core.h"

#include <algorithm>
#include <cstring>

namespace armemu {

namespace {

bool overlaps(std::uint32_t a, std::uint32_t alen, std::uint32_t b, std::uint32_t blen) {
    return a < b + blen && b < a + alen;
}

}  // namespace

void Core::set_probe_points(const Cpu::ProbePoints* points, Cpu::ProbeHook hook, void* ctx) {
    const bool stores_changed = points ? (points->nstores != points_.nstores ||
                                          std::memcmp(points->stores, points_.stores, sizeof points_.stores) != 0)
                                       : points_.nstores != 0;
    points_ = points && hook ? *points : Cpu::ProbePoints{};
    if (points_.npcs > Cpu::ProbePoints::kMaxPcs) points_.npcs = Cpu::ProbePoints::kMaxPcs;
    if (points_.nstores > Cpu::ProbePoints::kMaxStores) points_.nstores = Cpu::ProbePoints::kMaxStores;
    point_hook_ = points ? hook : nullptr;
    point_ctx_ = ctx;
    point_seen_cycles_ = ~0ull;
    set_pending_bit(kPendPoint, false);
    // The watched words leave the data path's fast regions (which drops
    // the translations too); blocks are made again to end before the
    // addresses.
    if (stores_changed) refresh_fast_regions();
    else drop_translations();
    drop_blocks();
    leave_inner_loop();
}

void Core::probe_point() {
    if (!point_hook_ || (st.cycles == point_seen_cycles_ && st.r[15] == point_seen_pc_)) return;
    point_seen_cycles_ = st.cycles;
    point_seen_pc_ = st.r[15];
    point_hook_(point_ctx_);
}

void Core::check_probe_store(std::uint32_t addr, std::uint32_t len) {
    for (unsigned i = 0; i < points_.nstores; ++i)
        if (overlaps(addr, len, points_.stores[i].addr, points_.stores[i].len)) set_pending_bit(kPendPoint, true);
}

void Core::check_probe_mode(std::uint32_t old_cpsr) {
    constexpr std::uint32_t kIrq = static_cast<std::uint32_t>(Mode::Irq);
    if (points_.leave_irq && (old_cpsr & psr::ModeMask) == kIrq && (st.cpsr & psr::ModeMask) != kIrq)
        set_pending_bit(kPendPoint, true);
}

// The regions the bus offers, with the words that stores are watched in
// cut out of their writable part: a write there goes through the bus.
unsigned Core::split_for_probe_stores(FastRegion* pieces, unsigned n, unsigned max) const {
    for (unsigned s = 0; s < points_.nstores; ++s) {
        const std::uint32_t lo = points_.stores[s].addr & ~3u;
        const std::uint32_t hi = (points_.stores[s].addr + points_.stores[s].len + 3) & ~3u;
        for (unsigned i = 0; i < n; ++i) {
            FastRegion& r = pieces[i];
            if (!r.writable || !overlaps(r.base, r.size, lo, hi - lo)) continue;
            const std::uint32_t end = r.base + r.size;
            const std::uint32_t cut_lo = std::max(lo, r.base), cut_hi = std::min(hi, end);
            const unsigned extra = (cut_lo > r.base) + (cut_hi < end);
            if (n + extra > max) {
                r.writable = false;  // no room to split it: every write goes through the bus
                continue;
            }
            const FastRegion whole = r;
            unsigned at = i;
            if (cut_lo > whole.base) {
                pieces[at++] = {whole.base, cut_lo - whole.base, whole.host, true};
                // (the pieces after this one move up to make room)
                for (unsigned k = n; k > at; --k) pieces[k] = pieces[k - 1];
                ++n;
            }
            pieces[at] = {cut_lo, cut_hi - cut_lo, whole.host + (cut_lo - whole.base), false};
            if (cut_hi < end) {
                for (unsigned k = n; k > at + 1; --k) pieces[k] = pieces[k - 1];
                pieces[at + 1] = {cut_hi, end - cut_hi, whole.host + (cut_hi - whole.base), true};
                ++n;
            }
            i = at;
        }
    }
    return n;
}

}  // namespace armemu
