// Thumb-state instruction streams: every format of the ARMv4T Thumb set
// except SWI, with the runner's set-up for memory accesses and branches.
#include <cstring>

#include "stream.h"

namespace cpudiff {
namespace {

// Thumb encodings left out of the comparison and why; the core's unit
// tests cover them instead.
const char* const kThumbExclusions[] = {
    /*0*/ "ADD/CMP/MOV of two low registers in the high-register format: UNPREDICTABLE",
    /*1*/ "BX with H1 set, non-zero bits 2:0, or BX PC: UNPREDICTABLE (BX PC also needs a "
          "word-aligned PC)",
    /*2*/ "MOV/ADD PC, PC: branches outside the stream's window of control",
    /*3*/ "base and offset register the same: the runner places them independently",
    /*4*/ "PUSH/POP/LDMIA/STMIA with an empty list, or LDMIA/STMIA with the base in the list: "
          "UNPREDICTABLE",
    /*5*/ "SWI and undefined encodings (B cond 1110, BLX suffix 11101, unused 1011 space): the "
          "oracle reports them to the host instead of entering the vector",
    /*6*/ "MUL with Rd == Rm: UNPREDICTABLE before ARMv6",
    /*7*/ "a BL half on its own: the oracle executes the pair as one instruction (the runner "
          "keeps the halves together)",
    /*8*/ "misaligned halfword/word access: the ARM7TDMI rotates where the oracle does not "
          "(the runner aligns every address)",
};

// Bits hi..lo of w, both included: F(0xC307, 10, 8) is 3. Starting the mask from 2u keeps a full
// 32-bit field from shifting by 32.
unsigned F(std::uint32_t w, unsigned hi, unsigned lo) { return (w >> lo) & ((2u << (hi - lo)) - 1); }

}  // namespace

// The first matching test decides, and a halfword that matches none is compared. make() uses the
// result as its filter, so a rule added here also stops make() from producing that encoding.
const char* thumb_excluded(std::uint16_t h) {
    const char* const* X = kThumbExclusions;
    if ((h & 0xFC00) == 0x4400) {  // high-register operations and BX
        const unsigned op = F(h, 9, 8), h1 = F(h, 7, 7), h2 = F(h, 6, 6);
        const unsigned rd = F(h, 2, 0) | h1 << 3, rs = F(h, 5, 3) | h2 << 3;
        // BX must be handled first: its H1 and low bits name no register, so the tests below would
        // misread them.
        if (op == 3) return (h1 || rs == 15 || (h & 7)) ? X[1] : nullptr;
        if (!h1 && !h2) return X[0];
        // CMP (op 1) writes no register, so PC with PC is allowed there.
        if (op != 1 && rd == 15 && rs == 15) return X[2];
        return nullptr;
    }
    if ((h & 0xFFC0) == 0x4340 && F(h, 5, 3) == F(h, 2, 0)) return X[6];
    if ((h & 0xF000) == 0x5000 && F(h, 8, 6) == F(h, 5, 3)) return X[3];
    // The mask matches PUSH and POP alike. Bit 8 adds LR or PC and counts as part of the list:
    // 0xB500 pushes only LR and is compared, 0xB400 is empty.
    if ((h & 0xF600) == 0xB400) return (h & 0x1FF) ? nullptr : X[4];
    if ((h & 0xFF00) == 0xB000) return nullptr;
    // Catches the rest of the 1011 space, so the SP, PUSH and POP tests must stay above.
    if ((h & 0xF000) == 0xB000) return X[5];
    if ((h & 0xF000) == 0xC000) {
        // 0xC30F stores r0..r3 with base r3 and is left out; 0xC307 is compared.
        const unsigned list = h & 0xFF;
        return (list == 0 || (list & (1u << F(h, 10, 8)))) ? X[4] : nullptr;
    }
    if ((h & 0xF000) == 0xD000) return F(h, 11, 8) >= 14 ? X[5] : nullptr;
    if ((h & 0xF800) == 0xE800) return X[5];
    return nullptr;
}

namespace {

// Draws one instruction at a time for a given address. The stream's starts must be complete first,
// because branch targets are picked from them.
class ThumbGen {
public:
    ThumbGen(Rng& rng, Stream& s) : rng_(rng), s_(s) {}

    // Redraws until an encoding passes the filter, so the builders below may produce excluded
    // ones.
    Insn make(std::uint32_t addr) {
        for (;;) {
            Insn i = candidate(addr);
            if (!thumb_excluded(static_cast<std::uint16_t>(i.word))) return i;
        }
    }

    // BL: the offset of both halves to a stream instruction.
    Insn bl(std::uint32_t addr) {
        // The offset counts halfwords from addr + 4 and splits into two 11-bit parts. From 0x1010
        // to 0x1004 it is -8, which gives 0xF7FF and 0xFFF8. The first half sits in the low 16
        // bits of word, so a little-endian copy puts it at the lower address.
        const std::uint32_t off = (s_.random_start(rng_) - (addr + 4)) >> 1;
        const std::uint32_t hi = 0xF000 | ((off >> 11) & 0x7FF), lo = 0xF800 | (off & 0x7FF);
        return Insn{.word = hi | lo << 16, .what = "BL", .pair = true};
    }

    Insn back(std::uint32_t addr) {
        // The last start is this branch itself; leaving it out makes the jump go backwards instead
        // of looping on the spot.
        const std::uint32_t off = ((s_.starts[rng_.below(s_.starts.size() - 1)] - (addr + 4)) >> 1);
        return {.word = 0xE000 | (off & 0x7FF), .what = "B"};
    }

private:
    Rng& rng_;
    Stream& s_;

    unsigned lo() { return rng_.below(8); }
    std::uint32_t target() { return s_.random_start(rng_); }

    Insn candidate(std::uint32_t addr) {
        // The limits are cumulative: ALU operations take draws 22 to 35, which is 14 in 100.
        const unsigned pick = rng_.below(100);
        if (pick < 8) return shift_imm();
        if (pick < 14) return add_sub();
        if (pick < 22) return imm8();
        if (pick < 36) return alu();
        if (pick < 44) return hi_ops(addr);
        if (pick < 47) return literal();
        if (pick < 55) return reg_offset();
        if (pick < 64) return imm_offset();
        if (pick < 68) return sp_relative();
        if (pick < 71) return address();
        if (pick < 73) return adjust_sp();
        if (pick < 80) return push_pop();
        if (pick < 86) return multiple();
        if (pick < 94) return branch_cond(addr);
        return branch(addr);
    }

    Insn shift_imm() {
        // Only 0..2 are shifts; 3 in this field is the ADD/SUB format that add_sub() builds.
        return {.word = rng_.below(3) << 11 | rng_.below(32) << 6 | lo() << 3 | lo(),
                .what = "shift by immediate"};
    }
    Insn add_sub() {
        return {.word = 0x1800 | rng_.below(4) << 9 | lo() << 6 | lo() << 3 | lo(),
                .what = "ADD/SUB register or imm3"};
    }
    Insn imm8() {
        return {.word = 0x2000 | rng_.below(4) << 11 | lo() << 8 | rng_.below(256),
                .what = "MOV/CMP/ADD/SUB imm8"};
    }
    Insn alu() {
        const unsigned op = rng_.below(16);
        const unsigned rs = lo();
        Insn i{.word = 0x4000 | op << 6 | rs << 3 | lo(), .what = "ALU operation"};
        if (op == 13) i.flag_mask = ~0x20000000u;  // C is UNPREDICTABLE after MUL
        const bool shift = op == 2 || op == 3 || op == 4 || op == 7;  // LSL LSR ASR ROR
        // The bottom byte of Rs is the amount, so about half of these shifts take it from
        // shift_amount(), where 0, 31, 32 and 33 are among the choices.
        if (shift && rng_.one_in(2))
            i.setup = {.kind = Setup::SetValue, .rn = static_cast<std::uint8_t>(rs),
                       .value = rng_.shift_amount()};
        return i;
    }

    Insn hi_ops(std::uint32_t addr) {
        const unsigned op = rng_.below(4);
        const unsigned rd = rng_.below(16), rs = rng_.below(16);
        const unsigned h1 = op == 3 ? 0 : rd >> 3;
        Insn i{.word = 0x4400 | op << 8 | h1 << 7 | (rs >> 3) << 6 | (rs & 7) << 3 |
                       (op == 3 ? 0 : rd & 7),
               .what = op == 3 ? "BX" : "high-register ADD/CMP/MOV"};
        if (op == 3) {
            i.setup = {.kind = Setup::Branch, .rn = static_cast<std::uint8_t>(rs),
                       .to_thumb = static_cast<std::int8_t>(rng_.one_in(8) ? 0 : 1)};
        } else if (op != 1 && h1 && (rd & 7) == 7) {  // into PC: a branch in the stream
            // ADD adds Rs to PC, which reads as addr + 4. At 0x1010 the addend is -0x1014, so for
            // target 0x1040 Rs becomes 0x2C and the sum is 0x1040. MOV needs the target itself.
            // CMP with PC is no branch and gets no set-up.
            i.setup = {.kind = Setup::Branch, .rn = static_cast<std::uint8_t>(rs),
                       .value = op == 0 ? 0u - (addr + 4) : 0u};
        }
        return i;
    }

    Insn literal() {
        // Needs no set-up: the furthest word, from the slot at 0x10BC, is at 0x10C0 + 0x3FC =
        // 0x14BC, still inside the code window.
        return {.word = 0x4800 | lo() << 8 | rng_.below(256), .what = "LDR PC-relative"};
    }

    Insn reg_offset() {
        const unsigned kind = rng_.below(8);  // STR STRB LDR LDRB STRH LDSB LDRH LDSH
        const unsigned ro = lo(), rb = lo();
        const bool sign_form = kind >= 4;
        // Kinds 0..3 go in bits 11:10 with bit 9 clear, 4..7 with it set: LDRB is 0x5C00, LDRH
        // 0x5A00. The size and name tables follow the same order.
        const std::uint32_t op = sign_form ? (0x5200 | (kind - 4) << 10) : (0x5000 | kind << 10);
        static constexpr std::uint8_t kSize[] = {4, 1, 4, 1, 2, 1, 2, 2};
        static constexpr const char* kName[] = {"STR", "STRB", "LDR", "LDRB",
                                                "STRH", "LDSB", "LDRH", "LDSH"};
        Insn i{.word = op | ro << 6 | rb << 3 | lo(), .what = kName[kind]};
        i.setup = {.kind = Setup::Access, .rn = static_cast<std::uint8_t>(rb),
                   .rm = static_cast<std::int8_t>(ro), .align = kSize[kind],
                   .span = kSize[kind]};
        return i;
    }

    Insn imm_offset() {
        const unsigned kind = rng_.below(6);  // STR LDR STRB LDRB STRH LDRH
        const unsigned imm5 = rng_.below(32), rb = lo();
        static constexpr std::uint32_t kOp[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
        static constexpr std::uint8_t kSize[] = {4, 4, 1, 1, 2, 2};
        static constexpr const char* kName[] = {"STR imm", "LDR imm", "STRB imm",
                                                "LDRB imm", "STRH imm", "LDRH imm"};
        Insn i{.word = kOp[kind] | imm5 << 6 | rb << 3 | lo(), .what = kName[kind]};
        // The field counts units of the access size: an imm5 of 5 means 20 bytes for LDR, 10 for
        // LDRH and 5 for LDRB.
        i.setup = {.kind = Setup::Access, .rn = static_cast<std::uint8_t>(rb),
                   .align = kSize[kind], .span = kSize[kind], .imm = imm5 * kSize[kind]};
        return i;
    }

    Insn sp_relative() {
        const bool load = rng_.one_in(2);
        const unsigned imm8 = rng_.below(256);
        Insn i{.word = (load ? 0x9800u : 0x9000u) | lo() << 8 | imm8,
               .what = load ? "LDR SP-relative" : "STR SP-relative"};
        i.setup = {.kind = Setup::Access, .rn = 13, .imm = imm8 * 4u};
        return i;
    }

    Insn address() {
        return {.word = 0xA000 | rng_.below(2) << 11 | lo() << 8 | rng_.below(256),
                .what = "ADD PC/SP, imm8"};
    }
    Insn adjust_sp() {
        return {.word = 0xB000 | rng_.below(2) << 7 | rng_.below(128), .what = "ADD SP, imm7"};
    }

    // Zero is possible; make() then redraws unless LR or PC joins the list.
    std::uint32_t list8() {
        switch (rng_.below(3)) {
            case 0: return 1u << lo();
            case 1: return rng_.below(256);
            default: return 0xFF;
        }
    }

    Insn push_pop() {
        const bool pop = rng_.one_in(2), r = rng_.one_in(3);
        const std::uint32_t list = list8();
        Insn i{.word = (pop ? 0xBC00u : 0xB400u) | (r ? 0x100u : 0) | list,
               .what = pop ? "POP" : "PUSH"};
        // PUSH stores below SP and POP reads upwards from it, so PUSH {r0, r1, LR} gives n = 3, a
        // span of 12 and a block_delta of -12.
        const int n = __builtin_popcount(list) + (r ? 1 : 0);
        i.setup = {.kind = Setup::Access, .rn = 13, .pre = false,
                   .span = static_cast<std::uint16_t>(4 * n),
                   .block_delta = pop ? 0 : -4 * n};
        // PC takes the highest address of the block, so it is the last of the n words.
        if (pop && r) i.setup.pc_word = static_cast<std::int8_t>(n - 1);
        return i;
    }

    Insn multiple() {
        const bool load = rng_.one_in(2);
        const unsigned rb = lo();
        // Taking out the base can empty the list, and make() then redraws.
        const std::uint32_t list = list8() & ~(1u << rb);
        Insn i{.word = (load ? 0xC800u : 0xC000u) | rb << 8 | list,
               .what = load ? "LDMIA" : "STMIA"};
        i.setup = {.kind = Setup::Access, .rn = static_cast<std::uint8_t>(rb), .pre = false,
                   .span = static_cast<std::uint16_t>(4 * __builtin_popcount(list))};
        return i;
    }

    Insn branch_cond(std::uint32_t addr) {
        // With 96 slots the distance runs from -192 to +186 bytes, so each start is in reach; a
        // longer stream would depend on the redraw below.
        std::uint32_t t = target();
        while (t - (addr + 4) + 256 > 510) t = target();  // within -256..+254
        const std::uint32_t off = ((t - (addr + 4)) >> 1) & 0xFF;
        return {.word = 0xD000 | rng_.below(14) << 8 | off, .what = "B cond"};
    }

    Insn branch(std::uint32_t addr) {
        const std::uint32_t off = ((target() - (addr + 4)) >> 1) & 0x7FF;
        return {.word = 0xE000 | off, .what = "B"};
    }
};

}  // namespace

void generate_thumb(Rng& rng, Stream& out, std::uint8_t* code) {
    // The runner reuses one Stream between runs, so what the last one left must be cleared.
    out.thumb = true;
    out.at.assign(kCodeSize / 2, Insn{});
    out.starts.clear();
    for (std::uint32_t off = 0; off < kCodeSize; off += 4) {
        const std::uint32_t w = rng.u32();
        std::memcpy(code + off, &w, 4);
    }
    // Lay out the BL pairs first so that every branch can aim at a start.
    std::vector<bool> pair(kThumbSlots, false);
    for (unsigned k = 0; k < kThumbSlots; ++k) {
        // The k + 2 limit keeps the last slot free of a BL half, because back() needs it. The
        // second half of a pair is never a start, so find() returns null there.
        if (k + 2 < kThumbSlots && rng.one_in(16)) {
            pair[k] = true;
            out.starts.push_back(kCodeBase + 2 * k);
            ++k;
        } else {
            out.starts.push_back(kCodeBase + 2 * k);
        }
    }
    ThumbGen gen(rng, out);
    for (unsigned k = 0; k < kThumbSlots; ++k) {
        const std::uint32_t addr = kCodeBase + 2 * k;
        // The last slot branches back, so that control stays in the stream.
        Insn i = pair[k] ? gen.bl(addr) : k + 1 < kThumbSlots ? gen.make(addr) : gen.back(addr);
        i.start = true;
        std::memcpy(code + 2 * k, &i.word, pair[k] ? 4 : 2);
        out.at[k] = i;
        if (pair[k]) ++k;
    }
}

}  // namespace cpudiff
