// x86-64 code for a planned block. rbx holds the Core; guest registers
// stay in the Core, except for the registers the block uses most, the
// CPSR (in r11d) and the cycle and instruction counters (r10, rdi), which
// live in host registers between the block's start and each exit or call
// of a handler, so that every exit and every handler finds the state as
// the interpreter keeps it. Across a link to the next block the CPSR and
// the counters stay where they are. Cycles and instructions are summed
// while emitting and added at the exits and before each handler call; a
// conditional instruction that executes adds its cycles beyond the one a
// skipped instruction takes.
//
// The guest registers a block keeps go into r12d-r15d and ebp, then into
// r9d and edx when no op of the block needs them as scratch registers
// (see allocate(): code that uses r9 or rdx between the reload and the
// spill must say so there). rax, rcx, rsi and r8 (the first region's host
// address) are never a guest's.
#include "x64_emitter.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>
#include <vector>

#include <asmjit/x86.h>

#include "block_counts.h"
#include "cpu/condition.h"

namespace armemu::jit {

namespace {

using namespace asmjit;
namespace r = asmjit::x86;

static_assert(sizeof(Jit::Entry) == 32 && offsetof(Jit::Entry, cost) == 4 && offsetof(Jit::Entry, fn) == 8,
              "blocks read the table's entries");
constexpr unsigned kEntryShift = 5;

std::int32_t s32(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// rbx and every callee-saved register the blocks use, and the stack aligned
// for calls: the same in every block, so that one block can go on into the
// next at kChainEntry (after the prologue and the load of rbx).
constexpr r::Gp kSaved[] = {r::rbx, r::r12, r::r13, r::r14, r::r15, r::rbp};
constexpr std::uint32_t kChainEntry = Jit::kChainEntry;  // 6 pushes (10 bytes), SUB RSP (4), MOV RBX, RDI (3)
// The frame below the pushes: the CPSR's low bits at 0, the kept flags of
// op k at 8 + 2k; 56 + kFrame keeps the stack 16-byte aligned for calls.
constexpr int kFrame = 8 + 2 * static_cast<int>(BlockPlan::kMaxOps) + 0;
static_assert(kFrame <= 127 && (56 + kFrame) % 16 == 0, "one SUB RSP, imm8 in every prologue");

// Flags an op made that are not in the CPSR word yet: in the host's EFLAGS
// while nothing has changed them since (host), and/or as LAHF and SETO
// left them in the op's slot of the frame (slot). N is SF, Z is ZF; C is
// CF (or NOT CF after a subtraction) when cf, V is OF when of.
struct Pending {
    std::uint8_t mask = 0;
    unsigned op = 0;
    bool cf = false, inverted = false, of = false;
    bool host = false, slot = false;
};

class Emitter {
public:
    Emitter(r::Assembler& a, const BlockPlan& p, const Jit::Layout& l, std::uint64_t* epoch, BlockCounts* counts)
        : a_(a), p_(p), l_(l), epoch_(epoch), counts_(counts) {}
    bool run(EmittedBlock& out);

private:
    struct Exit {
        Label label;
        std::uint32_t pc, cycles, insns;
        int result;
        bool set_pc;
        bool chain = true;  // may go on into the block at pc (in eax when not set_pc)
        bool spill = true;  // the host registers hold the guest's (not after a handler)
        int at = -1;        // ops executed before it, when it may read kept flags
        unsigned ran = 0;   // ops of the block executed when it is taken
        int passed = -1;    // the conditional op whose condition held, if it is left after it
        bool wrote = false; // after a store into translated code (its line in eax)
        unsigned flushed = 0;  // ops whose instructions were counted before it
        Pending pend{};     // flags to make into the CPSR word first (host: from EFLAGS)
    };

    r::Mem reg(unsigned n) const { return r::dword_ptr(r::rbx, l_.r + 4 * static_cast<int>(n)); }
    static constexpr int kHostCarry = -2;
    r::Mem cpsr_mem() const { return r::dword_ptr(r::rbx, l_.cpsr); }
    static constexpr r::Gp kCpsr = r::r11d;  // the CPSR inside the block
    r::Mem cycles() const { return r::qword_ptr(r::rbx, l_.cycles); }
    r::Mem insns() const { return r::qword_ptr(r::rbx, l_.instructions); }
    static constexpr r::Gp kCycles = r::r10, kInsns = r::rdi;  // the counters inside the block
    r::Mem end() const { return r::qword_ptr(r::rbx, l_.end); }

    // Go on into the block whose table entry is at rdx, if it is there and
    // its first stretch fits below the bound (target address in eax): past
    // its prologue, in this block's frame (every block saves the same).
    void chain_through(Label done) {
        a_.cmp(r::dword_ptr(r::rdx), r::eax);
        a_.jne(done);
        a_.mov(r::rsi, r::qword_ptr(r::rdx, 8));
        a_.test(r::rsi, r::rsi);
        a_.jz(done);
        a_.mov(r::ecx, r::dword_ptr(r::rdx, 4));
        a_.add(r::rcx, cycles());
        a_.cmp(r::rcx, end());
        a_.ja(done);
        a_.add(r::rsi, kChainEntry);
        a_.jmp(r::rsi);
    }

    // Guest registers the block uses most live in host registers from
    // its start to each exit and handler call (spill, reload).
    void allocate();
    void spill() {
        for (unsigned n = 0; n < 15; ++n)
            if (cached_[n].isValid()) a_.mov(reg(n), cached_[n]);
        a_.mov(cpsr_mem(), kCpsr);
        a_.mov(cycles(), kCycles);
        a_.mov(insns(), kInsns);
    }
    void reload() {
        for (unsigned n = 0; n < 15; ++n)
            if (cached_[n].isValid()) a_.mov(cached_[n], reg(n));
        a_.mov(kCpsr, cpsr_mem());
        a_.mov(kCycles, cycles());
        a_.mov(kInsns, insns());
        if (low_kept_) keep_low_bits(kCpsr);
        if (host0_) a_.mov(r::r8, reinterpret_cast<std::uint64_t>(p_.data[0].host));
    }
    // After a store whose address's line is in eax (flags of the test of
    // its byte in the code map still to be made by the caller).
    void test_code_line() {
        a_.mov(r::rcx, reinterpret_cast<std::uint64_t>(l_.code_map));
        a_.cmp(r::byte_ptr(r::rcx, r::rax), 0);
    }
    Label wrote_exit(unsigned k, std::uint32_t pc) {
        const Label l = exit_after(k, pc);
        exits_.back().result = kWrote;
        exits_.back().wrote = true;
        return l;
    }
    // The CPSR's bits below the flags, kept in the frame's spare word, so
    // that an op that writes all four flags makes the new CPSR without
    // waiting for the old one (uses ecx).
    r::Mem low_bits() const { return r::dword_ptr(r::rsp); }
    void keep_low_bits(const r::Gp& cpsr) {
        a_.mov(r::ecx, cpsr);
        a_.and_(r::ecx, 0x0FFFFFFF);
        a_.mov(low_bits(), r::ecx);
    }
    // The host address of region n's first byte: r8 for the first region
    // (loaded with the registers), else loaded into rcx.
    r::Gp region_host(unsigned n) {
        if (n == 0 && host0_) return r::r8;
        a_.mov(r::rcx, reinterpret_cast<std::uint64_t>(p_.data[n].host));
        return r::rcx;
    }
    // The regions in the order an access based on Rn tries them: first
    // the one Rn pointed into when the block was made, then the others.
    void region_order(unsigned rn, unsigned (&order)[BlockPlan::kMaxRegions]) const {
        unsigned guess = 0;
        for (unsigned n = 0; n < p_.regions; ++n)
            if (rn < 15 && p_.regs[rn] - p_.data[n].base < p_.data[n].rlim[0]) guess = n;
        unsigned j = 0;
        order[j++] = guess;
        for (unsigned n = 0; n < p_.regions; ++n)
            if (n != guess) order[j++] = n;
    }
    void prologue();
    void epilogue();

    // A register's value as an operand reads it (R15: the op's r15).
    void read_reg(const r::Gp& dst, unsigned n, std::uint32_t) {
        if (n == 15) a_.mov(dst, s32(r15_));
        else if (cached_[n].isValid()) a_.mov(dst, cached_[n]);
        else a_.mov(dst, reg(n));
    }
    void write_reg(unsigned n, const r::Gp& src) {
        if (cached_[n].isValid()) a_.mov(cached_[n], src);
        else a_.mov(reg(n), src);
    }
    Label exit(std::uint32_t pc, std::uint32_t cyc, std::uint32_t ins, int result, bool set_pc = true) {
        exits_.push_back({a_.newLabel(), pc, cyc, ins, result, set_pc});
        exits_.back().ran = ins + flushed_;
        exits_.back().flushed = flushed_;
        exits_.back().pend = exit_pending();
        return exits_.back().label;
    }
    // Leave before op k (it has not executed): the interpreter takes it.
    Label exit_before(unsigned k) {
        const Label l = exit(p_.ops[k].pc, acc_, k - flushed_, kInterpret);
        exits_.back().at = static_cast<int>(k);
        return l;
    }
    // Leave after op k, which executed and took its full cycles.
    Label exit_after(unsigned k, std::uint32_t pc) {
        const Label l = exit(pc, acc_ + p_.ops[k].cycles, k + 1 - flushed_, kDone);
        exits_.back().at = static_cast<int>(k + 1);
        if (static_cast<int>(k) == conditional_op_) exits_.back().passed = conditional_op_;
        return l;
    }
    // With an observer: one more in a count word (uses rcx and the host
    // flags, which no op leaves for the next one or for an exit).
    void count(std::uint64_t& word) {
        a_.mov(r::rcx, reinterpret_cast<std::uint64_t>(&word));
        a_.inc(r::qword_ptr(r::rcx));
    }
    // Flags an op writes for the rare exits only, kept as LAHF and SETO
    // left them in a slot of the frame (op k's at 8 + 2k).
    r::Mem kept_flags(unsigned k) const { return r::word_ptr(r::rsp, static_cast<int>(8 + 2 * k)); }
    void keep_flags(const Op& op, bool inverted) {
        const unsigned k = static_cast<unsigned>(&op - p_.ops);
        a_.lahf();
        a_.seto(r::al);
        a_.mov(kept_flags(k), r::ax);
        kept_[k] = true;
        kept_inverted_[k] = inverted;
    }
    void make_kept_flags(int at);

    // Jump to `to` when the condition holds (taken), or when it does not
    // (one flag: one test).
    void condition(unsigned cond, Label to, bool taken = false) {
        switch (cond) {
            case 0x0: case 0x1:  // EQ, NE: Z
                a_.test(kCpsr, 1 << 30);
                if ((cond == 0x0) == taken) a_.jnz(to);
                else a_.jz(to);
                return;
            case 0x2: case 0x3: case 0x6: case 0x7:  // CS, CC: C; VS, VC: V
                a_.bt(kCpsr, cond < 0x6 ? 29 : 28);
                if (((cond & 1) == 0) == taken) a_.jc(to);
                else a_.jnc(to);
                return;
            case 0x4: case 0x5:  // MI, PL: N
                a_.test(kCpsr, kCpsr);
                if ((cond == 0x4) == taken) a_.js(to);
                else a_.jns(to);
                return;
            default: break;
        }
        a_.mov(r::ecx, kCpsr);
        a_.shr(r::ecx, 28);
        a_.mov(r::eax, kCondMask[cond]);
        a_.bt(r::eax, r::ecx);
        if (taken) a_.jc(to);
        else a_.jnc(to);
    }

    // The pending flags as an exit taken from here finds them (the slot
    // when they are kept there: EFLAGS may change before the jump).
    Pending exit_pending() const {
        Pending p = pend_;
        if (!p.mask || (!p.host && !p.slot)) return Pending{};
        if (p.slot) p.host = false;
        return p;
    }
    // Keep the pending flags in their slot (EFLAGS stay; uses eax).
    void capture() {
        if (!pend_.mask || pend_.slot) return;
        a_.lahf();
        if (pend_.of) a_.seto(r::al);
        a_.mov(kept_flags(pend_.op), r::ax);
        pend_.slot = true;
    }
    // Make pending flags into the CPSR word, from EFLAGS, their slot or
    // eax (as LAHF and SETO left them there). Uses eax.
    enum class From { Host, Slot, Eax };
    void make_pending(const Pending& p, From from) {
        const std::uint32_t mask = static_cast<std::uint32_t>(p.mask) << 28;
        if (from == From::Host) {
            a_.lahf();
            if (p.of) a_.seto(r::al);
        } else if (from == From::Slot) {
            a_.movzx(r::eax, kept_flags(p.op));
        }
        a_.and_(r::eax, 0xC101);
        a_.imul(r::eax, r::eax, 0x10210000);
        if (p.inverted && (p.mask & kFlagC)) a_.xor_(r::eax, 0x20000000);
        if (p.mask == kAllFlags && low_kept_) {
            a_.and_(r::eax, s32(0xF0000000u));
            a_.or_(r::eax, low_bits());
            a_.mov(kCpsr, r::eax);
        } else {
            a_.and_(r::eax, s32(mask));
            a_.and_(kCpsr, s32(~mask));
            a_.or_(kCpsr, r::eax);
        }
    }
    void materialize() {
        if (pend_.mask && (pend_.host || pend_.slot)) make_pending(pend_, pend_.slot ? From::Slot : From::Host);
        pend_ = Pending{};
    }
    // The host's condition code that tests cond on pending flags p.
    static bool host_cond(unsigned cond, const Pending& p, r::CondCode& cc) {
        using C = r::CondCode;
        switch (cond) {
            case 0x0: cc = C::kZ; return true;
            case 0x1: cc = C::kNZ; return true;
            case 0x2: cc = p.inverted ? C::kNC : C::kC; return p.cf;
            case 0x3: cc = p.inverted ? C::kC : C::kNC; return p.cf;
            case 0x4: cc = C::kS; return true;
            case 0x5: cc = C::kNS; return true;
            case 0x6: cc = C::kO; return p.of;
            case 0x7: cc = C::kNO; return p.of;
            case 0x8: cc = C::kA; return p.cf && p.inverted;   // C and not Z
            case 0x9: cc = C::kBE; return p.cf && p.inverted;  // not C or Z
            case 0xA: cc = C::kGE; return p.of;
            case 0xB: cc = C::kL; return p.of;
            case 0xC: cc = C::kG; return p.of;
            case 0xD: cc = C::kLE; return p.of;
            default: return false;
        }
    }
    // How a conditional op tests its condition: a jump on EFLAGS holding
    // the pending flags, a test of their slot (one flag), or of the CPSR
    // word (the pending flags made first when it reads them; kept in their
    // slot first when keep, as the test changes EFLAGS).
    enum class Jump { Host, Slot, Cpsr };
    Jump prepare_jump(unsigned cond, bool keep) {
        const std::uint8_t need = condition_reads(cond);
        r::CondCode cc = r::CondCode::kZ;
        if (pend_.mask && !(need & ~pend_.mask) && host_cond(cond, pend_, cc)) {
            if (pend_.host) return Jump::Host;
            if (std::popcount(need) == 1) return Jump::Slot;
            // EFLAGS as they were: SAHF for SF, ZF and CF, OF from AL (1 + 0x7F overflows)
            a_.movzx(r::eax, kept_flags(pend_.op));
            a_.add(r::al, 0x7F);
            a_.sahf();
            pend_.host = true;
            return Jump::Host;
        }
        if (need & pend_.mask) materialize();
        else if (keep) capture();
        return Jump::Cpsr;
    }
    void jump(unsigned cond, Label to, bool taken, Jump how) {
        if (how == Jump::Host) {
            r::CondCode cc = r::CondCode::kZ;
            host_cond(cond, pend_, cc);
            a_.j(taken ? cc : r::negateCond(cc), to);
            return;
        }
        pend_.host = false;
        if (how == Jump::Cpsr) {
            condition(cond, to, taken);
            return;
        }
        // one flag in the slot: SF, ZF, CF in AH (byte 1), OF in AL (byte 0)
        const std::uint8_t need = condition_reads(cond);
        const int at = need == kFlagV ? 0 : 1;
        const int bit = need == kFlagN ? 0x80 : need == kFlagZ ? 0x40 : 0x01;
        // (the condition holds on a set bit for EQ, MI, VS, and CS or CC as C is CF or NOT CF)
        const bool on_set = (cond & 1) == 0 ? !(need == kFlagC && pend_.inverted) : (need == kFlagC && pend_.inverted);
        a_.test(r::byte_ptr(r::rsp, static_cast<int>(8 + 2 * pend_.op) + at), bit);
        if (on_set == taken) a_.jnz(to);
        else a_.jz(to);
    }
    // Flags an ALU op or a multiplication made in EFLAGS (arithmetic: C
    // from CF, inverted for subtractions, V from OF; logical: C from CF
    // when the shifter's is kHostCarry, else made before the op when a
    // constant): pending when the op always executes, else written.
    void flags_out(const Op& op, std::uint8_t flags, bool arithmetic, bool inverted, int shifter_carry) {
        const bool always = (op.insn >> 28) == 0xE;
        if (!always || (!arithmetic && (flags & kFlagC) && shifter_carry == -1)) {
            write_flags(flags, arithmetic, inverted, shifter_carry);
            return;
        }
        if (!arithmetic && shifter_carry != kHostCarry) flags &= static_cast<std::uint8_t>(~kFlagC);
        if (!flags) return;
        const unsigned k = static_cast<unsigned>(&op - p_.ops);
        pend_ = Pending{flags, k, arithmetic || shifter_carry == kHostCarry, inverted, arithmetic, true, kept_[k]};
        made_ = true;
    }

    bool keeps_eflags(const Op& op) const;
    void alu_quiet(const Op& op);
    void alu(const Op& op);
    void memory(unsigned k, bool load);
    bool literal(unsigned k, bool load, unsigned w, const r::Gp& value);
    void multiple(unsigned k);
    void multiply(const Op& op);
    void branch(unsigned k);
    void exchange(unsigned k);
    void write_psr(unsigned k);
    void handler(unsigned k, std::uint32_t next_cost);
    void write_flags(std::uint8_t flags, bool arithmetic, bool inverted_carry, int shifter_carry);

    r::Assembler& a_;
    const BlockPlan& p_;
    const Jit::Layout& l_;
    std::uint64_t* epoch_;
    std::uint32_t r15_ = 0;      // what R15 reads as in the op being emitted
    std::uint32_t acc_ = 0;      // cycles not yet added to the counter
    std::uint32_t flushed_ = 0;  // ops whose instructions are already added to the counter
    unsigned insn_at_[BlockPlan::kMaxOps + 1] = {};  // instructions in ops 0..k-1 (a BL pair is two)
    std::vector<Exit> exits_;
    r::Gp cached_[16];
    bool kept_[BlockPlan::kMaxOps] = {};  // op k's lazy flags are in kept_flags(k)
    bool kept_inverted_[BlockPlan::kMaxOps] = {};
    bool host0_ = false;     // r8 holds the first region's host address
    bool low_kept_ = false;  // low_bits() is kept (an op writes all four flags)
    BlockCounts* counts_;    // null: nothing counted
    int conditional_op_ = -1;  // the conditional op being emitted
    Pending pend_;             // flags not yet in the CPSR word
    bool made_ = false;        // the op being emitted left its flags pending
    // Conditional ops one after the other with the same condition share
    // one test: the way past the last of them, while open.
    bool group_open_ = false;
    unsigned group_cond_ = 0;
    Label group_skip_;
    const bool bmi2_ = CpuInfo::host().hasFeature(CpuFeatures::X86::kBMI2);
};

// An ALU op that leaves EFLAGS as they are, so that flags pending there
// need not be kept around it: no S, and a move (of an immediate, of a
// register, of a register shifted by a constant where the host shifts
// without flags), or an addition or subtraction of an immediate or of a
// register (by LEA). Not a conditional op while counting (the count
// changes EFLAGS).
bool Emitter::keeps_eflags(const Op& op) const {
    if (op.kind != OpKind::Alu || (counts_ && (op.insn >> 28) != 0xE)) return false;
    const std::uint32_t i = op.insn;
    const unsigned opc = (i >> 21) & 15, rn = (i >> 16) & 15, rd = (i >> 12) & 15, rm = i & 15;
    if ((i & (1u << 20)) || rd == 15) return false;
    const bool imm = i & (1u << 25), plain = !imm && ((i >> 4) & 0xFF) == 0;  // plain: Rm, LSL #0
    switch (opc) {
        case 13:
        case 15:
            if (imm || plain) return true;
            // MOV Rd, Rm, LSL/LSR/ASR/ROR #1..31
            return opc == 13 && !(i & 0x10) && rm != 15 && ((i >> 7) & 31) != 0 && bmi2_;
        case 2: return imm;
        case 4: return imm || (plain && rn != 15 && rm != 15);
        default: return false;
    }
}

// The ops keeps_eflags() accepts, without touching EFLAGS: MOV, NOT, LEA,
// and the shifts of BMI2 (uses eax, ecx).
void Emitter::alu_quiet(const Op& op) {
    const std::uint32_t i = op.insn;
    const unsigned opc = (i >> 21) & 15, rn = (i >> 16) & 15, rd = (i >> 12) & 15, rm = i & 15;
    const r::Gp dst = cached_[rd].isValid() ? cached_[rd] : r::Gp(r::eax);
    const bool imm = i & (1u << 25);
    std::uint32_t v = 0;
    if (imm) {
        const unsigned rot = (i >> 7) & 0x1E;
        v = rot ? ((i & 0xFF) >> rot) | ((i & 0xFF) << (32 - rot)) : (i & 0xFF);
    }
    if (opc == 13 || opc == 15) {
        if (imm) {
            a_.mov(dst, s32(opc == 15 ? ~v : v));
        } else if (((i >> 4) & 0xFF) == 0) {
            read_reg(dst, rm, op.pc);
            if (opc == 15) a_.not_(dst);
        } else {
            const unsigned amt = (i >> 7) & 31;
            const Operand src = cached_[rm].isValid() ? Operand(cached_[rm]) : Operand(reg(rm));
            const unsigned kind = (i >> 5) & 3;
            if (kind == 3) {
                if (src.isMem()) a_.rorx(dst, src.as<r::Mem>(), amt);
                else a_.rorx(dst, src.as<r::Gp>(), amt);
            } else {
                a_.mov(r::ecx, amt);
                const InstId id = kind == 0 ? r::Inst::kIdShlx : kind == 1 ? r::Inst::kIdShrx : r::Inst::kIdSarx;
                a_.emit(id, dst, src, r::ecx);
            }
        }
    } else if (rn == 15) {  // (an immediate only)
        a_.mov(dst, s32(opc == 2 ? r15_ - v : r15_ + v));
    } else {
        r::Gp base = cached_[rn];
        if (!base.isValid()) {
            a_.mov(r::eax, reg(rn));
            base = r::eax;
        }
        if (imm) {
            a_.lea(dst, r::ptr(base.r64(), s32(opc == 2 ? 0u - v : v)));
        } else {
            r::Gp index = cached_[rm];
            if (!index.isValid()) {
                a_.mov(r::ecx, reg(rm));
                index = r::ecx;
            }
            a_.lea(dst, r::ptr(base.r64(), index.r64()));
        }
    }
    if (dst.id() == r::eax.id()) write_reg(rd, r::eax);
}

void Emitter::allocate() {
    // An op of a loop back to the block's start counts as if it ran
    // kLoopWeight times: the registers of the loop's body come first.
    constexpr unsigned kLoopWeight = 8;
    unsigned loop_end = 0;
    for (unsigned k = 0; k < p_.count; ++k)
        if (p_.ops[k].kind == OpKind::Branch && p_.ops[k].target == p_.start) loop_end = k + 1;
    unsigned uses[16] = {};
    for (unsigned k = 0; k < p_.count; ++k) {
        const Op& op = p_.ops[k];
        const std::uint32_t i = op.insn;
        const unsigned wt = k < loop_end ? kLoopWeight : 1;
        switch (op.kind) {
            case OpKind::Alu:
                uses[(i >> 16) & 15] += wt;
                uses[(i >> 12) & 15] += wt;
                if (!(i & (1u << 25))) uses[i & 15] += wt;
                if (!(i & (1u << 25)) && (i & 0x10)) uses[(i >> 8) & 15] += wt;
                break;
            case OpKind::Load:
            case OpKind::Store:
                uses[(i >> 16) & 15] += 2 * wt;
                uses[(i >> 12) & 15] += wt;
                if (i & (1u << 25)) uses[i & 15] += wt;
                break;
            case OpKind::Multiple:
                uses[(i >> 16) & 15] += 2 * wt;
                for (unsigned n = 0; n < 15; ++n) uses[n] += ((i >> n) & 1) * wt;
                break;
            case OpKind::Multiply:
                for (unsigned shift : {0u, 8u, 12u, 16u}) uses[(i >> shift) & 15] += wt;
                break;
            case OpKind::Exchange: uses[i & 15] += wt; break;
            default: break;
        }
    }
    auto take = [&](const r::Gp& host) {
        unsigned best = 15;
        for (unsigned n = 0; n < 15; ++n)
            if (uses[n] > 1 && !cached_[n].isValid() && (best == 15 || uses[n] > uses[best])) best = n;
        if (best == 15) return false;
        cached_[best] = host;
        return true;
    };
    for (const r::Gp& host : {r::r12d, r::r13d, r::r14d, r::r15d, r::ebp})
        if (!take(host)) return;
    // Then the scratch registers no op of the block needs (with the
    // registers given so far: each one given only lowers the need).
    bool need_r9 = false, need_rdx = false;
    for (unsigned k = 0; k < p_.count; ++k) {
        const Op& op = p_.ops[k];
        const std::uint32_t i = op.insn;
        const unsigned rn = (i >> 16) & 15, rd = (i >> 12) & 15;
        auto uncached = [&](unsigned n) { return n == 15 || !cached_[n].isValid(); };
        switch (op.kind) {
            case OpKind::Alu: {
                const unsigned opc = (i >> 21) & 15;
                const bool logical = opc == 0 || opc == 1 || opc == 8 || opc == 9 || opc >= 12;
                need_r9 |= logical && ((op.flags | op.lazy) & kFlagC);     // the shifter's carry
                need_rdx |= !(i & (1u << 25)) && (i & 0x10);              // Rm shifted by Rs
                need_rdx |= !logical && (op.flags & (kFlagC | kFlagV)) && !(op.flags & (kFlagN | kFlagZ));  // C, V alone
                break;
            }
            case OpKind::Load:
            case OpKind::Store:
                need_rdx |= uncached(rn) && !(i & (1u << 24));          // the base, post-indexed
                need_r9 |= op.kind == OpKind::Store && uncached(rd);  // the value stored
                break;
            case OpKind::Multiply:
            case OpKind::WritePsr: need_rdx = true; break;
            default: break;
        }
    }
    if (!need_r9 && !take(r::r9d)) return;
    if (!need_rdx) take(r::edx);
}

void Emitter::prologue() {
    for (const r::Gp& g : kSaved) a_.push(g);
    a_.sub(r::rsp, kFrame);
    a_.mov(r::rbx, r::rdi);
}
void Emitter::epilogue() {
    a_.add(r::rsp, kFrame);
    for (unsigned n = std::size(kSaved); n-- > 0;) a_.pop(kSaved[n]);
}

// The flags an ALU op writes, from the host flags its operation left
// (SF and ZF of the result; arithmetic: C from CF, inverted for
// subtractions, V from OF); logical ops take C from the shifter: r9b when
// shifter_carry is -1, the host's CF when it is kHostCarry (a shift made
// the result), else the constant. Uses eax, ecx and edx.
void Emitter::write_flags(std::uint8_t flags, bool arithmetic, bool inverted_carry, int shifter_carry) {
    const std::uint32_t mask = static_cast<std::uint32_t>(flags) << 28;
    if (arithmetic && !(flags & (kFlagN | kFlagZ))) {  // C and/or V alone: SETcc
        if (flags & kFlagC) {
            if (inverted_carry) a_.setnc(r::cl);
            else a_.setc(r::cl);
        }
        if (flags & kFlagV) a_.seto(r::dl);
        if (flags & kFlagC) {
            a_.movzx(r::ecx, r::cl);
            a_.shl(r::ecx, 29);
        }
        if (flags & kFlagV) {
            a_.movzx(r::edx, r::dl);
            a_.shl(r::edx, 28);
            if (flags & kFlagC) a_.or_(r::ecx, r::edx);
        }
        a_.and_(kCpsr, s32(~mask));
        a_.or_(kCpsr, (flags & kFlagC) ? r::ecx : r::edx);
        return;
    }
    // LAHF and SETO leave SF, ZF, CF and OF in bits 15, 14, 8 and 0 of eax;
    // one multiplication moves them to bits 31..28 (the other products
    // fall below bit 28 or above bit 31, at distinct bits: no carries).
    a_.lahf();
    std::uint8_t made = kFlagN | kFlagZ;
    if (arithmetic) {
        made |= kFlagC | kFlagV;
        a_.seto(r::al);
        a_.and_(r::eax, 0xC101);
        a_.imul(r::eax, r::eax, 0x10210000);
        if (inverted_carry) a_.xor_(r::eax, 0x20000000);
    } else if (shifter_carry == kHostCarry) {
        made |= kFlagC;
        a_.and_(r::eax, 0xC100);
        a_.imul(r::eax, r::eax, 0x10210000);
    } else {
        a_.and_(r::eax, 0xC000);
        a_.shl(r::eax, 16);
        if (flags & kFlagC) {
            if (shifter_carry < 0) {
                a_.movzx(r::ecx, r::r9b);
                a_.shl(r::ecx, 29);
                a_.or_(r::eax, r::ecx);
            } else if (shifter_carry) {
                a_.or_(r::eax, 0x20000000);
            }
            made |= kFlagC;
        }
    }
    if (made & ~flags) a_.and_(r::eax, s32(mask));
    else if (arithmetic || shifter_carry == kHostCarry) a_.and_(r::eax, s32(0xF0000000u));
    if (flags == kAllFlags && low_kept_) {
        a_.or_(r::eax, low_bits());
        a_.mov(kCpsr, r::eax);
    } else {
        a_.and_(kCpsr, s32(~mask));
        a_.or_(kCpsr, r::eax);
    }
}

// Data processing. Operand 2 is an immediate, the host register or the
// memory word of Rm, or ecx (shifted; shifter carry in r9b); the result is
// made in Rd's host register when it has one, else in eax.
void Emitter::alu(const Op& op) {
    const std::uint32_t i = op.insn;
    const unsigned opc = (i >> 21) & 15, rn = (i >> 16) & 15, rd = (i >> 12) & 15;
    const bool logical = opc == 0 || opc == 1 || opc == 8 || opc == 9 || opc >= 12;
    const bool want_c = logical && ((op.flags | op.lazy) & kFlagC);
    int sc = -1;  // shifter carry: -1 in r9b, else a constant
    if (opc == 13 && !(i & (1u << 25)) && !(i & 0x10) && ((i >> 5) & 3) != 3 && ((i >> 7) & 31) != 0 &&
        (i & 15) != 15) {
        // MOV Rd, Rm, LSL/LSR/ASR #1..31: the host's shift, whose SF, ZF and
        // CF are the ARM's N, Z and C
        const unsigned rm = i & 15, amt = (i >> 7) & 31;
        const r::Gp res = cached_[rd].isValid() ? cached_[rd] : r::Gp(r::eax);
        if (!(res == cached_[rd] && rm == rd)) read_reg(res, rm, op.pc);
        switch ((i >> 5) & 3) {
            case 0: a_.shl(res, amt); break;
            case 1: a_.shr(res, amt); break;
            default: a_.sar(res, amt); break;
        }
        if (res.id() == r::eax.id()) write_reg(rd, r::eax);
        if (op.lazy) keep_flags(op, false);
        if (op.flags) flags_out(op, op.flags, false, false, kHostCarry);
        return;
    }
    Operand src;
    if (i & (1u << 25)) {
        const unsigned rot = (i >> 7) & 0x1E;
        const std::uint32_t v = rot ? ((i & 0xFF) >> rot) | ((i & 0xFF) << (32 - rot)) : (i & 0xFF);
        src = Imm(s32(v));
        sc = static_cast<int>(v >> 31);
    } else if (i & 0x10) {
        // Rm shifted by the bottom byte of Rs, as the ARM's shifter does it:
        // by 0 Rm and the old C; LSL, LSR and ASR in 64 bits by at most 63
        // (C: bit 32 after LSL, the last bit out after LSR and ASR); ROR by
        // the amount's low five bits (C: bit 31 of the result)
        const unsigned kind = (i >> 5) & 3, rm = i & 15;
        read_reg(r::ecx, (i >> 8) & 15, op.pc);
        a_.movzx(r::ecx, r::cl);
        read_reg(r::edx, rm, op.pc);
        if (kind == 2) a_.movsxd(r::rdx, r::edx);
        if (want_c) {
            a_.bt(kCpsr, 29);
            a_.setc(r::r9b);
        }
        const Label by0 = a_.newLabel();
        a_.test(r::ecx, r::ecx);
        a_.jz(by0);
        if (kind != 3) {
            a_.mov(r::eax, 63);
            a_.cmp(r::ecx, r::eax);
            a_.cmova(r::ecx, r::eax);
        }
        switch (kind) {
            case 0:
                a_.shl(r::rdx, r::cl);
                if (want_c) { a_.bt(r::rdx, 32); a_.setc(r::r9b); }
                break;
            case 1: a_.shr(r::rdx, r::cl); if (want_c) a_.setc(r::r9b); break;
            case 2: a_.sar(r::rdx, r::cl); if (want_c) a_.setc(r::r9b); break;
            default:
                a_.ror(r::edx, r::cl);
                if (want_c) { a_.bt(r::edx, 31); a_.setc(r::r9b); }
                break;
        }
        a_.bind(by0);
        a_.mov(r::ecx, r::edx);
        src = r::ecx;
    } else if (((i >> 4) & 0xFF) == 0) {  // Rm, LSL #0
        const unsigned rm = i & 15;
        if (rm == 15) src = Imm(s32(r15_));
        else if (cached_[rm].isValid()) src = cached_[rm];
        else src = reg(rm);
    } else {
        const unsigned kind = (i >> 5) & 3, amt = (i >> 7) & 31, rm = i & 15;
        read_reg(r::ecx, rm, op.pc);
        switch (kind) {
            case 0:
                if (amt) a_.shl(r::ecx, amt);
                break;
            case 1:
                if (amt) a_.shr(r::ecx, amt);
                else { a_.bt(r::ecx, 31); if (want_c) a_.setc(r::r9b); a_.xor_(r::ecx, r::ecx); }
                break;
            case 2:
                if (amt) a_.sar(r::ecx, amt);
                else { a_.bt(r::ecx, 31); if (want_c) a_.setc(r::r9b); a_.sar(r::ecx, 31); }
                break;
            default:
                if (amt) a_.ror(r::ecx, amt);
                else { a_.bt(kCpsr, 29); a_.rcr(r::ecx, 1); }
                break;
        }
        const bool carry_after = amt != 0 || kind == 3;
        if (want_c && carry_after) a_.setc(r::r9b);
        src = r::ecx;
    }
    const bool test_op = opc >= 8 && opc <= 11;
    const bool reverse = opc == 3 || opc == 7;
    const std::uint8_t eager = logical ? op.flags | op.lazy : op.flags;  // (a logical op's C may be the shifter's)
    // a constant shifter carry of an op whose flags stay pending goes into
    // the CPSR word first (N and Z then come from EFLAGS)
    if (logical && (eager & kFlagC) && sc >= 0 && (i >> 28) == 0xE) {
        if (sc) a_.or_(kCpsr, 1 << 29);
        else a_.and_(kCpsr, ~(1 << 29));
    }
    if ((opc == 8 || opc == 10) && rn != 15 && (cached_[rn].isValid() || !src.isMem())) {
        // TST, CMP straight on Rn
        const Operand lhs = cached_[rn].isValid() ? Operand(cached_[rn]) : Operand(reg(rn));
        if (opc == 8 && src.isMem()) a_.test(src.as<r::Mem>(), cached_[rn]);  // (TEST has no reg, mem form)
        else a_.emit(opc == 8 ? r::Inst::kIdTest : r::Inst::kIdCmp, lhs, src);
        if (op.lazy && opc == 10) keep_flags(op, true);
        if (eager) flags_out(op, eager, opc == 10, opc == 10, sc);
        return;
    }
    const r::Gp& rd_host = cached_[rd];
    const bool src_is_rd = rd_host.isValid() && src.isReg() && src.as<r::Gp>().id() == rd_host.id();
    r::Gp res = r::eax;
    if (!test_op && !reverse && rd_host.isValid() && (rd == rn || !src_is_rd)) res = rd_host;
    const bool rn_used = !(opc == 13 || opc == 15);
    if (rn_used && !(res == rd_host && rd == rn)) read_reg(res, rn, op.pc);
    bool inverted = false;
    switch (opc) {
        case 0: case 8: a_.emit(r::Inst::kIdAnd, res, src); break;
        case 1: case 9: a_.emit(r::Inst::kIdXor, res, src); break;
        case 2: case 10: a_.emit(r::Inst::kIdSub, res, src); inverted = true; break;
        case 4: case 11: a_.emit(r::Inst::kIdAdd, res, src); break;
        case 5: a_.bt(kCpsr, 29); a_.emit(r::Inst::kIdAdc, res, src); break;
        case 6: a_.bt(kCpsr, 29); a_.cmc(); a_.emit(r::Inst::kIdSbb, res, src); inverted = true; break;
        case 3: case 7:  // RSB, RSC: operand 2 less Rn (in eax)
            if (!(src.isReg() && src.as<r::Gp>().id() == r::ecx.id())) a_.emit(r::Inst::kIdMov, r::ecx, src);
            if (opc == 7) { a_.bt(kCpsr, 29); a_.cmc(); a_.sbb(r::ecx, r::eax); }
            else a_.sub(r::ecx, r::eax);
            a_.mov(r::eax, r::ecx);
            inverted = true;
            break;
        case 12: a_.emit(r::Inst::kIdOr, res, src); break;
        case 13: a_.emit(r::Inst::kIdMov, res, src); break;
        case 14:  // BIC
            if (src.isImm()) {
                a_.and_(res, s32(~static_cast<std::uint32_t>(src.as<Imm>().valueAs<std::int32_t>())));
            } else {
                if (!(src.isReg() && src.as<r::Gp>().id() == r::ecx.id())) a_.emit(r::Inst::kIdMov, r::ecx, src);
                a_.not_(r::ecx);
                a_.and_(res, r::ecx);
            }
            break;
        default:  // MVN
            a_.emit(r::Inst::kIdMov, res, src);
            a_.not_(res);
            break;
    }
    // (MOV and NOT leave the host flags alone; the result is written before
    // the flags, as LAHF overwrites AH)
    if ((op.flags | op.lazy) && (opc == 13 || opc == 15)) a_.test(res, res);
    if (!test_op && res.id() == r::eax.id()) write_reg(rd, r::eax);
    if (op.lazy && !logical) keep_flags(op, inverted);
    if (eager) flags_out(op, eager, !logical, inverted, sc);
}

// LDR, STR, LDRB, STRB, and LDRH, STRH, LDRSB, LDRSH: the access inline
// when it falls in a fast region (the region of the block's own code
// first) at an aligned address, else the interpreter executes the
// instruction. A store into the block's own words ends it.
void Emitter::memory(unsigned k, bool load) {
    const Op& op = p_.ops[k];
    const std::uint32_t i = op.insn;
    const unsigned rn = (i >> 16) & 15, rd = (i >> 12) & 15;
    const bool P = i & (1u << 24), U = i & (1u << 23), W = i & (1u << 21);
    // the halfword forms: SH 1 halfword, 2 signed byte, 3 signed halfword
    const bool half = ((i >> 25) & 7) == 0;
    const unsigned sh = half ? (i >> 5) & 3 : 0;
    const bool B = half ? sh == 2 : (i & (1u << 22)) != 0;
    // value to store (R15 reads as the address + 12), before any write
    r::Gp value = r::r9d;
    if (!load) {
        if (rd == 15) a_.mov(r::r9d, s32(op.pc + 12));
        else if (cached_[rd].isValid()) value = cached_[rd];
        else read_reg(r::r9d, rd, op.pc);
    }
    if (rn == 15 && !half && !(i & (1u << 25)) && P && !W && literal(k, load, B ? 0 : 2, value)) return;
    const Label slow = exit_before(k);
    // the base: Rn's host register, else esi (made into the address in
    // place) or, after the access, edx
    r::Gp base = r::edx;
    if (rn != 15 && cached_[rn].isValid()) base = cached_[rn];
    else if (P) base = r::esi;
    if (!(rn != 15 && cached_[rn].isValid())) read_reg(base, rn, op.pc);
    // the offset address in esi (32-bit results: the upper halves are 0)
    if (half) {
        if (i & (1u << 22)) {
            const std::uint32_t off = ((i >> 4) & 0xF0) | (i & 0xF);
            a_.lea(r::esi, r::ptr(base.r64(), s32(U ? off : 0u - off)));
        } else {
            read_reg(r::ecx, i & 15, op.pc);
            if (U) {
                a_.lea(r::esi, r::ptr(base.r64(), r::rcx));
            } else {
                a_.mov(r::esi, base);
                a_.sub(r::esi, r::ecx);
            }
        }
    } else if (i & (1u << 25)) {
        const unsigned kind = (i >> 5) & 3, amt = (i >> 7) & 31;
        read_reg(r::ecx, i & 15, op.pc);
        switch (kind) {
            case 0: if (amt) a_.shl(r::ecx, amt); break;
            case 1: if (amt) a_.shr(r::ecx, amt); else a_.xor_(r::ecx, r::ecx); break;
            case 2: a_.sar(r::ecx, amt ? amt : 31); break;
            default:
                if (amt) a_.ror(r::ecx, amt);
                else { a_.bt(kCpsr, 29); a_.rcr(r::ecx, 1); }
                break;
        }
        if (U) {
            a_.lea(r::esi, r::ptr(base.r64(), r::rcx));
        } else {
            a_.mov(r::esi, base);
            a_.sub(r::esi, r::ecx);
        }
    } else {
        const std::uint32_t off = i & 0xFFF;
        a_.lea(r::esi, r::ptr(base.r64(), s32(U ? off : 0u - off)));
    }
    const r::Gp addr = P ? r::Gp(r::esi) : base;  // the address accessed
    const unsigned w = B ? 0 : half ? 1 : 2;  // byte, halfword, word
    // The offset into a region is rotated right by the access's alignment
    // bits: an unaligned address (a rotated load, or a store to the aligned
    // one: the interpreter's) then lies beyond every limit, and an aligned
    // one indexes the region scaled back (one compare for both).
    // a load goes straight into Rd's host register, unless the write-back
    // (which comes first) is to Rd as well
    const bool writeback = (!P || W) && rn != 15;
    const r::Gp dest = load && cached_[rd].isValid() && !(writeback && rn == rd) ? cached_[rd] : r::Gp(r::eax);
    // the regions in turn; the last one that can hold the access leaves for
    // the interpreter when it does not
    unsigned order[BlockPlan::kMaxRegions];
    region_order(rn, order);
    unsigned last = p_.regions;
    for (unsigned j = 0; j < p_.regions; ++j)
        if ((load ? p_.data[order[j]].rlim[w] : p_.data[order[j]].wlim[w]) != 0) last = j;
    const Label done = a_.newLabel();
    for (unsigned j = 0; j < p_.regions; ++j) {
        const unsigned n = order[j];
        const DataRegion& d = p_.data[n];
        const std::uint32_t lim = load ? d.rlim[w] : d.wlim[w];
        if (lim == 0) continue;
        const Label next = j == last ? slow : a_.newLabel();
        r::Gp index = addr;
        if (d.base) {
            a_.lea(r::eax, r::ptr(addr.r64(), s32(0u - d.base)));
            index = r::eax;
        } else if (w) {
            a_.mov(r::eax, addr);
            index = r::eax;
        }
        if (w) a_.ror(r::eax, w);
        a_.cmp(index, s32((lim + (1u << w) - 1) >> w));
        a_.jae(next);
        const r::Gp host = region_host(n);
        const r::Mem at_b = r::byte_ptr(host, index.r64()), at_h = r::word_ptr(host, index.r64(), 1),
                     at_w = r::dword_ptr(host, index.r64(), 2);
        if (load) {
            if (sh == 2) a_.movsx(dest, at_b);
            else if (B) a_.movzx(dest, at_b);
            else if (sh == 3) a_.movsx(dest, at_h);
            else if (half) a_.movzx(dest, at_h);
            else a_.mov(dest, at_w);
        } else {
            if (B) a_.mov(at_b, value.r8());
            else if (half) a_.mov(at_h, value.r16());
            else a_.mov(at_w, value);
        }
        if (j == last) break;
        a_.jmp(done);
        a_.bind(next);
    }
    if (last == p_.regions) a_.jmp(slow);
    a_.bind(done);
    // (a store's line is taken before the write-back may change its register)
    if (!load) {
        a_.mov(r::eax, addr);
        a_.shr(r::eax, Jit::kLineShift);
        test_code_line();
    }
    if (writeback) write_reg(rn, r::esi);  // (MOV: the flags stay)
    if (load) {
        if (dest.id() == r::eax.id()) write_reg(rd, r::eax);
    } else {
        // a line of translated code: leave, so that its blocks see the change
        a_.jne(wrote_exit(k, op.pc + op.size));
    }
}

// LDR, LDRB, STR, STRB at R15 plus an immediate: the address is known, and
// when it lies in a fast region at the access's alignment the word is
// read or written there without a check (the regions go with the blocks:
// a change of the map drops them). The word itself is read each time. A
// store still looks at its line in the code map. False: the general way.
bool Emitter::literal(unsigned k, bool load, unsigned w, const r::Gp& value) {
    const Op& op = p_.ops[k];
    const std::uint32_t i = op.insn, off = i & 0xFFF;
    const std::uint32_t at = r15_ + ((i & (1u << 23)) ? off : 0u - off);
    if (at & ((1u << w) - 1)) return false;
    for (unsigned n = 0; n < p_.regions; ++n) {
        const DataRegion& d = p_.data[n];
        const std::uint32_t lim = load ? d.rlim[w] : d.wlim[w];
        if (at - d.base >= lim) continue;
        const std::uint32_t rd = (i >> 12) & 15;
        r::Mem m;
        if (n == 0 && host0_) {
            m = r::ptr(r::r8, s32(at - d.base));
        } else {
            a_.mov(r::rcx, reinterpret_cast<std::uint64_t>(d.host + (at - d.base)));
            m = r::ptr(r::rcx);
        }
        if (load) {
            const r::Gp dest = cached_[rd].isValid() ? cached_[rd] : r::Gp(r::eax);
            m.setSize(w ? 4 : 1);
            if (w) a_.mov(dest, m);
            else a_.movzx(dest, m);
            if (dest.id() == r::eax.id()) write_reg(rd, r::eax);
            return true;
        }
        m.setSize(w ? 4 : 1);
        if (w) a_.mov(m, value);
        else a_.mov(m, value.r8());
        a_.mov(r::eax, s32(at >> Jit::kLineShift));
        test_code_line();
        a_.jne(wrote_exit(k, op.pc + op.size));
        return true;
    }
    return false;
}

// LDM, STM (a list without the base and R15, see the translator): inline
// when the whole run of words lies in one fast region from an aligned
// address, else the interpreter executes it. A store into the block's own
// words ends it.
void Emitter::multiple(unsigned k) {
    const Op& op = p_.ops[k];
    const std::uint32_t i = op.insn, list = i & 0xFFFF;
    const unsigned rn = (i >> 16) & 15;
    const bool P = i & (1u << 24), U = i & (1u << 23), W = i & (1u << 21), load = i & (1u << 20);
    const std::uint32_t size = 4 * static_cast<std::uint32_t>(std::popcount(list));
    const Label slow = exit_before(k);
    // the first word's address in esi (from Rn's host register, or in place)
    const bool kept = cached_[rn].isValid();
    if (!kept) read_reg(r::esi, rn, op.pc);
    const std::uint32_t first = U ? (P ? 4u : 0u) : (P ? 0u - size : 4u - size);
    a_.lea(r::esi, r::ptr(kept ? cached_[rn].r64() : r::rsi, s32(first)));
    // rcx: the host address of the first word. The offset into a region
    // rotated right by 2 is beyond every limit when it is not aligned, so
    // one compare checks both; the region that can hold it last leaves
    // for the interpreter, the others go on to the next.
    unsigned order[BlockPlan::kMaxRegions];
    region_order(rn, order);
    unsigned last = p_.regions;
    for (unsigned j = 0; j < p_.regions; ++j)
        if ((load ? p_.data[order[j]].rlim[2] : p_.data[order[j]].wlim[2]) > size - 4) last = j;
    const Label go = a_.newLabel();
    for (unsigned j = 0; j < p_.regions; ++j) {
        const unsigned n = order[j];
        const DataRegion& d = p_.data[n];
        const std::uint32_t lim = load ? d.rlim[2] : d.wlim[2];
        if (lim <= size - 4) continue;  // (0 when the region cannot be written)
        const Label next = j == last ? slow : a_.newLabel();
        if (d.base) a_.lea(r::eax, r::ptr(r::rsi, s32(0u - d.base)));
        else a_.mov(r::eax, r::esi);
        a_.ror(r::eax, 2);
        a_.cmp(r::eax, s32((lim - (size - 4) + 3) >> 2));
        a_.jae(next);
        a_.lea(r::rcx, r::ptr(region_host(n), r::rax, 2));
        if (j == last) break;
        a_.jmp(go);
        a_.bind(next);
    }
    if (last == p_.regions) a_.jmp(slow);
    a_.bind(go);
    int at = 0;
    for (unsigned n = 0; n < 15; ++n) {
        if (!((list >> n) & 1)) continue;
        const r::Mem word = r::dword_ptr(r::rcx, at);
        at += 4;
        if (load) {
            if (cached_[n].isValid()) {
                a_.mov(cached_[n], word);
            } else {
                a_.mov(r::eax, word);
                a_.mov(reg(n), r::eax);
            }
        } else {
            if (cached_[n].isValid()) {
                a_.mov(word, cached_[n]);
            } else {
                a_.mov(r::eax, reg(n));
                a_.mov(word, r::eax);
            }
        }
    }
    if (W) {
        const std::uint32_t delta = U ? size : 0u - size;
        if (kept) {
            a_.lea(cached_[rn], r::ptr(cached_[rn].r64(), s32(delta)));
        } else {
            a_.lea(r::ecx, r::ptr(r::rsi, s32(delta - first)));
            write_reg(rn, r::ecx);
        }
    }
    // a store's first and last lines in the code map (the first in eax for
    // the exit): a line of translated code ends the block
    if (!load) {
        a_.mov(r::eax, r::esi);
        a_.shr(r::eax, Jit::kLineShift);
        a_.lea(r::ecx, r::ptr(r::rsi, s32(size - 4)));
        a_.shr(r::ecx, Jit::kLineShift);
        a_.mov(r::rsi, reinterpret_cast<std::uint64_t>(l_.code_map));
        a_.mov(r::cl, r::byte_ptr(r::rsi, r::rcx));
        a_.or_(r::cl, r::byte_ptr(r::rsi, r::rax));
        a_.jnz(wrote_exit(k, op.pc + op.size));
    }
}

// At a rare exit after `at` ops: the flags whose last writer kept them in
// host form, made into the CPSR (uses eax).
void Emitter::make_kept_flags(int at) {
    std::uint8_t from[BlockPlan::kMaxOps] = {};
    for (std::uint8_t f : {kFlagN, kFlagZ, kFlagC, kFlagV}) {
        for (int w = at - 1; w >= 0; --w) {
            if (!(p_.ops[w].writes & f)) continue;
            if (kept_[w] && (p_.ops[w].lazy & f)) from[w] = static_cast<std::uint8_t>(from[w] | f);
            break;
        }
    }
    for (int w = 0; w < at; ++w) {
        if (!from[w]) continue;
        const std::uint32_t mask = static_cast<std::uint32_t>(from[w]) << 28;
        a_.movzx(r::eax, kept_flags(static_cast<unsigned>(w)));
        a_.and_(r::eax, 0xC101);
        a_.imul(r::eax, r::eax, 0x10210000);
        if (kept_inverted_[w]) a_.xor_(r::eax, 0x20000000);
        a_.and_(r::eax, s32(mask));
        a_.and_(kCpsr, s32(~mask));
        a_.or_(kCpsr, r::eax);
    }
}

// MUL, MLA and the long forms, as the interpreter counts them: the fixed
// cycles are the op's, and one to four more by the significant bytes of
// Rs (signed but for UMULL and UMLAL) are added here.
void Emitter::multiply(const Op& op) {
    const std::uint32_t i = op.insn;
    const unsigned rd = (i >> 16) & 15, rn = (i >> 12) & 15, rs = (i >> 8) & 15, rm = i & 15;
    const bool lng = i & (1u << 23), sign = !lng || (i & (1u << 22)), acc = i & (1u << 21);
    // the steps: (index of the top bit of Rs, or of its complement when
    // negative and signed) / 8 + 1
    read_reg(r::ecx, rs, op.pc);
    if (sign) {
        a_.mov(r::edx, r::ecx);
        a_.sar(r::edx, 31);
        a_.xor_(r::ecx, r::edx);
    }
    a_.or_(r::ecx, 1);
    a_.bsr(r::ecx, r::ecx);
    a_.shr(r::ecx, 3);
    a_.inc(r::ecx);
    a_.add(kCycles, r::rcx);
    if (!lng) {
        read_reg(r::eax, rm, op.pc);
        read_reg(r::ecx, rs, op.pc);
        a_.imul(r::eax, r::ecx);
        if (acc) {
            read_reg(r::ecx, rn, op.pc);
            a_.add(r::eax, r::ecx);
        }
        write_reg(rd, r::eax);
        if (op.flags | op.lazy) {
            a_.test(r::eax, r::eax);
            flags_out(op, op.flags | op.lazy, false, false, 0);
        }
        return;
    }
    // RdHi:RdLo (rd:rn) = Rm * Rs (+ RdHi:RdLo) in rax
    read_reg(r::eax, rm, op.pc);
    read_reg(r::ecx, rs, op.pc);
    if (i & (1u << 22)) {
        a_.movsxd(r::rax, r::eax);
        a_.movsxd(r::rcx, r::ecx);
    }
    a_.imul(r::rax, r::rcx);
    if (acc) {
        read_reg(r::edx, rd, op.pc);
        a_.shl(r::rdx, 32);
        read_reg(r::ecx, rn, op.pc);
        a_.or_(r::rdx, r::rcx);
        a_.add(r::rax, r::rdx);
    }
    write_reg(rn, r::eax);
    a_.mov(r::rcx, r::rax);
    a_.shr(r::rcx, 32);
    write_reg(rd, r::ecx);
    if (op.flags | op.lazy) {
        a_.test(r::rax, r::rax);
        flags_out(op, op.flags | op.lazy, false, false, 0);
    }
}

void Emitter::branch(unsigned k) {
    const Op& op = p_.ops[k];
    if (op.insn & (1u << 24)) {  // BL (ARM only)
        a_.mov(r::eax, s32(op.link));
        write_reg(14, r::eax);
    }
    a_.jmp(exit_after(k, op.target));
}

void Emitter::exchange(unsigned k) {
    const Op& op = p_.ops[k];
    read_reg(r::eax, op.insn & 15, op.pc);
    a_.test(r::al, 1);
    // into the other state: the interpreter's BX
    if (p_.thumb) a_.jz(exit_before(k));
    else a_.jnz(exit_before(k));
    a_.and_(r::eax, p_.thumb ? ~1 : ~3);
    Exit e{a_.newLabel(), 0, acc_ + op.cycles, k + 1 - flushed_, kDone, false, true};
    e.ran = k + 1;
    e.flushed = flushed_;
    if (static_cast<int>(k) == conditional_op_) e.passed = conditional_op_;
    e.pend = exit_pending();
    exits_.push_back(e);
    a_.mov(reg(15), r::eax);
    if (p_.thumb) a_.or_(r::eax, 1);  // the key of a Thumb block
    a_.jmp(e.label);
}

// MSR CPSR_f / CPSR_c / CPSR_fc as the interpreter's short path does it:
// the bits change in place while the mode and T stay; a change of mode,
// and the control byte in User mode, go to the interpreter. When I or F
// changed whether an interrupt is due, the block ends after the MSR.
void Emitter::write_psr(unsigned k) {
    const Op& op = p_.ops[k];
    const std::uint32_t i = op.insn;
    const bool control = i & (1u << 16), flags = i & (1u << 19);
    const std::uint32_t mask = (flags ? 0xF0000000u : 0) | (control ? 0xDFu : 0);
    const Label slow = exit_before(k);
    if (i & (1u << 25)) {
        const unsigned rot = (i >> 7) & 0x1E;
        a_.mov(r::ecx, s32(rot ? ((i & 0xFF) >> rot) | ((i & 0xFF) << (32 - rot)) : (i & 0xFF)));
    } else {
        read_reg(r::ecx, i & 15, op.pc);
    }
    a_.mov(r::eax, kCpsr);
    if (control) {
        a_.mov(r::edx, r::eax);
        a_.and_(r::edx, 0x1F);
        a_.cmp(r::edx, 0x10);
        a_.je(slow);
    }
    a_.mov(r::esi, r::eax);
    a_.and_(r::esi, s32(~mask));
    a_.and_(r::ecx, s32(mask));
    a_.or_(r::esi, r::ecx);
    a_.mov(r::edx, r::esi);
    a_.xor_(r::edx, r::eax);  // the bits that change
    if (!control) {
        a_.mov(kCpsr, r::esi);
        return;
    }
    a_.test(r::edx, 0x3F);
    a_.jnz(slow);
    a_.and_(r::esi, s32(0xF00000FFu));
    a_.mov(kCpsr, r::esi);
    if (low_kept_) keep_low_bits(r::esi);
    const Label same = a_.newLabel(), no_fiq = a_.newLabel(), no_irq = a_.newLabel(), changed = a_.newLabel();
    a_.test(r::edx, 0xC0);
    a_.jz(same);
    // due = (FIQ line and F clear) or (IRQ line and I clear), against the pending bit
    a_.xor_(r::ecx, r::ecx);
    a_.test(r::esi, 0x40);
    a_.jnz(no_fiq);
    a_.or_(r::cl, r::byte_ptr(r::rbx, l_.fiq_line));
    a_.bind(no_fiq);
    a_.test(r::esi, 0x80);
    a_.jnz(no_irq);
    a_.or_(r::cl, r::byte_ptr(r::rbx, l_.irq_line));
    a_.bind(no_irq);
    a_.mov(r::edx, r::dword_ptr(r::rbx, l_.pending));
    a_.and_(r::edx, 1);
    a_.cmp(r::ecx, r::edx);
    a_.jne(changed);
    a_.bind(same);
    // (cold) the pending state changes: the core's own update, then leave
    const Label after = a_.newLabel();
    a_.jmp(after);
    a_.bind(changed);
    spill();
    a_.mov(r::rdi, r::rbx);
    a_.mov(r::rax, reinterpret_cast<std::uint64_t>(&Jit::update_pending));
    a_.call(r::rax);
    a_.jmp(exit_after(k, op.pc + 4));
    exits_.back().spill = false;
    a_.bind(after);
}

// The interpreter's handler, with the counters brought up to date first.
void Emitter::handler(unsigned k, std::uint32_t next_cost) {
    const Op& op = p_.ops[k];
    if (acc_) a_.add(kCycles, s32(acc_));
    a_.add(kInsns, s32(insn_at_[k + 1] - insn_at_[flushed_]));
    acc_ = 0;
    flushed_ = k + 1;
    spill();
    a_.mov(r::rdi, r::rbx);
    a_.mov(r::esi, s32(op.raw));
    a_.mov(r::edx, s32(op.pc));
    if (op.last) {
        a_.mov(r::rax, reinterpret_cast<std::uint64_t>(p_.thumb ? &Jit::call_last_thumb_handler
                                                                  : &Jit::call_last_handler));
    } else {
        a_.mov(r::ecx, s32(next_cost));
        a_.mov(r::rax, reinterpret_cast<std::uint64_t>(p_.thumb ? &Jit::call_thumb_handler : &Jit::call_handler));
    }
    a_.call(r::rax);
    const Label stop = exit(0, 0, 0, kDone, false);
    exits_.back().chain = false;  // the handler has said why not
    exits_.back().spill = false;  // and may have changed any register
    a_.test(r::eax, r::eax);
    a_.jz(stop);
    if (op.last) {
        // on into the block at the key in eax (in line after a store that
        // may have written code, or wherever a branch went), which checks
        // its own words and the cycle bound
        a_.jmp(exit(0, 0, 0, kDone, false));
        exits_.back().spill = false;
    } else {
        reload();
    }
}

bool Emitter::run(EmittedBlock& out) {
    std::uint32_t& cost = out.cost;
    // Cycles each stretch between handler calls may take: the inline ops'
    // most, and one more when a handler ends it (it starts only below the
    // bound); a branch to an op further on may skip the handlers between,
    // so its stretch goes on as far as the longer of its two ways.
    std::uint32_t seg[BlockPlan::kMaxOps + 1] = {};
    {
        std::uint32_t sum = 0;
        for (unsigned k = p_.count; k-- > 0;) {
            const Op& op = p_.ops[k];
            if (const unsigned t = forward_target(p_, k)) sum = std::max(sum, seg[t]);
            if (op.kind == OpKind::Handler) sum = 1;
            else sum += op.cycles + op.extra;
            seg[k] = sum;
        }
    }
    cost = seg[0];
    for (unsigned k = 0; k < p_.count; ++k)
        insn_at_[k + 1] = insn_at_[k] + (p_.thumb && p_.ops[k].size == 4 ? 2 : 1);

    allocate();
    for (unsigned k = 0; k < p_.count && p_.regions; ++k) {
        const OpKind kind = p_.ops[k].kind;
        host0_ |= kind == OpKind::Load || kind == OpKind::Store || kind == OpKind::Multiple;
    }
    for (unsigned k = 0; k < p_.count; ++k)
        low_kept_ |= p_.ops[k].kind == OpKind::Alu && p_.ops[k].flags == kAllFlags;
    for (unsigned n = 0; n < 15; ++n)
        out.ends.host[n] = cached_[n].isValid() ? static_cast<std::int8_t>(cached_[n].id()) : std::int8_t{-1};
    out.ends.low_kept = low_kept_;
    out.ends.host0 = host0_ ? p_.data[0].host : nullptr;
    prologue();
    if (a_.offset() != kChainEntry) return false;
    // The words are compared with memory only in a new epoch (cold, below).
    const Label stale = a_.newLabel(), verify = a_.newLabel(), verified = a_.newLabel();
    a_.mov(r::rax, r::qword_ptr_abs(reinterpret_cast<std::uint64_t>(l_.epoch)));  // (one MOV from a 64-bit address)
    a_.mov(r::rcx, reinterpret_cast<std::uint64_t>(epoch_));
    a_.cmp(r::rax, r::qword_ptr(r::rcx));
    a_.jne(verify);
    a_.bind(verified);
    reload();
    // A block without handler calls cannot have its memory map changed
    // under it: when it branches back to its own start, it goes round
    // again without looking at its words (its own stores into them have
    // left it already). Such a loop starts, and goes back, at 64-byte
    // lines (the host runs it far faster so).
    bool handlers = false, loops = false;
    for (unsigned k = 0; k < p_.count; ++k) {
        handlers |= p_.ops[k].kind == OpKind::Handler;
        loops |= p_.ops[k].kind == OpKind::Branch && p_.ops[k].target == p_.start;
    }
    loops &= !handlers;
    const Label body = a_.newLabel();
    if (loops) a_.align(AlignMode::kCode, 64);
    a_.bind(body);
    out.body = body;
    // Conditional branches to an op further on in the block jump there (not
    // while counting for an observer: its counts take the ops executed to
    // be the block's first ones); the counters are brought up to date where
    // the two ways meet.
    bool join[BlockPlan::kMaxOps] = {};
    Label join_at[BlockPlan::kMaxOps];
    for (unsigned k = 0; k < p_.count && !counts_; ++k)
        if (const unsigned t = forward_target(p_, k); t && !join[t]) {
            join[t] = true;
            join_at[t] = a_.newLabel();
        }
    for (unsigned k = 0; k < p_.count; ++k) {
        const Op& op = p_.ops[k];
        r15_ = op.r15;
        const unsigned cond = op.insn >> 28;
        // A conditional op after one with the same condition goes in its
        // group when nothing is to be done for the pending flags first.
        const bool groupable = cond != 0xE && (op.kind == OpKind::Alu || op.kind == OpKind::Multiply) &&
                               !decode_arm(op.insn).writes && !counts_ && !join[k];
        bool merged = false;
        if (group_open_ && groupable && cond == group_cond_) {
            Pending p = pend_;
            p.mask &= op.before;
            const std::uint8_t reads = decode_arm((op.insn & 0x0FFFFFFFu) | 0xE0000000u).reads;
            const bool kept = (p.mask & op.after) && !p.slot && !keeps_eflags(op);
            merged = !(p.mask & reads) && !kept;
        }
        if (group_open_ && !merged) {
            a_.bind(group_skip_);
            group_open_ = false;
        }
        if (join[k]) {
            // the two ways meet with the flags in the CPSR word
            if (pend_.mask & op.before) materialize();
            pend_ = Pending{};
            if (acc_) a_.add(kCycles, s32(acc_));
            if (const unsigned n = insn_at_[k] - insn_at_[flushed_]) a_.add(kInsns, s32(n));
            acc_ = 0;
            flushed_ = k;
            a_.bind(join_at[k]);
        }
        // Pending flags: dropped where nothing reads them any more, made
        // into the CPSR word where it is read whole or where an op writes
        // only some of them, kept in their slot where the op changes EFLAGS
        // and they are read after it (or at its exits).
        const bool conditional = cond != 0xE;
        pend_.mask &= op.before;
        if (!pend_.mask) pend_ = Pending{};
        {
            // (what it reads besides its condition: its form as if always)
            const Insn d = decode_arm((op.insn & 0x0FFFFFFFu) | 0xE0000000u);
            const bool whole = op.kind == OpKind::Handler || op.kind == OpKind::ReadPsr || op.kind == OpKind::WritePsr;
            if (whole || (pend_.mask & d.reads)) materialize();
            else if (op.writes) {
                if (pend_.mask & static_cast<std::uint8_t>(~op.writes)) materialize();
                else pend_ = Pending{};
            } else if (conditional && d.writes) {
                materialize();
            }
        }
        const bool exits = op.kind == OpKind::Load || op.kind == OpKind::Store || op.kind == OpKind::Multiple ||
                           op.kind == OpKind::Exchange;
        const bool keep = (pend_.mask & (op.after | (exits ? kAllFlags : 0))) != 0;
        const bool quiet = keeps_eflags(op);
        made_ = false;
        if (op.kind == OpKind::Handler) {
            handler(k, k + 1 < p_.count ? seg[k + 1] : 0);
            continue;
        }
        Label skip;
        if (conditional && op.kind == OpKind::Branch && !(op.insn & (1u << 24))) {
            if (const unsigned t = counts_ ? 0 : forward_target(p_, k)) {
                // taken: on at op t, with the cycles and instructions so far
                // (and the flags in the CPSR word, if they are read there)
                if (keep) materialize();
                const Label on = a_.newLabel();
                jump(cond, on, false, prepare_jump(cond, false));
                pend_ = Pending{};
                a_.add(kCycles, s32(acc_ + op.cycles));
                a_.add(kInsns, s32(insn_at_[k + 1] - insn_at_[flushed_]));
                a_.jmp(join_at[t]);
                a_.bind(on);
                acc_ += 1;
                continue;
            }
            // B<cond>: when taken, straight to its exit
            const Jump how = prepare_jump(cond, keep);
            conditional_op_ = static_cast<int>(k);
            jump(cond, exit_after(k, op.target), true, how);
            conditional_op_ = -1;
            if (!pend_.host && !pend_.slot) pend_ = Pending{};
            acc_ += 1;
            if (op.last) a_.jmp(exit(op.pc + op.size, acc_, k + 1 - flushed_, kDone));
            continue;
        }
        if ((op.kind != OpKind::Branch || conditional) && !quiet && keep) capture();
        if (merged) {
            skip = group_skip_;
            conditional_op_ = static_cast<int>(k);
        } else if (conditional) {
            skip = a_.newLabel();
            jump(cond, skip, false, prepare_jump(cond, keep));
            conditional_op_ = static_cast<int>(k);
        }
        switch (op.kind) {
            case OpKind::Alu:
                if (quiet) alu_quiet(op);
                else alu(op);
                break;
            case OpKind::Load: memory(k, true); break;
            case OpKind::Store: memory(k, false); break;
            case OpKind::Multiple: multiple(k); break;
            case OpKind::Multiply: multiply(op); break;
            case OpKind::Branch: branch(k); break;
            case OpKind::Exchange: exchange(k); break;
            case OpKind::ReadPsr:
                a_.mov(r::eax, kCpsr);
                write_reg((op.insn >> 12) & 15, r::eax);
                break;
            case OpKind::WritePsr: write_psr(k); break;
            case OpKind::Handler: break;
        }
        if (!made_ && op.kind != OpKind::Branch && !quiet) {
            // (the op changed EFLAGS; kept flags stay in their slot)
            pend_.host = false;
            if (!pend_.slot) pend_ = Pending{};
        }
        if (conditional) {
            conditional_op_ = -1;
            if (counts_) count(counts_->passed[k]);
            if (op.cycles > 1) a_.lea(kCycles, r::ptr(kCycles, static_cast<int>(op.cycles - 1)));
            if (groupable && !op.last) {
                group_open_ = true;
                group_cond_ = cond;
                group_skip_ = skip;
            } else {
                a_.bind(skip);
            }
            acc_ += 1;
        } else {
            acc_ += op.cycles;
        }
        if (op.last && op.kind != OpKind::Handler) {
            // falls through: the next instruction in line
            a_.jmp(exit(op.pc + op.size, acc_, k + 1 - flushed_, kDone));
        }
    }

    // Exits to a known address in the same state, with the guest's
    // registers still in the host's: through a link.
    auto linkable = [&](const Exit& e) {
        return e.result == kDone && e.chain && e.set_pc && e.spill && !(e.pc == p_.start && !handlers);
    };
    // Exits to an address found as they run (BX), with the registers in
    // the host's and no kept flags to make: through ways.
    auto cacheable = [&](const Exit& e) { return e.result == kDone && e.chain && !e.set_pc && e.spill && e.at < 0; };
    for (const Exit& e : exits_) out.nlinks += linkable(e) + (cacheable(e) ? Jit::kWays : 0);
    if (out.nlinks) out.links = std::make_unique<Jit::Link[]>(out.nlinks);
    out.ways.resize(out.nlinks);
    unsigned nlink = 0;
    const Label done = a_.newLabel();
    for (const Exit& e : exits_) {
        const bool loop = e.result == kDone && e.chain && e.set_pc && e.pc == p_.start && !handlers;
        // Pending flags are made first; going round again, not those the
        // block overwrites before anything reads them (made only if it stops).
        const bool round = loop && e.pend.mask && !(e.pend.mask & p_.ops[0].before) && !counts_;
        if (loop) a_.align(AlignMode::kCode, 64);
        a_.bind(e.label);
        if (e.wrote) {
            a_.mov(r::rcx, reinterpret_cast<std::uint64_t>(l_.written));
            a_.mov(r::dword_ptr(r::rcx), r::eax);
        }
        if (e.pend.mask && !round) {
            if (!e.set_pc) a_.mov(r::ecx, r::eax);  // (the key of the block to go on into)
            make_pending(e.pend, e.pend.host ? From::Host : From::Slot);
            if (!e.set_pc) a_.mov(r::eax, r::ecx);
        }
        if (counts_ && e.ran) count(counts_->left_after[e.ran]);
        if (counts_ && e.passed >= 0) count(counts_->passed[static_cast<unsigned>(e.passed)]);
        // (after a call that wrote the state back, the counters are the core's;
        // LEA leaves EFLAGS as they are)
        if (e.cycles) {
            if (e.spill) a_.lea(kCycles, r::ptr(kCycles, s32(e.cycles)));
            else a_.add(cycles(), s32(e.cycles));
        }
        if (const unsigned n = insn_at_[e.ran] - insn_at_[e.flushed]) {
            if (e.spill) a_.lea(kInsns, r::ptr(kInsns, s32(n)));
            else a_.add(insns(), s32(n));
        }
        if (loop) {
            a_.lea(r::rcx, r::ptr(kCycles, s32(cost)));
            if (round && e.pend.host) {
                a_.lahf();
                if (e.pend.of) a_.seto(r::al);
            }
            a_.cmp(r::rcx, end());
            a_.jbe(body);
            if (round) make_pending(e.pend, e.pend.host ? From::Eax : From::Slot);
        }
        if (linkable(e)) {
            make_kept_flags(e.at);
            Jit::Link* link = &out.links[nlink++];
            link->target = Jit::key(e.pc, p_.thumb);
            // a jump in its long form, aimed at the link's stub once there is one
            const Label fallback = a_.newLabel();
            a_.long_().jmp(fallback);
            // (not linked yet) the state written back, R15 set: linked now
            // if the block is there, and on into it if it fits
            a_.bind(fallback);
            out.fallbacks.push_back(fallback);
            spill();
            a_.mov(reg(15), s32(e.pc));
            a_.mov(r::rdi, r::rbx);
            a_.mov(r::rsi, reinterpret_cast<std::uint64_t>(link));
            a_.mov(r::rax, reinterpret_cast<std::uint64_t>(&Jit::link_exit));
            a_.call(r::rax);
            a_.test(r::rax, r::rax);
            a_.jz(done);
            a_.jmp(r::rax);
            continue;
        }
        if (cacheable(e)) {
            // the key in eax against each way's (in long forms: the
            // immediates and the jumps are aimed as ways are made); when
            // none matches, on to learn (a way made) or to chain (below)
            const unsigned first = nlink;
            const Label miss_at = a_.newLabel(), miss = a_.newLabel(), learn = a_.newLabel(), chain = a_.newLabel();
            for (unsigned w = 0; w < Jit::kWays; ++w, ++nlink) {
                out.links[nlink].way = static_cast<std::uint8_t>(w);
                EmittedBlock::Way& way = out.ways[nlink];
                way = {a_.newLabel(), a_.newLabel(), miss, learn, chain};
                const std::size_t at = a_.offset();
                a_.long_().cmp(r::eax, s32(Jit::no_key(p_.thumb)));
                a_.bind(way.key);
                a_.long_().je(miss_at);
                a_.bind(way.jump);
                if (a_.offset() - at < 11) return false;  // (an immediate or a displacement too short)
                out.fallbacks.push_back(miss_at);
            }
            a_.bind(miss_at);
            a_.long_().jmp(learn);
            a_.bind(miss);
            a_.bind(learn);
            spill();
            a_.mov(r::rdi, r::rbx);
            a_.mov(r::rsi, reinterpret_cast<std::uint64_t>(&out.links[first]));
            a_.mov(r::rax, reinterpret_cast<std::uint64_t>(&Jit::cache_exit));
            a_.call(r::rax);
            a_.test(r::rax, r::rax);
            a_.jz(done);
            a_.jmp(r::rax);
            a_.bind(chain);
        }
        if (e.spill) {
            make_kept_flags(e.at);
            spill();
        }
        if (e.result != kDone || !e.chain) {
            if (e.set_pc) a_.mov(reg(15), s32(e.pc));
            a_.mov(r::eax, e.result);
            epilogue();
            a_.ret();
            continue;
        }
        if (e.set_pc) {
            a_.mov(reg(15), s32(e.pc));
            if (e.pc == p_.start && !handlers) {
                a_.jmp(done);
                continue;
            }
            a_.mov(r::eax, s32(Jit::key(e.pc, p_.thumb)));
            a_.mov(r::rdx, reinterpret_cast<std::uint64_t>(&l_.table[Jit::slot(e.pc)]));
        } else {
            a_.mov(r::ecx, r::eax);  // the key of the block to go on into
            a_.shr(r::ecx, 1);
            a_.and_(r::ecx, s32(l_.mask));
            a_.shl(r::rcx, kEntryShift);
            a_.mov(r::rdx, reinterpret_cast<std::uint64_t>(l_.table));
            a_.add(r::rdx, r::rcx);
        }
        chain_through(done);
    }
    a_.bind(done);
    a_.xor_(r::eax, r::eax);  // kDone
    epilogue();
    a_.ret();
    a_.bind(verify);
    a_.mov(r::rdx, reinterpret_cast<std::uint64_t>(p_.code));
    for (unsigned k = 0; k < p_.count; ++k) {
        const int at = static_cast<int>(p_.ops[k].pc - p_.start);
        if (p_.ops[k].size == 2) a_.cmp(r::word_ptr(r::rdx, at), static_cast<int>(p_.ops[k].raw));
        else a_.cmp(r::dword_ptr(r::rdx, at), s32(p_.ops[k].raw));
        a_.jne(stale);
    }
    a_.mov(r::qword_ptr(r::rcx), r::rax);  // as translated: good for this epoch
    a_.jmp(verified);
    a_.bind(stale);
    a_.mov(r::eax, static_cast<int>(kStale));
    epilogue();
    a_.ret();
    return true;
}

}  // namespace

// An instruction the assembler cannot encode fails the block (left to the
// interpreter) instead of leaving a gap in its code.
struct Refused : ErrorHandler {
    bool refused = false;
    void handleError(Error, const char*, BaseEmitter*) override { refused = true; }
};

bool emit_block(CodeHolder& code, const BlockPlan& plan, const Jit::Layout& layout, std::uint64_t* epoch,
                BlockCounts* counts, EmittedBlock& out) {
    Refused refused;
    code.setErrorHandler(&refused);
    r::Assembler a(&code);
    a.addEncodingOptions(EncodingOptions::kOptimizedAlign);  // long NOPs before loops
    Emitter e(a, plan, layout, epoch, counts);
    const bool ok = e.run(out) && !refused.refused;
    code.setErrorHandler(nullptr);
    return ok;
}

// The stub of a link. Straight on: the bound and the epoch as the entry
// of `to` checks them, then the guest registers that the two blocks keep
// in different host registers go through the core (written from the one,
// loaded into the other), and what the entry of `to` loads besides. Over
// the bound, the state is written back and the run loop takes over at the
// start of `to`; in a new epoch, `to`'s own entry compares its words.
bool emit_link(CodeHolder& code, const Jit::Layout& l, const Jit::Ends& from, const Jit::Entry& to,
               std::uint32_t start, const Jit::Ends& ends) {
    r::Assembler a(&code);
    auto reg = [&l](unsigned n) { return r::dword_ptr(r::rbx, l.r + 4 * static_cast<int>(n)); };
    auto write_back = [&] {
        for (unsigned n = 0; n < 15; ++n)
            if (from.host[n] >= 0) a.mov(reg(n), r::gpd(static_cast<std::uint32_t>(from.host[n])));
        a.mov(r::dword_ptr(r::rbx, l.cpsr), r::r11d);
        a.mov(r::qword_ptr(r::rbx, l.cycles), r::r10);
        a.mov(r::qword_ptr(r::rbx, l.instructions), r::rdi);
        a.mov(reg(15), s32(start));
    };
    const Label over = a.newLabel(), renew = a.newLabel();
    a.lea(r::rcx, r::ptr(r::r10, s32(to.cost)));
    a.cmp(r::rcx, r::qword_ptr(r::rbx, l.end));
    a.ja(over);
    a.mov(r::rax, r::qword_ptr_abs(reinterpret_cast<std::uint64_t>(&to.epoch)));  // (one MOV from a 64-bit address)
    a.mov(r::rcx, reinterpret_cast<std::uint64_t>(l.epoch));
    a.cmp(r::rax, r::qword_ptr(r::rcx));
    a.jne(renew);
    // The guest registers the two blocks keep in different places: those
    // only `from` keeps written to the core, those both keep moved from
    // host register to host register (each read before it is written; a
    // cycle goes through eax), then those only `to` keeps loaded.
    auto host = [](int id) { return r::gpd(static_cast<std::uint32_t>(id)); };
    struct Move {
        int to, from;
    };
    Move moves[15];
    unsigned nmoves = 0;
    for (unsigned n = 0; n < 15; ++n) {
        if (from.host[n] >= 0 && ends.host[n] < 0) a.mov(reg(n), host(from.host[n]));
        if (from.host[n] >= 0 && ends.host[n] >= 0 && from.host[n] != ends.host[n])
            moves[nmoves++] = {ends.host[n], from.host[n]};
    }
    while (nmoves) {
        unsigned ready = nmoves;
        for (unsigned m = 0; m < nmoves && ready == nmoves; ++m) {
            bool read = false;  // its destination still to be read by another move
            for (unsigned o = 0; o < nmoves; ++o) read |= o != m && moves[o].from == moves[m].to;
            if (!read) ready = m;
        }
        if (ready == nmoves) {
            // only cycles left: the first move's destination kept in eax
            a.mov(r::eax, host(moves[0].to));
            for (unsigned o = 1; o < nmoves; ++o)
                if (moves[o].from == moves[0].to) moves[o].from = r::eax.id();
            ready = 0;
        }
        a.mov(host(moves[ready].to), host(moves[ready].from));
        moves[ready] = moves[--nmoves];
    }
    for (unsigned n = 0; n < 15; ++n)
        if (ends.host[n] >= 0 && from.host[n] < 0) a.mov(host(ends.host[n]), reg(n));
    // (a block that keeps the CPSR's low bits in the frame keeps them up
    // to date there, and r8 holds the first region's host address while
    // it is the same)
    if (ends.low_kept && !from.low_kept) {
        a.mov(r::ecx, r::r11d);
        a.and_(r::ecx, 0x0FFFFFFF);
        a.mov(r::dword_ptr(r::rsp), r::ecx);
    }
    if (ends.host0 && ends.host0 != from.host0) a.mov(r::r8, reinterpret_cast<std::uint64_t>(ends.host0));
    a.jmp(Imm(reinterpret_cast<std::uint64_t>(ends.body)));
    a.bind(over);
    write_back();
    a.xor_(r::eax, r::eax);  // kDone
    a.add(r::rsp, kFrame);
    for (unsigned n = std::size(kSaved); n-- > 0;) a.pop(kSaved[n]);
    a.ret();
    a.bind(renew);
    write_back();
    a.jmp(Imm(reinterpret_cast<std::uint64_t>(to.fn) + kChainEntry));
    return true;
}

}  // namespace armemu::jit
