// Hosts without the translator: Engine::Jit runs the block engine.
#include "block_counts.h"
#include "jit.h"

#include "cpu/core.h"

namespace armemu {

bool Core::jit_available() { return false; }

void Core::set_engine(Engine engine) {
    // A request for Jit is stored as Blocks, so engine_ does not hold Jit after this call.
    engine_ = engine == Engine::Jit ? Engine::Blocks : engine;
    // Follows the assignment, so engine_ already has the new choice when the loop is left.
    leave_inner_loop();
}

void Core::drop_translations() {}

namespace jit {

struct Jit::Code {};
Jit::Jit() = default;
Jit::~Jit() = default;
void Jit::flush() {}
void Jit::drop(std::uint32_t, bool, std::uint64_t) {}
void Jit::release_retired() {}
void Jit::flush_counts(ExecutionObserver&) {}
void Jit::set_threshold(Cpu&, unsigned) {}
Jit::Stats Jit::stats(const Cpu&) { return {}; }
// Null for every address, as nothing is translated here.
const Jit::Entry* Jit::miss(Core&, std::uint32_t, bool) { return nullptr; }
void Jit::code_written(std::uint64_t) {}
bool Jit::may_store(std::uint32_t, bool) { return true; }

}  // namespace jit
}  // namespace armemu
