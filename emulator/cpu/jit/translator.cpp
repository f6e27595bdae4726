// Which instructions a block holds, and the flags each one must compute.
#include "translator.h"

#include <bit>
#include <cstring>

namespace armemu::jit {

namespace {

constexpr std::uint32_t sign_extend8(std::uint32_t v) { return (v & 0x80) ? (v & 0xFF) | 0xFFFFFF00u : (v & 0xFF); }
constexpr std::uint32_t sign_extend11(std::uint32_t v) { return (v & 0x400) ? (v & 0x7FF) | 0xFFFFF800u : (v & 0x7FF); }

constexpr bool is_test_op(unsigned op) { return op >= 8 && op <= 11; }
constexpr bool is_logical_op(unsigned op) {
    return op == 0 || op == 1 || op == 8 || op == 9 || op == 12 || op == 13 || op == 14 || op == 15;
}

// Flags a condition reads.
std::uint8_t cond_reads(unsigned cond) {
    switch (cond) {
        case 0x0: case 0x1: return kFlagZ;
        case 0x2: case 0x3: return kFlagC;
        case 0x4: case 0x5: return kFlagN;
        case 0x6: case 0x7: return kFlagV;
        case 0x8: case 0x9: return kFlagC | kFlagZ;
        case 0xA: case 0xB: return kFlagN | kFlagV;
        case 0xC: case 0xD: return kFlagN | kFlagZ | kFlagV;
        default: return 0;
    }
}

// LDM or STM (insn) when the block can do it itself: a list without the
// base, R15 or the user bank (cycles: n + 2 for a load, n + 1 for a store).
bool multiple(Op& op, std::uint32_t insn) {
    const std::uint32_t list = insn & 0xFFFF;
    const unsigned rn = (insn >> 16) & 15;
    if (list == 0 || (list & 0x8000) || (insn & (1u << 22)) || rn == 15 || (list & (1u << rn))) return false;
    op.kind = OpKind::Multiple;
    op.insn = insn;
    op.cycles = static_cast<std::uint8_t>(std::popcount(list) + ((insn & (1u << 20)) ? 2 : 1));
    op.last = false;
    return true;
}

// The form of one instruction. Instructions that always leave the
// straight line (or may write the code that follows) end the block.
Op classify(std::uint32_t insn, std::uint32_t pc) {
    Op op;
    op.insn = insn;
    op.raw = insn;
    op.pc = pc;
    op.r15 = pc + 8;
    const unsigned rd = (insn >> 12) & 15, rn = (insn >> 16) & 15;
    const bool load = insn & (1u << 20);
    switch ((insn >> 25) & 7) {
        case 0:
            if ((insn & 0x90) == 0x90) {  // multiplies, swap, halfword transfers
                const bool multiply = (insn & 0x0F0000F0) == 0x00000090 || (insn & 0x0F8000F0) == 0x00800090;
                if ((insn & 0x0FC000F0) == 0x00000090 || (insn & 0x0F8000F0) == 0x00800090) {
                    // MUL, MLA, the long forms: inline unless a register is R15 (or RdHi is RdLo)
                    const bool lng = insn & (1u << 23), acc = insn & (1u << 21);
                    const unsigned rs = (insn >> 8) & 15, rm = insn & 15;
                    if (rn != 15 && rs != 15 && rm != 15 && (!(lng || acc) || rd != 15) && !(lng && rd == rn)) {
                        op.kind = OpKind::Multiply;
                        op.cycles = static_cast<std::uint8_t>(1 + (lng ? 1 : 0) + (acc ? 1 : 0));
                        op.extra = 4;  // 1 to 4 steps by the significant bytes of Rs
                        return op;
                    }
                }
                // LDRH, LDRSB, LDRSH, STRH inline, unless they write R15,
                // address by R15 or write back after the access
                const unsigned sh = (insn >> 5) & 3;
                const bool pre = insn & (1u << 24), wb = insn & (1u << 21), imm = insn & (1u << 22);
                if (sh != 0 && (load || sh == 1) && rd != 15 && rn != 15 && (pre || !wb) &&
                    (imm || (insn & 15) != 15)) {
                    op.kind = load ? OpKind::Load : OpKind::Store;
                    op.cycles = load ? 3 : 2;
                    return op;
                }
                op.last = !multiply && !load;
                return op;
            }
            [[fallthrough]];
        case 1: {
            if (((insn >> 20) & 0x19) == 0x10) {  // MRS, MSR, BX
                const unsigned fields = (insn >> 16) & 15;
                if ((insn & 0x0FFFFFF0) == 0x012FFF10 && (insn & 15) != 15) {
                    op.kind = OpKind::Exchange;
                    op.cycles = 3;
                    op.last = true;
                } else if ((insn & 0x0FFF0FFF) == 0x010F0000 && rd != 15) {
                    op.kind = OpKind::ReadPsr;
                } else if (((insn & 0x0FF0FFF0) == 0x0120F000 && (insn & 15) != 15) ||
                           (insn & 0x0FF0F000) == 0x0320F000) {
                    if (fields == 1 || fields == 8 || fields == 9) op.kind = OpKind::WritePsr;
                }
                return op;
            }
            const bool reg_shift = !(insn & (1u << 25)) && (insn & 0x10);
            if (rd == 15) {
                op.last = true;
                return op;
            }
            // by a register: 1S + 1I, inline unless R15 (read as + 12) is an operand
            if (reg_shift && (rn == 15 || (insn & 15) == 15 || ((insn >> 8) & 15) == 15)) return op;
            op.kind = OpKind::Alu;
            if (reg_shift) op.cycles = 2;
            return op;
        }
        case 3:
            if (insn & 0x10) {  // undefined
                op.last = true;
                return op;
            }
            [[fallthrough]];
        case 2:
            if (load && rd == 15) {
                op.last = true;
                return op;
            }
            (void)rn;
            op.kind = load ? OpKind::Load : OpKind::Store;
            op.cycles = load ? 3 : 2;
            return op;
        case 4:  // LDM, STM: other forms through the handler; a store, or a load of the PC, ends the block
            if (!multiple(op, insn)) op.last = !load || (insn & (1u << 15));
            return op;
        case 5: {
            const std::uint32_t off = (insn & 0x00800000) ? ((insn & 0x00FFFFFF) | 0xFF000000u) : (insn & 0x00FFFFFF);
            op.kind = OpKind::Branch;
            op.cycles = 3;
            op.last = true;
            op.target = pc + 8 + (off << 2);
            op.link = pc + 4;
            return op;
        }
        case 6:
            op.last = true;
            return op;
        default:  // SWI and CDP leave the line; MRC and MCR go on
            op.last = (insn & (1u << 24)) || !(insn & 0x10);
            return op;
    }
}

constexpr std::uint32_t kAl = 0xE0000000u;
constexpr std::uint32_t dp(unsigned opc, bool s, unsigned rn, unsigned rd) {
    return kAl | (opc << 21) | (s ? 1u << 20 : 0) | (rn << 16) | (rd << 12);
}
constexpr std::uint32_t kImm = 1u << 25;
// Halfword or signed transfer, pre-indexed, up, no write-back: with an
// immediate offset (below 256), or the offset register rm.
constexpr std::uint32_t half_imm(bool load, unsigned sh, unsigned rn, unsigned rd, std::uint32_t imm) {
    return kAl | 0x01C00090u | (load ? 1u << 20 : 0) | (rn << 16) | (rd << 12) | ((imm & 0xF0) << 4) | (sh << 5) |
           (imm & 0xF);
}
constexpr std::uint32_t half_reg(bool load, unsigned sh, unsigned rn, unsigned rd, unsigned rm) {
    return kAl | 0x01800090u | (load ? 1u << 20 : 0) | (rn << 16) | (rd << 12) | (sh << 5) | rm;
}
// An immediate that is a word count (ARM: the byte rotated right by 30).
constexpr std::uint32_t words_imm(std::uint32_t n) { return kImm | (15u << 8) | n; }
// Word or byte transfer, pre-indexed, up, no write-back.
constexpr std::uint32_t xfer(bool load, bool byte, unsigned rn, unsigned rd) {
    return kAl | 0x05800000u | (byte ? 1u << 22 : 0) | (load ? 1u << 20 : 0) | (rn << 16) | (rd << 12);
}

// The ARM form of a Thumb halfword, or a Handler op; next is the halfword
// after it (a BL's second half), or 0 when there is none.
Op classify_thumb(std::uint32_t h, std::uint32_t next, std::uint32_t pc) {
    Op op;
    op.raw = h;
    op.pc = pc;
    op.size = 2;
    op.r15 = pc + 4;
    const unsigned lo0 = h & 7, lo3 = (h >> 3) & 7, lo6 = (h >> 6) & 7, lo8 = (h >> 8) & 7;
    auto alu = [&op](std::uint32_t insn) {
        op.kind = OpKind::Alu;
        op.insn = insn;
        return op;
    };
    auto transfer = [&op](std::uint32_t insn, bool load) {
        op.kind = load ? OpKind::Load : OpKind::Store;
        op.cycles = load ? 3 : 2;
        op.insn = insn;
        return op;
    };
    switch (h >> 11) {
        case 0: case 1: case 2:  // LSL, LSR, ASR #imm5
            return alu(dp(13, true, 0, lo0) | (((h >> 6) & 31) << 7) | ((h >> 11) << 5) | lo3);
        case 3:  // ADD, SUB register or #imm3
            return alu(dp((h & 0x200) ? 2 : 4, true, lo3, lo0) | ((h & 0x400) ? kImm | lo6 : lo6));
        case 4: return alu(dp(13, true, 0, lo8) | kImm | (h & 0xFF));    // MOV #imm8
        case 5: return alu(dp(10, true, lo8, 0) | kImm | (h & 0xFF));    // CMP #imm8
        case 6: return alu(dp(4, true, lo8, lo8) | kImm | (h & 0xFF));   // ADD #imm8
        case 7: return alu(dp(2, true, lo8, lo8) | kImm | (h & 0xFF));   // SUB #imm8
        case 8:
            if ((h & 0x400) == 0) {  // ALU operations
                static constexpr int kOp[16] = {0, 1, -1, -1, -1, 5, 6, -1, 8, 3, 10, 11, 12, -1, 14, 15};
                const unsigned o = (h >> 6) & 15;
                if (o == 13) {  // MUL Rd, Rm = MULS Rd, Rm, Rd (the steps by Rd)
                    op.kind = OpKind::Multiply;
                    op.insn = kAl | 0x00100090u | (lo0 << 16) | (lo0 << 8) | lo3;
                    op.extra = 4;
                    return op;
                }
                if (kOp[o] < 0) {  // LSL, LSR, ASR, ROR Rd, Rs = MOVS Rd, Rd, <shift> Rs
                    static constexpr unsigned kKind[8] = {0, 0, 0, 1, 2, 0, 0, 3};
                    alu(dp(13, true, 0, lo0) | (lo3 << 8) | (kKind[o] << 5) | 0x10 | lo0);
                    op.cycles = 2;
                    return op;
                }
                if (o == 9) return alu(dp(3, true, lo3, lo0) | kImm);  // NEG = RSBS Rd, Rs, #0
                return alu(dp(static_cast<unsigned>(kOp[o]), true, lo0, lo0) | lo3);
            } else {  // high registers, BX
                const unsigned rd = lo0 | ((h >> 4) & 8), rs = (h >> 3) & 15;
                switch ((h >> 8) & 3) {
                    case 0:
                        if (rd == 15) break;
                        return alu(dp(4, false, rd, rd) | rs);
                    case 1: return alu(dp(10, true, rd, 0) | rs);
                    case 2:
                        if (rd == 15) break;
                        return alu(dp(13, false, 0, rd) | rs);
                    default: break;
                }
                op.last = true;  // BX, and writes of the PC
                if ((h & 0xFF87) == 0x4700 && rs != 15) {  // BX Rs: to Thumb inline, to ARM the interpreter's
                    op.kind = OpKind::Exchange;
                    op.cycles = 3;
                    op.insn = kAl | 0x012FFF10u | rs;
                }
                return op;
            }
        case 9:  // LDR Rd, [PC, #word8]
            op.r15 = (pc + 4) & ~3u;
            return transfer(xfer(true, false, 15, lo8) | ((h & 0xFF) << 2), true);
        case 10: case 11:
            if (h & 0x200) {  // STRH, LDRSB, LDRH, LDRSH [Rb, Ro]
                static constexpr unsigned kSh[4] = {1, 2, 1, 3};
                const unsigned o = (h >> 10) & 3;
                return transfer(half_reg(o != 0, kSh[o], lo3, lo0, lo6), o != 0);
            }
            return transfer(xfer(h & 0x800, h & 0x400, lo3, lo0) | (1u << 25) | lo6, h & 0x800);
        case 12: case 13: case 14: case 15: {  // LDR/STR, LDRB/STRB #imm5
            const bool byte = h & 0x1000, load = h & 0x800;
            return transfer(xfer(load, byte, lo3, lo0) | (((h >> 6) & 31) << (byte ? 0 : 2)), load);
        }
        case 16: case 17:  // LDRH, STRH [Rb, #imm5 * 2]
            return transfer(half_imm(h & 0x800, 1, lo3, lo0, ((h >> 6) & 31) << 1), h & 0x800);
        case 18: case 19:  // SP-relative
            return transfer(xfer(h & 0x800, false, 13, lo8) | ((h & 0xFF) << 2), h & 0x800);
        case 20:  // ADD Rd, PC, #word8
            op.r15 = (pc + 4) & ~3u;
            return alu(dp(4, false, 15, lo8) | words_imm(h & 0xFF));
        case 21: return alu(dp(4, false, 13, lo8) | words_imm(h & 0xFF));  // ADD Rd, SP, #word8
        case 22: case 23:
            if ((h & 0xF00) == 0x000)  // ADD SP, #+/-word7
                return alu(dp((h & 0x80) ? 2 : 4, false, 13, 13) | words_imm(h & 0x7F));
            // PUSH = STMDB SP!, POP = LDMIA SP! (with LR, or the PC, in bit 8)
            if ((h & 0x600) == 0x400 && !((h & 0x800) && (h & 0x100)) &&
                multiple(op, (h & 0x800 ? 0xE8BD0000u : 0xE92D0000u) | (h & 0xFF) | (h & 0x100 ? 0x4000u : 0)))
                return op;
            // other forms end the block, as does POP with the PC
            op.last = !(h & 0x800) || (h & 0x100);
            return op;
        case 24: case 25:  // STMIA, LDMIA Rb!: other forms through the handler; STMIA ends the block
            if (multiple(op, (h & 0x800 ? 0xE8B00000u : 0xE8A00000u) | (lo8 << 16) | (h & 0xFF))) return op;
            op.last = !(h & 0x800);
            return op;
        case 26: case 27: {
            const unsigned cond = (h >> 8) & 15;
            op.last = true;
            if (cond >= 14) return op;  // undefined, SWI
            op.kind = OpKind::Branch;
            op.cycles = 3;
            op.insn = (cond << 28) | 0x0A000000u;
            op.target = pc + 4 + (sign_extend8(h) << 1);
            return op;
        }
        case 28:
            op.kind = OpKind::Branch;
            op.cycles = 3;
            op.last = true;
            op.insn = kAl | 0x0A000000u;
            op.target = pc + 4 + (sign_extend11(h) << 1);
            return op;
        case 30:  // BL, first half: with its second half, one branch; alone, the handler
            if ((next >> 11) == 31) {
                op.kind = OpKind::Branch;
                op.cycles = 4;  // 1S, then 2S + 1N
                op.last = true;
                op.size = 4;
                op.raw = h | (next << 16);
                op.insn = kAl | 0x0B000000u;
                op.target = pc + 4 + (sign_extend11(h) << 12) + ((next & 0x7FF) << 1);
                op.link = (pc + 4) | 1;
            }
            return op;
        default:
            op.last = true;  // BL second half, and undefined
            return op;
    }
}

// Flags op reads and (when its condition always holds) writes.
void flag_use(const Op& op, std::uint8_t& reads, std::uint8_t& writes) {
    const std::uint32_t i = op.insn;
    reads = (i >> 28) == 0xE ? 0 : cond_reads(i >> 28);
    writes = 0;
    switch (op.kind) {
        case OpKind::Handler:
        case OpKind::ReadPsr:
        case OpKind::WritePsr:
            reads = kAllFlags;
            return;
        case OpKind::Load:
        case OpKind::Store:
            // A register offset rotated with extend reads C.
            if ((i & (1u << 25)) && ((i >> 5) & 3) == 3 && ((i >> 7) & 31) == 0) reads |= kFlagC;
            return;
        case OpKind::Multiply:
            if (i & (1u << 20)) writes = kFlagN | kFlagZ;
            return;
        case OpKind::Alu: {
            const unsigned opc = (i >> 21) & 15;
            const bool imm = i & (1u << 25);
            const unsigned kind = (i >> 5) & 3, amount = (i >> 7) & 31;
            if (opc == 5 || opc == 6 || opc == 7) reads |= kFlagC;               // ADC SBC RSC
            if (!imm && kind == 3 && amount == 0) reads |= kFlagC;               // RRX
            if (!imm && (i & 0x10)) reads |= kFlagC;  // by a register: by 0 keeps C
            if (!(i & (1u << 20))) return;
            writes = kFlagN | kFlagZ;
            if (!is_logical_op(opc)) writes |= kFlagC | kFlagV;
            else if (imm ? ((i >> 8) & 15) != 0 : (i & 0x10) || !(kind == 0 && amount == 0)) writes |= kFlagC;
            return;
        }
        default:
            return;
    }
}

}  // namespace

bool plan_block(BlockPlan& plan, std::uint32_t bytes) {
    plan.count = 0;
    const std::uint32_t size = plan.thumb ? 2 : 4;
    for (std::uint32_t off = 0; off + size <= bytes && plan.count < BlockPlan::kMaxOps;
         off += plan.ops[plan.count - 1].size) {
        Op op;
        if (plan.thumb) {
            std::uint16_t h, next = 0;
            std::memcpy(&h, plan.code + off, 2);
            if (off + 4 <= bytes) std::memcpy(&next, plan.code + off + 2, 2);
            op = classify_thumb(h, next, plan.start + off);
        } else {
            std::uint32_t insn;
            std::memcpy(&insn, plan.code + off, 4);
            if ((insn >> 28) == 0xF) break;  // undefined: left to the interpreter
            op = classify(insn, plan.start + off);
        }
        // A conditional branch leaves the block when taken and goes on in
        // line when not.
        if (op.kind == OpKind::Branch && (op.insn >> 28) != 0xE && !(op.insn & (1u << 24)))
            op.last = false;
        plan.ops[plan.count++] = op;
        if (op.last) break;
    }
    if (plan.count == 0) return false;
    plan.ops[plan.count - 1].last = true;

    // Flags that something reads before they are written again: every
    // exit of the block and every call of a handler reads all of them.
    // Two sets: `live` for the block itself and its ordinary exits, `rare`
    // adding the exits of loads and stores (before an access the fast
    // regions do not take, after a store into the block's own words). A
    // flag only the rare exits read is kept in host form and made at those
    // exits (not where a conditional op may write flags: which op wrote
    // them last is then not known).
    bool conditional_writes = false;
    for (unsigned k = 0; k < plan.count; ++k) {
        std::uint8_t reads, writes;
        flag_use(plan.ops[k], reads, writes);
        conditional_writes |= writes && (plan.ops[k].insn >> 28) != 0xE;
    }
    std::uint8_t live = kAllFlags, rare = kAllFlags;
    for (unsigned k = plan.count; k-- > 0;) {
        Op& op = plan.ops[k];
        std::uint8_t reads, writes;
        flag_use(op, reads, writes);
        const bool always = (op.insn >> 28) == 0xE;
        op.writes = always ? writes : 0;
        if (op.last || op.kind == OpKind::Handler || op.kind == OpKind::Branch) live = rare = kAllFlags;
        if (op.kind == OpKind::Store || (op.kind == OpKind::Multiple && !(op.insn & (1u << 20)))) rare = kAllFlags;
        op.flags = writes & live;
        op.lazy = writes & rare & static_cast<std::uint8_t>(~live);
        if (conditional_writes) {
            op.flags |= op.lazy;
            op.lazy = 0;
        }
        if (always) {
            live &= static_cast<std::uint8_t>(~writes);
            rare &= static_cast<std::uint8_t>(~writes);
        }
        live |= reads;
        rare |= reads;
        if (op.kind == OpKind::Load || op.kind == OpKind::Store || op.kind == OpKind::Multiple) rare = kAllFlags;
        if (op.kind == OpKind::Exchange || op.kind == OpKind::WritePsr) live = rare = kAllFlags;
    }
    return true;
}

}  // namespace armemu::jit
