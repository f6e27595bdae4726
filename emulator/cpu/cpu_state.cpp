// The processor's part of a snapshot: the architectural state and the
// interrupt lines.
#include "core.h"
#include "state_stream.h"

namespace armemu {

// Writes the processor state as a tagged, fixed sequence of values and reads it back. The fields
// carry no names, so both functions must keep the same order and widths. Restoring fills a local
// CpuState, checks it, and only then changes the Core.
void Cpu::save(StateWriter& out) const {
    const CpuState s = core_->state();
    out.tag("CPU ");
    for (std::uint32_t v : s.r) out.u32(v);
    out.u32(s.cpsr);
    for (std::uint32_t v : s.r13) out.u32(v);
    for (std::uint32_t v : s.r14) out.u32(v);
    for (std::uint32_t v : s.usr_r8_12) out.u32(v);
    for (std::uint32_t v : s.fiq_r8_12) out.u32(v);
    for (std::uint32_t v : s.spsr) out.u32(v);
    for (std::uint32_t v : s.cp15) out.u32(v);
    out.u64(s.cycles);
    out.u64(s.instructions);
    out.u64(s.idle_skipped);
    out.boolean(core_->irq_line_);
    out.boolean(core_->fiq_line_);
}

bool Cpu::restore(StateReader& in) {
    if (!in.tag("CPU ")) return false;
    CpuState s;
    for (auto& v : s.r) v = in.u32();
    s.cpsr = in.u32();
    for (auto& v : s.r13) v = in.u32();
    for (auto& v : s.r14) v = in.u32();
    for (auto& v : s.usr_r8_12) v = in.u32();
    for (auto& v : s.fiq_r8_12) v = in.u32();
    for (auto& v : s.spsr) v = in.u32();
    for (auto& v : s.cp15) v = in.u32();
    s.cycles = in.u64();
    s.instructions = in.u64();
    s.idle_skipped = in.u64();
    const bool irq = in.boolean(), fiq = in.boolean();
    // One test covers all the reads above, before any value is judged.
    if (!in.ok()) return false;
    if (!in.check(Core::bank_of(s.cpsr) >= 0, "processor: the CPSR names no mode")) return false;
    if (!in.check((s.cpsr & ~0xF00000FFu) == 0, "processor: CPSR bits that do not exist")) return false;
    const bool thumb = (s.cpsr & psr::T) != 0;
    // Address 0x102 passes in Thumb state but fails in ARM state, where 0x102 & 3 is 2.
    if (!in.check((s.r[15] & (thumb ? 1u : 3u)) == 0, "processor: the PC is not aligned to its state"))
        return false;
    if (!in.check(s.idle_skipped <= s.instructions, "processor: more instructions skipped than executed"))
        return false;

    for (auto& v : s.spsr) v &= 0xF00000FFu;
    // First change to the processor, after the last check that can fail. The lines are outside
    // CpuState, so they are set separately, and the old watch hit no longer describes this state.
    core_->irq_line_ = irq;
    core_->fiq_line_ = fiq;
    core_->watch_hit_ = {};
    core_->set_state(s);
    return true;
}

}  // namespace armemu
