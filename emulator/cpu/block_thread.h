// Direct threading of the block engine's ARM slots: a slot's handler does
// its instruction and jumps straight to the next slot's handler (a tail
// call), until the block's last slot or until something ends the block
// early (block_exit_). While a slot runs R15 reads as its address + 8;
// next holds that value for the following slot (0 in the last slot). A
// store's slot holds its index in the block in sh.
//
// The cycle and instruction counts travel from slot to slot in registers
// (so that one slot's counting does not wait for the last one's store);
// each slot writes them to the core before its instruction runs, where
// its accesses and exceptions see them, and the slot that ends the block
// returns the counts after it to the run loop (which stores them). When
// something ended the block early they are what the core holds plus the
// slot's own: a device may have added cycles during an access.
#pragma once

#include "block_cache.h"

namespace armemu {

struct SlotCounts {
    std::uint64_t cycles, insns;
};
using SlotFn = SlotCounts (*)(Cpu& c, const DecodedInsn& d, std::uint64_t cycles, std::uint64_t insns);

// A slot's handler is kept in fn_key as the interpreter's are.
inline std::uintptr_t slot_key(SlotFn fn) {
    return reinterpret_cast<std::uintptr_t>(fn) ^ reinterpret_cast<std::uintptr_t>(&decoded_nop);
}
inline SlotFn slot_fn(const DecodedInsn& d) {
    return reinterpret_cast<SlotFn>(d.fn_key ^ reinterpret_cast<std::uintptr_t>(&decoded_nop));
}

struct Thread {
    [[gnu::always_inline]] static void enter(Cpu& c, std::uint64_t cycles, std::uint64_t insns) {
        c.cycles_ = cycles;
        c.instructions_ = insns;
    }
    [[gnu::always_inline]] static SlotCounts next(Cpu& c, const DecodedInsn& d, std::uint32_t took,
                                                  std::uint64_t cycles, std::uint64_t insns) {
        if (c.block_exit_) [[unlikely]] return {c.cycles_ + took, c.instructions_ + 1};
        if (d.next == 0) return {cycles + took, insns + 1};
        const DecodedInsn& n = (&d)[1];
        c.r_[15] = d.next;
        return slot_fn(n)(c, n, cycles + took, insns + 1);
    }
    // A word whose condition failed: one cycle, and nothing saw the counts.
    [[gnu::always_inline]] static SlotCounts skip(Cpu& c, const DecodedInsn& d, std::uint64_t cycles,
                                                  std::uint64_t insns) {
        if (c.block_exit_) [[unlikely]] enter(c, cycles, insns);
        return next(c, d, 1, cycles, insns);
    }
    // After a store that may have written code: a new epoch, and the block
    // goes on only while the rest of its words are unchanged.
    [[gnu::always_inline]] static SlotCounts next_after_store(Cpu& c, const DecodedInsn& d, std::uint32_t took,
                                                              std::uint64_t cycles, std::uint64_t insns) {
        ++c.blocks_->epoch;
        if (d.next != 0 && !c.block_exit_ && !rest_unchanged(c, d)) return {cycles + took, insns + 1};
        return next(c, d, took, cycles, insns);
    }
    // Whether the words after the store in slot d are still those its
    // block was decoded from (block_run.cpp).
    static bool rest_unchanged(const Cpu& c, const DecodedInsn& d);
    static bool holds_code(const Cpu& c, std::uint32_t addr) { return c.blocks_->holds_code(addr); }
};

// A form whose handler is known here: inlined into its slot.
template <DecodedInsn::Fn Body>
[[gnu::flatten]] SlotCounts threaded(Cpu& c, const DecodedInsn& d, std::uint64_t cycles, std::uint64_t insns) {
    Thread::enter(c, cycles, insns);
    return Thread::next(c, d, Body(c, d), cycles, insns);
}

// A store whose address is known before it runs (Address reads it from
// the registers).
template <DecodedInsn::Fn Body, std::uint32_t (*Address)(Cpu&, const DecodedInsn&)>
[[gnu::flatten]] SlotCounts threaded_store_at(Cpu& c, const DecodedInsn& d, std::uint64_t cycles, std::uint64_t insns) {
    Thread::enter(c, cycles, insns);
    const std::uint32_t addr = Address(c, d);
    const std::uint32_t took = Body(c, d);
    if (Thread::holds_code(c, addr)) [[unlikely]]
        return Thread::next_after_store(c, d, took, cycles, insns);
    return Thread::next(c, d, took, cycles, insns);
}

// Fill d for the block engine: as decode_in_advance, with a threaded
// handler (cond 0xF included: the undefined instruction trap); store says
// whether the word may write memory.
void decode_threaded(std::uint32_t insn, std::uint32_t pc, bool store, DecodedInsn& d);

}  // namespace armemu
