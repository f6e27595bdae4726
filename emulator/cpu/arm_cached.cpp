// Decoding ARM instructions in advance for the run loop's cache: the
// commonest forms get handlers of their own that take their operands ready
// made (data processing with an immediate operand or a register shifted by
// an immediate, LDR/STR/LDRB/STRB with an immediate offset and no
// write-back, B, BL, BX, MRS and MSR of the CPSR); every other word runs
// through its decode-table handler. The results and cycle counts are those
// of the general handlers.
#include <array>
#include <utility>

#include "block_thread.h"
#include "core.h"

namespace armemu {

namespace {

// The operation, the result write (never to R15: those words, tests
// included, keep their general handler) and the flags. sc is the shifter
// carry-out.
template <unsigned Op, bool S>
[[gnu::always_inline]] inline std::uint32_t dp_finish(Core& c, unsigned rd, std::uint32_t a, std::uint32_t op2,
                                                      std::uint32_t sc) {
    std::uint32_t carry = 0, ovf = 0;
    const std::uint32_t res = alu<Op>(a, op2, Exec::flag_c(c), carry, ovf);
    if constexpr (!is_test(Op)) Exec::regs(c)[rd] = res;
    if constexpr (S) {
        if constexpr (is_logical(Op)) Exec::set_nzc(c, res, sc);
        else Exec::set_nzcv(c, res, carry, ovf);
    }
    return 1;
}

// Rotated immediate, ready in imm; rotated is 0 when the rotation is 0 (the
// carry-out is C), else 2 + the carry-out (bit 31 of imm).
template <unsigned Op, bool S>
std::uint32_t dp_imm(Core& c, const DecodedInsn& d) {
    std::uint32_t sc = 0;
    if constexpr (S && is_logical(Op)) sc = d.rotated ? (d.rotated & 1) : Exec::flag_c(c);
    return dp_finish<Op, S>(c, d.rd, Exec::regs(c)[d.rn], d.imm, sc);
}

// Register shifted by an immediate amount (0..31, the encodings of 0
// as in shift_imm); K is the shift kind.
template <unsigned Op, bool S, unsigned K>
std::uint32_t dp_shift(Core& c, const DecodedInsn& d) {
    const std::uint32_t* r = Exec::regs(c);
    std::uint32_t sc = 0;
    const std::uint32_t op2 = shift_imm<K>(r[d.rm], d.shift, Exec::flag_c(c), sc);
    return dp_finish<Op, S>(c, d.rd, r[d.rn], op2, sc);
}

// Pre-indexed immediate offset without write-back; rd is not R15.
// Flags: L load, B byte, U add the offset.
template <bool L, bool B, bool U>
std::uint32_t transfer_imm(Core& c, const DecodedInsn& d) {
    std::uint32_t* r = Exec::regs(c);
    const unsigned rd = d.rd;
    const std::uint32_t addr = U ? r[d.rn] + d.imm : r[d.rn] - d.imm;
    if constexpr (L) {
        std::uint32_t v;
        bool ok;
        if constexpr (B) {
            std::uint8_t b;
            ok = Exec::load8(c, addr, b);
            v = b;
        } else {
            ok = Exec::load_word_rotated(c, addr, v);
        }
        if (!ok) [[unlikely]] return 3 + Exec::data_abort(c);
        r[rd] = v;
        return 3;  // 1S + 1N + 1I
    } else {
        const std::uint32_t v = r[rd];
        const bool ok = B ? Exec::store8(c, addr, static_cast<std::uint8_t>(v)) : Exec::store32(c, addr & ~3u, v);
        if (!ok) [[unlikely]] return 2 + Exec::data_abort(c);
        return 2;  // 2N
    }
}

// imm holds the value of R15 after the branch (target + 8, aligned).
template <bool Link>
std::uint32_t branch_to(Core& c, const DecodedInsn& d) {
    std::uint32_t* r = Exec::regs(c);
    if constexpr (Link) r[14] = r[15] - 4;
    r[15] = d.imm;
    return kBranchCycles;
}

// MSR CPSR, Rm / #imm: fields bit 0 names the flags field, bit 1 the control
// field (written only in a privileged mode); imm is the immediate value.
template <bool Imm>
std::uint32_t msr_cpsr(Core& c, const DecodedInsn& d) {
    const std::uint32_t value = Imm ? d.imm : Exec::regs(c)[d.rm];
    const std::uint32_t mask = ((d.fields & 1) ? 0xF0000000u : 0) | ((d.fields & 2) && Exec::privileged(c) ? 0xDFu : 0);
    Exec::write_cpsr_bits(c, (Exec::cpsr(c) & ~mask) | (value & mask));
    return 1;
}

// MSR CPSR_c, Rm, the way critical sections mask and unmask interrupts:
// in a privileged mode, with the mode unchanged, only the control byte is
// written (T never is), and the interrupt lines matter only when I or F
// changed.
std::uint32_t msr_cpsr_c(Core& c, const DecodedInsn& d) {
    const std::uint32_t cur = Exec::cpsr(c);
    const std::uint32_t v = Exec::regs(c)[d.rm];
    if (((v ^ cur) & psr::ModeMask) != 0 || !Exec::privileged(c)) [[unlikely]]
        return msr_cpsr<false>(c, d);
    const std::uint32_t next = (cur & ~0xDFu) | (v & 0xDFu);
    Exec::cpsr(c) = next;
    if ((next ^ cur) & (psr::I | psr::F)) Exec::mask_changed(c);
    return 1;
}

// MRS Rd, CPSR with Rd not R15.
std::uint32_t mrs_cpsr(Core& c, const DecodedInsn& d) {
    Exec::regs(c)[d.rd] = Exec::cpsr(c);
    return 1;
}

// BX Rm: bit 0 of the target selects the Thumb state.
std::uint32_t bx_reg(Core& c, const DecodedInsn& d) {
    const std::uint32_t target = Exec::regs(c)[d.rm];
    Exec::set_thumb(c, target & 1);
    Exec::branch(c, target);
    return kBranchCycles;
}

// The handlers as the run loop calls them, and threaded (for the block
// engine's slots).
struct Plain {
    using Fn = DecodedInsn::Fn;
    template <DecodedInsn::Fn F> static constexpr Fn fn = F;
};
struct Threaded {
    using Fn = SlotFn;
    template <DecodedInsn::Fn F> static constexpr Fn fn = &threaded<F>;
};
struct ThreadedPure {
    using Fn = SlotFn;
    template <DecodedInsn::Fn F> static constexpr Fn fn = &threaded_pure<F>;
};
// The address of an immediate-offset store, read before it runs.
template <bool U>
std::uint32_t store_address(Core& c, const DecodedInsn& d) {
    const std::uint32_t base = Exec::regs(c)[d.rn];
    return U ? base + d.imm : base - d.imm;
}

template <class W, std::size_t... I>
constexpr std::array<typename W::Fn, 32> make_imm_table(std::index_sequence<I...>) {
    return {W::template fn<&dp_imm<(I >> 1), (I & 1) != 0>>...};
}
template <class W, std::size_t... I>
constexpr std::array<typename W::Fn, 128> make_shift_table(std::index_sequence<I...>) {
    return {W::template fn<&dp_shift<(I >> 3), ((I >> 2) & 1) != 0, (I & 3)>>...};
}
template <class W, std::size_t... I>
constexpr std::array<typename W::Fn, 8> make_transfer_table(std::index_sequence<I...>) {
    return {W::template fn<&transfer_imm<(I & 4) != 0, (I & 2) != 0, (I & 1) != 0>>...};
}
// index = op * 2 + S
constexpr auto kImmTable = make_imm_table<Plain>(std::make_index_sequence<32>{});
constexpr auto kImmThreaded = make_imm_table<ThreadedPure>(std::make_index_sequence<32>{});
// index = op * 8 + S * 4 + shift kind
constexpr auto kShiftTable = make_shift_table<Plain>(std::make_index_sequence<128>{});
constexpr auto kShiftThreaded = make_shift_table<ThreadedPure>(std::make_index_sequence<128>{});
// index = L * 4 + B * 2 + U
constexpr auto kTransferTable = make_transfer_table<Plain>(std::make_index_sequence<8>{});
// LDR, STR, LDRB, STRB [Rn, #+/-imm] in a slot: an access that a fast
// region takes is done here, with nothing else live and the counts left in
// registers; any other (the bus, an abort, a store into a page of code)
// goes to Full, the slot's whole form.
template <bool L, bool B, bool U, SlotFn Full>
std::uint64_t threaded_transfer(Core& c, const DecodedInsn& d, std::uint64_t cycles, std::uint64_t insns) {
    std::uint32_t* r = Exec::regs(c);
    const std::uint32_t addr = U ? r[d.rn] + d.imm : r[d.rn] - d.imm;
    if constexpr (L) {
        if (const std::uint8_t* p = Exec::fast_data<B ? 0 : 2, false>(c, B ? addr : addr & ~3u)) [[likely]] {
            std::uint32_t v;
            if constexpr (B) {
                v = *p;
            } else {
                std::memcpy(&v, p, 4);
                v = ror32(v, (addr & 3) * 8);
            }
            r[d.rd] = v;
            return SlotChain::next_pure(c, d, 3, cycles, insns);
        }
    } else {
        std::uint8_t* p = Exec::fast_data<B ? 0 : 2, true>(c, B ? addr : addr & ~3u);
        if (p && !SlotChain::holds_code(c, addr)) [[likely]] {
            const std::uint32_t v = r[d.rd];
            if constexpr (B) *p = static_cast<std::uint8_t>(v);
            else std::memcpy(p, &v, 4);
            return SlotChain::next_pure(c, d, 2, cycles, insns);
        }
    }
    return Full(c, d, cycles, insns);
}

// index = B * 2 + U; the loads, then the stores (whose whole form may see
// a store into code).
template <std::size_t... I>
constexpr std::array<SlotFn, 4> make_load_table(std::index_sequence<I...>) {
    return {&threaded_transfer<true, (I & 2) != 0, (I & 1) != 0,
                               &threaded<&transfer_imm<true, (I & 2) != 0, (I & 1) != 0>>>...};
}
template <std::size_t... I>
constexpr std::array<SlotFn, 4> make_store_table(std::index_sequence<I...>) {
    return {&threaded_transfer<false, (I & 2) != 0, (I & 1) != 0,
                               &threaded_store_at<&transfer_imm<false, (I & 2) != 0, (I & 1) != 0>,
                                                  &store_address<(I & 1) != 0>>>...};
}
constexpr auto kLoadThreaded = make_load_table(std::make_index_sequence<4>{});
constexpr auto kStoreThreaded = make_store_table(std::make_index_sequence<4>{});

// A conditional word: the body runs when the condition holds, else the
// instruction takes its one cycle.
template <unsigned Cond>
std::uint32_t when(Core& c, const DecodedInsn& d) {
    if ((kCondMask[Cond] >> (Exec::cpsr(c) >> 28)) & 1) return d.body(c, d);
    return 1;
}

template <std::size_t... I>
constexpr std::array<DecodedInsn::Fn, 15> make_when_table(std::index_sequence<I...>) {
    return {&when<I>...};
}
constexpr auto kWhenTable = make_when_table(std::make_index_sequence<15>{});

// The handler of the word i (decoded from insn at pc) and its operands
// (condition aside); threaded linked receives its threaded form where there
// is one.
void decode_body(const Insn& i, std::uint32_t insn, std::uint32_t pc, DecodedInsn& d, SlotFn& linked) {
    linked = nullptr;
    d.rd = i.rd;
    d.rn = i.rn;
    d.rm = i.rm;
    d.shift = 0;
    d.next = pc + 4;  // for the forms that never branch; the others say otherwise
    switch (i.kind) {
        case InsnKind::DataProc: {
            // Neither with a register-specified shift nor writing R15 (the
            // tests with R15 copy the SPSR).
            if (i.rd == 15 || i.reg_shift) break;
            const unsigned k = i.op * 2u + i.set_flags;
            if (i.imm_operand) {
                d.imm = i.imm;
                d.rotated = static_cast<std::uint8_t>(i.amount ? 2 | (i.imm >> 31) : 0);
                d.body = kImmTable[k];
                linked = kImmThreaded[k];
            } else {
                d.shift = i.amount;
                d.body = kShiftTable[k * 4 + i.shift];
                linked = kShiftThreaded[k * 4 + i.shift];
            }
            return;
        }
        case InsnKind::Transfer: {
            // LDR, STR, LDRB, STRB [Rn, #+/-imm]: pre-indexed, no write-back.
            if (!i.imm_operand || !i.pre || i.writeback || i.rd == 15) break;
            d.imm = i.imm;
            d.next = 0;  // a data abort enters its handler
            const unsigned k = i.byte * 2u + i.up;
            d.body = kTransferTable[i.load * 4u + k];
            linked = i.load ? kLoadThreaded[k] : kStoreThreaded[k];
            return;
        }
        case InsnKind::Branch: {
            const std::uint32_t target = pc + 8 + i.imm;
            d.imm = (target & ~3u) + 4;
            d.next = i.cond == 0xE ? d.imm - 4 : 0;
            d.body = i.link ? branch_to<true> : branch_to<false>;
            linked = i.link ? threaded_pure<branch_to<true>> : threaded_pure<branch_to<false>>;
            return;
        }
        case InsnKind::Msr:
            // MSR CPSR, fields f and c (the only ones that exist here).
            if (i.spsr) break;
            d.fields = static_cast<std::uint8_t>(((i.fields >> 3) & 1) | ((i.fields & 1) << 1));
            d.imm = i.imm;
            if (!i.imm_operand && d.fields == 2) {
                d.body = msr_cpsr_c;
                linked = threaded_status<msr_cpsr_c>;
            } else {
                d.body = i.imm_operand ? msr_cpsr<true> : msr_cpsr<false>;
                linked = i.imm_operand ? threaded_status<msr_cpsr<true>> : threaded_status<msr_cpsr<false>>;
            }
            return;
        case InsnKind::Mrs:
            if (i.spsr || i.rd == 15) break;
            d.body = mrs_cpsr;
            linked = threaded_pure<mrs_cpsr>;
            return;
        case InsnKind::Bx:
            d.next = 0;
            d.body = bx_reg;
            linked = threaded_status<bx_reg>;
            return;
        default:
            break;
    }
    d.imm = arm_table_index(insn);
    d.next = 0;
    d.body = Exec::run_decoded_generic;
}

// Threaded forms of the conditional words and of those without a handler
// of their own here.
template <bool Store>
std::uint64_t threaded_body(Core& c, const DecodedInsn& d, std::uint64_t cycles, std::uint64_t insns) {
    SlotChain::enter(c, cycles, insns);
    const std::uint32_t took = d.body(c, d);
    if constexpr (Store) return SlotChain::next_after_store(c, d, took, cycles, insns);
    else return SlotChain::next(c, d, took, cycles, insns);
}

template <unsigned Cond, bool Store>
std::uint64_t threaded_when(Core& c, const DecodedInsn& d, std::uint64_t cycles, std::uint64_t insns) {
    if (!((kCondMask[Cond] >> (Exec::cpsr(c) >> 28)) & 1)) return SlotChain::skip(c, d, cycles, insns);
    Exec::condition_held(c, Exec::regs(c)[15] - 8);
    SlotChain::enter(c, cycles, insns);
    const std::uint32_t took = d.body(c, d);
    if constexpr (Store) return SlotChain::next_after_store(c, d, took, cycles, insns);
    else return SlotChain::next(c, d, took, cycles, insns);
}
template <bool Store, std::size_t... I>
constexpr std::array<SlotFn, 15> make_threaded_when_table(std::index_sequence<I...>) {
    return {&threaded_when<I, Store>...};
}
constexpr auto kThreadedWhenTable = make_threaded_when_table<false>(std::make_index_sequence<15>{});
constexpr auto kThreadedStoreWhenTable = make_threaded_when_table<true>(std::make_index_sequence<15>{});

// A conditional B or BL: when taken the block goes on at the target if
// its builder put the target's slots next (next != 0), else it ends; when
// not taken it ends (the run loop reads the address that follows).
template <unsigned Cond, bool Link>
std::uint64_t threaded_branch_if(Core& c, const DecodedInsn& d, std::uint64_t cycles, std::uint64_t insns) {
    if (!((kCondMask[Cond] >> (Exec::cpsr(c) >> 28)) & 1)) {
        SlotChain::enter(c, cycles + 1, insns);
        return cycles + 1;
    }
    Exec::condition_held(c, Exec::regs(c)[15] - 8);
    return SlotChain::next_pure(c, d, branch_to<Link>(c, d), cycles, insns);
}
template <bool Link, std::size_t... I>
constexpr std::array<SlotFn, 14> make_branch_if_table(std::index_sequence<I...>) {
    return {&threaded_branch_if<I, Link>...};
}
constexpr auto kBranchIf = make_branch_if_table<false>(std::make_index_sequence<14>{});
constexpr auto kBranchLinkIf = make_branch_if_table<true>(std::make_index_sequence<14>{});

// Condition 0xF: the undefined instruction trap.
std::uint32_t undefined_word(Core& c, const DecodedInsn&) { return Exec::undefined(c); }

}  // namespace

std::uint32_t decoded_nop(Core&, const DecodedInsn&) { return 1; }

void decode_in_advance(std::uint32_t insn, std::uint32_t pc, DecodedInsn& d) {
    SlotFn linked;
    decode_body(decode_arm(insn), insn, pc, d, linked);
    d.tag = insn;
    const unsigned cond = insn >> 28;
    d.fn_key = decoded_key(cond == 0xE ? d.body : kWhenTable[cond]);
}

void decode_threaded(const Insn& i, std::uint32_t insn, std::uint32_t pc, DecodedInsn& d) {
    const unsigned cond = i.cond;
    SlotFn linked = nullptr;
    if (cond == 0xF) {
        d = DecodedInsn{};
        d.body = undefined_word;
    } else {
        decode_body(i, insn, pc, d, linked);
    }
    d.tag = insn;
    if (i.may_store) {
        // The only stores with a handler of their own here: STR and STRB
        // with an immediate offset.
        if (cond < 0xE) linked = kThreadedStoreWhenTable[cond];
        else if (!linked) linked = threaded_body<true>;
    } else if (cond < 0xE && i.kind == InsnKind::Branch) {
        linked = i.link ? kBranchLinkIf[cond] : kBranchIf[cond];
    } else {
        if (cond < 0xE) linked = kThreadedWhenTable[cond];
        else if (!linked) linked = threaded_body<false>;
    }
    d.fn_key = slot_key(linked);
}

}  // namespace armemu
