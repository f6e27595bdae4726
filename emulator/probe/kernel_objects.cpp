// The kernel's objects read through its table of their layout.
#include "probe/kernel_objects.h"

namespace ep7312::probe {

using namespace svctab;

namespace {

// Size of the buffers that event_at() and group_at() read a whole block into, so bind() has to
// refuse a larger block size before either of them runs.
constexpr std::uint32_t kMaxBlock = 256;      // far above any control block's size
constexpr std::uint32_t kMaxCount = 1024;     // far above any table's length
constexpr std::uint32_t kMaxNameSize = 64;
constexpr std::uint8_t kTypeMbox = 1, kTypeQ = 2, kTypeSem = 3, kTypeMutex = 4, kTypeFlag = 5;

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// addr is the start of entry i of a table of `count` entries of `size` bytes.
bool entry_of(std::uint32_t table, std::uint32_t count, std::uint32_t size, std::uint32_t addr) {
    // The zero test has to precede the division, and addr < table the unsigned subtraction. With
    // table 0xC0004000 and size 32, address 0xC0004040 gives offset 64, which is entry 2 with no
    // remainder; 0xC0004044 leaves a remainder of 4 and is refused as the inside of an entry.
    if (table == kNone || size == 0 || addr < table) return false;
    const std::uint32_t off = addr - table;
    return off / size < count && off % size == 0;
}

}  // namespace

std::string describe_object(const KernelObject& object) {
    if (object.name.empty()) return (object.kind == "event flag group" ? "an " : "a ") + object.kind;
    return object.kind + " " + object.name;
}

// On failure value keeps what it held; event_at() relies on this to leave a queue's numbers at 0.
bool KernelObjects::read32(std::uint32_t addr, std::uint32_t& value) const {
    std::uint8_t b[4];
    if (!read_(addr, b, 4)) return false;
    value = le32(b);
    return true;
}

// A refused table leaves bound_ false, though t_ may already hold its words: objects(), at() and
// waits_on() test bound_ before they use t_.
bool KernelObjects::bind(std::uint32_t table_addr) {
    bound_ = false;
    std::uint8_t raw[kWords * 4];
    if (!read_(table_addr, raw, sizeof raw)) return false;
    if (le32(raw) != kMagic || le32(raw + 4) != kVersion || le32(raw + 8) != kWords) return false;
    for (unsigned i = 0; i < kWords; ++i) t_[i] = le32(raw + 4 * i);
    // Each block's fields must lie inside it, and a table be of sane size.
    auto fits = [](std::uint32_t size, std::uint32_t off, std::uint32_t len) {
        // Comparing len with size - off keeps a huge offset from wrapping round, as off + len
        // could. For size 24, offset 22 and length 4 only 2 bytes remain, so the field is refused.
        // kNone passes as a field that is absent.
        return off == kNone || (off <= size && len <= size - off);
    };
    if (t_[EvSize] > kMaxBlock || t_[FlSize] > kMaxBlock || t_[MemSize] > kMaxBlock) return false;
    // These counts set the length of the loops in objects(), so a damaged table cannot make it run
    // on and on.
    if (t_[EvCount] > kMaxCount || t_[FlCount] > kMaxCount || t_[MemCount] > kMaxCount) return false;
    if (t_[EvNameSize] > kMaxNameSize || t_[FlNameSize] > kMaxNameSize) return false;
    // A block size of 0 means that this kind is absent: its offsets go unchecked, and entry_of()
    // then refuses every address for it.
    if (t_[EvSize] != 0 &&
        (!fits(t_[EvSize], t_[EvOffType], 1) || !fits(t_[EvSize], t_[EvOffCnt], 4) ||
         !fits(t_[EvSize], t_[EvOffPtr], 4) || !fits(t_[EvSize], t_[EvOffGrp], 1) ||
         !fits(t_[EvSize], t_[EvOffName], t_[EvNameSize])))
        return false;
    if (t_[FlSize] != 0 &&
        (!fits(t_[FlSize], t_[FlOffType], 1) || !fits(t_[FlSize], t_[FlOffFlags], 4) ||
         !fits(t_[FlSize], t_[FlOffName], t_[FlNameSize]) || !fits(t_[FlSize], t_[FlOffWaitList], 4)))
        return false;
    if (t_[MemSize] != 0 &&
        (!fits(t_[MemSize], t_[MemOffAddr], 4) || !fits(t_[MemSize], t_[MemOffNFree], 4) ||
         !fits(t_[MemSize], t_[MemOffNBlks], 4) || !fits(t_[MemSize], t_[MemOffBlkSize], 4)))
        return false;
    bound_ = true;
    return true;
}

// Builds by hand the table that bind() would read. Filling t_ with kNone first makes whatever is
// not set below count as absent, such as the queue offsets and the flag node. Nothing is returned:
// a refusal shows in bound() only.
void KernelObjects::assume_semaphores(std::uint32_t table, std::uint32_t count, std::uint32_t size,
                                      std::uint32_t name_off, std::uint32_t name_size) {
    t_.fill(kNone);
    t_[Magic] = kMagic;
    t_[Version] = kVersion;
    t_[NumWords] = kWords;
    t_[EvSize] = size;
    t_[EvOffType] = 0;
    t_[EvOffGrp] = 1;
    t_[EvOffCnt] = 4;
    t_[EvOffPtr] = 8;
    t_[EvOffName] = name_off;
    t_[EvNameSize] = name_size;
    t_[EvTable] = table;
    t_[EvCount] = count;
    // A zero mask matches no state word, so waits_on() goes by the event pointer alone for such an
    // image.
    t_[StatMbox] = t_[StatQ] = t_[StatMutex] = t_[StatFlag] = 0;
    t_[FlSize] = t_[MemSize] = 0;
    t_[FlCount] = t_[MemCount] = 0;
    // The pointer at offset 8 takes 4 bytes, hence a size of at least 12.
    bound_ = size >= 12 && size <= kMaxBlock && count <= kMaxCount && name_size <= kMaxNameSize &&
             name_off <= size && name_size <= size - name_off;
}

std::string KernelObjects::read_name(std::uint32_t addr, std::uint32_t size) const {
    char name[kMaxNameSize];
    // The size is tested before the read because the buffer holds kMaxNameSize bytes. A name that
    // fills its field needs no terminator: the loop below ends at size too.
    if (size == 0 || size > kMaxNameSize || !read_(addr, name, size)) return "";
    std::string out;
    for (std::uint32_t i = 0; i < size && name[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return out == "?" ? "" : out;   // the kernel's mark of "no name"
}

std::optional<KernelObject> KernelObjects::event_at(std::uint32_t addr) const {
    // Has to come first: a stray pointer then yields nothing, where its memory would otherwise be
    // decoded as a block.
    if (!entry_of(t_[EvTable], t_[EvCount], t_[EvSize], addr)) return std::nullopt;
    std::uint8_t block[kMaxBlock];
    if (!read_(addr, block, t_[EvSize])) return std::nullopt;
    KernelObject o;
    o.addr = addr;
    const std::uint32_t cnt = le32(block + t_[EvOffCnt]), ptr = le32(block + t_[EvOffPtr]);
    switch (block[t_[EvOffType]]) {
        case kTypeSem: o.kind = "semaphore"; o.value = cnt; break;
        case kTypeMbox: o.kind = "mailbox"; o.value = ptr; break;
        // A mutex packs two priorities into its count: 0x0AFF gives value 255, a free mutex, and
        // size 10, the inheritance priority.
        case kTypeMutex: o.kind = "mutex"; o.value = cnt & 0xFF; o.size = (cnt >> 8) & 0xFF; break;
        case kTypeQ: {
            o.kind = "queue";
            // A queue's numbers lie in a block of their own that ptr leads to. Without both
            // offsets, or when a read fails, they stay 0 and the queue is still reported.
            if (t_[QOffEntries] != kNone && t_[QOffSize] != kNone) {
                read32(ptr + t_[QOffEntries], o.value);
                read32(ptr + t_[QOffSize], o.size);
            }
            break;
        }
        default: return std::nullopt;   // unused
    }
    if (t_[EvOffName] != kNone) o.name = read_name(addr + t_[EvOffName], t_[EvNameSize]);
    o.waited_on = block[t_[EvOffGrp]] != 0;
    return o;
}

std::optional<KernelObject> KernelObjects::group_at(std::uint32_t addr) const {
    if (!entry_of(t_[FlTable], t_[FlCount], t_[FlSize], addr)) return std::nullopt;
    std::uint8_t block[kMaxBlock];
    if (!read_(addr, block, t_[FlSize]) || block[t_[FlOffType]] != kTypeFlag) return std::nullopt;
    KernelObject o;
    o.addr = addr;
    o.kind = "event flag group";
    o.value = le32(block + t_[FlOffFlags]);
    if (t_[FlOffName] != kNone) o.name = read_name(addr + t_[FlOffName], t_[FlNameSize]);
    o.waited_on = t_[FlOffWaitList] != kNone && le32(block + t_[FlOffWaitList]) != 0;
    return o;
}

std::optional<KernelObject> KernelObjects::partition_at(std::uint32_t addr) const {
    if (!entry_of(t_[MemTable], t_[MemCount], t_[MemSize], addr)) return std::nullopt;
    std::uint32_t area = 0;
    KernelObject o;
    // A partition's entry has no type byte to test, so an area address of 0 marks it as unused.
    if (!read32(addr + t_[MemOffAddr], area) || area == 0 || !read32(addr + t_[MemOffNFree], o.value) ||
        !read32(addr + t_[MemOffNBlks], o.size))
        return std::nullopt;
    o.addr = addr;
    o.kind = "partition";
    return o;
}

std::optional<KernelObject> KernelObjects::at(std::uint32_t addr) const {
    if (!bound_) return std::nullopt;
    // The address alone tells the two kinds apart, since entry_of() accepts only the entries of
    // its own table. A partition's address gives nothing here; only objects() reports those.
    if (auto e = event_at(addr)) return e;
    return group_at(addr);
}

std::vector<KernelObject> KernelObjects::objects() const {
    std::vector<KernelObject> out;
    if (!bound_) return out;
    // After the limits on count and size the product stays small, at most 1023 * 256 = 261888.
    for (std::uint32_t i = 0; i < t_[EvCount]; ++i)
        if (auto o = event_at(t_[EvTable] + i * t_[EvSize])) out.push_back(*o);
    for (std::uint32_t i = 0; i < t_[FlCount]; ++i)
        if (auto o = group_at(t_[FlTable] + i * t_[FlSize])) out.push_back(*o);
    for (std::uint32_t i = 0; i < t_[MemCount]; ++i)
        if (auto o = partition_at(t_[MemTable] + i * t_[MemSize])) out.push_back(*o);
    return out;
}

std::optional<std::string> KernelObjects::waits_on(std::uint8_t stat, std::uint32_t event_ptr,
                                                   std::uint32_t tcb) const {
    if (!bound_) return std::nullopt;
    // Flag groups come first because they are found through a node that the task's block points
    // to, not through event_ptr. If that chain ends in a null node, a failed read or an address
    // that is no group, the state bit alone still gives the general answer.
    if ((stat & t_[StatFlag]) != 0 && t_[TcbOffFlagNode] != kNone && t_[NodeOffGrp] != kNone) {
        std::uint32_t node = 0, grp = 0;
        if (read32(tcb + t_[TcbOffFlagNode], node) && node != 0 && read32(node + t_[NodeOffGrp], grp))
            if (auto g = group_at(grp)) return describe_object(*g);
        return std::string("an event flag group");
    }
    if (event_ptr != 0)
        if (auto e = event_at(event_ptr)) return describe_object(*e);
    // Reached when event_ptr is 0 or leads to no event in use: the state bits then give the kind
    // without a name. Semaphores have no test here; on an empty result KernelView::read_task()
    // makes that test itself.
    if (stat & t_[StatMbox]) return std::string("a mailbox");
    if (stat & t_[StatQ]) return std::string("a queue");
    if (stat & t_[StatMutex]) return std::string("a mutex");
    return std::nullopt;
}

}  // namespace ep7312::probe
