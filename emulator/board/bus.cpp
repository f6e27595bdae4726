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
// of the whole register.
bool Board::Impl::read8(std::uint32_t addr, std::uint8_t& value) {
    std::uint32_t v;
    if (in_sfr(addr)) {
        v = sfr_read(addr & ~3u) >> (8 * (addr & 3));
    } else if (!memory.read(addr, v, 1)) {
        return no_device(addr, 1, false);
    }
    value = static_cast<std::uint8_t>(v);
    return true;
}

bool Board::Impl::read16(std::uint32_t addr, std::uint16_t& value) {
    std::uint32_t v;
    if (in_sfr(addr)) {
        v = sfr_read(addr & ~3u) >> (8 * (addr & 2));
    } else if (!memory.read(addr, v, 2)) {
        return no_device(addr, 2, false);
    }
    value = static_cast<std::uint16_t>(v);
    return true;
}

bool Board::Impl::read32(std::uint32_t addr, std::uint32_t& value) {
    if (in_sfr(addr)) {
        value = sfr_read(addr & ~3u);
        return true;
    }
    return memory.read(addr, value, 4) || no_device(addr, 4, false);
}

bool Board::Impl::write8(std::uint32_t addr, std::uint8_t value) {
    if (in_sfr(addr)) {
        sfr_write(addr & ~3u, std::uint32_t(value) << (8 * (addr & 3)));
        return true;
    }
    return memory.write(addr, value, 1) || no_device(addr, 1, true);
}

bool Board::Impl::write16(std::uint32_t addr, std::uint16_t value) {
    if (in_sfr(addr)) {
        sfr_write(addr & ~3u, std::uint32_t(value) << (8 * (addr & 2)));
        return true;
    }
    return memory.write(addr, value, 2) || no_device(addr, 2, true);
}

bool Board::Impl::write32(std::uint32_t addr, std::uint32_t value) {
    if (in_sfr(addr)) {
        sfr_write(addr & ~3u, value);
        return true;
    }
    return memory.write(addr, value, 4) || no_device(addr, 4, true);
}

const armemu::FastRegion* Board::Impl::fast_regions(std::size_t& count) {
    count = memory.fast_regions().size();
    return memory.fast_regions().data();
}

}  // namespace ep7312
