// A simple bus for the processor tests: 1 MiB of RAM at 0 (offered as a
// fast region unless turned off), a 256-byte device window at 0x200000 that
// is plain memory reached only through the bus and logs its accesses, and
// nothing anywhere else (every access there aborts).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cpu/cpu.h"

namespace cputest {

using armemu::Cpu;
using armemu::Mode;
namespace psr = armemu::psr;

constexpr std::uint32_t kRamSize = 0x100000;
constexpr std::uint32_t kDevBase = 0x200000, kDevSize = 0x100;
constexpr std::uint32_t kHole = 0x100000;  // first unmapped address
constexpr std::uint32_t kCode = 0x1000;    // where the tests place code

class TestBus : public armemu::Bus {
public:
    explicit TestBus(bool fast = true) : ram(kRamSize), fast_(fast) {
        region_.base = 0;
        region_.size = kRamSize;
        region_.host = ram.data();
        region_.writable = true;
    }

    struct Access {
        std::uint32_t addr;
        unsigned size;
        bool write;
    };
    std::vector<std::uint8_t> ram;
    std::uint8_t dev[kDevSize] = {};
    std::vector<Access> log;   // device window and bus-served RAM accesses
    unsigned bus_ram_accesses = 0;
    // Called on each device access (after it is served).
    void (*on_dev)(void* ctx, std::uint32_t addr, bool write) = nullptr;
    void* on_dev_ctx = nullptr;

    bool read8(std::uint32_t a, std::uint8_t& v) override { return rd(a, &v, 1); }
    bool read16(std::uint32_t a, std::uint16_t& v) override { return rd(a, &v, 2); }
    bool read32(std::uint32_t a, std::uint32_t& v) override { return rd(a, &v, 4); }
    bool write8(std::uint32_t a, std::uint8_t v) override { return wr(a, &v, 1); }
    bool write16(std::uint32_t a, std::uint16_t v) override { return wr(a, &v, 2); }
    bool write32(std::uint32_t a, std::uint32_t v) override { return wr(a, &v, 4); }
    const armemu::FastRegion* fast_regions(std::size_t& count) override {
        count = fast_ ? 1 : 0;
        return &region_;
    }

    std::uint32_t word(std::uint32_t a) const {
        std::uint32_t v;
        std::memcpy(&v, &ram[a], 4);
        return v;
    }
    void set_word(std::uint32_t a, std::uint32_t v) { std::memcpy(&ram[a], &v, 4); }

private:
    std::uint8_t* at(std::uint32_t a, unsigned n) {
        if (a < kRamSize && a + n <= kRamSize) {
            ++bus_ram_accesses;
            return &ram[a];
        }
        if (a >= kDevBase && a + n <= kDevBase + kDevSize) return &dev[a - kDevBase];
        return nullptr;
    }
    bool rd(std::uint32_t a, void* v, unsigned n) {
        std::uint8_t* p = at(a, n);
        if (!p) return false;
        std::memcpy(v, p, n);
        note(a, n, false);
        return true;
    }
    bool wr(std::uint32_t a, const void* v, unsigned n) {
        std::uint8_t* p = at(a, n);
        if (!p) return false;
        std::memcpy(p, v, n);
        note(a, n, true);
        return true;
    }
    void note(std::uint32_t a, unsigned n, bool write) {
        if (a < kDevBase) return;
        log.push_back({a, n, write});
        if (on_dev) on_dev(on_dev_ctx, a, write);
    }

    armemu::FastRegion region_;
    bool fast_;
};

using Regs = std::vector<std::pair<unsigned, std::uint32_t>>;
constexpr std::uint32_t N = psr::N, Z = psr::Z, C = psr::C, V = psr::V;

// One instruction with its inputs and expected outputs. Registers not named
// in `in` start at 0; PC is expected at the next instruction unless `out`
// names R15. cycles < 0: not checked.
struct Row {
    const char* text;
    std::uint32_t insn;
    Regs in;
    std::uint32_t nzcv_in;
    Regs out;
    std::uint32_t nzcv_out;
    int cycles = -1;
    Regs mem = {};  // expected words: {address, value}
};

// A processor on the test bus, in SVC mode with interrupts masked and the
// flags clear, PC at 0x1000.
class CpuTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kCode = cputest::kCode;

    CpuTest() {
        cpu.attach(bus);
        cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Svc) | psr::I | psr::F);
        cpu.set_pc(kCode);
    }

    // ARM words at addr (default: the code address), PC there.
    void arm(std::initializer_list<std::uint32_t> words, std::uint32_t addr = kCode) {
        std::uint32_t a = addr;
        for (std::uint32_t w : words) { bus.set_word(a, w); a += 4; }
        cpu.set_pc(addr);
    }
    // Thumb halfwords at addr, PC there, Thumb state.
    void thumb(std::initializer_list<std::uint16_t> halves, std::uint32_t addr = kCode) {
        std::uint32_t a = addr;
        for (std::uint16_t h : halves) { std::memcpy(&bus.ram[a], &h, 2); a += 2; }
        cpu.set_cpsr(cpu.cpsr() | psr::T);
        cpu.set_pc(addr);
    }
    void regs(const Regs& values) {
        for (auto [n, v] : values) cpu.set_r(n, v);
    }
    void flags(std::uint32_t nzcv) { cpu.set_cpsr((cpu.cpsr() & 0x0FFFFFFF) | nzcv); }
    std::uint32_t nzcv() const { return cpu.cpsr() & 0xF0000000; }
    // Execute n instructions; the cycles they took.
    std::uint32_t steps(unsigned n = 1) {
        std::uint32_t c = 0;
        while (n--) c += cpu.step();
        return c;
    }

    // Called before each row of check(): a fixture's memory set-up.
    virtual void before_row() {}

    // Run each row on a fresh register set (ARM, or Thumb when thumb_state),
    // once by step() and once by run() (the run loop's decoded path).
    void check(const std::vector<Row>& rows, bool thumb_state = false) {
        for (const bool via_run : {false, true}) {
            SCOPED_TRACE(via_run ? "by run()" : "by step()");
            for (const Row& row : rows) check_row(row, thumb_state, via_run);
        }
    }

    void check_row(const Row& row, bool thumb_state, bool via_run) {
        SCOPED_TRACE(row.text);
        before_row();
        cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Svc) | psr::I | psr::F);
        for (unsigned n = 0; n < 15; ++n) cpu.set_r(n, 0);
        if (thumb_state) thumb({static_cast<std::uint16_t>(row.insn)});
        else arm({row.insn});
        regs(row.in);
        flags(row.nzcv_in);
        const std::uint64_t before = cpu.cycles();
        if (via_run) cpu.run(1);  // stops after one instruction
        else steps(1);
        const std::uint64_t cycles = cpu.cycles() - before;
        bool pc_named = false;
        for (auto [n, v] : row.out) {
            EXPECT_EQ(cpu.r(n), v) << "R" << n;
            pc_named |= n == 15;
        }
        if (!pc_named) {
            EXPECT_EQ(cpu.pc(), kCode + (thumb_state ? 2 : 4));
        }
        EXPECT_EQ(nzcv(), row.nzcv_out) << "flags";
        for (auto [a, v] : row.mem) EXPECT_EQ(bus.word(a), v) << "word at 0x" << std::hex << a;
        if (row.cycles >= 0) {
            EXPECT_EQ(cycles, static_cast<std::uint64_t>(row.cycles)) << "cycles";
        }
    }

    TestBus bus;
    Cpu cpu;
};

}  // namespace cputest
