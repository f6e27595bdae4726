// The translator's front end: which ARM instructions a block holds and
// what each needs from the emitter (the form, its cycles, the flags that
// must be computed because something reads them).
#pragma once

#include <cstdint>

#include "../decode.h"

namespace armemu::jit {

enum class OpKind : std::uint8_t {
    Alu,       // data processing, immediate or register shifted (by an immediate or a register)
    Load,      // LDR, LDRB, LDRH, LDRSB, LDRSH
    Store,     // STR, STRB, STRH
    Multiple,  // LDM, STM of a list without the base, R15 or the user bank
    Multiply,  // MUL, MLA, UMULL, UMLAL, SMULL, SMLAL
    Branch,    // B, BL
    Exchange,  // BX (to ARM inline; to Thumb through the interpreter)
    ReadPsr,   // MRS of the CPSR
    WritePsr,  // MSR to the CPSR's flags and control byte (a change of mode
               // or a User-mode write through the interpreter)
    Handler,   // anything else: the interpreter's handler, called from the block
};

// NZCV in the order of CPSR bits 31..28.
using armemu::kAllFlags;
using armemu::kFlagC;
using armemu::kFlagN;
using armemu::kFlagV;
using armemu::kFlagZ;

// A Thumb instruction is planned as the ARM instruction that does the same
// (same result, flags and cycles); insn is that ARM word, raw the
// halfword itself. The two halves of a BL are one op of four bytes (raw
// both halfwords), which counts as two instructions.
struct Op {
    OpKind kind = OpKind::Handler;
    bool last = false;        // the block ends after it
    std::uint8_t cycles = 1;  // when its condition holds (Handler: unknown, 0)
    std::uint8_t extra = 0;   // most cycles it may add to those (Multiply: by Rs)
    std::uint8_t flags = 0;   // flags it must write (Alu with S)
    std::uint8_t lazy = 0;    // flags only the rare exits read: kept in host form
    std::uint8_t writes = 0;  // flags it writes whenever it executes
    std::uint8_t before = kAllFlags;  // flags something may read from here on (any exit included)
    std::uint8_t after = kAllFlags;   // the same once it has executed (its own exits included)
    std::uint8_t size = 4;    // bytes
    std::uint32_t insn = 0;
    std::uint32_t raw = 0;    // the word or halfword in memory
    std::uint32_t pc = 0;
    std::uint32_t r15 = 0;    // what R15 reads as
    std::uint32_t target = 0; // Branch: where it goes
    std::uint32_t link = 0;   // BL: what LR receives
};

// A fast region as the block's loads and stores see it.
struct DataRegion {
    std::uint32_t base = 0;
    std::uint32_t rlim[3] = {}, wlim[3] = {};  // byte, halfword, word (offset < lim)
    std::uint8_t* host = nullptr;
};

struct BlockPlan {
    static constexpr unsigned kMaxOps = 48;
    static constexpr unsigned kMaxRegions = 8;
    std::uint32_t start = 0;
    bool thumb = false;
    const std::uint8_t* code = nullptr;  // host address of the first word
    Op ops[kMaxOps];
    unsigned count = 0;
    DataRegion data[kMaxRegions];
    unsigned regions = 0;
    std::uint32_t regs[16] = {};  // the registers when the block was made (where its accesses may go)
    bool forward = true;  // a conditional branch to an op further on jumps there (forward_target)
};

// The op that a conditional branch (op k) goes to when it lies further on
// in the same block (the block then jumps there itself), or 0.
inline unsigned forward_target(const BlockPlan& plan, unsigned k) {
    const Op& op = plan.ops[k];
    if (!plan.forward || op.kind != OpKind::Branch || (op.insn >> 28) == 0xE || (op.insn & (1u << 24)) || op.last)
        return 0;
    for (unsigned t = k + 1; t < plan.count; ++t)
        if (plan.ops[t].pc == op.target) return t;
    return 0;
}

// Fill plan.ops with the block starting at plan.start, whose words are
// read from plan.code (bytes of code available there); false when the
// first instruction cannot start a block.
bool plan_block(BlockPlan& plan, std::uint32_t bytes);

}  // namespace armemu::jit
