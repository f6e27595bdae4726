// Which instructions may continue a block, the bound of their cycles, and
// which of them store.
#include "block_cache.h"

namespace armemu {

namespace {

unsigned count_bits(std::uint32_t list) { return static_cast<unsigned>(__builtin_popcount(list)); }

// A load that writes no R15: the destination and, with write-back, the base.
bool load_keeps_pc(unsigned rd, unsigned rn, bool writeback) { return rd != 15 && !(writeback && rn == 15); }

}  // namespace

LeadForm arm_lead(std::uint32_t insn) {
    if ((insn >> 28) == 0xF) return 0;
    const unsigned hi = (insn >> 20) & 0xFF;  // bits 27..20
    const unsigned lo = (insn >> 4) & 0xF;    // bits 7..4
    const unsigned rd = (insn >> 12) & 15, rn = (insn >> 16) & 15;
    const bool misc = (hi & 0x19) == 0x10;
    switch (hi >> 5) {
        case 0:
            if ((lo & 9) == 9) {
                if (lo == 9) {
                    if ((hi & 0xFC) == 0x00) return rn != 15 ? 6 : 0;                 // MUL MLA: Rd in 19..16
                    if ((hi & 0xF8) == 0x08) return rn != 15 && rd != 15 ? 7 : 0;     // long multiplies
                    if ((hi & 0xFB) == 0x10) return kStoreEnd;                       // SWP SWPB
                    return kEnd;                                                      // undefined
                }
                // Halfword and signed transfers (L = bit 20; the only store is STRH).
                const bool writeback = !(hi & 0x10) || (hi & 2);
                if (!(hi & 1)) {
                    if (((lo >> 1) & 3) != 1) return kEnd;  // undefined
                    return writeback && rn == 15 ? kStoreEnd : kStore2;
                }
                return load_keeps_pc(rd, rn, writeback) ? LeadForm{3} : kEnd;
            }
            if (misc) {
                if ((hi == 0x10 || hi == 0x14) && lo == 0) return rd != 15 ? 1 : 0;  // MRS
                if ((hi == 0x12 || hi == 0x16) && lo == 0) return 1;                 // MSR register
                return 0;                                                            // BX, undefined
            }
            if (rd == 15) return 0;
            return (lo & 1) ? 2 : 1;  // register-specified shift takes an I cycle
        case 1:
            if (misc) return (hi == 0x32 || hi == 0x36) ? 1 : 0;  // MSR immediate
            return rd != 15 ? 1 : 0;
        case 2:
        case 3:
            if ((hi >> 5) == 3 && (lo & 1)) return kEnd;  // undefined
            if (!(hi & 1)) return (!(hi & 0x10) || (hi & 2)) && rn == 15 ? kStoreEnd : kStore2;  // STR, STRB
            return load_keeps_pc(rd, rn, !(hi & 0x10) || (hi & 2)) ? LeadForm{3} : kEnd;
        case 4: {
            // LDM without R15, STM; neither with the S bit or the empty
            // list (which transfers R15).
            const std::uint32_t list = insn & 0xFFFF;
            if ((hi & 4) || list == 0 || ((hi & 2) && rn == 15)) return (hi & 1) ? kEnd : kStoreEnd;
            if (!(hi & 1)) return {count_bits(list) + 1, true};
            return (list & 0x8000) ? kEnd : LeadForm{count_bits(list) + 2};
        }
        default:
            return 0;  // branches, coprocessors, SWI
    }
}

LeadForm thumb_lead(std::uint16_t insn) {
    switch (insn >> 12) {
        case 0x0: case 0x1: case 0x2: case 0x3:
            return 1;                                   // shifts, add/sub, immediate operations
        case 0x4:
            if ((insn >> 10) == 0x10) return 6;         // ALU operations (MUL the longest)
            if ((insn >> 10) == 0x11) {                 // high registers and BX
                const unsigned op = (insn >> 8) & 3;
                const unsigned rd = (insn & 7) | ((insn >> 4) & 8);
                return op == 1 || (op != 3 && rd != 15) ? 1 : 0;
            }
            return 3;                                   // LDR Rd, [PC, #imm]
        case 0x5:
            // Register offset: bit 9 clear, L = bit 11; set, bits 11..10 = 00 is STRH.
            if (!(insn & 0x200)) return (insn & 0x800) ? LeadForm{3} : kStore2;
            return (insn & 0xC00) ? LeadForm{3} : kStore2;
        case 0x6: case 0x7: case 0x8: case 0x9:
            return (insn & 0x800) ? LeadForm{3} : kStore2;  // immediate and SP-relative offsets
        case 0xA:
            return 1;                                   // ADD Rd, PC/SP, #imm
        case 0xB:
            if ((insn & 0xF00) == 0x000) return 1;      // ADD SP, #imm
            if ((insn & 0xF00) == 0xC00 && (insn & 0xFF))
                return count_bits(insn & 0xFF) + 3;     // POP without PC
            if ((insn & 0xE00) == 0x400)                // PUSH (the empty list stores R15)
                return (insn & 0x1FF) ? LeadForm{count_bits(insn & 0x1FF) + 2, true} : kStoreEnd;
            return 0;
        case 0xC: {
            const std::uint32_t list = insn & 0xFF;
            if (!list) return (insn & 0x800) ? kEnd : kStoreEnd;  // the empty list transfers R15
            return (insn & 0x800) ? LeadForm{count_bits(list) + 3} : LeadForm{count_bits(list) + 2, true};
        }
        case 0xF:
            return (insn & 0x800) ? 0 : 1;              // the first half of BL sets LR only
        default:
            return 0;                                   // branches, SWI, undefined
    }
}

}  // namespace armemu
