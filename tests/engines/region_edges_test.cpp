// Loads and stores at the edges of the fast regions, on every engine
// against the interpreter. The machine has several regions (two of them
// adjacent, one read-only) with plain memory reached only through the bus
// between them and nothing at all past its end, so that an access which
// leaves the region its block was made for, a multiple transfer that
// crosses a region's end, a store into the read-only region and a literal
// outside the regions all take the bus's way, exactly as the interpreter
// takes it. The literal cases rewrite their word while the loop runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cores.h"

namespace enginetest {
namespace {

// 0x0000 RAM (fast) | 0x4000 RAM (fast, adjacent) | 0x5000 RAM (bus) |
// 0x6000 ROM (fast for reads; writes through the bus, ignored) |
// 0x7000 RAM (bus) | 0x8000 nothing (aborts). The host memory holds the
// second and third regions elsewhere (at 0x8000 and 0xA000), with bytes
// nobody may touch where they would lie: an access that runs past a
// region's end on the fast path reads or writes the wrong bytes.
class RegionsBus final : public armemu::UniformBus<RegionsBus> {
    friend armemu::UniformBus<RegionsBus>;

public:
    static constexpr std::uint32_t kEnd = 0x8000, kHostSize = 0xB000;
    RegionsBus() : mem_(kHostSize) {
        for (std::uint32_t h = 0; h < kHostSize; ++h) mem_[h] = static_cast<std::uint8_t>((h * 2654435761u) >> 24);
        regions_[0] = {.base = 0x0000, .size = 0x4000, .host = host(0x0000), .writable = true};
        regions_[1] = {.base = 0x4000, .size = 0x1000, .host = host(0x4000), .writable = true};
        regions_[2] = {.base = 0x6000, .size = 0x1000, .host = host(0x6000), .writable = false};
    }
    // The host byte of address a (below kEnd).
    std::uint8_t* host(std::uint32_t a) {
        const std::uint32_t page = a >> 12;
        return mem_.data() + (page == 4 ? a + 0x4000 : page == 6 ? a + 0x4000 : a);
    }
    std::uint8_t* ram() { return mem_.data(); }
    const std::uint8_t* ram() const { return mem_.data(); }
    const armemu::FastRegion* fast_regions(std::size_t& count) override {
        count = 3;
        return regions_;
    }

private:
    // (16- and 32-bit accesses come aligned: none crosses a 4 KiB page)
    template <class T> bool get(std::uint32_t a, T& v) {
        if (a > kEnd - sizeof v) return false;
        std::memcpy(&v, host(a), sizeof v);
        return true;
    }
    template <class T> bool put(std::uint32_t a, T v) {
        if (a > kEnd - sizeof v) return false;
        if ((a >> 12) != 6) std::memcpy(host(a), &v, sizeof v);
        return true;
    }
    std::vector<std::uint8_t> mem_;
    armemu::FastRegion regions_[3];
};

struct RegionsMachine {
    RegionsBus bus;
    armemu::Cpu cpu{bus};
    std::string differences(const RegionsMachine& o) const {
        return statediff::differences(cpu, bus.ram(), o.cpu, o.bus.ram(), RegionsBus::kHostSize);
    }
};
using Machines = Cores<RegionsMachine>;

// Code (words or halfwords) at `at`, registers r0..r7, the status
// register; each vector a "b .".
void load(Machines& cores, std::uint32_t at, const std::vector<std::uint32_t>& words,
          const std::vector<std::uint16_t>& halves, const std::uint32_t (&r)[8], std::uint32_t cpsr) {
    cores.each([&](armemu::Cpu& cpu, RegionsMachine& m) {
        constexpr std::uint32_t kBranchSelf = 0xEAFFFFFE;
        for (std::uint32_t v = 0; v < 0x20; v += 4) std::memcpy(m.bus.host(v), &kBranchSelf, 4);
        for (std::size_t i = 0; i < words.size(); ++i) std::memcpy(m.bus.host(at + 4 * i), &words[i], 4);
        for (std::size_t i = 0; i < halves.size(); ++i) std::memcpy(m.bus.host(at + 2 * i), &halves[i], 2);
        cpu.set_cpsr(cpsr);
        for (unsigned n = 0; n < 8; ++n) cpu.set_r(n, r[n]);
        cpu.set_pc(at);
    });
}

// Budgets of a few lengths until `cycles`; what differs, with when.
std::string run_alike(Machines& cores, std::uint64_t cycles, void (*between)(armemu::Cpu&, unsigned) = nullptr) {
    static constexpr std::uint64_t kBudgets[] = {1, 7, 40, 3, 150, 11};
    std::uint64_t total = 0;
    for (unsigned n = 0; total < cycles; ++n) {
        const std::uint64_t budget = kBudgets[n % std::size(kBudgets)];
        total += budget;
        if (std::string d = cores.run(budget); !d.empty()) return "after " + std::to_string(total) + " cycles:\n" + d;
        if (between) cores.each([&](armemu::Cpu& cpu, RegionsMachine&) { between(cpu, n); });
    }
    return "";
}

// The edges a walking access crosses: adjacent fast regions, fast to the
// bus, the bus to the read-only region and back, the end of memory.
constexpr std::uint32_t kEdges[] = {0x4000, 0x5000, 0x6000, 0x7000, 0x8000};

// loop: <op> / add r4, r4, r3 / add r0, r0, r1 / subs r2, r2, #1 / bne loop / b .
// r0 walks from 30 bytes below an edge by r1 = 3 (every alignment), 24 times.
struct ArmAccess {
    const char* what;
    std::uint32_t insn;
};
constexpr ArmAccess kArmAccesses[] = {
    {"ldr r3, [r0]", 0xE5903000},          {"ldrb r3, [r0]", 0xE5D03000},
    {"ldrh r3, [r0]", 0xE1D030B0},         {"ldrsb r3, [r0]", 0xE1D030D0},
    {"ldrsh r3, [r0]", 0xE1D030F0},        {"ldr r3, [r0, r5]", 0xE7903005},
    {"ldr r3, [r0], #4", 0xE4903004},      {"str r4, [r0]", 0xE5804000},
    {"strb r4, [r0]", 0xE5C04000},         {"strh r4, [r0]", 0xE1C040B0},
    {"str r4, [r0, #4]!", 0xE5A04004},     {"ldmia r0, {r5-r7}", 0xE89000E0},
    {"ldmdb r0!, {r5, r6}", 0xE9300060},   {"stmia r0, {r4-r7}", 0xE88000F0},
    {"stmib r0!, {r3, r4}", 0xE9A00018},   {"ldmia r0, {r3}", 0xE8900008},
};

TEST(RegionEdges, ArmAccessesWalkingAcrossEveryRegionEdgeRunAsOnTheInterpreter) {
    for (const ArmAccess& a : kArmAccesses)
        for (std::uint32_t edge : kEdges) {
            Machines cores;
            load(cores, 0x1000, {a.insn, 0xE0844003, 0xE0800001, 0xE2522001, 0x1AFFFFFA, 0xEAFFFFFE}, {},
                 {edge - 30, 3, 24, 0x01020304, 5, 0, 0x11, 0x22}, 0xD3);
            EXPECT_EQ(run_alike(cores, 3000), "") << a.what << ", from " << std::hex << edge - 30;
        }
}

// The same in Thumb state: loop: <op> / add r4, r4, r3 / add r0, r0, r1 /
// sub r2, #1 / bne loop / b .
struct ThumbAccess {
    const char* what;
    std::uint16_t insn;
};
constexpr ThumbAccess kThumbAccesses[] = {
    {"ldr r3, [r0, #0]", 0x6803},  {"ldrb r3, [r0, #0]", 0x7803},    {"ldrh r3, [r0, #0]", 0x8803},
    {"ldrsb r3, [r0, r5]", 0x5743}, {"ldrsh r3, [r0, r5]", 0x5F43},  {"str r4, [r0, #0]", 0x6004},
    {"strb r4, [r0, #0]", 0x7004}, {"strh r4, [r0, #0]", 0x8004},    {"ldmia r0!, {r5, r6}", 0xC860},
    {"stmia r0!, {r5, r6}", 0xC060},
};

TEST(RegionEdges, ThumbAccessesWalkingAcrossEveryRegionEdgeRunAsOnTheInterpreter) {
    for (const ThumbAccess& a : kThumbAccesses)
        for (std::uint32_t edge : kEdges) {
            Machines cores;
            load(cores, 0x1000, {}, {a.insn, 0x18E4, 0x1840, 0x3A01, 0xD1FA, 0xE7FE},
                 {edge - 30, 3, 24, 0x01020304, 5, 0, 0x11, 0x22}, 0xF3);
            EXPECT_EQ(run_alike(cores, 3000), "") << a.what << ", from " << std::hex << edge - 30;
        }
}

// Loads and stores at R15 plus an immediate: a word the loop itself
// rewrites, one the debugger rewrites between runs, literals in the
// read-only region, outside the fast regions and at an unaligned address.
struct Literal {
    const char* what;
    std::uint32_t at;
    std::vector<std::uint32_t> words;
    std::vector<std::uint16_t> halves;
    std::uint32_t cpsr;
    void (*between)(armemu::Cpu&, unsigned);
};

// The word at 0x1018 (the ARM literal) or 0x1010 (the Thumb one), new after every budget.
void poke_arm_literal(armemu::Cpu& cpu, unsigned n) { cpu.poke32(0x1018, 0x100 * n + 3); }
void poke_thumb_literal(armemu::Cpu& cpu, unsigned n) { cpu.poke32(0x1010, 0x100 * n + 3); }

const Literal kLiterals[] = {
    // loop: ldr r3, [pc, #16] / add r4, r4, r3 / str r4, [pc, #8] / subs r2, r2, #1 / bne loop / b . / .word 1
    {"a literal the loop rewrites", 0x1000,
     {0xE59F3010, 0xE0844003, 0xE58F4008, 0xE2522001, 0x1AFFFFFA, 0xEAFFFFFE, 1}, {}, 0xD3, nullptr},
    // loop: ldr r4, [pc, #4] / add r4, r4, #1 / str r4, [pc, #-4] / add r5, r5, #n / subs r2, r2, #1 /
    // bne loop / b .: the add's immediate, one more in each pass (the block's own code rewritten)
    {"a literal stored over the block's code", 0x1000,
     {0xE59F4004, 0xE2844001, 0xE50F4004, 0xE2855001, 0xE2522001, 0x1AFFFFF9, 0xEAFFFFFE}, {}, 0xD3, nullptr},
    // the first loop with str r4, [r6] (elsewhere), the word rewritten by the debugger
    {"a literal the debugger rewrites", 0x1000,
     {0xE59F3010, 0xE0844003, 0xE5864000, 0xE2522001, 0x1AFFFFFA, 0xEAFFFFFE, 1}, {}, 0xD3, poke_arm_literal},
    // the first loop in the read-only region: its store goes to the bus and is ignored
    {"a literal in the read-only region", 0x6100,
     {0xE59F3010, 0xE0844003, 0xE58F4008, 0xE2522001, 0x1AFFFFFA, 0xEAFFFFFE, 1}, {}, 0xD3, nullptr},
    // loop at 0x4FE4, the last words of a region: ldr r3, [pc, #24] (0x5004, the bus's) /
    // ldrb r6, [pc, #-9] (0x4FE7) / ldr r5, [pc, #-15] (0x4FE5, unaligned) / add r4, r4, r3 /
    // str r4, [pc, #12] (0x5008) / subs r2, r2, #1 / bne loop / b . (0x5000)
    {"literals outside the fast regions and unaligned", 0x4FE4,
     {0xE59F3018, 0xE55F6009, 0xE51F500F, 0xE0844003, 0xE58F400C, 0xE2522001, 0x1AFFFFF8, 0xEAFFFFFE}, {},
     0xD3, nullptr},
    // loop: ldr r3, [pc, #12] / add r4, r4, r3 / str r4, [r7, #0] / sub r2, #1 / bne loop / b . / .word 1
    {"a Thumb literal the loop rewrites", 0x1000, {},
     {0x4B03, 0x18E4, 0x603C, 0x3A01, 0xD1FA, 0xE7FE, 0, 0, 1, 0}, 0xF3, nullptr},
    {"a Thumb literal the debugger rewrites", 0x1000, {},
     {0x4B03, 0x18E4, 0x6034, 0x3A01, 0xD1FA, 0xE7FE, 0, 0, 1, 0}, 0xF3, poke_thumb_literal},
};

TEST(RegionEdges, LiteralLoadsAndStoresRunAsOnTheInterpreter) {
    for (const Literal& l : kLiterals) {
        Machines cores;
        // r7: the Thumb literal (rewritten by the loop's store), r6: elsewhere
        load(cores, l.at, l.words, l.halves, {0, 0, 200, 0, 5, 0, 0x2000, l.at + 0x10}, l.cpsr);
        EXPECT_EQ(run_alike(cores, 3000, l.between), "") << l.what;
    }
}

}  // namespace
}  // namespace enginetest
