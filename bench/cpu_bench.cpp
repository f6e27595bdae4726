// Speed of the processor core on the loops the firmware spends its time in:
// instructions per host second (MIPS) and emulated time against real time
// at the board's 74 MHz clock.
//
//   bench_cpu_bench [seconds per loop, default 0.5]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"

namespace {

constexpr std::uint32_t kRamSize = 1u << 20;
constexpr std::uint32_t kCode = 0x1000, kData = 0x8000;

// 1 MiB of RAM at address 0, all of it on the core's fast path.
class RamBus final : public armemu::Bus {
public:
    RamBus() : ram_(kRamSize) {
        region_ = {.base = 0, .size = kRamSize, .host = ram_.data(), .writable = true};
    }
    std::uint8_t* ram() { return ram_.data(); }
    bool read8(std::uint32_t a, std::uint8_t& v) override { return get(a, v); }
    bool read16(std::uint32_t a, std::uint16_t& v) override { return get(a, v); }
    bool read32(std::uint32_t a, std::uint32_t& v) override { return get(a, v); }
    bool write8(std::uint32_t a, std::uint8_t v) override { return put(a, v); }
    bool write16(std::uint32_t a, std::uint16_t v) override { return put(a, v); }
    bool write32(std::uint32_t a, std::uint32_t v) override { return put(a, v); }
    const armemu::FastRegion* fast_regions(std::size_t& count) override {
        count = 1;
        return &region_;
    }

private:
    template <class T> bool get(std::uint32_t a, T& v) {
        if (a > kRamSize - sizeof v) return false;
        std::memcpy(&v, &ram_[a], sizeof v);
        return true;
    }
    template <class T> bool put(std::uint32_t a, T v) {
        if (a > kRamSize - sizeof v) return false;
        std::memcpy(&ram_[a], &v, sizeof v);
        return true;
    }
    std::vector<std::uint8_t> ram_;
    armemu::FastRegion region_;
};

// loop: add r1, r1, r2 / eor r3, r1, r1, lsl #3 / mov r4, r3, lsr #5 /
//       ldr r5, [r0, #4] / add r5, r5, r4 / str r5, [r0, #4] /
//       subs r6, r6, #1 / bne loop / mov r6, #1000 / b loop
constexpr std::uint32_t kAluLoop[] = {
    0xE0811002, 0xE0213181, 0xE1A042A3, 0xE5905004, 0xE0855004,
    0xE5805004, 0xE2566001, 0x1AFFFFF7, 0xE3A06FFA, 0xEAFFFFF5,
};

// loop: bl enter / subs r6, r6, #1 / bne loop / mov r6, #1000 / b loop
// enter: mrs r0, cpsr / orr r1, r0, #0xC0 / msr cpsr_c, r1 / ldr r2, [r4] /
//        add r2, r2, #1 / str r2, [r4] / msr cpsr_c, r0 / bx lr
constexpr std::uint32_t kCriticalLoop[] = {
    0xEB000003, 0xE2566001, 0x1AFFFFFC, 0xE3A06FFA, 0xEAFFFFFA,
    0xE10F0000, 0xE38010C0, 0xE121F001, 0xE5942000, 0xE2822001,
    0xE5842000, 0xE121F000, 0xE12FFF1E,
};

// loop: adds r1, r1, r2 / lsls r3, r1, #3 / eors r3, r1 / lsrs r4, r3, #5 /
//       ldr r5, [r0, #4] / adds r5, r5, r4 / str r5, [r0, #4] /
//       subs r6, #1 / bne loop / movs r6, #255 / b loop
constexpr std::uint16_t kThumbLoop[] = {
    0x1889, 0x00CB, 0x404B, 0x095C, 0x6845, 0x192D,
    0x6045, 0x3E01, 0xD1F6, 0x26FF, 0xE7F4,
};

struct Case {
    const char* name;
    const void* code;
    std::size_t bytes;
    bool thumb;
    bool fast;  // core's fast memory path on
};

struct Figures {
    double mips, cycles_per_insn, realtime;
};

Figures measure(const Case& c, armemu::Engine engine, double seconds) {
    RamBus bus;
    std::memcpy(bus.ram() + kCode, c.code, c.bytes);
    armemu::Cpu cpu(bus);
    cpu.set_engine(engine);
    cpu.set_fast_memory(c.fast);
    cpu.set_cpsr(0xD3 | (c.thumb ? armemu::psr::T : 0));  // SVC, IRQ and FIQ masked
    cpu.set_r(0, kData);
    cpu.set_r(2, 0x9E3779B9);
    cpu.set_r(4, kData);
    cpu.set_r(6, 1000);
    cpu.set_pc(kCode);

    using clock = std::chrono::steady_clock;
    cpu.run(1'000'000);  // warm up
    const std::uint64_t i0 = cpu.instructions(), c0 = cpu.cycles();
    const auto t0 = clock::now();
    double elapsed = 0;
    do {
        cpu.run(20'000'000);
        elapsed = std::chrono::duration<double>(clock::now() - t0).count();
    } while (elapsed < seconds);
    const double insns = static_cast<double>(cpu.instructions() - i0);
    const double cycles = static_cast<double>(cpu.cycles() - c0);
    if (cpu.pc() < kCode || cpu.pc() >= kCode + c.bytes) {
        std::fprintf(stderr, "bench_cpu_bench: %s: left its loop (pc 0x%08x); figures are void\n",
                     c.name, cpu.pc());
        std::exit(1);
    }
    return {insns / elapsed / 1e6, cycles / insns, cycles / elapsed / armemu::Cpu::kClockHz};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const Case cases[] = {
        {"ALU loop (ARM)", kAluLoop, sizeof kAluLoop, false, true},
        {"critical section (ARM)", kCriticalLoop, sizeof kCriticalLoop, false, true},
        {"ALU loop (Thumb)", kThumbLoop, sizeof kThumbLoop, true, true},
        {"ALU loop (ARM), bus path", kAluLoop, sizeof kAluLoop, false, false},
    };
    const struct {
        armemu::Engine engine;
        const char* name;
    } engines[] = {{armemu::Engine::Interpreter, "interpreter"}, {armemu::Engine::Blocks, "blocks"}};
    std::printf("%-28s %-12s %10s %12s %16s\n", "loop", "engine", "MIPS", "cycles/insn", "x real time");
    std::printf("%-28s %-12s %10s %12s %16s\n", "", "", "", "", "(74 MHz)");
    for (const Case& c : cases) {
        for (const auto& e : engines) {
            const Figures f = measure(c, e.engine, seconds);
            std::printf("%-28s %-12s %10.1f %12.2f %16.2f\n", c.name, e.name, f.mips, f.cycles_per_insn,
                        f.realtime);
        }
    }
    return 0;
}
