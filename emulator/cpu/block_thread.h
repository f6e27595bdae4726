// Direct threading of the block engine's ARM slots: a slot's handler does
// its instruction and jumps straight to the next slot's handler (a tail
// call), until the block's last slot or until something ends the block
// early (block_exit_). While a slot runs R15 reads as its address + 8;
// next holds that value for the following slot (0 in the last slot). A
// store's slot holds its index in the block in slot.
//
// The cycle and instruction counts travel from slot to slot in registers
// (so that one slot's counting does not wait for the last one's store);
// each slot writes them to the core before its instruction runs, where
// its accesses and exceptions see them, and the slot that ends the block
// returns the cycle count after it to the run loop (which stores it). When
// something ended the block early that is what the core holds plus the
// slot's own: a device may have added cycles during an access. (A plain
// integer is returned so that every slot can jump to the next.)
#pragma once

#include "block_cache.h"

namespace armemu {

using SlotFn = std::uint64_t (*)(Core& c, const DecodedInsn& d, std::uint64_t cycles, std::uint64_t insns);

// A slot's handler is kept in fn_key as the interpreter's are.
inline std::uintptr_t slot_key(SlotFn fn) {
    return reinterpret_cast<std::uintptr_t>(fn) ^ reinterpret_cast<std::uintptr_t>(&decoded_nop);
}
inline SlotFn slot_fn(const DecodedInsn& d) {
    return reinterpret_cast<SlotFn>(d.fn_key ^ reinterpret_cast<std::uintptr_t>(&decoded_nop));
}

struct SlotChain {
    // The counts as the interpreter has them while the instruction runs
    // (its own instruction counted).
    [[gnu::always_inline]] static void enter(Core& c, std::uint64_t cycles, std::uint64_t insns) {
        c.st.cycles = cycles;
        c.st.instructions = insns + 1;
    }
    // Slot is DecodedInsn (ARM) or ThumbSlot.
    template <class Slot>
    [[gnu::always_inline]] static std::uint64_t next(Core& c, const Slot& d, std::uint32_t took,
                                                  std::uint64_t cycles, std::uint64_t insns) {
        if (c.block_exit_) [[unlikely]] return c.st.cycles + took;
        if (d.next == 0) return cycles + took;
        const Slot& n = (&d)[1];
        c.st.r[15] = d.next;
        return handler(n)(c, n, cycles + took, insns + 1);
    }
    static SlotFn handler(const DecodedInsn& d) { return slot_fn(d); }
    static ThumbSlotFn handler(const ThumbSlot& s) { return s.fn; }
    // After a form that neither accesses memory nor raises an exception
    // nor ends the block: the counts go on in registers, and reach the
    // core only at the block's end (or in the next slot that needs them).
    template <class Slot>
    [[gnu::always_inline]] static std::uint64_t next_pure(Core& c, const Slot& d, std::uint32_t took,
                                                       std::uint64_t cycles, std::uint64_t insns) {
        if (d.next == 0) {
            c.st.instructions = insns + 1;
            return cycles + took;
        }
        const Slot& n = (&d)[1];
        c.st.r[15] = d.next;
        return handler(n)(c, n, cycles + took, insns + 1);
    }
    // After a form that touches only registers and the status but may end
    // the block (a change of state, of mode or of the interrupt mask):
    // nothing it does reads or moves the counts either.
    template <class Slot>
    [[gnu::always_inline]] static std::uint64_t next_status(Core& c, const Slot& d, std::uint32_t took,
                                                         std::uint64_t cycles, std::uint64_t insns) {
        if (c.block_exit_) [[unlikely]] {
            c.st.instructions = insns + 1;
            return cycles + took;
        }
        return next_pure(c, d, took, cycles, insns);
    }
    // A word whose condition failed: one cycle, and nothing saw the counts
    // (the next slot stores them).
    [[gnu::always_inline]] static std::uint64_t skip(Core& c, const DecodedInsn& d, std::uint64_t cycles,
                                                  std::uint64_t insns) {
        if (d.next == 0 || c.block_exit_) enter(c, cycles, insns);  // the last slot: the count stays
        return next(c, d, 1, cycles, insns);
    }
    // After a store that may have written code: a new epoch, and the block
    // goes on only while the rest of its words are unchanged.
    template <class Slot>
    [[gnu::always_inline]] static std::uint64_t next_after_store(Core& c, const Slot& d, std::uint32_t took,
                                                              std::uint64_t cycles, std::uint64_t insns) {
        ++c.blocks_->epoch;
        if (d.next != 0 && !c.block_exit_ && !rest_unchanged(c, d)) return cycles + took;
        return next(c, d, took, cycles, insns);
    }
    // Whether the words after the store in slot d are still those its
    // block was decoded from (block_run.cpp).
    static bool rest_unchanged(const Core& c, const DecodedInsn& d);
    static bool rest_unchanged(const Core& c, const ThumbSlot& s);
    static bool holds_code(const Core& c, std::uint32_t addr) { return c.blocks_->holds_code(addr); }
};

// A form whose handler is known here: inlined into its slot (which is
// never inlined itself: faster forms jump to it for their slow cases).
template <DecodedInsn::Fn Body>
[[gnu::flatten, gnu::noinline]] std::uint64_t threaded(Core& c, const DecodedInsn& d, std::uint64_t cycles,
                                                       std::uint64_t insns) {
    SlotChain::enter(c, cycles, insns);
    return SlotChain::next(c, d, Body(c, d), cycles, insns);
}

// The same for a form that neither accesses memory nor raises an
// exception nor ends the block (data processing without R15, MRS, B, BL).
template <DecodedInsn::Fn Body>
[[gnu::flatten]] std::uint64_t threaded_pure(Core& c, const DecodedInsn& d, std::uint64_t cycles, std::uint64_t insns) {
    return SlotChain::next_pure(c, d, Body(c, d), cycles, insns);
}

// The same for a form that touches only registers and the status but may
// end the block (MSR, BX).
template <DecodedInsn::Fn Body>
[[gnu::flatten]] std::uint64_t threaded_status(Core& c, const DecodedInsn& d, std::uint64_t cycles,
                                               std::uint64_t insns) {
    return SlotChain::next_status(c, d, Body(c, d), cycles, insns);
}

// A store whose address is known before it runs (Address reads it from
// the registers).
template <DecodedInsn::Fn Body, std::uint32_t (*Address)(Core&, const DecodedInsn&)>
[[gnu::flatten, gnu::noinline]] std::uint64_t threaded_store_at(Core& c, const DecodedInsn& d, std::uint64_t cycles,
                                                                std::uint64_t insns) {
    SlotChain::enter(c, cycles, insns);
    const std::uint32_t addr = Address(c, d);
    const std::uint32_t took = Body(c, d);
    if (SlotChain::holds_code(c, addr)) [[unlikely]]
        return SlotChain::next_after_store(c, d, took, cycles, insns);
    return SlotChain::next(c, d, took, cycles, insns);
}

// A Thumb slot: H is the decode table's handler.
template <Handler H>
[[gnu::flatten]] std::uint64_t thumb_threaded(Core& c, const ThumbSlot& s, std::uint64_t cycles, std::uint64_t insns) {
    SlotChain::enter(c, cycles, insns);
    return SlotChain::next(c, s, H(c, s.insn), cycles, insns);
}

// A Thumb store: its address (1 for the multiple stores, whose range is
// not worked out) is read before it runs.
template <Handler H>
[[gnu::flatten]] std::uint64_t thumb_threaded_store(Core& c, const ThumbSlot& s, std::uint64_t cycles,
                                                    std::uint64_t insns) {
    SlotChain::enter(c, cycles, insns);
    const std::uint32_t addr = thumb_store_address(Exec::regs(c), s.insn);
    const std::uint32_t took = H(c, s.insn);
    if (addr == 1 || SlotChain::holds_code(c, addr)) [[unlikely]]
        return SlotChain::next_after_store(c, s, took, cycles, insns);
    return SlotChain::next(c, s, took, cycles, insns);
}

// A Thumb branch whose block goes on at its target: when it is not taken
// (1 cycle) the block ends there.
template <Handler H>
[[gnu::flatten]] std::uint64_t thumb_threaded_branch(Core& c, const ThumbSlot& s, std::uint64_t cycles,
                                                     std::uint64_t insns) {
    const std::uint32_t took = H(c, s.insn);
    if (took == 1) {
        SlotChain::enter(c, cycles + 1, insns);
        return cycles + 1;
    }
    return SlotChain::next_pure(c, s, took, cycles, insns);
}

// The threaded handler of a Thumb halfword i (thumb.cpp): that of a store
// when it may write memory; thumb_branch_handler: that of a branch whose
// block goes on at its target.
ThumbSlotFn thumb_slot_handler(const Insn& i);
ThumbSlotFn thumb_branch_handler(const Insn& i);

// Fill d for the block engine from the word insn at pc, decoded as i: as
// decode_in_advance, with a threaded handler (cond 0xF included: the
// undefined instruction trap).
void decode_threaded(const Insn& i, std::uint32_t insn, std::uint32_t pc, DecodedInsn& d);

}  // namespace armemu
