// The block engine's run loops: look up (or decode) the block at PC, check
// that memory still holds its words, run its slots back to back and sum
// their cycles, then check the budget and the pending work once. When the
// remaining budget may end inside the block, its slots run one at a time
// with the interpreter's check before each, so that run() stops at the same
// instruction as the interpreter would. Outside the fetch window every
// instruction goes through the interpreter's step.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "block_cache.h"
#include "block_thread.h"
#include "jit/jit.h"

namespace armemu {

namespace {

BlockCache* new_block_cache() {
    // Zero-filled: every entry empty (of epoch 0, which never comes round
    // again); pages are touched only when used.
    auto* cache = static_cast<BlockCache*>(std::calloc(1, sizeof(BlockCache)));
    if (cache) cache->epoch = 1;
    return cache;
}

// Decode the ARM block at pc; the fetch window is size bytes at host from
// base (pc inside it).
bool is_probe_pc(const Cpu::ProbePoints& points, std::uint32_t pc) {
    for (unsigned i = 0; i < points.npcs; ++i)
        if (points.pcs[i] == pc) return true;
    return false;
}

void build_arm_block(BlockCache& cache, ArmBlock& b, std::uint32_t pc, const std::uint8_t* host,
                     std::uint32_t base, std::uint32_t size, const Cpu::ProbePoints& points) {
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
        const Insn i = decode_arm(insn);
        decode_threaded(i, insn, at, d);
        if (i.may_store) d.slot = static_cast<std::uint8_t>(n);
        ++n;
        std::uint32_t next = at + 4;
        unsigned cycles = i.cycles;
        if (i.kind == InsnKind::Branch && (i.cond == 0xE || d.imm - 4 <= at)) {
            // B, BL: on at the target when always taken or when it is a
            // loop's branch back (a conditional one ends the block when
            // not taken).
            next = d.imm - 4;
            cycles = kBranchCycles;
        }
        // (a probe's address starts a block of its own, where the run
        // loop looks for it)
        if (cycles == 0 || n == kMaxBlock || next - base > size - 4 || is_probe_pc(points, next)) {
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

// Where a Thumb branch i goes when its block goes on at its target (B, a
// conditional B back, the second half of a BL whose first half is the
// slot before), or 1.
std::uint32_t thumb_chain_target(const ThumbBlock& b, unsigned n, std::uint32_t at, const Insn& i) {
    if (i.kind == InsnKind::ThumbBranch) {
        const std::uint32_t target = at + 4 + i.imm;
        return i.cond == 0xE || target <= at ? target : 1;
    }
    if (i.kind == InsnKind::ThumbBlLow && n > 0 && b.addr[n - 1] == at - 2) {
        const Insn high = decode_thumb(b.words[n - 1]);
        if (high.kind == InsnKind::ThumbBlHigh) return at + 2 + high.imm + i.imm;
    }
    return 1;
}

// Decode the Thumb block at pc, as build_arm_block.
void build_thumb_block(BlockCache& cache, ThumbBlock& b, std::uint32_t pc, const std::uint8_t* host,
                       std::uint32_t base, std::uint32_t size, const Cpu::ProbePoints& points) {
    unsigned n = 0;
    std::uint64_t lead = 0;
    std::uint32_t at = pc;
    for (;;) {
        std::uint16_t insn;
        std::memcpy(&insn, host + (at - base), 2);
        const Insn i = decode_thumb(insn);
        const std::uint32_t target = thumb_chain_target(b, n, at, i);
        b.words[n] = insn;
        b.addr[n] = at;
        cache.mark_code(at, at + 1);
        ThumbSlot& slot = b.slot[n];
        slot = {target != 1 ? thumb_branch_handler(i) : thumb_slot_handler(i), insn, 0, n};
        ++n;
        const std::uint32_t next = target != 1 ? target : at + 2;
        const unsigned cycles = target != 1 ? kBranchCycles : i.cycles;
        if (cycles == 0 || n == kMaxBlock || next - base > size - 2 || is_probe_pc(points, next)) break;
        slot.next = next + 4;  // R15 as the following slot reads it
        lead += cycles;
        at = next;
    }
    b.pc = pc;
    b.n = n;
    b.max_lead = lead;
    b.epoch = cache.epoch;
}

// Whether the words of slots from..n-1 of a block are in memory (in the
// fetch window of size bytes at host from base) as decoded.
template <class Block>
bool words_unchanged(const Block& b, unsigned from, const std::uint8_t* host, std::uint32_t base,
                     std::uint32_t size) {
    using Word = std::remove_cvref_t<decltype(b.words[0])>;
    for (unsigned i = from; i < b.n; ++i) {
        const std::uint32_t off = b.addr[i] - base;
        if (off > size - sizeof(Word)) return false;
        Word w;
        std::memcpy(&w, host + off, sizeof w);
        if (w != b.words[i]) return false;
    }
    return true;
}

}  // namespace

bool SlotChain::rest_unchanged(const Core& c, const DecodedInsn& d) {
    const unsigned k = d.slot;
    const auto* slots = &d - k;
    const auto& b = *reinterpret_cast<const ArmBlock*>(reinterpret_cast<const char*>(slots) -
                                                       offsetof(ArmBlock, slot));
    return words_unchanged(b, k + 1, c.fetch_host_, c.fetch_base_, c.fetch_lim32_ + 3);
}

bool SlotChain::rest_unchanged(const Core& c, const ThumbSlot& s) {
    const ThumbSlot* slots = &s - s.index;
    const auto& b = *reinterpret_cast<const ThumbBlock*>(reinterpret_cast<const char*>(slots) -
                                                         offsetof(ThumbBlock, slot));
    return words_unchanged(b, s.index + 1, c.fetch_host_, c.fetch_base_, c.fetch_lim16_ + 1);
}

void Core::new_code_epoch() {
    if (blocks_) ++blocks_->epoch;
    if (jit_) jit_->new_epoch();
}

void Core::drop_blocks() {
    std::free(blocks_);
    blocks_ = nullptr;
}

void Core::run_blocks_arm() {
    if (!blocks_ && !(blocks_ = new_block_cache())) {
        run_arm();  // no memory for the cache: the interpreter does the same
        return;
    }
    BlockCache& cache = *blocks_;
    std::uint32_t pc = st.r[15];
    // The cycle count as the last block returned it (and the instruction
    // count), so that the next block need not wait to read them back.
    std::uint64_t now = st.cycles, count = st.instructions;
    for (;;) {
        const std::uint64_t end = end_.load(std::memory_order_relaxed);
        if (now >= end) break;
        if (points_.npcs && at_probe_pc(pc)) [[unlikely]] {
            st.r[15] = pc;
            probe_point();
        }
        ArmBlock& b = cache.arm[(pc >> 2) & (kBlockCacheSize - 1)];
        // A block compared in this epoch is in memory as decoded, and
        // inside the fetch window (which moves only in a new epoch).
        if (b.pc != pc || b.epoch != cache.epoch) [[unlikely]] {
            const std::uint32_t off = pc - fetch_base_;
            if (off >= fetch_lim32_) {
                // The slow fetch opens the window when pc is in a fast region.
                st.r[15] = pc;
                st.cycles += execute();
                now = st.cycles;
                count = st.instructions;
                ++cache.epoch;
                if (thumb_) return;
                pc = st.r[15];
                continue;
            }
            const std::uint32_t size = fetch_lim32_ + 3;  // bytes of window
            if (b.pc != pc || b.n == 0 || !words_unchanged(b, 0, fetch_host_, fetch_base_, size))
                build_arm_block(cache, b, pc, fetch_host_, fetch_base_, size, points_);
            b.epoch = cache.epoch;
        }
        if (now + b.max_lead < end) [[likely]] {
            // The slots run each other; the last one executed leaves R15
            // as any handler does.
            block_exit_ = false;
            st.r[15] = pc + 8;
            st.cycles = now = slot_fn(b.slot[0])(*this, b.slot[0], now, count);
            if (observer_) [[unlikely]] observer_->executed(b.addr, static_cast<unsigned>(st.instructions - count), 1);
            count = st.instructions;  // each slot stores it
            pc = st.r[15] - 4;
        } else {
            // The budget may end inside the block: one instruction.
            st.r[15] = pc;
            st.cycles += execute();
            now = st.cycles;
            count = st.instructions;
            ++cache.epoch;
            if (thumb_) return;
            pc = st.r[15];
        }
    }
    // A handler that entered Thumb state has ended the loop (every change
    // of T does); its branch target was written with the Thumb offset.
    st.r[15] = thumb_ ? pc + 2 : pc;
}

void Core::run_blocks_thumb() {
    if (!blocks_ && !(blocks_ = new_block_cache())) {
        run_thumb();
        return;
    }
    BlockCache& cache = *blocks_;
    std::uint32_t pc = st.r[15];
    std::uint64_t now = st.cycles, count = st.instructions;  // as in run_blocks_arm
    for (;;) {
        const std::uint64_t end = end_.load(std::memory_order_relaxed);
        if (now >= end) break;
        if (points_.npcs && at_probe_pc(pc)) [[unlikely]] {
            st.r[15] = pc;
            probe_point();
        }
        ThumbBlock& b = cache.thumb[(pc >> 1) & (kBlockCacheSize - 1)];
        if (b.pc != pc || b.epoch != cache.epoch) [[unlikely]] {
            const std::uint32_t off = pc - fetch_base_;
            if (off >= fetch_lim16_) {
                st.r[15] = pc;
                st.cycles += execute();
                now = st.cycles;
                count = st.instructions;
                ++cache.epoch;
                if (!thumb_) return;
                pc = st.r[15];
                continue;
            }
            const std::uint32_t size = fetch_lim16_ + 1;  // bytes of window
            if (b.pc != pc || b.n == 0 || !words_unchanged(b, 0, fetch_host_, fetch_base_, size))
                build_thumb_block(cache, b, pc, fetch_host_, fetch_base_, size, points_);
            b.epoch = cache.epoch;
        }
        if (now + b.max_lead < end) [[likely]] {
            block_exit_ = false;
            st.r[15] = pc + 4;
            st.cycles = now = b.slot[0].fn(*this, b.slot[0], now, count);
            if (observer_) [[unlikely]] observer_->executed(b.addr, static_cast<unsigned>(st.instructions - count), 1);
            count = st.instructions;  // each slot stores it
            pc = st.r[15] - 2;
        } else {
            st.r[15] = pc;
            st.cycles += execute();
            now = st.cycles;
            count = st.instructions;
            ++cache.epoch;
            if (!thumb_) return;
            pc = st.r[15];
        }
    }
    st.r[15] = thumb_ ? pc : pc - 2;
}

}  // namespace armemu
