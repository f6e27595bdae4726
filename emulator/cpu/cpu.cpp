// The public face of the processor: each call goes to the implementation.
#include "core.h"

namespace armemu {

// Owns one Core on the heap and passes the public calls on to it, so users of the class compile
// without seeing the implementation. Plain queries read Core's fields or its register state
// directly, while changes that other state depends on, such as a new CPSR or an engine switch, go
// through a Core method. The constructor that takes a bus delegates to the default one first, so
// the Core exists before attach() uses it.
Cpu::Cpu() : core_(std::make_unique<Core>()) {}
Cpu::Cpu(Bus& bus) : Cpu() { attach(bus); }
// Defaulted here and not in the header, because unique_ptr needs the complete Core type to delete
// it and the header only forward-declares it.
Cpu::~Cpu() = default;

void Cpu::attach(Bus& bus) { core_->attach(bus); }
void Cpu::refresh_fast_regions() { core_->refresh_fast_regions(); }
void Cpu::set_fast_memory(bool on) { core_->set_fast_memory(on); }
void Cpu::set_idle_skip(bool on) { core_->idle_skip_ = on; }
bool Cpu::idle_skip() const { return core_->idle_skip_; }
// The count lives in the state that save() writes, whereas the on/off switch is a host setting
// outside it.
std::uint64_t Cpu::idle_skipped() const { return core_->st.idle_skipped; }

void Cpu::set_engine(Engine engine) { core_->set_engine(engine); }
Engine Cpu::engine() const { return core_->engine_; }
bool Cpu::jit_available() { return Core::jit_available(); }

void Cpu::reset() { core_->reset(); }
std::uint32_t Cpu::step() { return core_->step(); }
StopReason Cpu::run(std::uint64_t budget) { return core_->run(budget); }
void Cpu::set_deadline(std::uint64_t absolute_cycle) { core_->set_deadline(absolute_cycle); }
// Sets a pending bit and returns, so a device calling from inside a bus access still finishes that
// access normally.
void Cpu::request_stop() { core_->set_pending_bit(Core::kPendStop, true); }

void Cpu::set_irq(bool level) { core_->set_irq(level); }
void Cpu::set_fiq(bool level) { core_->set_fiq(level); }
bool Cpu::irq_line() const { return core_->irq_line_; }
bool Cpu::fiq_line() const { return core_->fiq_line_; }

std::uint64_t Cpu::cycles() const { return core_->st.cycles; }
std::uint64_t Cpu::instructions() const { return core_->st.instructions; }
// Moves time forward without touching the instruction count, so the two counters are not tied by a
// fixed ratio.
void Cpu::add_cycles(std::uint64_t n) { core_->st.cycles += n; }

// The mask keeps the index inside the sixteen registers: r(17) reads r1.
std::uint32_t Cpu::r(unsigned n) const { return core_->st.r[n & 15]; }
void Cpu::set_r(unsigned n, std::uint32_t value) { core_->set_r(n, value); }
std::uint32_t Cpu::r(Mode mode, unsigned n) const { return core_->r(mode, n); }
void Cpu::set_r(Mode mode, unsigned n, std::uint32_t value) { core_->set_r(mode, n, value); }
std::uint32_t Cpu::cpsr() const { return core_->st.cpsr; }
void Cpu::set_cpsr(std::uint32_t value) { core_->set_cpsr(value); }
std::uint32_t Cpu::spsr(Mode mode) const { return core_->spsr(mode); }
void Cpu::set_spsr(Mode mode, std::uint32_t value) { core_->set_spsr(mode, value); }
// The cast checks nothing, so the mode bits must already name a mode. A CPSR of 0xD3 gives 0xD3 &
// 0x1F = 0x13, Svc.
Mode Cpu::mode() const { return static_cast<Mode>(core_->st.cpsr & psr::ModeMask); }
// Reads Core's own flag, not the T bit, so code that changes the CPSR's T bit must keep thumb_ in
// step.
bool Cpu::thumb() const { return core_->thumb_; }
CpuState Cpu::state() const { return core_->state(); }
void Cpu::set_state(const CpuState& state) { core_->set_state(state); }

void Cpu::enter_exception(Exception e) { core_->enter_exception(e); }

bool Cpu::add_breakpoint(std::uint32_t addr) { return core_->add_breakpoint(addr); }
bool Cpu::remove_breakpoint(std::uint32_t addr) { return core_->remove_breakpoint(addr); }
bool Cpu::add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
    return core_->add_watchpoint(addr, len, kind);
}
bool Cpu::remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
    return core_->remove_watchpoint(addr, len, kind);
}
WatchHit Cpu::watch_hit() const { return core_->watch_hit_; }

bool Cpu::peek32(std::uint32_t addr, std::uint32_t& value) { return core_->peek32(addr, value); }
bool Cpu::poke32(std::uint32_t addr, std::uint32_t value) { return core_->poke32(addr, value); }

// Hook and context are stored as a pair; replace both together, since the hook is handed ctx as an
// untyped pointer.
void Cpu::set_exception_hook(ExceptionHook hook, void* ctx) {
    core_->hook_ = hook;
    core_->hook_ctx_ = ctx;
}
void Cpu::set_instruction_hook(InstructionHook hook, void* ctx) { core_->set_instruction_hook(hook, ctx); }
void Cpu::set_pass_taker(PassTaker* taker) { core_->pass_taker_ = taker; }
void Cpu::set_probe_points(const ProbePoints* points, ProbeHook hook, void* ctx) {
    core_->set_probe_points(points, hook, ctx);
}
void Cpu::set_execution_observer(ExecutionObserver* observer) { core_->set_execution_observer(observer); }
ExecutionObserver* Cpu::execution_observer() const { return core_->observer_; }
void Cpu::flush_execution_counts() { core_->flush_execution_counts(); }
void Cpu::set_host_code_sink(HostCodeSink* sink) { core_->code_sink_ = sink; }

}  // namespace armemu
