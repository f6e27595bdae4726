// Which instructions a block holds, and the flags each one must compute.
#include "translator.h"

#include <bit>
#include <cstring>

namespace armemu::jit {

namespace {

// LDM or STM (the ARM word insn, decoded as i) when the block can do it
// itself: a list without the base, R15 or the user bank (cycles: n + 2 for
// a load, n + 1 for a store).
bool multiple(Op& op, const Insn& i, std::uint32_t insn) {
    if (i.list == 0 || (i.list & 0x8000) || i.user || i.rn == 15 || (i.list & (1u << i.rn))) return false;
    op.kind = OpKind::Multiple;
    op.insn = insn;
    op.cycles = static_cast<std::uint8_t>(std::popcount(i.list) + (i.load ? 2 : 1));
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
    const Insn i = decode_arm(insn);
    switch (i.kind) {
        case InsnKind::Multiply:
        case InsnKind::MultiplyLong: {
            // inline unless a register is R15 (or RdHi is RdLo)
            const bool lng = i.kind == InsnKind::MultiplyLong, acc = i.accumulate;
            if (i.rn != 15 && i.rs != 15 && i.rm != 15 && (!(lng || acc) || i.rd != 15) && !(lng && i.rd == i.rn)) {
                op.kind = OpKind::Multiply;
                op.cycles = static_cast<std::uint8_t>(1 + (lng ? 1 : 0) + (acc ? 1 : 0));
                op.extra = 4;  // 1 to 4 steps by the significant bytes of Rs
            }
            return op;
        }
        case InsnKind::HalfTransfer:
            // LDRH, LDRSB, LDRSH, STRH inline, unless they write R15,
            // address by R15 or write back after the access
            if (i.rd != 15 && i.rn != 15 && !i.user && (i.imm_operand || i.rm != 15)) {
                op.kind = i.load ? OpKind::Load : OpKind::Store;
                op.cycles = i.load ? 3 : 2;
                return op;
            }
            op.last = !i.load;
            return op;
        case InsnKind::Mrs:
            if (!i.spsr && i.rd != 15) op.kind = OpKind::ReadPsr;
            return op;
        case InsnKind::Msr:
            if (!i.spsr && (i.imm_operand || i.rm != 15) && (i.fields == 1 || i.fields == 8 || i.fields == 9))
                op.kind = OpKind::WritePsr;
            return op;
        case InsnKind::Bx:
            if (i.rm != 15) {
                op.kind = OpKind::Exchange;
                op.cycles = 3;
                op.last = true;
            }
            return op;
        case InsnKind::DataProc:
            // by a register (1S + 1I): inline unless R15, read as + 12, is an operand
            if (i.rd == 15) op.last = true;
            else if (!i.reg_shift || (i.rn != 15 && i.rm != 15 && i.rs != 15)) op.kind = OpKind::Alu;
            op.cycles = i.reg_shift ? 2 : 1;
            return op;
        case InsnKind::Transfer:
            if (i.load && i.rd == 15) {
                op.last = true;
                return op;
            }
            op.kind = i.load ? OpKind::Load : OpKind::Store;
            op.cycles = i.load ? 3 : 2;
            return op;
        case InsnKind::Multiple:  // other forms through the handler; a store, or a load of the PC, ends the block
            if (!multiple(op, i, insn)) op.last = !i.load || (i.list & 0x8000);
            return op;
        case InsnKind::Branch:
            op.kind = OpKind::Branch;
            op.cycles = 3;
            op.last = true;
            op.target = pc + 8 + i.imm;
            op.link = pc + 4;
            return op;
        case InsnKind::CoprocTransfer:  // MRC and MCR go on
            return op;
        default:  // SWI and the undefined forms leave the line
            op.last = true;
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
    const Insn i = decode_thumb(static_cast<std::uint16_t>(h));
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
    // PUSH, POP, LDMIA, STMIA as the ARM LDM or STM base is the word of
    auto block = [&op](std::uint32_t base, const Insn& t) {
        const std::uint32_t insn = base | t.list;
        return multiple(op, decode_arm(insn), insn);
    };
    switch (i.kind) {
        case InsnKind::ThumbShift:  // LSL, LSR, ASR #imm5
            return alu(dp(13, true, 0, i.rd) | (i.amount << 7) | (i.op << 5) | i.rm);
        case InsnKind::ThumbAddSub:  // ADD, SUB register or #imm3
            return alu(dp(i.op ? 2 : 4, true, i.rn, i.rd) | (i.imm_operand ? kImm | i.imm : i.rm));
        case InsnKind::ThumbImm8: {  // MOV, CMP, ADD, SUB #imm8
            static constexpr unsigned kOp[4] = {13, 10, 4, 2};
            const unsigned rn = i.op == 0 ? 0 : i.rd, rd = i.op == 1 ? 0 : i.rd;
            return alu(dp(kOp[i.op], true, rn, rd) | kImm | i.imm);
        }
        case InsnKind::ThumbAlu: {
            static constexpr int kOp[16] = {0, 1, -1, -1, -1, 5, 6, -1, 8, 3, 10, 11, 12, -1, 14, 15};
            if (i.op == 13) {  // MUL Rd, Rm = MULS Rd, Rm, Rd (the steps by Rd)
                op.kind = OpKind::Multiply;
                op.insn = kAl | 0x00100090u | (i.rd << 16) | (i.rd << 8) | i.rm;
                op.extra = 4;
                return op;
            }
            if (kOp[i.op] < 0) {  // LSL, LSR, ASR, ROR Rd, Rs = MOVS Rd, Rd, <shift> Rs
                static constexpr unsigned kKind[8] = {0, 0, 0, 1, 2, 0, 0, 3};
                alu(dp(13, true, 0, i.rd) | (static_cast<std::uint32_t>(i.rm) << 8) | (kKind[i.op] << 5) | 0x10 | i.rd);
                op.cycles = 2;
                return op;
            }
            if (i.op == 9) return alu(dp(3, true, i.rm, i.rd) | kImm);  // NEG = RSBS Rd, Rs, #0
            return alu(dp(static_cast<unsigned>(kOp[i.op]), true, i.rd, i.rd) | i.rm);
        }
        case InsnKind::ThumbHiReg:  // high registers, BX
            switch (i.op) {
                case 0:
                    if (i.rd == 15) break;
                    return alu(dp(4, false, i.rd, i.rd) | i.rm);
                case 1: return alu(dp(10, true, i.rd, 0) | i.rm);
                case 2:
                    if (i.rd == 15) break;
                    return alu(dp(13, false, 0, i.rd) | i.rm);
                default: break;
            }
            op.last = true;  // BX, and writes of the PC
            if (i.op == 3 && !i.link && i.rm != 15) {  // BX Rs: to Thumb inline, to ARM the interpreter's
                op.kind = OpKind::Exchange;
                op.cycles = 3;
                op.insn = kAl | 0x012FFF10u | i.rm;
            }
            return op;
        case InsnKind::ThumbLoadPc:  // LDR Rd, [PC, #word8]
            op.r15 = (pc + 4) & ~3u;
            return transfer(xfer(true, false, 15, i.rd) | i.imm, true);
        case InsnKind::ThumbRegOffset:
            if (i.op & 1) {  // STRH, LDRSB, LDRH, LDRSH [Rb, Ro]
                static constexpr unsigned kSh[4] = {1, 2, 1, 3};
                return transfer(half_reg(i.load, kSh[i.op >> 1], i.rn, i.rd, i.rm), i.load);
            }
            return transfer(xfer(i.load, i.byte, i.rn, i.rd) | (1u << 25) | i.rm, i.load);
        case InsnKind::ThumbImmOffset:
            if (i.op == 1 || i.op == 5)  // LDRH, STRH [Rb, #imm5 * 2]
                return transfer(half_imm(i.load, 1, i.rn, i.rd, i.imm), i.load);
            return transfer(xfer(i.load, i.byte, i.rn, i.rd) | i.imm, i.load);  // LDR/STR, LDRB/STRB #imm5
        case InsnKind::ThumbSpRel:
            return transfer(xfer(i.load, false, 13, i.rd) | i.imm, i.load);
        case InsnKind::ThumbAddress:  // ADD Rd, PC/SP, #word8
            if (i.rn == 15) op.r15 = (pc + 4) & ~3u;
            return alu(dp(4, false, i.rn, i.rd) | words_imm(i.imm >> 2));
        case InsnKind::ThumbAddSp:  // ADD SP, #+/-word7
            return alu(dp(i.up ? 4 : 2, false, 13, 13) | words_imm(i.imm >> 2));
        case InsnKind::ThumbPushPop:
            // PUSH = STMDB SP!, POP = LDMIA SP! (with LR, or the PC);
            // other forms end the block, as does POP with the PC
            if (block(i.load ? 0xE8BD0000u : 0xE92D0000u, i)) return op;
            op.last = !i.load || (i.list & 0x8000);
            return op;
        case InsnKind::ThumbMultiple:  // STMIA, LDMIA Rb!: other forms through the handler; STMIA ends the block
            if (block((i.load ? 0xE8B00000u : 0xE8A00000u) | (i.rn << 16), i)) return op;
            op.last = !i.load;
            return op;
        case InsnKind::ThumbBranch:  // B<cond>, B
            op.kind = OpKind::Branch;
            op.cycles = 3;
            op.last = true;
            op.insn = (static_cast<std::uint32_t>(i.cond) << 28) | 0x0A000000u;
            op.target = pc + 4 + i.imm;
            return op;
        case InsnKind::ThumbBlHigh: {  // BL, first half: with its second half, one branch; alone, the handler
            const Insn low = decode_thumb(static_cast<std::uint16_t>(next));
            if (low.kind == InsnKind::ThumbBlLow) {
                op.kind = OpKind::Branch;
                op.cycles = 4;  // 1S, then 2S + 1N
                op.last = true;
                op.size = 4;
                op.raw = h | (next << 16);
                op.insn = kAl | 0x0B000000u;
                op.target = pc + 4 + i.imm + low.imm;
                op.link = (pc + 4) | 1;
            }
            return op;
        }
        default:
            op.last = true;  // BL second half, SWI and the undefined forms
            return op;
    }
}

// Flags op reads and (when its condition always holds) writes: those of
// its ARM form; a handler reads them all.
void flag_use(const Op& op, std::uint8_t& reads, std::uint8_t& writes) {
    writes = 0;
    switch (op.kind) {
        case OpKind::Handler:
        case OpKind::ReadPsr:
        case OpKind::WritePsr:
            reads = kAllFlags;
            return;
        default: {
            const Insn i = decode_arm(op.insn);
            reads = i.reads;
            writes = i.writes;
            return;
        }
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
    // exits (not where a conditional op may write flags, nor after a
    // branch to an op further on: which op wrote them last is then not
    // known).
    bool conditional_writes = false;
    for (unsigned k = 0; k < plan.count; ++k) {
        std::uint8_t reads, writes;
        flag_use(plan.ops[k], reads, writes);
        conditional_writes |= (writes && (plan.ops[k].insn >> 28) != 0xE) || forward_target(plan, k);
    }
    // (a branch to an op further on reads what that op needs, besides what
    // the op after it needs)
    std::uint8_t live_at[BlockPlan::kMaxOps] = {}, rare_at[BlockPlan::kMaxOps] = {};
    std::uint8_t live = kAllFlags, rare = kAllFlags;
    for (unsigned k = plan.count; k-- > 0;) {
        Op& op = plan.ops[k];
        std::uint8_t reads, writes;
        flag_use(op, reads, writes);
        const bool always = (op.insn >> 28) == 0xE;
        op.writes = always ? writes : 0;
        if (const unsigned t = forward_target(plan, k)) {
            live |= live_at[t];
            rare |= rare_at[t];
        } else if (op.last || op.kind == OpKind::Handler || op.kind == OpKind::Branch) {
            live = rare = kAllFlags;
        }
        if (op.kind == OpKind::Store || (op.kind == OpKind::Multiple && !(op.insn & (1u << 20)))) rare = kAllFlags;
        op.after = rare;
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
        op.before = rare;
        live_at[k] = live;
        rare_at[k] = rare;
    }
    return true;
}

}  // namespace armemu::jit
