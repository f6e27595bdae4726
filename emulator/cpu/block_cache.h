// The block engine's state: straight runs of instructions decoded once into
// arrays of handler slots, found by their start address in a direct-mapped
// cache per instruction set. A block keeps a copy of the words it was
// decoded from and is used only while memory still holds them, so that
// writes to code (by the program, a device or a debugger) need no
// invalidation.
//
// A block ends with the first instruction that may write R15 or raise an
// exception every time (branches, SWI, coprocessor operations, the
// undefined space), or at kMaxBlock instructions, or at the end of the
// fetch window; a block goes on through B and BL at their target when
// the condition is AL or the branch goes back (so that a call and a loop's
// branch back cost no block; a conditional one not taken ends the block
// there). The instructions before its last one are of the forms
// whose cycle count has a small bound (max_lead sums those bounds), which
// lets the run loop check the cycle budget once per block.
//
// Comparing a block's words with memory costs more than its dispatch, so
// it is done only when memory may have changed since the block was last
// compared: epoch counts the occasions (each run(), each instruction run
// outside the engine's blocks, each access that left the fast path, idle
// passes skipped, a change of the fast regions, each store into a page
// that holds decoded code or to an address not known here), and a block
// compared in the current epoch is used as it is. After
// such a store inside a block the rest of its words are compared at once,
// so that code which writes its own next instructions runs them as written.
#pragma once

#include <cstdint>

#include "core.h"

namespace armemu {

constexpr unsigned kMaxBlock = 32;
constexpr unsigned kBlockCacheSize = 4096;  // entries per instruction set, a power of two

struct ArmBlock {
    std::uint32_t pc = 0;        // address of the first instruction
    std::uint32_t n = 0;         // instructions; 0 for an empty entry
    std::uint64_t max_lead = 0;  // cycles the first n - 1 instructions take at most
    std::uint64_t epoch = 0;     // when its words last matched memory
    std::uint32_t words[kMaxBlock] = {};
    std::uint32_t addr[kMaxBlock] = {};  // where each word is
    DecodedInsn slot[kMaxBlock];
};

// Thumb slots are threaded as the ARM ones (block_thread.h): fn runs the
// halfword's handler and jumps to the next slot; next is R15 as the
// following slot reads it, 0 in the last slot; index is the slot's place
// in its block.
struct ThumbSlot;
using ThumbSlotFn = std::uint64_t (*)(Core& c, const ThumbSlot& s, std::uint64_t cycles, std::uint64_t insns);
struct ThumbSlot {
    ThumbSlotFn fn = nullptr;
    std::uint32_t insn = 0;
    std::uint32_t next = 0;
    std::uint32_t index = 0;
};

// The address a Thumb STR, STRB or STRH will write (read before it runs),
// or 1 for the multiple stores, whose range is not worked out here.
inline std::uint32_t thumb_store_address(const std::uint32_t* r, std::uint32_t insn) {
    const std::uint32_t rb = r[(insn >> 3) & 7], off5 = (insn >> 6) & 31;
    switch (insn >> 12) {
        case 0x5: return rb + r[(insn >> 6) & 7];
        case 0x6: return rb + off5 * 4;
        case 0x7: return rb + off5;
        case 0x8: return rb + off5 * 2;
        case 0x9: return r[13] + (insn & 0xFF) * 4;
        default: return 1;
    }
}

struct ThumbBlock {
    std::uint32_t pc = 0;
    std::uint32_t n = 0;
    std::uint64_t max_lead = 0;
    std::uint64_t epoch = 0;
    std::uint16_t words[kMaxBlock] = {};
    std::uint32_t addr[kMaxBlock] = {};  // where each halfword is
    ThumbSlot slot[kMaxBlock];
};

// Pages (1 KiB, hashed; a collision only costs a comparison) that blocks
// were decoded from.
constexpr unsigned kCodePageShift = 10, kCodePages = 65536;

struct BlockCache {
    std::uint64_t epoch = 1;
    std::uint8_t code_page[kCodePages] = {};
    ArmBlock arm[kBlockCacheSize];
    ThumbBlock thumb[kBlockCacheSize];

    // 64 MiB of pages, the address's top six bits folded in so that
    // memories a multiple of 64 MiB apart do not share their first pages
    // (this board's flash, SRAM and SDRAM share none: data in SRAM beside
    // code in flash or SDRAM costs no comparisons).
    static unsigned page_of(std::uint32_t addr) {
        return ((addr >> kCodePageShift) ^ (addr >> 26)) & (kCodePages - 1);
    }
    bool holds_code(std::uint32_t addr) const { return code_page[page_of(addr)] != 0; }
    void mark_code(std::uint32_t first, std::uint32_t last) {
        code_page[page_of(first)] = 1;
        code_page[page_of(last)] = 1;
    }
};

}  // namespace armemu
