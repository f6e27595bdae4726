// Which instructions a block holds, and the flags each one must compute.
#include "translator.h"

#include <cstring>

namespace armemu::jit {

namespace {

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

// The form of one instruction. Instructions that always leave the
// straight line (or may write the code that follows) end the block.
Op classify(std::uint32_t insn, std::uint32_t pc) {
    Op op;
    op.insn = insn;
    op.pc = pc;
    const unsigned rd = (insn >> 12) & 15, rn = (insn >> 16) & 15;
    const bool load = insn & (1u << 20);
    switch ((insn >> 25) & 7) {
        case 0:
            if ((insn & 0x90) == 0x90) {  // multiplies, swap, halfword transfers
                const bool multiply = (insn & 0x0F0000F0) == 0x00000090 || (insn & 0x0F8000F0) == 0x00800090;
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
            if (!reg_shift) op.kind = OpKind::Alu;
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
        case 4:  // LDM, STM: a store, or a load of the PC, ends the block
            op.last = !load || (insn & (1u << 15));
            return op;
        case 5:
            op.kind = OpKind::Branch;
            op.cycles = 3;
            op.last = true;
            return op;
        case 6:
            op.last = true;
            return op;
        default:  // SWI and CDP leave the line; MRC and MCR go on
            op.last = (insn & (1u << 24)) || !(insn & 0x10);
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
        case OpKind::Alu: {
            const unsigned opc = (i >> 21) & 15;
            const bool imm = i & (1u << 25);
            const unsigned kind = (i >> 5) & 3, amount = (i >> 7) & 31;
            if (opc == 5 || opc == 6 || opc == 7) reads |= kFlagC;               // ADC SBC RSC
            if (!imm && kind == 3 && amount == 0) reads |= kFlagC;               // RRX
            if (!(i & (1u << 20))) return;
            writes = kFlagN | kFlagZ;
            if (!is_logical_op(opc)) writes |= kFlagC | kFlagV;
            else if (imm ? ((i >> 8) & 15) != 0 : !(kind == 0 && amount == 0)) writes |= kFlagC;
            return;
        }
        default:
            return;
    }
}

}  // namespace

bool plan_block(BlockPlan& plan, std::uint32_t bytes) {
    plan.count = 0;
    for (std::uint32_t off = 0; off + 4 <= bytes && plan.count < BlockPlan::kMaxOps; off += 4) {
        std::uint32_t insn;
        std::memcpy(&insn, plan.code + off, 4);
        if ((insn >> 28) == 0xF) break;  // undefined: left to the interpreter
        Op op = classify(insn, plan.start + off);
        plan.ops[plan.count++] = op;
        if (op.last) break;
    }
    if (plan.count == 0) return false;
    plan.ops[plan.count - 1].last = true;

    // Flags that something reads before they are written again: every
    // exit of the block and every call of a handler reads all of them,
    // and a load or store may leave the block before it executes.
    std::uint8_t live = kAllFlags;
    for (unsigned k = plan.count; k-- > 0;) {
        Op& op = plan.ops[k];
        std::uint8_t reads, writes;
        flag_use(op, reads, writes);
        const bool exits_after = op.last || op.kind == OpKind::Handler || op.kind == OpKind::Store;
        if (exits_after) live = kAllFlags;
        op.flags = writes & live;
        if ((op.insn >> 28) == 0xE) live &= static_cast<std::uint8_t>(~writes);
        live |= reads;
        if (op.kind == OpKind::Load || op.kind == OpKind::Store || op.kind == OpKind::Exchange ||
            op.kind == OpKind::WritePsr)
            live = kAllFlags;
    }
    return true;
}

}  // namespace armemu::jit
