// Arbitrary bytes as a program for the core: a small bus with fast RAM, a
// read-only block, slow RAM behind the bus and a device that raises the
// interrupt lines and stops the run from inside an access. Whatever the
// bytes say, a bounded number of steps must finish without a crash.
//
// Input: byte 0 mode, byte 1 flags/state, byte 2 options, byte 3 which
// registers point into RAM, then the code (placed at the vectors).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"

namespace {

constexpr std::uint32_t kRamSize = 0x1000;                 // fast, at 0
constexpr std::uint32_t kRomBase = 0x4000, kRomSize = 0x1000;  // fast, read-only
constexpr std::uint32_t kSlowBase = 0x8000, kSlowSize = 0x1000;  // bus only
constexpr std::uint32_t kIoBase = 0xFFFF0000;               // the device
constexpr std::uint64_t kCycleBudget = 2000;
constexpr unsigned kSteps = 300;

class FuzzBus final : public armemu::UniformBus<FuzzBus> {
    friend armemu::UniformBus<FuzzBus>;

public:
    std::uint8_t ram[kRamSize];
    std::uint8_t rom[kRomSize];
    std::uint8_t slow[kSlowSize];
    armemu::Cpu* cpu = nullptr;

    FuzzBus() {
        regions_[0] = {.base = 0, .size = kRamSize, .host = ram, .writable = true};
        regions_[1] = {.base = kRomBase, .size = kRomSize, .host = rom, .writable = false};
    }
    const armemu::FastRegion* fast_regions(std::size_t& count) override {
        count = 2;
        return regions_;
    }

private:
    armemu::FastRegion regions_[2];

    template <class T> bool get(std::uint32_t a, T& v) {
        if (std::uint8_t* p = locate(a, sizeof v)) {
            std::memcpy(&v, p, sizeof v);
            return true;
        }
        if (a >= kRomBase && a - kRomBase <= kRomSize - sizeof v) {
            std::memcpy(&v, rom + (a - kRomBase), sizeof v);
            return true;
        }
        if (a >= kIoBase) {
            v = static_cast<T>(cpu->cycles());
            return true;
        }
        return false;
    }
    template <class T> bool put(std::uint32_t a, T v) {
        if (std::uint8_t* p = locate(a, sizeof v)) {
            std::memcpy(p, &v, sizeof v);
            return true;
        }
        if (a >= kRomBase && a - kRomBase < kRomSize) return true;  // writes to ROM are lost
        if (a >= kIoBase) {
            device(a, static_cast<std::uint32_t>(v));
            return true;
        }
        return false;
    }
    std::uint8_t* locate(std::uint32_t a, std::uint32_t n) {
        if (a <= kRamSize - n) return ram + a;
        if (a >= kSlowBase && a - kSlowBase <= kSlowSize - n) return slow + (a - kSlowBase);
        return nullptr;
    }
    // What a timer or UART does from inside an access.
    void device(std::uint32_t a, std::uint32_t v) {
        switch ((a >> 2) & 3) {
            case 0: cpu->set_irq(v & 1); break;
            case 1: cpu->set_fiq(v & 1); break;
            case 2: cpu->request_stop(); break;
            default: cpu->set_deadline(cpu->cycles() + (v & 0xFF)); break;
        }
    }
};

constexpr std::uint32_t kModes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};

// dst = the input repeated, starting at byte `skew` of it.
void fill(std::uint8_t* dst, std::size_t len, const std::uint8_t* src, std::size_t n, std::size_t skew) {
    skew %= n;
    std::size_t done = std::min(n - skew, len);
    std::memcpy(dst, src + skew, done);
    if (done < len && skew) {
        const std::size_t k = std::min(skew, len - done);
        std::memcpy(dst + done, src, k);
        done += k;
    }
    // Now dst holds one period (n bytes, or all of len): double it.
    while (done < len) {
        const std::size_t k = std::min(done, len - done);
        std::memcpy(dst + done, dst, k);
        done += k;
    }
}

std::uint32_t word_at(const std::uint8_t* d, std::size_t n, std::size_t i) {
    std::uint32_t w = 0;
    for (unsigned k = 0; k < 4; ++k) w |= std::uint32_t{d[(i + k) % n]} << (8 * k);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    static FuzzBus bus;
    const std::uint8_t mode_byte = data[0], state = data[1], opts = data[2], pointers = data[3];
    const std::uint8_t* code = data + 4;
    const std::size_t n = size - 4;

    // The code at the vectors and again in the read-only block; the rest of
    // memory repeats it so that every branch lands on the input's words.
    fill(bus.ram, kRamSize, code, n, 0);
    fill(bus.rom, kRomSize, code, n, 7);
    fill(bus.slow, kSlowSize, code, n, 13);

    armemu::Cpu cpu(bus);
    bus.cpu = &cpu;
    cpu.set_fast_memory(!(opts & 1));
    // Invalid mode values are allowed: a program can write them with MSR.
    const std::uint32_t mode = (mode_byte & 0x80) ? (mode_byte & 0x1F) : kModes[mode_byte % 7];
    const bool thumb = state & 1;
    cpu.set_cpsr(std::uint32_t{state & 0xF0u} << 24 | (state & 0x0Cu) << 4 |
                 (thumb ? armemu::psr::T : 0) | mode);
    for (unsigned r = 0; r < 15; ++r) {
        std::uint32_t v = word_at(code, n, 4 * r);
        if (pointers & (1u << (r % 8))) v &= r & 1 ? (kSlowBase | (kSlowSize - 1)) : (kRamSize - 1);
        cpu.set_r(r, v);
    }
    cpu.set_pc(thumb ? 0x102 : 0);
    cpu.set_irq(opts & 2);
    cpu.set_fiq(opts & 4);
    if (opts & 8) cpu.add_breakpoint(word_at(code, n, 0) & (kRamSize - 2));
    if (opts & 16) cpu.add_watchpoint(word_at(code, n, 4) & (kRamSize - 4), 4,
                                      static_cast<armemu::WatchKind>(2 + (opts >> 6) % 3));

    if (opts & 32) {
        for (unsigned k = 0; k < kSteps; ++k) cpu.step();
    } else {
        std::uint64_t spent = 0;
        for (unsigned k = 0; k < 64 && spent < kCycleBudget; ++k) {
            const std::uint64_t before = cpu.cycles();
            cpu.run(kCycleBudget - spent);
            spent += cpu.cycles() - before;
            if (cpu.cycles() == before) cpu.step();  // past a breakpoint that stopped at once
        }
    }

    // The debugger's view must cope with any state the program left.
    std::uint32_t v = 0;
    cpu.peek32(cpu.r(13), v);
    cpu.poke32(cpu.r(14), v);
    for (std::uint32_t m : kModes) (void)cpu.spsr(static_cast<armemu::Mode>(m));
    (void)cpu.instructions();
    return 0;
}
