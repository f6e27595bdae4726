// The processor's part of a snapshot.
#include "core.h"
#include "state_stream.h"

namespace armemu {

void Cpu::save(StateWriter& out) const {
    out.tag("CPU ");
    for (std::uint32_t v : r_) out.u32(v);
    out.u32(cpsr_);
    for (std::uint32_t v : bank_r13_) out.u32(v);
    for (std::uint32_t v : bank_r14_) out.u32(v);
    for (std::uint32_t v : usr_r8_12_) out.u32(v);
    for (std::uint32_t v : fiq_r8_12_) out.u32(v);
    for (std::uint32_t v : spsr_) out.u32(v);
    for (std::uint32_t v : cp15_) out.u32(v);
    out.u64(cycles_);
    out.u64(instructions_);
    out.u64(idle_skipped_);
    out.boolean(irq_line_);
    out.boolean(fiq_line_);
}

bool Cpu::restore(StateReader& in) {
    if (!in.tag("CPU ")) return false;
    std::uint32_t r[16], cpsr, r13[6], r14[6], usr[5], fiq[5], spsr[6], cp15[16];
    for (auto& v : r) v = in.u32();
    cpsr = in.u32();
    for (auto& v : r13) v = in.u32();
    for (auto& v : r14) v = in.u32();
    for (auto& v : usr) v = in.u32();
    for (auto& v : fiq) v = in.u32();
    for (auto& v : spsr) v = in.u32();
    for (auto& v : cp15) v = in.u32();
    const std::uint64_t cycles = in.u64(), instructions = in.u64(), skipped = in.u64();
    const bool irq = in.boolean(), fiq_line = in.boolean();
    if (!in.ok()) return false;
    const int bank = bank_of(cpsr);
    if (!in.check(bank >= 0, "processor: the CPSR names no mode")) return false;
    if (!in.check((cpsr & ~0xF00000FFu) == 0, "processor: CPSR bits that do not exist")) return false;
    const bool thumb = (cpsr & psr::T) != 0;
    if (!in.check((r[15] & (thumb ? 1u : 3u)) == 0, "processor: the PC is not aligned to its state"))
        return false;
    if (!in.check(skipped <= instructions, "processor: more instructions skipped than executed")) return false;

    std::memcpy(r_, r, sizeof r_);
    cpsr_ = cpsr;
    thumb_ = thumb;
    bank_ = static_cast<unsigned>(bank);
    std::memcpy(bank_r13_, r13, sizeof r13);
    std::memcpy(bank_r14_, r14, sizeof r14);
    std::memcpy(usr_r8_12_, usr, sizeof usr);
    std::memcpy(fiq_r8_12_, fiq, sizeof fiq);
    for (unsigned i = 0; i < 6; ++i) spsr_[i] = spsr[i] & 0xF00000FFu;
    std::memcpy(cp15_, cp15, sizeof cp15);
    cycles_ = cycles;
    instructions_ = instructions;
    idle_skipped_ = skipped;
    irq_line_ = irq;
    fiq_line_ = fiq_line;
    skip_break_ = false;
    watch_hit_ = {};
    update_pending();
    // What was decoded or translated belongs to the memory before.
    new_code_epoch();
    drop_translations();
    leave_inner_loop();
    return true;
}

}  // namespace armemu
