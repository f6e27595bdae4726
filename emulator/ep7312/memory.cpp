// Board memory: direct storage, faults and the fast-region list.
#include "ep7312/memory.h"

#include <algorithm>

namespace ep7312 {

namespace {
// The offset is taken only once addr >= base, so it cannot wrap, and the 64-bit len keeps the sum
// from wrapping either. For SRAM, 0x0600BFFC with 4 bytes gives 0xBFFC + 4 = 0xC000 and fits,
// while 8 bytes does not. A zero len still needs addr inside the area.
bool within(std::uint32_t addr, std::uint64_t len, std::uint32_t base, std::uint32_t size) {
    return addr >= base && addr - base < size && (addr - base) + len <= size;
}
}  // namespace

// The vectors get their full size before the region list takes pointers into them. Nothing here
// resizes them later, so those pointers stay good. RAM reads as zeros until power_on().
Memory::Memory() : flash_(kFlashSize), sram_(kSramSize), sdram_(kSdramSize) {
    rebuild_fast_regions();
}

void Memory::power_on(std::uint32_t fill) {
    std::fill(flash_.begin(), flash_.end(), 0);
    std::uint8_t pattern[4];
    // Lowest byte first, the order a little-endian word has in memory: 0xE7FFDEFE becomes FE DE FF
    // E7.
    for (int i = 0; i < 4; ++i) pattern[i] = static_cast<std::uint8_t>(fill >> (8 * i));
    for (auto* ram : {&sram_, &sdram_}) {
        // One word, then doubling copies of what is already filled.
        std::uint8_t* p = ram->data();
        const std::size_t size = ram->size();
        std::memcpy(p, pattern, 4);
        // Source and target never overlap, since at most `done` bytes are copied. The min() trims
        // the last step when the size is no power of two: for SRAM, done = 0x8000 copies only the
        // remaining 0x4000.
        for (std::size_t done = 4; done < size; done *= 2) std::memcpy(p + done, p, std::min(done, size - done));
    }
}

bool Memory::in_ram(std::uint32_t addr, std::uint32_t len) {
    return within(addr, len, kSramBase, kSramSize) || within(addr, len, kSdramBase, kSdramSize);
}

bool Memory::in_flash(std::uint32_t addr, std::uint32_t len) {
    return within(addr, len, kFlashBase, kFlashSize);
}

std::uint8_t* Memory::host(std::uint32_t addr, std::uint32_t len) {
    if (within(addr, len, kSdramBase, kSdramSize)) return sdram_.data() + (addr - kSdramBase);
    if (within(addr, len, kSramBase, kSramSize)) return sram_.data() + (addr - kSramBase);
    if (within(addr, len, kFlashBase, kFlashSize)) return flash_.data() + (addr - kFlashBase);
    return nullptr;
}

// Aliasing is one step: the first matching fault decides, and an alias of the target is not
// followed further.
std::uint32_t Memory::reached(std::uint32_t word_addr) const {
    for (const RamFault& f : faults_) {
        if (f.kind == RamFault::Kind::Alias && f.addr == word_addr) return f.alias_of;
    }
    return word_addr;
}

std::uint8_t* Memory::cell(std::uint32_t word_addr) {
    return host(reached(word_addr), 4);
}

// Expects a word-aligned RAM address. add_fault() admits only RAM words as alias targets, so
// host() finds the cell after aliasing too.
std::uint32_t Memory::load_word(std::uint32_t word_addr) {
    const std::uint32_t at = reached(word_addr);
    std::uint32_t v;
    std::memcpy(&v, host(at, 4), 4);
    // A stuck bit belongs to the cell, whatever address reaches it.
    for (const RamFault& f : faults_) {
        if (f.kind == RamFault::Kind::StuckBit && f.addr == at) {
            const std::uint32_t bit = 1u << (f.bit & 31);
            v = f.stuck_value ? (v | bit) : (v & ~bit);
        }
    }
    return v;
}

// Stores the value as given. Stuck bits are put in by load_word() on the way out, so the storage
// keeps what was written.
void Memory::store_word(std::uint32_t word_addr, std::uint32_t value) {
    std::memcpy(cell(word_addr), &value, 4);
}

bool Memory::read(std::uint32_t addr, std::uint32_t& value, unsigned size) {
    const std::uint32_t word = addr & ~3u;
    if (!host(word, 4)) return false;
    // The fault list is searched only for RAM, and only if there are faults; flash cannot carry
    // any.
    const std::uint32_t v = (faults_.empty() || !in_ram(word, 4)) ? [&] {
        std::uint32_t w;
        std::memcpy(&w, host(word, 4), 4);
        return w;
    }() : load_word(word);
    // The word is fetched whole and the wanted lanes shifted down: a byte read at offset 2 of
    // 0x11223344 shifts by 16 and gives 0x22. A 4-byte read ignores the low two address bits.
    const unsigned shift = 8 * (addr & 3);
    value = size == 4 ? v : (v >> shift) & (size == 2 ? 0xFFFFu : 0xFFu);
    return true;
}

bool Memory::write(std::uint32_t addr, std::uint32_t value, unsigned size) {
    const std::uint32_t word = addr & ~3u;
    if (!host(word, 4)) return false;
    if (in_flash(word, 4)) return true;  // flash ignores plain writes
    if (size == 4) {
        store_word(word, value);
        return true;
    }
    // Sub-word writes change only their lanes of the cell.
    std::uint32_t old;
    // The raw cell after aliasing, not load_word(), so a stuck bit's reading is not written back
    // into the neighbouring lanes.
    std::memcpy(&old, cell(word), 4);
    const unsigned shift = 8 * (addr & 3);
    // Writing byte 0xAB at offset 1 gives shift 8 and lanes 0xFF00, so the other three bytes stay.
    const std::uint32_t lanes = (size == 2 ? 0xFFFFu : 0xFFu) << shift;
    store_word(word, (old & ~lanes) | ((value << shift) & lanes));
    return true;
}

bool Memory::write_any(std::uint32_t addr, const void* src, std::size_t len) {
    const auto* s = static_cast<const std::uint8_t*>(src);
    if (!faults_.empty() && in_ram(addr, static_cast<std::uint32_t>(len))) {
        // Byte by byte, because each word in the range may have its own alias. The range was
        // checked as a whole, so no single write can miss.
        for (std::size_t i = 0; i < len; ++i) write(addr + static_cast<std::uint32_t>(i), s[i], 1);
        return true;
    }
    // Goes around write(), which would drop bytes meant for flash. A range that leaves its memory
    // copies nothing.
    std::uint8_t* p = host(addr, static_cast<std::uint32_t>(len));
    if (!p) return false;
    std::memcpy(p, s, len);
    return true;
}

bool Memory::read_any(std::uint32_t addr, void* dst, std::size_t len) {
    auto* d = static_cast<std::uint8_t*>(dst);
    if (!faults_.empty() && in_ram(addr, static_cast<std::uint32_t>(len))) {
        for (std::size_t i = 0; i < len; ++i) {
            std::uint32_t v;
            read(addr + static_cast<std::uint32_t>(i), v, 1);
            d[i] = static_cast<std::uint8_t>(v);
        }
        return true;
    }
    std::uint8_t* p = host(addr, static_cast<std::uint32_t>(len));
    if (!p) return false;
    if (len == 4) std::memcpy(d, p, 4);   // a word, as the probes read at every interrupt: no call
    else std::memcpy(d, p, len);
    return true;
}

// The address is rounded down to its word first, since lookups compare whole word addresses. A
// rejected fault leaves the lists unchanged.
bool Memory::add_fault(const RamFault& fault) {
    RamFault f = fault;
    f.addr &= ~3u;
    if (!in_ram(f.addr, 4)) return false;
    if (f.kind == RamFault::Kind::Alias) {
        f.alias_of &= ~3u;
        if (!in_ram(f.alias_of, 4)) return false;
    }
    faults_.push_back(f);
    // Only the faulty address's page leaves the fast regions. An alias target can stay in them, as
    // both ways reach the same stored bytes.
    const std::uint32_t page = f.addr & ~(kFaultPage - 1);
    if (std::find(fault_pages_.begin(), fault_pages_.end(), page) == fault_pages_.end()) {
        fault_pages_.push_back(page);
        // rebuild_fast_regions() walks the pages upwards; out of order, `start` could move back
        // and a faulty page would land in a region.
        std::sort(fault_pages_.begin(), fault_pages_.end());
    }
    rebuild_fast_regions();
    return true;
}

void Memory::rebuild_fast_regions() {
    fast_.clear();
    fast_.push_back({kFlashBase, kFlashSize, flash_.data(), false});
    // RAM in pieces around the faulty pages.
    struct Area { std::uint32_t base, size; std::uint8_t* host; };
    // A fault in SRAM page 0x06001000 splits SRAM into 0x06000000 of size 0x1000 and 0x06002000 of
    // size 0xA000. Adjacent faulty pages leave no empty piece between them.
    for (const Area& a : {Area{kSramBase, kSramSize, sram_.data()}, Area{kSdramBase, kSdramSize, sdram_.data()}}) {
        std::uint32_t start = a.base;
        const std::uint32_t end = a.base + a.size;
        for (std::uint32_t page : fault_pages_) {
            if (page < a.base || page >= end) continue;
            if (page > start) fast_.push_back({start, page - start, a.host + (start - a.base), true});
            start = std::min(end, page + kFaultPage);
        }
        if (start < end) fast_.push_back({start, end - start, a.host + (start - a.base), true});
    }
}

// ---- snapshots -------------------------------------------------------------

namespace {

// Whether the page is one word repeated.
bool uniform(const std::uint8_t* p, std::uint32_t size, std::uint32_t& word) {
    std::memcpy(&word, p, 4);
    for (std::uint32_t off = 4; off < size; off += 4) {
        if (std::memcmp(p + off, p, 4) != 0) return false;
    }
    return true;
}

}  // namespace

// Takes the stored bytes without applying faults. Each area is a whole number of kStatePage pages,
// so no page runs past its end. The kind byte, 0 for a repeated word and 1 for full bytes, tells
// restore() what follows.
void Memory::save(armemu::StateWriter& out) const {
    out.tag("MEM ");
    for (const auto* area : {&flash_, &sram_, &sdram_}) {
        out.u32(static_cast<std::uint32_t>(area->size()));
        for (std::size_t off = 0; off < area->size(); off += kStatePage) {
            const std::uint8_t* page = area->data() + off;
            std::uint32_t word;
            if (uniform(page, kStatePage, word)) {
                out.u8(0);
                out.u32(word);
            } else {
                out.u8(1);
                out.bytes(page, kStatePage);
            }
        }
    }
}

// Pages are written in place as they are read, so the fast regions stay valid, but a failure
// midway leaves the earlier pages already replaced. A first pass with `write` false finds such
// errors without touching memory.
bool Memory::restore(armemu::StateReader& in, bool write) {
    if (!in.tag("MEM ")) return false;
    for (auto* area : {&flash_, &sram_, &sdram_}) {
        if (!in.check(in.u32() == area->size(), "memory: sizes of another board")) return false;
        for (std::size_t off = 0; off < area->size(); off += kStatePage) {
            std::uint8_t* page = area->data() + off;
            const std::uint8_t kind = in.u8();
            if (kind == 0) {
                const std::uint32_t word = in.u32();
                if (write)
                    for (std::uint32_t o = 0; o < kStatePage; o += 4) std::memcpy(page + o, &word, 4);
            } else if (!in.check(kind == 1, "memory: a page of unknown kind")) {
                return false;
            } else if (write) {
                if (!in.bytes(page, kStatePage)) return false;
            } else if (!in.skip(kStatePage)) {
                return false;
            }
        }
    }
    // Catches a stream that ran into trouble in reads whose result was not checked on the spot,
    // such as the repeated word.
    return in.ok();
}

}  // namespace ep7312
