// ARMv4T processor core as the ARM720T executes it (ARM and Thumb state).
// Public interface; the implementation is Core (core.h), private to the core.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string_view>

#include "bus.h"
#include "execution_observer.h"
#include "host_code.h"
#include "state.h"

namespace armemu {

class Core;         // the implementation (see core.h)
class StateWriter;  // snapshots (see state_stream.h)
class StateReader;

// How run() executes instructions: the reference interpreter, decoded
// basic blocks, or ARM and Thumb code translated to host code (x86-64
// hosts with asmjit; elsewhere Jit runs as Blocks). Every engine gives the
// same registers, memory, cycle counts and interrupt timing.
enum class Engine : std::uint8_t { Interpreter, Blocks, Jit };

// The engines by name, as the command line, the Python module and the
// benchmarks spell them, in the order of the enum.
inline constexpr Engine kEngines[] = {Engine::Interpreter, Engine::Blocks, Engine::Jit};
constexpr const char* engine_name(Engine e) {
    switch (e) {
        case Engine::Interpreter: return "interpreter";
        case Engine::Blocks: return "blocks";
        case Engine::Jit: return "jit";
    }
    return "?";
}
// The engine of a name; false (engine unchanged) when no engine has it.
constexpr bool engine_from_name(std::string_view name, Engine& engine) {
    for (Engine e : kEngines) {
        if (name == engine_name(e)) {
            engine = e;
            return true;
        }
    }
    return false;
}

enum class Mode : std::uint8_t {
    User = 0x10, Fiq = 0x11, Irq = 0x12, Svc = 0x13,
    Abort = 0x17, Undefined = 0x1B, System = 0x1F,
};

enum class Exception : std::uint8_t {
    Reset, Undefined, Swi, PrefetchAbort, DataAbort, Irq, Fiq,
};

// Vector address of each exception (low vectors).
constexpr std::uint32_t vector_of(Exception e) {
    switch (e) {
        case Exception::Reset: return 0x00;
        case Exception::Undefined: return 0x04;
        case Exception::Swi: return 0x08;
        case Exception::PrefetchAbort: return 0x0C;
        case Exception::DataAbort: return 0x10;
        case Exception::Irq: return 0x18;
        case Exception::Fiq: return 0x1C;
    }
    return 0;
}

// CPSR bits.
namespace psr {
constexpr std::uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28;
constexpr std::uint32_t I = 1u << 7, F = 1u << 6, T = 1u << 5;
constexpr std::uint32_t ModeMask = 0x1F;
}  // namespace psr

// Why run() returned.
enum class StopReason : std::uint8_t {
    Budget,       // the cycle budget (or deadline) was reached
    Breakpoint,   // the next instruction to execute is at a breakpoint
    Watchpoint,   // a data access hit a watchpoint (see watch_hit())
    Requested,    // request_stop() was called (from a device, a signal, a debugger)
};

// What a watchpoint watches (numbered as GDB's Z2, Z3 and Z4 packets).
enum class WatchKind : std::uint8_t { Write = 2, Read = 3, Access = 4 };

// The access that stopped run() with StopReason::Watchpoint, and the
// watchpoint it hit (one of the kind of the access where two cover it).
struct WatchHit {
    std::uint32_t addr = 0;  // the first watched byte the access touched
    bool write = false;
    std::uint32_t watch_addr = 0, watch_len = 0;
    WatchKind kind = WatchKind::Access;
};

class Cpu {
public:
    static constexpr std::uint32_t kClockHz = 74'000'000;
    // CP15 register 0 of the ARM720T (ARM Ltd, ARMv4T, part 0x720).
    static constexpr std::uint32_t kArm720tId = 0x41807204;

    Cpu();
    explicit Cpu(Bus& bus);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    void attach(Bus& bus);          // also reads bus.fast_regions()
    void refresh_fast_regions();    // call when the bus's region list changes
    // Turn the fast path off (every access through the bus), e.g. while
    // watchpoints are armed; on by default.
    void set_fast_memory(bool on);
    // Skip the whole passes of an idle loop that fit before the end of a
    // run, exactly as if they had executed (see idle_skip.cpp); on by
    // default, off for measurements and for the tests that prove it exact.
    void set_idle_skip(bool on);
    bool idle_skip() const;
    // Instructions accounted by skipped passes (part of instructions()).
    std::uint64_t idle_skipped() const;

    // The engine of run() (default_engine() to begin with); step() always
    // interprets. A host without the translator runs Engine::Jit as
    // Blocks; engine() tells the engine in use.
    void set_engine(Engine engine);
    Engine engine() const;
    static bool jit_available();
    // The JIT where it exists, else the block engine.
    static Engine default_engine() { return jit_available() ? Engine::Jit : Engine::Blocks; }

    // Processor reset: SVC mode, I and F set, ARM state, PC = 0 (the reset
    // vector is taken on the next step). Registers other than those are left.
    void reset();

    // Execute one instruction (or take one pending exception and execute
    // nothing else). Returns the cycles it took.
    std::uint32_t step();

    // Run until the cycle counter reaches cycles() + budget (stops within one
    // instruction of it), or a breakpoint, watchpoint or stop request.
    StopReason run(std::uint64_t budget);
    // Lower the end of the current run() to an absolute cycle count; a device
    // whose next event moved earlier calls this from inside a bus access.
    void set_deadline(std::uint64_t absolute_cycle);
    void request_stop();

    // Interrupt input lines (level-sensitive, active high), sampled between
    // instructions. May be called from inside a bus access.
    void set_irq(bool level);
    void set_fiq(bool level);
    bool irq_line() const;
    bool fiq_line() const;

    // Cycle and instruction counters (S, N and I cycles at zero wait states).
    std::uint64_t cycles() const;
    std::uint64_t instructions() const;
    void add_cycles(std::uint64_t n);  // devices' idle skipping, tests

    // Registers of the current mode: r(15) reads the address of the next
    // instruction to execute; set_r(15, x) branches there (no pipeline
    // offset is applied by either).
    std::uint32_t r(unsigned n) const;
    void set_r(unsigned n, std::uint32_t value);
    std::uint32_t pc() const { return r(15); }
    void set_pc(std::uint32_t value) { set_r(15, value); }
    // Registers as seen in a given mode (banked copies). R15 is shared.
    std::uint32_t r(Mode mode, unsigned n) const;
    void set_r(Mode mode, unsigned n, std::uint32_t value);

    std::uint32_t cpsr() const;
    void set_cpsr(std::uint32_t value);  // swaps banks when the mode changes
    // SPSR of a mode; User and System have none (reads 0, writes ignored).
    std::uint32_t spsr(Mode mode) const;
    void set_spsr(Mode mode, std::uint32_t value);
    Mode mode() const;
    bool thumb() const;

    // Take an exception now, as the hardware would before the next
    // instruction (used by tests and by the reset path).
    void enter_exception(Exception e);

    // Debug support. Breakpoints stop run() before the instruction at the
    // address executes (ARM and Thumb; the stop happens once, a following
    // run() or step() executes it). Watchpoints stop after the access.
    bool add_breakpoint(std::uint32_t addr);
    bool remove_breakpoint(std::uint32_t addr);
    // Each breakpoint counts its uses: it stays until removed as often as
    // it was added (so that a debugger and a run to an address can share
    // one). A watchpoint's len is in bytes.
    bool add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind);
    bool remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind);
    WatchHit watch_hit() const;

    // Memory through the core's view (fast path or bus), for debuggers and
    // tests: no exceptions are raised, false means no device.
    bool peek32(std::uint32_t addr, std::uint32_t& value);
    bool poke32(std::uint32_t addr, std::uint32_t value);

    // Optional hook called after each exception entry (e.g. for tracing);
    // null by default, costs one test per exception, not per instruction.
    // The new mode's r(14) holds the return address, its SPSR the status
    // it interrupted.
    using ExceptionHook = void (*)(void* ctx, Exception e);
    void set_exception_hook(ExceptionHook hook, void* ctx);
    // Optional hook called before each instruction executes (r(15) is its
    // address; cycles() the time it starts). While one is set, run()
    // goes one instruction at a time through its outer loop; with none, it
    // costs nothing. The hook returns true when it need not see the
    // instructions that follow as long as no exception is taken (the
    // kernel's idle task runs, which changes nothing it watches): the idle
    // fast-forward may then skip an idle loop's passes, as it does without
    // a hook, at the start of a run and after an exception returns; the
    // hook sees the instruction where they end. A hook that returns false
    // sees every one.
    using InstructionHook = bool (*)(void* ctx);
    void set_instruction_hook(InstructionHook hook, void* ctx);
    // A hook that sees every instruction may still let the idle
    // fast-forward skip passes, when it takes them in bulk: with a
    // PassTaker set, the fast-forward (tried where the hook returned true)
    // shows the hook each instruction it executes, tells the taker where
    // the pass it times begins and asks it before it skips the passes
    // that follow. Null by default: a hook that returns false sees every
    // instruction, one that returns true sees none of a skipped loop.
    class PassTaker {
    public:
        virtual ~PassTaker() = default;
        // The instructions the hook sees from now on, up to take_passes(),
        // are one pass of an idle loop (there may be no take_passes()).
        virtual void pass_begins() = 0;
        // `passes` more passes like that one, of `cycles` each, are about
        // to be skipped; false: they are executed instead.
        virtual bool take_passes(std::uint64_t passes, std::uint64_t cycles) = 0;
    };
    void set_pass_taker(PassTaker* taker);

    // Probe points: a hook called between two instructions (r(15) the
    // next one, cycles() its start) only where something a probe follows
    // may have changed: before an instruction at one of `pcs` executes,
    // after an instruction that stored into one of the `stores` ranges,
    // and, with `leave_irq`, after one that left IRQ mode. The block engine
    // and the JIT keep their fast paths (stores to the watched words take
    // the bus path, an address in `pcs` starts a block of its own and is
    // never translated); the interpreter engine goes one instruction at a
    // time while `pcs` are set. A null `points` removes them.
    struct ProbeRange {
        std::uint32_t addr = 0, len = 0;
    };
    struct ProbePoints {
        static constexpr unsigned kMaxPcs = 32, kMaxStores = 2;
        std::uint32_t pcs[kMaxPcs] = {};
        unsigned npcs = 0;
        ProbeRange stores[kMaxStores] = {};
        unsigned nstores = 0;
        bool leave_irq = false;
    };
    using ProbeHook = void (*)(void* ctx);
    void set_probe_points(const ProbePoints* points, ProbeHook hook, void* ctx);
    // Optional observer of the instructions executed (see
    // execution_observer.h); null by default, which costs nothing. Setting
    // one hands the counts held so far to the previous one and starts the
    // translations over. flush_execution_counts() hands over the counts
    // that translated blocks still hold.
    void set_execution_observer(ExecutionObserver* observer);
    ExecutionObserver* execution_observer() const;
    void flush_execution_counts();
    // Optional sink of the host code the translator makes (host_code.h):
    // null by default. It is told of the code made from now on; set it
    // before the first run() to hear of every block.
    void set_host_code_sink(HostCodeSink* sink);

    // The architectural state (registers of every mode, PSRs, counters,
    // CP15) as a copy; set_state() puts one back between runs, as if the
    // processor had always been there: what the engines decoded or
    // translated is checked against memory again, the interrupt lines and
    // debug points stay as they are.
    CpuState state() const;
    void set_state(const CpuState& state);

    // The processor's whole state (registers of every mode, PSRs, CP15,
    // the counters and the interrupt lines) for a snapshot, and back.
    // restore() checks every field and changes nothing when one is bad;
    // decoded and translated code is dropped (memory changed under it).
    // Debug and probe settings are the host's and stay as they are.
    void save(StateWriter& out) const;
    bool restore(StateReader& in);

    // The implementation, for the engines' own tests and measurements.
    Core& core() { return *core_; }
    const Core& core() const { return *core_; }

private:
    std::unique_ptr<Core> core_;
};

}  // namespace armemu
