// Hosts without the translator: Engine::Jit runs the block engine.
#include "block_counts.h"
#include "jit.h"

namespace armemu {

bool Cpu::jit_available() { return false; }

void Cpu::set_engine(Engine engine) {
    engine_ = engine == Engine::Jit ? Engine::Blocks : engine;
    leave_inner_loop();
}

Engine Cpu::engine() const { return engine_; }

void Cpu::drop_translations() {}

namespace jit {

struct Jit::Code {};
Jit::Jit() = default;
Jit::~Jit() = default;
void Jit::flush() {}
void Jit::drop(std::uint32_t, bool) {}
void Jit::release_retired() {}
void Jit::flush_counts(ExecutionObserver&) {}
void Jit::set_threshold(Cpu&, unsigned) {}
Jit::Stats Jit::stats(const Cpu&) { return {}; }
const Jit::Entry* Jit::miss(Cpu&, std::uint32_t, bool) { return nullptr; }

}  // namespace jit
}  // namespace armemu
