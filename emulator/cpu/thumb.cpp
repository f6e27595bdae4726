// Thumb state: the nineteen instruction formats of ARMv4T, decoded by a
// table indexed by instruction bits 15..6. Cycles are those of the
// equivalent ARM instruction. During a handler R15 reads as the
// instruction's address + 4.
#include <array>
#include <utility>

#include "block_thread.h"
#include "core.h"

namespace armemu {

namespace {

// Format 1: LSL, LSR, ASR Rd, Rs, #offset5.
template <unsigned K>
std::uint32_t t_shift_imm(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    std::uint32_t carry;
    const std::uint32_t res = shift_imm<K>(r[(i >> 3) & 7], (i >> 6) & 31, Exec::flag_c(c), carry);
    r[i & 7] = res;
    Exec::set_nzc(c, res, carry);
    return 1;
}

// Format 2: ADD, SUB Rd, Rs, Rn / #offset3.
template <bool Imm, bool Sub>
std::uint32_t t_add_sub(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    const std::uint32_t a = r[(i >> 3) & 7];
    const std::uint32_t b = Imm ? ((i >> 6) & 7) : r[(i >> 6) & 7];
    std::uint32_t carry, ovf;
    const std::uint32_t res = Sub ? sub_flags(a, b, carry, ovf) : add_flags(a, b, carry, ovf);
    r[i & 7] = res;
    Exec::set_nzcv(c, res, carry, ovf);
    return 1;
}

// Format 3: MOV, CMP, ADD, SUB Rd, #offset8.
template <unsigned Op>
std::uint32_t t_imm8(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    const unsigned rd = (i >> 8) & 7;
    const std::uint32_t imm = i & 0xFF;
    if constexpr (Op == 0) {
        r[rd] = imm;
        Exec::set_nz(c, imm);
    } else {
        std::uint32_t carry, ovf;
        const std::uint32_t res =
            Op == 2 ? add_flags(r[rd], imm, carry, ovf) : sub_flags(r[rd], imm, carry, ovf);
        if constexpr (Op != 1) r[rd] = res;
        Exec::set_nzcv(c, res, carry, ovf);
    }
    return 1;
}

// Format 4: ALU operations Rd, Rs.
template <unsigned Op>
std::uint32_t t_alu(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    const unsigned rd = i & 7;
    const std::uint32_t a = r[rd], b = r[(i >> 3) & 7];
    const std::uint32_t cin = Exec::flag_c(c);
    std::uint32_t res, carry = 0, ovf = 0;
    switch (Op) {
        case 0x0: res = a & b; r[rd] = res; Exec::set_nz(c, res); return 1;               // AND
        case 0x1: res = a ^ b; r[rd] = res; Exec::set_nz(c, res); return 1;               // EOR
        case 0x2: res = shift_reg<kLsl>(a, b & 0xFF, cin, carry); break;                  // LSL
        case 0x3: res = shift_reg<kLsr>(a, b & 0xFF, cin, carry); break;                  // LSR
        case 0x4: res = shift_reg<kAsr>(a, b & 0xFF, cin, carry); break;                  // ASR
        case 0x5: res = add_with_carry(a, b, cin, carry, ovf); r[rd] = res; break;        // ADC
        case 0x6: res = add_with_carry(a, ~b, cin, carry, ovf); r[rd] = res; break;       // SBC
        case 0x7: res = shift_reg<kRor>(a, b & 0xFF, cin, carry); break;                  // ROR
        case 0x8: Exec::set_nz(c, a & b); return 1;                                       // TST
        case 0x9: res = add_with_carry(0, ~b, 1, carry, ovf); r[rd] = res; break;         // NEG
        case 0xA: res = add_with_carry(a, ~b, 1, carry, ovf); break;                      // CMP
        case 0xB: res = add_with_carry(a, b, 0, carry, ovf); break;                       // CMN
        case 0xC: res = a | b; r[rd] = res; Exec::set_nz(c, res); return 1;               // ORR
        case 0xD:                                                                         // MUL
            res = a * b;
            r[rd] = res;
            Exec::set_nz(c, res);
            return 1 + mul_steps_signed(a);
        case 0xE: res = a & ~b; r[rd] = res; Exec::set_nz(c, res); return 1;              // BIC
        default: res = ~b; r[rd] = res; Exec::set_nz(c, res); return 1;                  // MVN
    }
    if constexpr (Op == 2 || Op == 3 || Op == 4 || Op == 7) {
        r[rd] = res;
        Exec::set_nzc(c, res, carry);
        return 2;  // register-specified shift: 1S + 1I
    }
    Exec::set_nzcv(c, res, carry, ovf);
    return 1;
}

// Format 5: ADD, CMP, MOV with a high register, and BX.
template <unsigned Op>
std::uint32_t t_hi(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    const unsigned rd = (i & 7) | ((i >> 4) & 8), rs = (i >> 3) & 15;
    if constexpr (Op == 0 || Op == 2) {
        const std::uint32_t res = Op == 0 ? r[rd] + r[rs] : r[rs];
        if (rd == 15) {
            Exec::branch(c, res);
            return 1 + kPcWriteCycles;
        }
        r[rd] = res;
        return 1;
    } else if constexpr (Op == 1) {
        std::uint32_t carry, ovf;
        const std::uint32_t res = add_with_carry(r[rd], ~r[rs], 1, carry, ovf);
        Exec::set_nzcv(c, res, carry, ovf);
        return 1;
    } else {
        if (i & 0x80) return Exec::undefined(c);  // BLX register (ARMv5)
        const std::uint32_t target = r[rs];
        Exec::set_thumb(c, target & 1);
        Exec::branch(c, target);
        return kBranchCycles;
    }
}

// Format 6: LDR Rd, [PC, #word8].
std::uint32_t t_ldr_pc(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    std::uint32_t v;
    if (!Exec::load32(c, (r[15] & ~3u) + ((i & 0xFF) << 2), v)) return 3 + Exec::data_abort(c);
    r[(i >> 8) & 7] = v;
    return 3;
}

// Loads and stores with the address computed; Kind: 0 STR, 1 STRH, 2 STRB,
// 3 LDRSB, 4 LDR, 5 LDRH, 6 LDRB, 7 LDRSH (the order of format 7/8's bits).
template <unsigned Kind>
std::uint32_t t_transfer(Core& c, unsigned rd, std::uint32_t addr) {
    std::uint32_t* r = Exec::regs(c);
    if constexpr (Kind < 3) {
        bool ok;
        if constexpr (Kind == 0) ok = Exec::store32(c, addr & ~3u, r[rd]);
        else if constexpr (Kind == 1) ok = Exec::store16(c, addr & ~1u, static_cast<std::uint16_t>(r[rd]));
        else ok = Exec::store8(c, addr, static_cast<std::uint8_t>(r[rd]));
        if (!ok) return 2 + Exec::data_abort(c);
        return 2;
    } else {
        std::uint32_t v = 0;
        bool ok;
        if constexpr (Kind == 3) {
            std::uint8_t b;
            ok = Exec::load8(c, addr, b);
            v = sign_extend(b, 8);
        } else if constexpr (Kind == 4) {
            ok = Exec::load_word_rotated(c, addr, v);
        } else if constexpr (Kind == 5) {
            ok = Exec::load_half_rotated(c, addr, v);
        } else if constexpr (Kind == 6) {
            std::uint8_t b;
            ok = Exec::load8(c, addr, b);
            v = b;
        } else {
            ok = Exec::load_signed_half(c, addr, v);
        }
        if (!ok) return 3 + Exec::data_abort(c);
        r[rd] = v;
        return 3;
    }
}

// Formats 7 and 8: register offset.
template <unsigned Kind>
std::uint32_t t_reg_offset(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    return t_transfer<Kind>(c, i & 7, r[(i >> 3) & 7] + r[(i >> 6) & 7]);
}

// Formats 9 and 10: immediate offset (Kind as above; the offset is scaled
// by the access size).
template <unsigned Kind>
std::uint32_t t_imm_offset(Core& c, std::uint32_t i) {
    constexpr unsigned kScale = (Kind == 0 || Kind == 4) ? 2 : (Kind == 1 || Kind == 5) ? 1 : 0;
    std::uint32_t* r = Exec::regs(c);
    return t_transfer<Kind>(c, i & 7, r[(i >> 3) & 7] + (((i >> 6) & 31) << kScale));
}

// Format 11: SP-relative LDR/STR.
template <bool Load>
std::uint32_t t_sp_rel(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    return t_transfer<Load ? 4 : 0>(c, (i >> 8) & 7, r[13] + ((i & 0xFF) << 2));
}

// Format 12: ADD Rd, PC/SP, #word8.
template <bool Sp>
std::uint32_t t_load_address(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    r[(i >> 8) & 7] = (Sp ? r[13] : (r[15] & ~3u)) + ((i & 0xFF) << 2);
    return 1;
}

// Format 13: ADD SP, #+/-word7.
std::uint32_t t_add_sp(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    const std::uint32_t off = (i & 0x7F) << 2;
    r[13] = (i & 0x80) ? r[13] - off : r[13] + off;
    return 1;
}

// Format 14: PUSH {Rlist, LR} = STMDB SP!; POP {Rlist, PC} = LDMIA SP!
// (POP to PC stays in Thumb state on ARMv4T).
template <bool Pop>
std::uint32_t t_push_pop(Core& c, std::uint32_t i) {
    std::uint32_t list = i & 0xFF;
    if (i & 0x100) list |= Pop ? 0x8000 : 0x4000;
    return Exec::block_transfer(c, 13, list, Pop ? 0x0B : 0x12);
}

// Format 15: STMIA/LDMIA Rb!, {Rlist}.
template <bool Load>
std::uint32_t t_multiple(Core& c, std::uint32_t i) {
    return Exec::block_transfer(c, (i >> 8) & 7, i & 0xFF, Load ? 0x0B : 0x0A);
}

// Format 16: conditional branch; 1110 is undefined, 1111 is SWI.
std::uint32_t t_bcond(Core& c, std::uint32_t i) {
    if (!condition_passed((i >> 8) & 15, Exec::cpsr(c))) return 1;
    Exec::condition_held(c, Exec::regs(c)[15] - 4);
    Exec::branch(c, Exec::regs(c)[15] + (sign_extend(i, 8) << 1));
    return kBranchCycles;
}

// Format 18: unconditional branch.
std::uint32_t t_b(Core& c, std::uint32_t i) {
    Exec::branch(c, Exec::regs(c)[15] + (sign_extend(i, 11) << 1));
    return kBranchCycles;
}

// Format 19: BL in two halves, each its own instruction. The first puts the
// high part of the offset into LR, the second branches and links.
std::uint32_t t_bl_high(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    r[14] = r[15] + (sign_extend(i, 11) << 12);
    return 1;
}

std::uint32_t t_bl_low(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    const std::uint32_t target = r[14] + ((i & 0x7FF) << 1);
    r[14] = (Exec::cur_pc(c) + 2) | 1;
    Exec::branch(c, target);
    return kBranchCycles;
}

// The handlers as the interpreter calls them, and as the block engine's
// threaded slots (plain, and for the forms that store).
struct Plain {
    using Fn = Handler;
    template <Handler H> static constexpr Fn fn = H;
};
struct Threaded {
    using Fn = ThumbSlotFn;
    template <Handler H> static constexpr Fn fn = &thumb_threaded<H>;
};
struct ThreadedBranch {
    using Fn = ThumbSlotFn;
    template <Handler H> static constexpr Fn fn = &thumb_threaded_branch<H>;
};
struct ThreadedStore {
    using Fn = ThumbSlotFn;
    template <Handler H> static constexpr Fn fn = &thumb_threaded_store<H>;
};

template <class W, std::size_t... I>
constexpr std::array<typename W::Fn, 16> make_alu(std::index_sequence<I...>) {
    return {W::template fn<&t_alu<I>>...};
}
template <class W, std::size_t... I>
constexpr std::array<typename W::Fn, 8> make_reg_offset(std::index_sequence<I...>) {
    return {W::template fn<&t_reg_offset<I>>...};
}

// The handler of the form i, in the wrapping W.
template <class W>
typename W::Fn thumb_handler(const Insn& i) {
    using Fn = typename W::Fn;
    constexpr auto kAlu = make_alu<W>(std::make_index_sequence<16>{});
    constexpr auto kRegOffset = make_reg_offset<W>(std::make_index_sequence<8>{});
    switch (i.kind) {
        case InsnKind::ThumbShift: {
            constexpr Fn ops[3] = {W::template fn<t_shift_imm<kLsl>>, W::template fn<t_shift_imm<kLsr>>,
                                   W::template fn<t_shift_imm<kAsr>>};
            return ops[i.op];
        }
        case InsnKind::ThumbAddSub:
            if (i.imm_operand) return i.op ? W::template fn<t_add_sub<true, true>> : W::template fn<t_add_sub<true, false>>;
            return i.op ? W::template fn<t_add_sub<false, true>> : W::template fn<t_add_sub<false, false>>;
        case InsnKind::ThumbImm8: {
            constexpr Fn ops[4] = {W::template fn<t_imm8<0>>, W::template fn<t_imm8<1>>, W::template fn<t_imm8<2>>,
                                   W::template fn<t_imm8<3>>};
            return ops[i.op];
        }
        case InsnKind::ThumbAlu: return kAlu[i.op];
        case InsnKind::ThumbHiReg: {
            constexpr Fn ops[4] = {W::template fn<t_hi<0>>, W::template fn<t_hi<1>>, W::template fn<t_hi<2>>,
                                   W::template fn<t_hi<3>>};
            return ops[i.op];
        }
        case InsnKind::ThumbLoadPc: return W::template fn<t_ldr_pc>;
        case InsnKind::ThumbRegOffset: return kRegOffset[i.op];
        case InsnKind::ThumbImmOffset:
            switch (i.op) {
                case 0: return W::template fn<t_imm_offset<0>>;
                case 1: return W::template fn<t_imm_offset<1>>;
                case 2: return W::template fn<t_imm_offset<2>>;
                case 4: return W::template fn<t_imm_offset<4>>;
                case 5: return W::template fn<t_imm_offset<5>>;
                default: return W::template fn<t_imm_offset<6>>;
            }
        case InsnKind::ThumbSpRel: return i.load ? W::template fn<t_sp_rel<true>> : W::template fn<t_sp_rel<false>>;
        case InsnKind::ThumbAddress:
            return i.rn == 13 ? W::template fn<t_load_address<true>> : W::template fn<t_load_address<false>>;
        case InsnKind::ThumbAddSp: return W::template fn<t_add_sp>;
        case InsnKind::ThumbPushPop: return i.load ? W::template fn<t_push_pop<true>> : W::template fn<t_push_pop<false>>;
        case InsnKind::ThumbMultiple:
            return i.load ? W::template fn<t_multiple<true>> : W::template fn<t_multiple<false>>;
        case InsnKind::ThumbBranch: return i.cond == 0xE ? W::template fn<t_b> : W::template fn<t_bcond>;
        case InsnKind::ThumbBlHigh: return W::template fn<t_bl_high>;
        case InsnKind::ThumbBlLow: return W::template fn<t_bl_low>;
        case InsnKind::Swi: return W::template fn<Exec::swi>;
        default: return W::template fn<Exec::undefined>;
    }
}

}  // namespace

// The table is indexed by bits 15..6, all that the kind depends on.
void Exec::fill_thumb_table(Handler* table) {
    for (unsigned i = 0; i < 1024; ++i) table[i] = thumb_handler<Plain>(decode_thumb(static_cast<std::uint16_t>(i << 6)));
}

ThumbSlotFn thumb_slot_handler(const Insn& i) {
    return i.may_store ? thumb_handler<ThreadedStore>(i) : thumb_handler<Threaded>(i);
}

ThumbSlotFn thumb_branch_handler(const Insn& i) { return thumb_handler<ThreadedBranch>(i); }

}  // namespace armemu
