// Direct threading of the block engine's ARM slots: a slot's handler does
// its instruction, adds its cycles and jumps straight to the next slot's
// handler (a tail call), until the block's last slot or until something
// ends the block early (block_exit_). While a slot runs R15 reads as its
// address + 8; next holds that value for the following slot (0 in the last
// slot). A store's slot holds its index in the block in sh.
#pragma once

#include "block_cache.h"

namespace armemu {

struct Thread {
    [[gnu::always_inline]] static std::uint32_t next(Cpu& c, const DecodedInsn& d, std::uint32_t cycles) {
        c.cycles_ += cycles;
        ++c.instructions_;
        if (d.next == 0 || c.block_exit_) return 0;
        const DecodedInsn& n = (&d)[1];
        c.r_[15] = d.next;
        return decoded_fn(n)(c, n);
    }
    // After a store that may have written code: a new epoch, and the block
    // goes on only while the rest of its words are unchanged.
    [[gnu::always_inline]] static std::uint32_t next_after_store(Cpu& c, const DecodedInsn& d,
                                                                 std::uint32_t cycles) {
        ++c.blocks_->epoch;
        if (d.next != 0 && !c.block_exit_ && !rest_unchanged(c, d)) {
            c.cycles_ += cycles;
            ++c.instructions_;
            return 0;
        }
        return next(c, d, cycles);
    }
    // Whether the words after the store in slot d are still those its
    // block was decoded from (block_run.cpp).
    static bool rest_unchanged(const Cpu& c, const DecodedInsn& d);
    static bool holds_code(const Cpu& c, std::uint32_t addr) { return c.blocks_->holds_code(addr); }
};

// A form whose handler is known here: inlined into its slot.
template <DecodedInsn::Fn Body>
[[gnu::flatten]] std::uint32_t threaded(Cpu& c, const DecodedInsn& d) {
    return Thread::next(c, d, Body(c, d));
}

// A store whose address is known before it runs (Address reads it from
// the registers).
template <DecodedInsn::Fn Body, std::uint32_t (*Address)(Cpu&, const DecodedInsn&)>
[[gnu::flatten]] std::uint32_t threaded_store_at(Cpu& c, const DecodedInsn& d) {
    const std::uint32_t addr = Address(c, d);
    const std::uint32_t cycles = Body(c, d);
    if (Thread::holds_code(c, addr)) [[unlikely]]
        return Thread::next_after_store(c, d, cycles);
    return Thread::next(c, d, cycles);
}

// Fill d for the block engine: as decode_in_advance, with a threaded
// handler (cond 0xF included: the undefined instruction trap); store says
// whether the word may write memory.
void decode_threaded(std::uint32_t insn, std::uint32_t pc, bool store, DecodedInsn& d);

}  // namespace armemu
