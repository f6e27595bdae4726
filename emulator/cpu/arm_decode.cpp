// The ARM handler table: one handler per value of instruction bits 27..20
// and 7..4, chosen by the form the decoder finds there. Everything that
// ARMv4T does not define runs as Undefined.
#include "core.h"

namespace armemu {

namespace {

// Data-processing operand kinds (see arm_dataproc.cpp): 0 immediate,
// 1..4 register shifted by immediate (LSL LSR ASR ROR), 5..8 register
// shifted by register.
constexpr unsigned kOperandImm = 0, kOperandShiftImm = 1, kOperandShiftReg = 5;

Handler arm_handler(unsigned index) {
    const unsigned hi = index >> 4;  // bits 27..20, which some handlers take as they are
    const Insn i = decode_arm(0xE0000000u | (hi << 20) | ((index & 0xF) << 4));
    switch (i.kind) {
        case InsnKind::DataProc:
            return Exec::dataproc_handler(i.op, i.set_flags,
                                          i.imm_operand ? kOperandImm
                                          : i.reg_shift ? kOperandShiftReg + i.shift
                                                        : kOperandShiftImm + i.shift);
        case InsnKind::Mrs:
        case InsnKind::Msr:
        case InsnKind::Bx: return Exec::misc_handler(i);
        case InsnKind::Multiply: return Exec::multiply_handler(false, i.accumulate * 2u + i.set_flags);
        case InsnKind::MultiplyLong:
            return Exec::multiply_handler(true, i.is_signed * 4u + i.accumulate * 2u + i.set_flags);
        case InsnKind::Swap: return Exec::swap_handler(i.byte);
        case InsnKind::HalfTransfer: return Exec::half_transfer_handler(hi & 0x1F, i.half);
        case InsnKind::Transfer: return Exec::single_transfer_handler(!i.imm_operand, hi & 0x1F);
        case InsnKind::Multiple: return Exec::block_handler(hi & 0x1F);
        case InsnKind::Branch: return Exec::branch_handler(i.link);
        case InsnKind::Swi: return Exec::swi;
        case InsnKind::CoprocTransfer: return Exec::coprocessor_transfer;
        default: return Exec::undefined;
    }
}

}  // namespace

void Exec::fill_arm_table(Handler* table) {
    for (unsigned i = 0; i < 4096; ++i) table[i] = arm_handler(i);
}

}  // namespace armemu
