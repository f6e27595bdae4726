// The ARM decode table: one handler per value of instruction bits 27..20
// and 7..4. Everything that ARMv4T does not define decodes to Undefined.
#include "core.h"

namespace armemu {

namespace {

// Data-processing operand kinds (see arm_dataproc.cpp): 0 immediate,
// 1..4 register shifted by immediate (LSL LSR ASR ROR), 5..8 register
// shifted by register.
constexpr unsigned kOperandImm = 0, kOperandShiftImm = 1, kOperandShiftReg = 5;

Handler decode_arm(unsigned index) {
    const unsigned hi = index >> 4;    // bits 27..20
    const unsigned lo = index & 0xF;   // bits 7..4
    switch (hi >> 5) {                 // bits 27..25
        case 0:
            if ((lo & 9) == 9) {       // bit 7 and bit 4: multiplies, swap, halfword transfers
                if (lo == 9) {
                    if ((hi & 0xFC) == 0x00) return Exec::multiply_handler(false, hi & 3);           // MUL MLA
                    if ((hi & 0xF8) == 0x08) return Exec::multiply_handler(true, hi & 7);     // long
                    if ((hi & 0xFB) == 0x10) return Exec::swap_handler(hi & 4);               // SWP SWPB
                    return Exec::undefined;
                }
                const unsigned sh = (lo >> 1) & 3;
                if (sh == 1 || (hi & 1)) return Exec::half_transfer_handler(hi & 0x1F, sh);
                return Exec::undefined;  // LDRD, STRD
            }
            if ((hi & 0x19) == 0x10) return Exec::misc_handler(index);  // 0001 0xx0: MRS MSR BX
            return Exec::dataproc_handler((hi >> 1) & 0xF, hi & 1,
                                          (lo & 1) ? kOperandShiftReg + ((lo >> 1) & 3)
                                                   : kOperandShiftImm + ((lo >> 1) & 3));
        case 1:
            if ((hi & 0x19) == 0x10) return Exec::misc_handler(index);  // MSR immediate
            return Exec::dataproc_handler((hi >> 1) & 0xF, hi & 1, kOperandImm);
        case 2:
            return Exec::single_transfer_handler(false, hi & 0x1F);
        case 3:
            if (lo & 1) return Exec::undefined;
            return Exec::single_transfer_handler(true, hi & 0x1F);
        case 4:
            return Exec::block_handler(hi & 0x1F);
        case 5:
            return Exec::branch_handler(hi & 0x10);
        case 6:
            return Exec::undefined;  // LDC, STC: no coprocessor takes them
        default:
            if (hi & 0x10) return Exec::swi;
            if (lo & 1) return Exec::coprocessor_transfer;  // MRC, MCR
            return Exec::undefined;                         // CDP
    }
}

}  // namespace

void Exec::fill_arm_table(Handler* table) {
    for (unsigned i = 0; i < 4096; ++i) table[i] = decode_arm(i);
}

}  // namespace armemu
