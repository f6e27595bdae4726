// ARM-state instruction streams: mostly valid, interesting instructions of
// every class the core executes, with the runner's set-up for memory
// accesses and branches.
#include <cstring>

#include "stream.h"

namespace cpudiff {
namespace {

// Encodings whose behaviour ARMv4T leaves UNPREDICTABLE, where the
// ARM7TDMI and the oracle are known to differ, or that the oracle cannot
// execute like the hardware. The core's unit tests cover them instead.
const char* const kArmExclusions[] = {
    /* 0*/ "condition NV: UNPREDICTABLE on ARMv4",
    /* 1*/ "SWI, coprocessor and undefined encodings: the oracle reports them to the host "
           "instead of entering the vector (and its CP15 is not the ARM720T's)",
    /* 2*/ "BX R15: UNPREDICTABLE",
    /* 3*/ "register-specified shift with R15 as an operand or destination: UNPREDICTABLE "
           "(the ARM7TDMI reads PC+12)",
    /* 4*/ "R15 in a multiply: UNPREDICTABLE",
    /* 5*/ "MUL/MLA with Rd == Rm: UNPREDICTABLE",
    /* 6*/ "long multiply with RdHi == RdLo or either == Rm: UNPREDICTABLE",
    /* 7*/ "SWP with R15 or with Rn == Rd or Rn == Rm: UNPREDICTABLE",
    /* 8*/ "load/store with writeback and Rn == R15 or Rn == Rd: UNPREDICTABLE",
    /* 9*/ "register offset R15: UNPREDICTABLE",
    /*10*/ "STR/STRH/STM of R15: the stored value is implementation defined "
           "(address + 12 on the ARM7TDMI, + 8 on the oracle)",
    /*11*/ "LDRB/LDRH/LDRSB/LDRSH into R15: UNPREDICTABLE",
    /*12*/ "halfword transfer with P == 0 and W == 1, or L == 0 with a signed form: "
           "UNPREDICTABLE on ARMv4 (LDRD/STRD space on v5TE)",
    /*13*/ "LDM/STM with an empty list, base R15, or writeback with the base in the list: "
           "UNPREDICTABLE",
    /*14*/ "LDM/STM of the user bank (S without R15 in an LDM) with writeback: UNPREDICTABLE",
    /*15*/ "MRS into R15: UNPREDICTABLE",
    /*16*/ "MSR of the reserved x/s fields, or from R15: UNPREDICTABLE",
    /*17*/ "MSR CPSR_c changing the T bit or writing an invalid mode: UNPREDICTABLE",
    /*18*/ "compare or move with a non-zero SBZ register field, or S == 0 compare encodings "
           "(the miscellaneous space): UNPREDICTABLE or undefined on ARMv4",
    /*19*/ "base and offset register the same: the runner places them independently",
    /*20*/ "store with base R15: the stream's code window is not written",
    /*21*/ "misaligned word/halfword access, misaligned LDM/STM base: the ARM7TDMI rotates "
           "or forces alignment where the oracle does not (the runner aligns every address)",
    /*22*/ "MRS/MSR SPSR, data processing with Rd == R15 and S, LDM^ and STM^ in User or "
           "System mode: UNPREDICTABLE (the runner ends the stream there)",
};

// arm_excluded uses this to refuse an immediate MSR whose low five bits name a mode outside
// kModes, the same table psr_value draws from.
bool valid_mode(std::uint32_t m) {
    for (std::uint32_t v : kModes) if (v == m) return true;
    return false;
}

// Zero is handled apart because v << 32 is undefined in C++; masking n first sends 32 down that
// path too.
std::uint32_t ror32(std::uint32_t v, unsigned n) { n &= 31; return n ? (v >> n) | (v << (32 - n)) : v; }

// Bits hi down to lo, both included. The mask starts from 2u rather than 1u so that a full 32-bit
// field works: 2u << 31 wraps to 0, and 0 - 1 is all ones. F(w, 19, 16) masks with (2 << 3) - 1 =
// 15.
unsigned F(std::uint32_t w, unsigned hi, unsigned lo) { return (w >> lo) & ((2u << (hi - lo)) - 1); }

}  // namespace

// Returns nullptr for a word that may be tested, else the reason. The tests run from narrow
// encodings to the wide ones that contain them: multiply, SWP, halfword transfers, MRS, MSR and BX
// all lie inside the data-processing space, so moving that test up would misread them. The X
// indices are positions in kArmExclusions, so the table and this function must change together.
const char* arm_excluded(std::uint32_t w) {
    const char* const* X = kArmExclusions;
    const unsigned rn = F(w, 19, 16), rd = F(w, 15, 12), rs = F(w, 11, 8), rm = F(w, 3, 0);
    if (F(w, 31, 28) == 0xF) return X[0];
    if ((w & 0x0FFFFFF0) == 0x012FFF10) return rm == 15 ? X[2] : nullptr;
    // Bits 21 (accumulate) and 20 (S) are left out of the mask. The field names shift here: rn
    // holds Rd and rd holds the accumulator Rn.
    if ((w & 0x0FC000F0) == 0x00000090) {
        if (rn == 15 || rd == 15 || rs == 15 || rm == 15) return X[4];
        if (rn == rm) return X[5];            // the destination sits in 19:16
        // Without the accumulate bit there is no third operand, so bits 15:12 must be zero.
        if (!(w & (1u << 21)) && rd != 0) return X[18];
        return nullptr;
    }
    // Here rn holds RdHi and rd holds RdLo.
    if ((w & 0x0F8000F0) == 0x00800090) {
        if (rn == 15 || rd == 15 || rs == 15 || rm == 15) return X[4];
        if (rn == rd || rn == rm || rd == rm) return X[6];
        return nullptr;
    }
    // Must precede the halfword test: SWP also has bits 7 and 4 set with bits 6:5 clear, which
    // that block refuses with X[1].
    if ((w & 0x0FB00FF0) == 0x01000090) {
        if (rn == 15 || rd == 15 || rm == 15 || rn == rd || rn == rm) return X[7];
        return nullptr;
    }
    if ((w & 0x0E000090) == 0x00000090) {  // halfword and signed transfers
        if ((w & 0x60) == 0) return X[1];  // other multiply-space encodings
        // Post-indexing (P == 0) writes the base back whatever W says, so it counts as writeback
        // for the register rules below.
        const bool p = w & (1u << 24), imm = w & (1u << 22), wb = (w & (1u << 21)) || !p;
        const bool load = w & (1u << 20);
        if ((!p && (w & (1u << 21))) || (!load && (w & 0x40))) return X[12];
        if (rd == 15) return load ? X[11] : X[10];
        if (wb && (rn == 15 || rn == rd)) return X[8];
        if (!imm && rm == 15) return X[9];
        // In the register form bits 11:8 must be zero; in the immediate form they carry the high
        // nibble of the offset, so rs means nothing there.
        if (!imm && rs != 0) return X[18];
        if (!imm && rm == rn) return X[19];
        if (!load && rn == 15) return X[20];
        return nullptr;
    }
    if ((w & 0x0FBF0FFF) == 0x010F0000) return rd == 15 ? X[15] : nullptr;
    const bool msr_imm = (w & 0x0FB0F000) == 0x0320F000;
    const bool msr_reg = (w & 0x0FB0FFF0) == 0x0120F000;
    if (msr_imm || msr_reg) {
        // In an MSR, bits 19:16 are the field mask, not a register: 1 is control, 2 and 4 are the
        // x and s fields, 8 is flags.
        if (rn & 6) return X[16];
        if (msr_reg && rm == 15) return X[16];
        // Only the immediate form shows its value in the word. For the register form, msr() must
        // choose a legal value through psr_value, as nothing here can check it. The T bit is
        // refused for the CPSR only; an SPSR may hold it.
        if (msr_imm && (rn & 1)) {
            const std::uint32_t v = ror32(w & 0xFF, 2 * F(w, 11, 8));
            if (!valid_mode(v & 0x1F) || (!(w & (1u << 22)) && (v & 0x20))) return X[17];
        }
        return nullptr;
    }
    // BX, MRS and MSR share this pattern of compare opcodes with S clear, and have returned by
    // now, so what reaches this line is the rest of that space.
    if ((w & 0x0F900000) == 0x01000000) return X[18];
    if ((w & 0x0C000000) == 0) {  // data processing
        const unsigned op = F(w, 24, 21);
        // Bit 4 alone is enough to recognise a shift by register: words with bit 7 set as well
        // were taken by the halfword block.
        if (!(w & (1u << 25)) && (w & 0x10) && (rd == 15 || rn == 15 || rs == 15 || rm == 15))
            return X[3];
        // Opcodes 8 to 11 (TST, TEQ, CMP, CMN) write no register, and 13 and 15 (MOV, MVN) read no
        // Rn, so the unused field must be zero.
        if (op >= 8 && op <= 11 && rd != 0) return X[18];
        if ((op == 13 || op == 15) && rn != 0) return X[18];
        return nullptr;
    }
    if ((w & 0x0C000000) == 0x04000000) {  // single transfer
        const bool reg = w & (1u << 25);
        if (reg && (w & 0x10)) return X[1];
        const bool p = w & (1u << 24), byte = w & (1u << 22), wb = (w & (1u << 21)) || !p;
        const bool load = w & (1u << 20);
        if (wb && (rn == 15 || rn == rd)) return X[8];
        if (reg && rm == 15) return X[9];
        if (reg && rm == rn) return X[19];
        if (!load && rd == 15) return X[10];
        if (load && byte && rd == 15) return X[11];
        if (!load && rn == 15) return X[20];
        return nullptr;
    }
    if ((w & 0x0E000000) == 0x08000000) {  // block transfer
        const std::uint32_t list = w & 0xFFFF;
        const bool s = w & (1u << 22), wb = w & (1u << 21), load = w & (1u << 20);
        if (list == 0 || rn == 15 || (wb && (list & (1u << rn)))) return X[13];
        if (!load && (list & 0x8000)) return X[10];
        // With R15 in the list, S makes an LDM an exception return, where writeback is allowed.
        // The other S forms transfer the user bank, where it is not.
        if (s && wb && !(load && (list & 0x8000))) return X[14];
        return nullptr;
    }
    // Any offset passes; keeping the destination inside the stream is left to the code that builds
    // the branch.
    if ((w & 0x0E000000) == 0x0A000000) return nullptr;  // B, BL
    return X[1];
}

namespace {

// Builds one instruction at a time by rejection: candidate() picks a class, the class's builder
// fills the word and the Setup that the runner needs for it, and make() discards what arm_excluded
// refuses. Builders may therefore draw registers freely, but a rule that does not show in the
// word, such as the value in a register, must be kept by the builder itself.
class ArmGen {
public:
    ArmGen(Rng& rng, Stream& s) : rng_(rng), s_(s) {}

    // A refused candidate is dropped together with its set-up and a whole new one is drawn, class
    // included, so classes that are refused more often end up below their nominal share.
    Insn make(std::uint32_t addr) {
        for (;;) {
            Insn i = candidate(addr);
            if (!arm_excluded(i.word)) return i;
        }
    }

    // The offset counts words from addr + 8, where the ARM pipeline puts PC. Unsigned wrap
    // followed by the 24-bit mask gives a negative offset: from 0x1010 to 0x1000 is -0x18 bytes,
    // encoded as 0xFFFFFA, or -6 words. Drawing below kArmSlots - 1 leaves out the last slot,
    // which would otherwise branch to itself for ever.
    Insn back_to_start(std::uint32_t addr) {
        const std::uint32_t off = (kCodeBase + 4 * rng_.below(kArmSlots - 1) - (addr + 8)) >> 2;
        return Insn{.word = 0xEA000000 | (off & 0xFFFFFF), .what = "B"};
    }

private:
    Rng& rng_;
    Stream& s_;

    unsigned reg() { return rng_.below(15); }            // r0..r14
    unsigned reg_or_pc() { return rng_.one_in(12) ? 15 : reg(); }
    // Mostly AL, so that most instructions execute. below(15) stops at 14, so the excluded
    // condition NV is not drawn.
    std::uint32_t cond() { return (rng_.below(10) < 7 ? 0xE : rng_.below(15)) << 28; }
    std::uint32_t target() { return s_.random_start(rng_); }

    // The thresholds are cumulative percentages: dp_imm gets 0 to 13, dp_to_pc only 40 to 42, and
    // bx the last two values. Adding a class means moving every threshold after it.
    Insn candidate(std::uint32_t addr) {
        const unsigned pick = rng_.below(100);
        if (pick < 14) return dp_imm();
        if (pick < 28) return dp_imm_shift();
        if (pick < 40) return dp_reg_shift();
        if (pick < 43) return dp_to_pc(addr);
        if (pick < 48) return multiply();
        if (pick < 53) return multiply_long();
        if (pick < 67) return single(addr);
        if (pick < 75) return halfword(addr);
        if (pick < 84) return block();
        if (pick < 86) return swap();
        if (pick < 89) return mrs();
        if (pick < 94) return msr();
        if (pick < 98) return branch(addr);
        return bx();
    }

    // Condition, opcode, S, Rn and Rd for the three ordinary data-processing builders. Compares
    // get S set, since without it the word is a different instruction, and unused register fields
    // are zero as arm_excluded demands. Rd is not R15 here: a write to PC needs a controlled
    // destination, which dp_to_pc provides.
    std::uint32_t dp_head(unsigned& op, bool force_s = false) {
        op = rng_.below(16);
        const bool test = op >= 8 && op <= 11;
        const bool s = test || force_s || rng_.one_in(2);
        const unsigned rn = (op == 13 || op == 15) ? 0 : reg_or_pc();
        const unsigned rd = test ? 0 : reg();
        return cond() | op << 21 | (s ? 1u << 20 : 0) | rn << 16 | rd << 12;
    }

    Insn dp_imm() {
        unsigned op;
        Insn i{.word = dp_head(op) | 1u << 25, .what = "data processing, immediate"};
        // Values at the edges of a byte, for carries, signs and zero results. The rotation in bits
        // 11:8 is random and turns the byte by twice its value.
        static constexpr std::uint32_t kImm[] = {0, 1, 0x80, 0xFF, 0x7F};
        const std::uint32_t imm8 = rng_.one_in(3) ? kImm[rng_.below(5)] : rng_.below(256);
        i.word |= rng_.below(16) << 8 | imm8;
        return i;
    }

    Insn dp_imm_shift() {
        unsigned op;
        Insn i{.word = dp_head(op), .what = "data processing, immediate shift"};
        // Extra weight on 0 and 31. An encoded amount of 0 is special: no shift for LSL, 32 for
        // LSR and ASR, and RRX for ROR.
        const unsigned amount = rng_.one_in(4) ? (rng_.one_in(2) ? 0 : 31) : rng_.below(32);
        i.word |= amount << 7 | rng_.below(4) << 5 | reg_or_pc();
        return i;
    }

    // Rs and Rm avoid R15, but dp_head may still choose it for Rn; arm_excluded then refuses the
    // word and make() draws again.
    Insn dp_reg_shift() {
        unsigned op;
        Insn i{.word = dp_head(op), .what = "data processing, register shift"};
        const unsigned rs = reg();
        i.word |= rs << 8 | rng_.below(4) << 5 | 1u << 4 | reg();
        // The hardware takes the amount from the low byte of Rs. Half of these instructions have
        // Rs set through shift_amount(); the other half carry no set-up.
        if (rng_.one_in(2))
            i.setup = {.kind = Setup::SetValue, .rn = static_cast<std::uint8_t>(rs),
                       .value = rng_.shift_amount()};
        return i;
    }

    // Writes to R15 that land on an instruction of the stream.
    Insn dp_to_pc(std::uint32_t addr) {
        Insn i{.what = "data processing into R15"};
        const std::uint32_t c = cond();
        switch (rng_.below(3)) {
            case 0: {  // MOV{S} pc, Rm
                const bool s = rng_.one_in(3);
                const unsigned rm = reg();
                i.word = c | 0x01A0F000 | (s ? 1u << 20 : 0) | rm;
                i.setup = {.kind = Setup::Branch, .rn = static_cast<std::uint8_t>(rm),
                           .to_thumb = 0};
                // With S set, a write to PC also copies the SPSR into the CPSR, so the current
                // mode must have an SPSR.
                i.needs_spsr = s;
                break;
            }
            case 1: {  // ADD/SUB pc, pc, #imm to a nearby instruction
                const std::uint32_t base = addr + 8;
                std::uint32_t t = target();
                while (t - base > 0xFC && base - t > 0xFC) t = target();
                // The immediate is unrotated, so the target must lie within 0xFC bytes either way;
                // the loop above redraws until one of the two wrapped differences fits. With addr
                // 0x1000 the base is 0x1008: target 0x1020 gives ADD #0x18, target 0x1000 gives
                // SUB #8.
                if (t >= base) i.word = c | 0x028FF000 | (t - base);
                else i.word = c | 0x024FF000 | (base - t);
                break;
            }
            default: {  // SUBS pc, lr, #0/4/8: a return from an exception
                const std::uint32_t imm = 4 * rng_.below(3);
                i.word = c | 0x025EF000 | imm;
                // The instruction subtracts imm from LR, so LR has to hold the destination plus
                // imm; value passes that amount on to the set-up.
                i.setup = {.kind = Setup::Branch, .rn = 14, .value = imm, .to_thumb = 0};
                i.needs_spsr = true;
                break;
            }
        }
        return i;
    }

    Insn multiply() {
        const bool acc = rng_.one_in(2), s = rng_.one_in(2);
        // MUL has no accumulator, so its field stays zero to pass arm_excluded.
        const unsigned rd = reg(), rn = acc ? reg() : 0;
        Insn i{.word = cond() | (acc ? 1u << 21 : 0) | (s ? 1u << 20 : 0) | rd << 16 | rn << 12 |
                       reg() << 8 | 0x90 | reg(),
               .what = acc ? "MLA" : "MUL"};
        if (s) i.flag_mask = ~0x20000000u;  // C is UNPREDICTABLE after MULS/MLAS
        return i;
    }

    // The two random bits at 22:21 choose signed and accumulate, giving UMULL, UMLAL, SMULL and
    // SMLAL. RdHi, RdLo and Rm are drawn independently and must differ, which holds for 14/15 *
    // 13/15, about 81%, of the draws; the rest are redrawn.
    Insn multiply_long() {
        const bool s = rng_.one_in(2);
        Insn i{.word = cond() | 0x00800090 | rng_.below(4) << 21 | (s ? 1u << 20 : 0) |
                       reg() << 16 | reg() << 12 | reg() << 8 | reg(),
               .what = "long multiply"};
        if (s) i.flag_mask = ~0x30000000u;  // C and V are UNPREDICTABLE
        return i;
    }

    Insn single(std::uint32_t addr) {
        const bool load = rng_.below(3) != 0, byte = rng_.one_in(3);
        Insn i{.what = load ? (byte ? "LDRB" : "LDR") : (byte ? "STRB" : "STR")};
        if (load && !byte && rng_.one_in(5)) return literal(addr, i);
        // W is drawn even when P is 0: in word and byte transfers that combination is LDRT or
        // STRT, which arm_excluded accepts, unlike its halfword counterpart.
        const bool p = rng_.below(4) != 0, u = rng_.one_in(2), w = rng_.one_in(3);
        const bool regoff = rng_.one_in(2);
        // Only a word load may target R15; arm_excluded refuses the byte loads and the stores.
        const unsigned rn = reg(), rd = load && !byte && rng_.one_in(10) ? 15 : reg();
        i.word = cond() | 0x04000000 | (regoff ? 1u << 25 : 0) | (p ? 1u << 24 : 0) |
                 (u ? 1u << 23 : 0) | (byte ? 1u << 22 : 0) | (w ? 1u << 21 : 0) |
                 (load ? 1u << 20 : 0) | rn << 16 | rd << 12;
        Setup& a = i.setup;
        // The Setup repeats the addressing fields of the word, so the two must agree: a field
        // changed in one and not the other would describe an address the instruction does not use.
        a = {.kind = Setup::Access, .rn = static_cast<std::uint8_t>(rn), .up = u, .pre = p,
             .align = static_cast<std::uint8_t>(byte ? 1 : 4),
             .span = static_cast<std::uint16_t>(byte ? 1 : 4)};
        if (regoff) {
            const unsigned rm = reg(), type = rng_.below(4), amount = rng_.below(32);
            i.word |= amount << 7 | type << 5 | rm;
            a.rm = static_cast<std::int8_t>(rm);
            a.shift = static_cast<std::uint8_t>(type);
            a.amount = static_cast<std::uint8_t>(amount);
        } else {
            a.imm = rng_.one_in(4) ? rng_.below(16) : rng_.below(4096);
            i.word |= a.imm;
        }
        // pc_word is the index, within the words accessed, of the one loaded into PC. A single
        // load has just word 0; block() uses its last.
        if (rd == 15) a.pc_word = 0;
        return i;
    }

    // LDR Rd, [pc, #±imm] inside the code window.
    Insn literal(std::uint32_t addr, Insn i) {
        // No set-up is needed: the address depends only on PC and lies in the code window, which
        // generate_arm fills completely. The loop redraws until the distance from addr + 8 fits
        // the 12-bit offset in either direction.
        const std::uint32_t base = addr + 8;
        std::uint32_t at;
        do at = kCodeBase + 4 * rng_.below(kCodeSize / 4);
        while (at - base > 0xFFF && base - at > 0xFFF);
        const bool up = at >= base;
        i.word = cond() | 0x051F0000 | (up ? 1u << 23 : 0) | reg() << 12 |
                 (up ? at - base : base - at);
        i.what = "LDR literal";
        return i;
    }

    Insn halfword(std::uint32_t addr) {
        // These are the values of bits 6:5. H is listed twice because it alone has both a load and
        // a store form.
        static constexpr unsigned kForms[] = {1, 1, 2, 3};  // H, H, SB, SH
        const unsigned sh = kForms[rng_.below(4)];
        const bool load = sh != 1 || rng_.one_in(2);
        // W is tied to P, since a post-indexed halfword transfer with W set is excluded.
        const bool p = rng_.below(4) != 0, u = rng_.one_in(2), w = p && rng_.one_in(3);
        const bool imm = rng_.one_in(2);
        Insn i{.what = sh == 1 ? (load ? "LDRH" : "STRH") : (sh == 2 ? "LDRSB" : "LDRSH")};
        unsigned rn = reg();
        // R15 is a base only for a load with a plain immediate offset: writeback to it is refused,
        // and stores must not touch the code window.
        if (load && imm && p && !w && rng_.one_in(6)) rn = 15;
        i.word = cond() | (p ? 1u << 24 : 0) | (u ? 1u << 23 : 0) | (imm ? 1u << 22 : 0) |
                 (w ? 1u << 21 : 0) | (load ? 1u << 20 : 0) | rn << 16 | reg() << 12 | 0x90 |
                 sh << 5;
        const std::uint8_t size = sh == 2 ? 1 : 2;
        if (rn == 15) {  // a literal in the code window
            const std::uint32_t base = addr + 8;
            std::uint32_t at;
            do at = kCodeBase + size * rng_.below(kCodeSize / size);
            while (at - base > 0xFF && base - at > 0xFF);
            const std::uint32_t off = at >= base ? at - base : base - at;
            // The U bit drawn earlier is replaced by the real direction of the literal. The 8-bit
            // offset is split into two nibbles, at bits 11:8 and 3:0: 0xA4 becomes 0xA04.
            i.word = (i.word & ~(1u << 23)) | (at >= base ? 1u << 23 : 0) | (off & 0xF0) << 4 |
                     (off & 0xF);
            return i;
        }
        Setup& a = i.setup;
        a = {.kind = Setup::Access, .rn = static_cast<std::uint8_t>(rn), .up = u, .pre = p,
             .align = size, .span = size};
        if (imm) {
            a.imm = rng_.below(256);
            i.word |= (a.imm & 0xF0) << 4 | (a.imm & 0xF);
        } else {
            const unsigned rm = reg();
            i.word |= rm;
            a.rm = static_cast<std::int8_t>(rm);
        }
        return i;
    }

    Insn block() {
        const bool load = rng_.one_in(2);
        const bool p = rng_.one_in(2), u = rng_.one_in(2);
        std::uint32_t list = 0;
        // Four list shapes: one register, about half of them, about a quarter, and all of r0 to
        // r14. A random list can come out empty and is then refused. The full list always contains
        // the base, so it survives only without writeback.
        switch (rng_.below(4)) {
            case 0: list = 1u << reg(); break;
            case 1: list = rng_.u32() & 0x7FFF; break;
            case 2: list = rng_.u32() & rng_.u32() & 0x7FFF; break;
            default: list = 0x7FFF; break;
        }
        if (load && rng_.one_in(6)) list |= 0x8000;
        const bool s = rng_.one_in(6);
        const bool w = rng_.one_in(2);
        const unsigned rn = reg();
        Insn i{.word = cond() | 0x08000000 | (p ? 1u << 24 : 0) | (u ? 1u << 23 : 0) |
                       (s ? 1u << 22 : 0) | (w ? 1u << 21 : 0) | (load ? 1u << 20 : 0) |
                       rn << 16 | list,
               .what = load ? (s ? "LDM^" : "LDM") : (s ? "STM^" : "STM")};
        const int n = __builtin_popcount(list);
        // The lowest register goes to the lowest address in every mode, so one span starting at
        // block_delta from the base covers the transfer. For three registers and base 0x2010,
        // decrement-before starts at -12, 0x2004, and decrement-after at -8, 0x2008;
        // increment-after starts at 0 and increment-before at +4.
        i.setup = {.kind = Setup::Access, .rn = static_cast<std::uint8_t>(rn), .pre = false,
                   .align = 4, .span = static_cast<std::uint16_t>(4 * n),
                   .block_delta = u ? (p ? 4 : 0) : (p ? -4 * n : -4 * n + 4)};
        // R15 is the highest register, so its word is the last one transferred.
        if (list & 0x8000) i.setup.pc_word = static_cast<std::int8_t>(n - 1);
        // Set for user-bank transfers too, though they read no SPSR: both S forms are
        // UNPREDICTABLE in User and System mode, the modes without one.
        i.needs_spsr = s;
        return i;
    }

    Insn swap() {
        const bool byte = rng_.one_in(2);
        const unsigned rn = reg();
        Insn i{.word = cond() | 0x01000090 | (byte ? 1u << 22 : 0) | rn << 16 | reg() << 12 | reg(),
               .what = byte ? "SWPB" : "SWP"};
        // SWP addresses memory by Rn alone, so the set-up has no offset.
        i.setup = {.kind = Setup::Access, .rn = static_cast<std::uint8_t>(rn),
                   .align = static_cast<std::uint8_t>(byte ? 1 : 4),
                   .span = static_cast<std::uint16_t>(byte ? 1 : 4)};
        return i;
    }

    Insn mrs() {
        const bool spsr = rng_.one_in(3);
        Insn i{.word = cond() | 0x010F0000 | (spsr ? 1u << 22 : 0) | reg() << 12, .what = "MRS"};
        i.needs_spsr = spsr;
        return i;
    }

    // A status value with only defined bits in the fields written.
    std::uint32_t psr_value(bool spsr, unsigned fields) {
        std::uint32_t v = rng_.u32();
        // Clears bits 27:24, the part of the flags byte below N, Z, C and V.
        if (fields & 8) v &= ~0x0F000000u;
        if (fields & 1) {
            v = (v & ~0xFFu) | (v & 0xC0) | kModes[rng_.below(7)];
            // T may be set only in an SPSR, where it takes effect on a later exception return;
            // writing it to the CPSR is UNPREDICTABLE.
            if (spsr && rng_.one_in(4)) v |= 0x20;
        }
        return v;
    }

    Insn msr() {
        const bool spsr = rng_.one_in(3);
        // Flags alone twice as often, control alone, or both; the reserved x and s fields are not
        // drawn.
        static constexpr unsigned kFields[] = {8, 8, 1, 9};
        const unsigned fields = kFields[rng_.below(4)];
        Insn i{.word = cond() | 0x0120F000 | (spsr ? 1u << 22 : 0) | fields << 16,
               .what = spsr ? "MSR SPSR" : "MSR CPSR"};
        i.needs_spsr = spsr;
        const std::uint32_t v = psr_value(spsr, fields);
        // One immediate cannot supply the flags and control bytes together, so mask 9 always uses
        // a register. For flags, 0x400 is a rotation field of 4, a right rotation by 8: v =
        // 0xF0123456 gives operand 0x4F0, which expands to 0xF0000000.
        if (fields != 9 && rng_.one_in(2)) {  // immediate form: one byte of the value
            i.word |= 1u << 25 | (fields == 8 ? 0x400 | v >> 24 : (v & 0xFF));
            return i;
        }
        const unsigned rm = reg();
        i.word |= rm;
        i.setup = {.kind = Setup::SetValue, .rn = static_cast<std::uint8_t>(rm), .value = v};
        return i;
    }

    Insn branch(std::uint32_t addr) {
        const bool link = rng_.one_in(3);
        // The destination is encoded in the word itself, so no register set-up is needed.
        const std::uint32_t off = (target() - (addr + 8)) >> 2;
        return Insn{.word = cond() | 0x0A000000 | (link ? 1u << 24 : 0) | (off & 0xFFFFFF),
                    .what = link ? "BL" : "B"};
    }

    Insn bx() {
        const unsigned rm = reg();
        Insn i{.word = cond() | 0x012FFF10 | rm, .what = "BX"};
        // Bit 0 of Rm selects the state on BX. One in eight asks for Thumb, the only set-up in
        // this class that does.
        i.setup = {.kind = Setup::Branch, .rn = static_cast<std::uint8_t>(rm),
                   .to_thumb = static_cast<std::int8_t>(rng_.one_in(8) ? 1 : 0)};
        return i;
    }
};

}  // namespace

// The order of the steps matters: starts is complete before the first instruction is built,
// because branches may go forward, and the random fill comes before the instructions that
// overwrite it. The code buffer must hold kCodeSize bytes.
void generate_arm(Rng& rng, Stream& out, std::uint8_t* code) {
    out.thumb = false;
    // One entry per halfword, the layout Thumb needs, so ARM slot k is found at index 2 * k.
    out.at.assign(kCodeSize / 2, Insn{});
    out.starts.clear();
    for (unsigned k = 0; k < kArmSlots; ++k) out.starts.push_back(kCodeBase + 4 * k);
    // The whole window is filled, not just the slots, so that literal loads from any part of it
    // read words determined by the generator.
    for (std::uint32_t off = 0; off < kCodeSize; off += 4) {
        const std::uint32_t w = rng.u32();
        std::memcpy(code + off, &w, 4);
    }
    ArmGen gen(rng, out);
    for (unsigned k = 0; k < kArmSlots; ++k) {
        const std::uint32_t addr = kCodeBase + 4 * k;
        // The last slot branches back, so that control stays in the stream.
        Insn i = k + 1 < kArmSlots ? gen.make(addr) : gen.back_to_start(addr);
        i.start = true;
        std::memcpy(code + 4 * k, &i.word, 4);
        out.at[2 * k] = i;
    }
}

}  // namespace cpudiff
