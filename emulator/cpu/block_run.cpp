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
#include "insn_set.h"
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

bool is_probe_pc(const Cpu::ProbePoints& points, std::uint32_t pc) {
    for (unsigned i = 0; i < points.npcs; ++i)
        if (points.pcs[i] == pc) return true;
    return false;
}

// The blocks of a set, and the entry of the cache for pc.
template <class Set>
using BlockOf = std::conditional_t<Set::kThumb, ThumbBlock, ArmBlock>;

template <class Set>
BlockOf<Set>& cache_entry(BlockCache& cache, std::uint32_t pc) {
    if constexpr (Set::kThumb) return cache.thumb[(pc >> 1) & (kBlockCacheSize - 1)];
    else return cache.arm[(pc >> 2) & (kBlockCacheSize - 1)];
}

// Decode word n of b (at address at) into its slot; cycles receives the
// most it takes when the block goes on after it. Returns where the block
// goes on when the word is a branch whose target follows in the block, or 1.
std::uint32_t fill_slot(ArmBlock& b, unsigned n, std::uint32_t at, unsigned& cycles) {
    const std::uint32_t insn = b.words[n];
    DecodedInsn& d = b.slot[n];
    const Insn i = decode_arm(insn);
    decode_threaded(i, insn, at, d);
    if (i.may_store) d.slot = static_cast<std::uint8_t>(n);
    cycles = i.cycles;
    // B, BL: on at the target when always taken or when it is a loop's
    // branch back (a conditional one ends the block when not taken).
    if (i.kind == InsnKind::Branch && (i.cond == 0xE || d.imm - 4 <= at)) return d.imm - 4;
    return 1;
}

// The same for Thumb: B, a conditional B back, the second half of a BL
// whose first half is the slot before.
std::uint32_t fill_slot(ThumbBlock& b, unsigned n, std::uint32_t at, unsigned& cycles) {
    const Insn i = decode_thumb(b.words[n]);
    std::uint32_t target = 1;
    if (i.kind == InsnKind::ThumbBranch) {
        target = at + 4 + i.imm;
        if (i.cond != 0xE && target > at) target = 1;
    } else if (i.kind == InsnKind::ThumbBlLow && n > 0 && b.addr[n - 1] == at - 2) {
        const Insn high = decode_thumb(b.words[n - 1]);
        if (high.kind == InsnKind::ThumbBlHigh) target = at + 2 + high.imm + i.imm;
    }
    b.slot[n] = {target != 1 ? thumb_branch_handler(i) : thumb_slot_handler(i), b.words[n], 0, n};
    cycles = i.cycles;
    return target;
}

// Decode the block of the set at pc; the fetch window is size bytes at host
// from base (pc inside it).
template <class Set>
void build_block(BlockCache& cache, BlockOf<Set>& b, std::uint32_t pc, const std::uint8_t* host,
                 std::uint32_t base, std::uint32_t size, const Cpu::ProbePoints& points) {
    unsigned n = 0;
    std::uint64_t lead = 0;
    std::uint32_t at = pc;
    for (;;) {
        typename Set::Word insn;
        std::memcpy(&insn, host + (at - base), Set::kSize);
        b.words[n] = insn;
        b.addr[n] = at;
        cache.mark_code(at, at + Set::kSize - 1);
        unsigned cycles;
        const std::uint32_t target = fill_slot(b, n, at, cycles);
        auto& slot = b.slot[n];
        ++n;
        const std::uint32_t next = target != 1 ? target : at + Set::kSize;
        if (target != 1) cycles = kBranchCycles;
        // (a probe's address starts a block of its own, where the run
        // loop looks for it)
        if (cycles == 0 || n == kMaxBlock || next - base > size - Set::kSize || is_probe_pc(points, next)) {
            slot.next = 0;
            break;
        }
        slot.next = next + Set::kAhead;  // R15 as the following slot reads it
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

template <class Set>
void Core::run_blocks() {
    if (!blocks_ && !(blocks_ = new_block_cache())) {
        run_interpreter<Set>();  // no memory for the cache: the interpreter does the same
        return;
    }
    BlockCache& cache = *blocks_;
    std::uint32_t pc = st.r[15];
    // The cycle count as the last block returned it (and the instruction
    // count), so that the next block need not wait to read them back.
    std::uint64_t now = st.cycles, count = st.instructions;
    // One instruction through the interpreter's step; false when it changed
    // the state.
    auto step = [&] {
        st.r[15] = pc;
        st.cycles += execute();
        now = st.cycles;
        count = st.instructions;
        ++cache.epoch;
        pc = st.r[15];
        return thumb_ == Set::kThumb;
    };
    for (;;) {
        const std::uint64_t end = end_.load(std::memory_order_relaxed);
        if (now >= end) break;
        if (points_.npcs && at_probe_pc(pc)) [[unlikely]] {
            st.r[15] = pc;
            probe_point();
        }
        BlockOf<Set>& b = cache_entry<Set>(cache, pc);
        // A block compared in this epoch is in memory as decoded, and
        // inside the fetch window (which moves only in a new epoch).
        if (b.pc != pc || b.epoch != cache.epoch) [[unlikely]] {
            const std::uint32_t off = pc - fetch_base_;
            if (off >= fetch_limit<Set>()) {
                // The slow fetch opens the window when pc is in a fast region.
                if (!step()) return;
                continue;
            }
            const std::uint32_t size = fetch_limit<Set>() + Set::kSize - 1;  // bytes of window
            if (b.pc != pc || b.n == 0 || !words_unchanged(b, 0, fetch_host_, fetch_base_, size))
                build_block<Set>(cache, b, pc, fetch_host_, fetch_base_, size, points_);
            b.epoch = cache.epoch;
        }
        if (now + b.max_lead < end) [[likely]] {
            // The slots run each other; the last one executed leaves R15
            // as any handler does.
            block_exit_ = false;
            st.r[15] = pc + Set::kAhead;
            st.cycles = now = SlotChain::handler(b.slot[0])(*this, b.slot[0], now, count);
            if (observer_) [[unlikely]] observer_->executed(b.addr, static_cast<unsigned>(st.instructions - count), 1);
            count = st.instructions;  // each slot stores it
            pc = st.r[15] - Set::kSize;
        } else {
            // The budget may end inside the block: one instruction.
            if (!step()) return;
        }
    }
    // A handler that changed the state has ended the loop (every change of
    // T does); its branch target was written with the other state's offset.
    st.r[15] = pc + Set::kSize - (thumb_ ? 2 : 4);
}

template void Core::run_blocks<ArmSet>();
template void Core::run_blocks<ThumbSet>();

}  // namespace armemu
