// The board's bus: RAM and flash through Memory, registers through Sfr.
#include "board/board_impl.h"

namespace ep7312 {

std::uint32_t Board::Impl::sfr_read(std::uint32_t addr) {
    const std::uint32_t value = sfr.read(addr - kSfrBase, now());
    after_sfr_access();
    if (observer) observer->register_access(addr - kSfrBase, value, false, sfr.known(addr - kSfrBase));
    return value;
}

void Board::Impl::sfr_write(std::uint32_t addr, std::uint32_t value) {
    if (observer) observer->register_access(addr - kSfrBase, value, true, sfr.known(addr - kSfrBase));
    sfr.write(addr - kSfrBase, value, now());
    after_sfr_access();
}

void Board::Impl::after_sfr_access() {
    if (!running) return;
    const std::uint64_t next = sfr.next_event();
    if (next < deadline) {
        deadline = next;
        cpu.set_deadline(next);
    }
}

// Registers are 32 bits wide: a narrower access reads or writes the lanes
// of the whole register (the core aligns the address to the width).
namespace {
template <class T> constexpr unsigned lane_shift(std::uint32_t addr) { return 8 * (addr & 3 & ~(sizeof(T) - 1)); }
}  // namespace

template <class T> bool Board::Impl::get(std::uint32_t addr, T& value) {
    std::uint32_t v;
    if (in_sfr(addr)) v = sfr_read(addr & ~3u) >> lane_shift<T>(addr);
    else if (!memory.read(addr, v, sizeof(T))) return no_device(addr, sizeof(T), false);
    value = static_cast<T>(v);
    return true;
}

template <class T> bool Board::Impl::put(std::uint32_t addr, T value) {
    if (in_sfr(addr)) {
        sfr_write(addr & ~3u, std::uint32_t(value) << lane_shift<T>(addr));
        return true;
    }
    return memory.write(addr, value, sizeof(T)) || no_device(addr, sizeof(T), true);
}

template bool Board::Impl::get(std::uint32_t, std::uint8_t&);
template bool Board::Impl::get(std::uint32_t, std::uint16_t&);
template bool Board::Impl::get(std::uint32_t, std::uint32_t&);
template bool Board::Impl::put(std::uint32_t, std::uint8_t);
template bool Board::Impl::put(std::uint32_t, std::uint16_t);
template bool Board::Impl::put(std::uint32_t, std::uint32_t);

// A register that holds its value from one device event to the next, read
// with nothing to tell an observer.
bool Board::Impl::steady_read32(std::uint32_t addr, std::uint32_t& value, std::uint64_t& until) {
    if (!in_sfr(addr) || (addr & 3)) return false;
    const std::uint32_t offset = addr - kSfrBase;
    if (!sfr.steady(offset) || (observer && observer->sees_read(offset))) return false;
    until = sfr.next_event();
    if (until <= now()) return false;  // the devices have an event to catch up on first
    value = sfr.peek(offset, now());
    return true;
}

const armemu::FastRegion* Board::Impl::fast_regions(std::size_t& count) {
    count = memory.fast_regions().size();
    return memory.fast_regions().data();
}

}  // namespace ep7312
