// Arbitrary bytes as a program run twice, by the interpreter and by the
// JIT (each block translated when first reached), on two copies of the
// same small machine, by the same budgets: after every run the registers
// of every mode, the status registers, the counters and all of RAM must be
// the same, or the driver aborts with the difference (a crash to the
// fuzzer). The code shares its RAM with the data the registers point at,
// so that stores land in translated code; interrupts are raised between
// runs and lowered by their handlers through a device, whose writes also
// move the end of the run from inside a block.
//
// Input: byte 0 the state (bit 0 Thumb, bits 1 and 2 IRQ and FIQ let in,
// bit 3 User mode, bit 4 the idle fast-forward on the JIT's side), byte 1
// the registers that point into the code, bytes 2..3 the interrupts'
// schedule, bytes 4..7 the budgets', then the code (at kCode).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/jit/jit.h"
#include "common/state_diff.h"

namespace {

constexpr std::uint32_t kRamSize = 0x2000, kDevBase = 0x2000, kDevSize = 0x100;
constexpr std::uint32_t kCode = 0x60, kStack = 0x1F00;
constexpr unsigned kRuns = 24;

// RAM on the fast path, and behind the bus a device: reading it gives the
// cycle count, writing it lowers both interrupt lines and brings the end
// of the run close.
class Machine final : public armemu::UniformBus<Machine> {
    friend armemu::UniformBus<Machine>;

public:
    std::uint8_t ram[kRamSize] = {};
    armemu::Cpu cpu;

    Machine() {
        region_ = {.base = 0, .size = kRamSize, .host = ram, .writable = true};
    }
    void start() { cpu.attach(*this); }
    const armemu::FastRegion* fast_regions(std::size_t& count) override {
        count = 1;
        return &region_;
    }

private:
    armemu::FastRegion region_;

    template <class T> bool get(std::uint32_t a, T& v) {
        if (a - kDevBase < kDevSize) {
            v = static_cast<T>(cpu.cycles() * 2654435761u + a);
            return true;
        }
        return false;
    }
    template <class T> bool put(std::uint32_t a, T v) {
        if (a - kDevBase < kDevSize) {
            cpu.set_irq(false);
            cpu.set_fiq(false);
            cpu.set_deadline(cpu.cycles() + (v & 7));
            return true;
        }
        return false;
    }
};

// The vectors branch to handlers two words apart from 0x20: reset and the
// reserved vector stay where they are, undefined instructions, SWIs and
// aborts return past the instruction, IRQ and FIQ lower the lines through
// the device (SP in IRQ mode, R8 in FIQ mode point at it) and return.
constexpr std::uint32_t kHandlers[8][2] = {
    {0xEAFFFFFE, 0},           // b .
    {0xE1B0F00E, 0},           // movs pc, lr
    {0xE1B0F00E, 0},           // movs pc, lr
    {0xE1B0F00E, 0},           // movs pc, lr (the fetch that aborted is past)
    {0xE25EF004, 0},           // subs pc, lr, #4
    {0xEAFFFFFE, 0},           // b .
    {0xE58D0000, 0xE25EF004},  // str r0, [sp] / subs pc, lr, #4
    {0xE5880000, 0xE25EF004},  // str r0, [r8] / subs pc, lr, #4
};

void load(Machine& m, const std::uint8_t* data, std::size_t size) {
    for (std::uint32_t n = 0; n < 8; ++n) {
        const std::uint32_t branch = 0xEA000000u | (6 + n);  // b 0x20 + 8n
        std::memcpy(m.ram + 4 * n, &branch, 4);
        std::memcpy(m.ram + 0x20 + 8 * n, kHandlers[n], 8);
    }
    std::memcpy(m.ram + kCode, data + 8, std::min<std::size_t>(size - 8, kRamSize - kCode));
    armemu::Cpu& c = m.cpu;
    c.set_r(armemu::Mode::Irq, 13, kDevBase);
    c.set_r(armemu::Mode::Fiq, 8, kDevBase);
    const std::uint8_t state = data[0], into_code = data[1];
    std::uint32_t value = 0x9E3779B9u * (data[2] | 1u);
    for (unsigned n = 0; n < 13; ++n) {
        value = value * 1103515245u + 12345u;
        if (n < 8 && ((into_code >> n) & 1)) c.set_r(n, kCode + ((value >> 20) % 0x400 & ~3u));  // into the code
        else if (n % 3 == 0) c.set_r(n, 0x1000 + (value >> 22) * 4);                           // at data
        else c.set_r(n, value);
    }
    c.set_r(13, kStack);
    const std::uint32_t mode = (state & 8) ? 0x10 : 0x13;
    c.set_cpsr(mode | ((state & 2) ? 0 : 0x80) | ((state & 4) ? 0 : 0x40) | ((state & 1) ? 0x20 : 0));
    c.set_pc(kCode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    Machine interp, jit;
    Machine* const pair[] = {&interp, &jit};
    interp.start();
    jit.start();
    interp.cpu.set_engine(armemu::Engine::Interpreter);
    jit.cpu.set_engine(armemu::Engine::Jit);
    interp.cpu.set_idle_skip(false);
    jit.cpu.set_idle_skip((data[0] & 16) != 0);
    armemu::jit::Jit::set_threshold(jit.cpu, 1);
    load(interp, data, size);
    load(jit, data, size);

    std::uint32_t irq_seed = data[2] | (data[3] << 8), budget_seed = 0;
    std::memcpy(&budget_seed, data + 4, 4);
    for (unsigned run = 0; run < kRuns; ++run) {
        budget_seed = budget_seed * 1664525u + 1013904223u;
        irq_seed = irq_seed * 69069u + 1u;
        const std::uint64_t budget = 1 + (budget_seed >> 16) % ((budget_seed & 0x100) ? 400 : 12);
        const bool irq = (irq_seed >> 28) == 1, fiq = (irq_seed >> 28) == 2;
        for (Machine* m : pair) {
            if (irq) m->cpu.set_irq(true);
            if (fiq) m->cpu.set_fiq(true);
            m->cpu.run(budget);
        }
        const std::string d = statediff::differences(interp.cpu, interp.ram, jit.cpu, jit.ram, kRamSize);
        if (!d.empty()) {
            std::fprintf(stderr, "the JIT differs from the interpreter after run %u (budget %llu):\n%s", run,
                         static_cast<unsigned long long>(budget), d.c_str());
            std::abort();
        }
    }
    return 0;
}
