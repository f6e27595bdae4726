// Two cores on two copies of the same memory, one run by the interpreter
// and one by the JIT, and a comparison of everything a program can see:
// the registers of every mode, the status registers, the counters and
// every byte of memory.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "common/cpu_state_diff.h"
#include "cpu/jit/jit.h"

namespace jittest {

// Fast RAM at 0 (vectors, code, data), and behind it a small device that
// only the bus reaches: reading it returns the cycle count (so a block
// must have the counters exact when it leaves for the bus), writing it
// lowers the end of the run, as a timer's new event would.
constexpr std::uint32_t kRamSize = 0x4000, kDevBase = 0x4000, kDevSize = 0x100;

class PairBus final : public armemu::UniformBus<PairBus> {
    friend armemu::UniformBus<PairBus>;

public:
    PairBus() : ram_(kRamSize) { region_ = {.base = 0, .size = kRamSize, .host = ram_.data(), .writable = true}; }
    std::uint8_t* ram() { return ram_.data(); }
    void attach(armemu::Cpu& cpu) { cpu_ = &cpu; }
    std::uint32_t device_writes = 0;

    const armemu::FastRegion* fast_regions(std::size_t& count) override {
        count = 1;
        return &region_;
    }

private:
    template <class T> bool get(std::uint32_t a, T& v) {
        if (a - kDevBase < kDevSize) {
            v = static_cast<T>(cpu_->cycles() * 2654435761u + a);
            return true;
        }
        if (a > kRamSize - sizeof v) return false;
        std::memcpy(&v, &ram_[a], sizeof v);
        return true;
    }
    template <class T> bool put(std::uint32_t a, T v) {
        if (a - kDevBase < kDevSize) {
            ++device_writes;
            cpu_->set_deadline(cpu_->cycles() + (v & 7));
            return true;
        }
        if (a > kRamSize - sizeof v) return false;
        std::memcpy(&ram_[a], &v, sizeof v);
        return true;
    }
    std::vector<std::uint8_t> ram_;
    armemu::FastRegion region_;
    armemu::Cpu* cpu_ = nullptr;
};

inline std::string hex(std::uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%08" PRIx64, v);
    return b;
}

constexpr armemu::Mode kModes[] = {armemu::Mode::User, armemu::Mode::Fiq, armemu::Mode::Irq, armemu::Mode::Svc,
                                   armemu::Mode::Abort, armemu::Mode::Undefined};

// What differs between two cores ("" when nothing does); mem_a and mem_b
// are the memory windows compared byte for byte.
inline std::string differences(const armemu::Cpu& a, const armemu::Cpu& b, const std::uint8_t* mem_a,
                               const std::uint8_t* mem_b, std::size_t size) {
    std::string d;
    auto check = [&d](const std::string& what, std::uint64_t x, std::uint64_t y) {
        if (x != y) d += "  " + what + ": interpreter " + hex(x) + ", jit " + hex(y) + "\n";
    };
    d += cputest_common::state_differences(a, b);
    if (std::memcmp(mem_a, mem_b, size) != 0) {
        unsigned shown = 0;
        for (std::size_t off = 0; off < size && shown < 4; ++off)
            if (mem_a[off] != mem_b[off]) {
                check("byte at " + hex(off), mem_a[off], mem_b[off]);
                ++shown;
            }
    }
    return d;
}

// The two cores of a comparison; the JIT translates every block the first
// time it is reached. Neither skips idle loops (the programs' "b ." would
// otherwise never reach a block; tests/engines runs the JIT with it).
struct EnginePair {
    PairBus bus_i, bus_j;
    armemu::Cpu interp{bus_i}, jit{bus_j};

    EnginePair() {
        bus_i.attach(interp);
        bus_j.attach(jit);
        interp.set_engine(armemu::Engine::Interpreter);
        jit.set_engine(armemu::Engine::Jit);
        interp.set_idle_skip(false);
        jit.set_idle_skip(false);
        armemu::jit::Jit::set_threshold(jit, 1);
    }
    template <class F> void both(F&& f) {
        f(interp, bus_i);
        f(jit, bus_j);
    }
    std::string differences() {
        return jittest::differences(interp, jit, bus_i.ram(), bus_j.ram(), kRamSize);
    }
};

}  // namespace jittest
