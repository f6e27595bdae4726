// The block engine's run loops: look up (or decode) the block at PC, check
// that memory still holds its words, run its slots back to back and sum
// their cycles, then check the budget and the pending work once. When the
// remaining budget may end inside the block, its slots run one at a time
// with the interpreter's check before each, so that run() stops at the same
// instruction as the interpreter would. Outside the fetch window every
// instruction goes through the interpreter's step.
#include <array>
#include <cstddef>
#include <utility>
#include <cstdlib>

#include "block_cache.h"
#include "block_thread.h"

namespace armemu {

namespace {

BlockCache* new_block_cache() {
    // Zero-filled: every entry empty; pages are touched only when used.
    return static_cast<BlockCache*>(std::calloc(1, sizeof(BlockCache)));
}

// Decode the ARM block at pc; the fetch window is size bytes at host from
// base (pc inside it).
void build_arm_block(BlockCache& cache, ArmBlock& b, std::uint32_t pc, const std::uint8_t* host,
                     std::uint32_t base, std::uint32_t size) {
    unsigned n = 0;
    std::uint64_t lead = 0;
    std::uint32_t at = pc;
    for (;;) {
        std::uint32_t insn;
        std::memcpy(&insn, host + (at - base), 4);
        b.words[n] = insn;
        b.addr[n] = at;
        cache.mark_code(at, at + 3);
        DecodedInsn& d = b.slot[n];
        const LeadForm form = arm_lead(insn);
        decode_threaded(insn, at, form.store, d);
        if (form.store) d.sh = static_cast<std::uint8_t>(n);
        ++n;
        std::uint32_t next = at + 4;
        unsigned cycles = form.cycles;
        if ((insn & 0xFE000000u) == 0xEA000000u) {  // B, BL (AL): on at the target
            next = d.imm - 4;
            cycles = kBranchCycles;
        }
        if (cycles == 0 || n == kMaxBlock || next - base > size - 4) {
            d.next = 0;
            break;
        }
        d.next = next + 8;  // R15 as the following slot reads it
        lead += cycles;
        at = next;
    }
    b.pc = pc;
    b.n = n;
    b.max_lead = lead;
    b.epoch = cache.epoch;
}

void build_thumb_block(BlockCache& cache, ThumbBlock& b, std::uint32_t pc, const std::uint8_t* code,
                       std::uint32_t room, const Handler* table) {
    unsigned n = 0;
    std::uint64_t lead = 0;
    for (;;) {
        std::uint16_t insn;
        std::memcpy(&insn, code + 2 * n, 2);
        b.words[n] = insn;
        const LeadForm form = thumb_lead(insn);
        b.slot[n] = {table[insn >> 6], insn, form.store};
        ++n;
        if (form.cycles == 0 || n == kMaxBlock || 2 * n + 2 > room) break;
        lead += form.cycles;
    }
    b.pc = pc;
    b.n = n;
    b.max_lead = lead;
    b.epoch = cache.epoch;
    cache.mark_code(pc, pc + 2 * n - 1);
}

// Whether memory at code still holds the n words (halfwords) of a block.
template <class Word>
[[gnu::always_inline]] inline bool unchanged(const std::uint8_t* code, const Word* words, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        Word w;
        std::memcpy(&w, code + i * sizeof(Word), sizeof(Word));
        if (w != words[i]) return false;
    }
    return true;
}

// The same for the first 32 bytes of a block, without a loop: bytes the
// block does not cover are masked out (kShortMask[bytes / 8] per 8 bytes).
constexpr unsigned kShortBytes = 32;
struct ShortMask {
    std::uint64_t m[4];
};
constexpr ShortMask short_mask(unsigned bytes) {
    ShortMask s{};
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned from = 8 * k;
        const unsigned have = bytes > from ? (bytes - from >= 8 ? 8 : bytes - from) : 0;
        s.m[k] = have == 8 ? ~0ull : have == 0 ? 0 : (1ull << (8 * have)) - 1;  // little-endian lanes
    }
    return s;
}
template <std::size_t... I>
constexpr std::array<ShortMask, 17> make_short_masks(std::index_sequence<I...>) {
    return {short_mask(2 * I)...};
}
constexpr auto kShortMask = make_short_masks(std::make_index_sequence<17>{});  // index: bytes / 2

[[gnu::always_inline]] inline bool unchanged_short(const std::uint8_t* code, const void* words, unsigned bytes) {
    std::uint64_t a[4], b[4];
    std::memcpy(a, code, sizeof a);
    std::memcpy(b, words, sizeof b);
    const ShortMask& m = kShortMask[bytes / 2];
    return (((a[0] ^ b[0]) & m.m[0]) | ((a[1] ^ b[1]) & m.m[1]) | ((a[2] ^ b[2]) & m.m[2]) |
            ((a[3] ^ b[3]) & m.m[3])) == 0;
}

// Whether the block's words are still in memory; room is the number of
// bytes of window from code on.
template <class Block>
[[gnu::noinline]] bool block_unchanged(const Block& b, const std::uint8_t* code, std::uint32_t room) {
    constexpr unsigned size = sizeof b.words[0];
    const unsigned bytes = size * b.n;
    if (bytes > room) return false;
    if (bytes <= kShortBytes && room >= kShortBytes) return unchanged_short(code, b.words, bytes);
    return unchanged(code, b.words, b.n);
}

// Whether block b, from an earlier epoch, can run at pc as it is: it
// starts there and its words still match memory.
template <class Block>
bool recheck(const Block& b, std::uint32_t pc, const std::uint8_t* code, std::uint32_t room) {
    return b.pc == pc && b.n != 0 && block_unchanged(b, code, room);
}

}  // namespace

// Whether the words of slots from..n-1 of an ARM block are in memory (in
// the fetch window) as decoded.
bool arm_words_unchanged(const ArmBlock& b, unsigned from, const std::uint8_t* host, std::uint32_t base,
                         std::uint32_t size) {
    for (unsigned i = from; i < b.n; ++i) {
        const std::uint32_t off = b.addr[i] - base;
        if (off > size - 4) return false;
        std::uint32_t w;
        std::memcpy(&w, host + off, 4);
        if (w != b.words[i]) return false;
    }
    return true;
}

bool Thread::rest_unchanged(const Cpu& c, const DecodedInsn& d) {
    const unsigned k = d.sh;
    const auto* slots = &d - k;
    const auto& b = *reinterpret_cast<const ArmBlock*>(reinterpret_cast<const char*>(slots) -
                                                       offsetof(ArmBlock, slot));
    return arm_words_unchanged(b, k + 1, c.fetch_host_, c.fetch_base_, c.fetch_lim32_ + 3);
}

void Cpu::drop_blocks() {
    std::free(blocks_);
    blocks_ = nullptr;
}

void Cpu::set_engine(Engine engine) {
    engine_ = engine;
    leave_inner_loop();
}

Engine Cpu::engine() const { return engine_; }

void Cpu::run_blocks_arm() {
    if (!blocks_ && !(blocks_ = new_block_cache())) {
        run_arm();  // no memory for the cache: the interpreter does the same
        return;
    }
    BlockCache& cache = *blocks_;
    ++cache.epoch;  // memory may have changed since the last run
    std::uint32_t pc = r_[15];
    // The counts as the last block returned them (and stored them), so
    // that the next block need not wait to read them back.
    std::uint64_t now = cycles_, count = instructions_;
    for (;;) {
        const std::uint64_t end = end_.load(std::memory_order_relaxed);
        if (now >= end) break;
        ArmBlock& b = cache.arm[(pc >> 2) & (kBlockCacheSize - 1)];
        // A block compared in this epoch is in memory as decoded, and
        // inside the fetch window (which moves only in a new epoch).
        if (b.pc != pc || b.epoch != cache.epoch) [[unlikely]] {
            const std::uint32_t off = pc - fetch_base_;
            if (off >= fetch_lim32_) {
                // The slow fetch opens the window when pc is in a fast region.
                r_[15] = pc;
                cycles_ += execute();
                now = cycles_;
                count = instructions_;
                ++cache.epoch;
                if (thumb_) return;
                pc = r_[15];
                continue;
            }
            const std::uint32_t size = fetch_lim32_ + 3;  // bytes of window
            if (b.pc != pc || b.n == 0 || !arm_words_unchanged(b, 0, fetch_host_, fetch_base_, size))
                build_arm_block(cache, b, pc, fetch_host_, fetch_base_, size);
            b.epoch = cache.epoch;
        }
        if (now + b.max_lead < end) [[likely]] {
            // The slots run each other; the last one executed leaves R15
            // as any handler does.
            block_exit_ = false;
            r_[15] = pc + 8;
            const SlotCounts after = slot_fn(b.slot[0])(*this, b.slot[0], now, count);
            cycles_ = now = after.cycles;
            instructions_ = count = after.insns;
            pc = r_[15] - 4;
            if (block_exit_) ++cache.epoch;  // a device may have written memory
        } else {
            // The budget may end inside the block: one instruction.
            r_[15] = pc;
            cycles_ += execute();
            now = cycles_;
            count = instructions_;
            ++cache.epoch;
            if (thumb_) return;
            pc = r_[15];
        }
    }
    // A handler that entered Thumb state has ended the loop (every change
    // of T does); its branch target was written with the Thumb offset.
    r_[15] = thumb_ ? pc + 2 : pc;
}

void Cpu::run_blocks_thumb() {
    if (!blocks_ && !(blocks_ = new_block_cache())) {
        run_thumb();
        return;
    }
    BlockCache& cache = *blocks_;
    ++cache.epoch;
    std::uint32_t pc = r_[15];
    for (;;) {
        const std::uint64_t end = end_.load(std::memory_order_relaxed);
        if (cycles_ >= end) break;
        ThumbBlock& b = cache.thumb[(pc >> 1) & (kBlockCacheSize - 1)];
        if (b.pc != pc || b.epoch != cache.epoch) [[unlikely]] {
            const std::uint32_t off = pc - fetch_base_;
            if (off >= fetch_lim16_) {
                r_[15] = pc;
                cycles_ += execute();
                ++cache.epoch;
                if (!thumb_) return;
                pc = r_[15];
                continue;
            }
            const std::uint8_t* code = fetch_host_ + off;
            const std::uint32_t room = fetch_lim16_ + 1 - off;
            if (!recheck(b, pc, code, room)) build_thumb_block(cache, b, pc, code, room, thumb_table_);
            b.epoch = cache.epoch;
        }
        if (cycles_ + b.max_lead < end) [[likely]] {
            block_exit_ = false;
            const ThumbSlot* s = b.slot;
            const ThumbSlot* const last = s + b.n;
            std::uint32_t r15 = pc + 4;
            do {
                r_[15] = r15;
                if (s->store) [[unlikely]] {
                    // A store may have written code, the rest of the block too.
                    const std::uint32_t addr = thumb_store_address(r_, s->insn);
                    cycles_ += s->fn(*this, s->insn);
                    ++s;
                    r15 += 2;
                    if (addr == 1 || cache.holds_code(addr)) {
                        ++cache.epoch;
                        const auto i = static_cast<unsigned>(s - b.slot);
                        const std::uint8_t* code = fetch_host_ + (pc - fetch_base_);
                        if (!block_exit_ && !unchanged(code + 2 * i, b.words + i, b.n - i)) break;
                    }
                } else {
                    cycles_ += s->fn(*this, s->insn);
                    ++s;
                    r15 += 2;
                }
            } while (s != last && !block_exit_);
            instructions_ += static_cast<unsigned>(s - b.slot);
            pc = r_[15] - 2;
            if (block_exit_) ++cache.epoch;
        } else {
            r_[15] = pc;
            cycles_ += execute();
            ++cache.epoch;
            if (!thumb_) return;
            pc = r_[15];
        }
    }
    r_[15] = thumb_ ? pc : pc - 2;
}

}  // namespace armemu
