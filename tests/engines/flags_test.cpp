// Condition flags handed from the op that makes them to the ops that read
// them, on every engine against the interpreter: each kind of flag setter,
// then something or nothing in between, then readers of every condition,
// in a loop whose values change every pass (so that N, Z, C and V all take
// both values), run by small budgets so that the runs stop at every
// instruction. ARM and Thumb.
//
//   setters: arithmetic, compares, carry in, logical with the shifter's
//            carry (constant, from a shift, from a register shift),
//            moves, multiplications
//   between: nothing; an op that writes no flags; a load from the device
//            (the block leaves for the bus there); an op that writes only
//            some of the flags; a conditional op; a store
//   readers: conditional ops of every condition one after the other;
//            branches of every condition over an op inside the block;
//            ops that read the carry and the whole status register; a
//            branch out of the block
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cores.h"

namespace enginetest {
namespace {

using armemu::Cpu;
using Counting = Cores<CountingMachine>;

constexpr std::uint32_t kDevice = CountingMachine::Bus::kDevBase;
constexpr std::uint32_t kData = 0x3000;  // a word of RAM the stores write
constexpr unsigned kPasses = 40;

// ---- ARM -----------------------------------------------------------------

constexpr std::uint32_t kAl = 0xE;
constexpr std::uint32_t dp(std::uint32_t cond, unsigned opc, bool s, unsigned rn, unsigned rd, std::uint32_t op2) {
    return (cond << 28) | (opc << 21) | (s ? 1u << 20 : 0) | (rn << 16) | (rd << 12) | op2;
}
constexpr std::uint32_t imm(unsigned rot, unsigned v) { return (1u << 25) | (rot << 8) | v; }
constexpr std::uint32_t shifted(unsigned rm, unsigned type, unsigned amount) { return (amount << 7) | (type << 5) | rm; }
constexpr std::uint32_t by_reg(unsigned rm, unsigned type, unsigned rs) { return (rs << 8) | (type << 5) | 0x10 | rm; }
enum : unsigned { And = 0, Eor = 1, Sub = 2, Rsb = 3, Add = 4, Adc = 5, Sbc = 6, Tst = 8, Teq = 9, Cmp = 10, Cmn = 11,
                  Orr = 12, Mov = 13, Mvn = 15 };
enum : unsigned { Lsl = 0, Lsr = 1, Asr = 2, Ror = 3 };

struct ArmRow {
    const char* name;
    std::vector<std::uint32_t> code;
};

// Flag setters: r4 (and r6) the result, r1 and r2 the operands.
const ArmRow kArmSetters[] = {
    {"adds", {dp(kAl, Add, true, 1, 4, 2)}},
    {"subs", {dp(kAl, Sub, true, 1, 4, 2)}},
    {"cmp", {dp(kAl, Cmp, true, 1, 0, 2)}},
    {"cmp #0", {dp(kAl, Cmp, true, 1, 0, imm(0, 0))}},
    {"cmn", {dp(kAl, Cmn, true, 1, 0, 2)}},
    {"adcs", {dp(kAl, Adc, true, 1, 4, 2)}},
    {"sbcs", {dp(kAl, Sbc, true, 1, 4, 2)}},
    {"rsbs #0", {dp(kAl, Rsb, true, 1, 4, imm(0, 0))}},
    {"ands #rotated (C constant)", {dp(kAl, And, true, 1, 4, imm(4, 0xFF))}},
    {"tst", {dp(kAl, Tst, true, 1, 0, 2)}},
    {"teq lsl #3 (C from the shifter)", {dp(kAl, Teq, true, 1, 0, shifted(2, Lsl, 3))}},
    {"movs lsl #1", {dp(kAl, Mov, true, 0, 4, shifted(1, Lsl, 1))}},
    {"movs asr #32", {dp(kAl, Mov, true, 0, 4, shifted(2, Asr, 0))}},
    {"movs lsr r2", {dp(kAl, Mov, true, 0, 4, by_reg(1, Lsr, 2))}},
    {"mvns", {dp(kAl, Mvn, true, 0, 4, 1)}},
    {"muls", {0xE0140291u}},   // muls r4, r1, r2
    {"umulls", {0xE0964291u}}, // umulls r4, r6, r1, r2
};

const ArmRow kArmBetween[] = {
    {"nothing", {}},
    {"an op without flags", {dp(kAl, Add, false, 8, 8, shifted(1, Ror, 5))}},
    {"a load from the device", {0xE59A9000u}},  // ldr r9, [r10]
    {"movs (N and Z only)", {dp(kAl, Mov, true, 0, 9, 2)}},
    {"a conditional op", {dp(0x1, Add, false, 8, 8, imm(0, 3))}},  // addne r8, r8, #3
    {"a store", {0xE58B4000u}},  // str r4, [r11]
};

// Readers, at a given address (branches are relative).
std::vector<std::uint32_t> arm_readers(unsigned kind, std::uint32_t at) {
    std::vector<std::uint32_t> c;
    switch (kind) {
        case 0:  // add<cc> r5, r5, #cc + 1, every condition
            for (unsigned cc = 0; cc < 14; ++cc) c.push_back(dp(cc, Add, false, 5, 5, imm(0, cc + 1)));
            break;
        case 1:  // b<cc> over "add r5, r5, r5, ror #3", every condition
            for (unsigned cc = 0; cc < 14; ++cc) {
                c.push_back((cc << 28) | 0x0A000000u);  // to the op after the next
                c.push_back(dp(kAl, Add, false, 5, 5, shifted(5, Ror, 3)));
            }
            break;
        case 2:  // adccs r5, r5, #1 / adc r5, r5, #0 / mov r5, r5, rrx / mrs r6, cpsr / eor r5, r5, r6
            c = {dp(0x2, Adc, false, 5, 5, imm(0, 1)), dp(kAl, Adc, false, 5, 5, imm(0, 0)),
                 dp(kAl, Mov, false, 0, 5, shifted(5, Ror, 0)), 0xE10F6000u, dp(kAl, Eor, false, 5, 5, 6)};
            break;
        default: {  // bhi A / blt B / b on / A: add r5, r5, #1 / b on / B: add r5, r5, #2 / on:
            const std::uint32_t a = at + 12, b = at + 20, on = at + 24;
            auto branch = [](std::uint32_t cond, std::uint32_t from, std::uint32_t to) {
                return (cond << 28) | 0x0A000000u | (((to - from - 8) >> 2) & 0x00FFFFFF);
            };
            c = {branch(0x8, at, a), branch(0xB, at + 4, b), branch(kAl, at + 8, on),
                 dp(kAl, Add, false, 5, 5, imm(0, 1)), branch(kAl, at + 16, on), dp(kAl, Add, false, 5, 5, imm(0, 2))};
            break;
        }
    }
    return c;
}
constexpr const char* kReaderNames[] = {"conditional ops", "branches inside the block", "carry and status readers",
                                        "branches out of the block"};

std::vector<std::uint32_t> arm_program(const ArmRow& setter, const ArmRow& between, unsigned readers) {
    std::vector<std::uint32_t> c = {
        dp(kAl, Add, false, 1, 1, 3),                  // loop: add r1, r1, r3
        dp(kAl, Eor, false, 2, 2, shifted(1, Ror, 7)),  // eor r2, r2, r1, ror #7
    };
    c.insert(c.end(), setter.code.begin(), setter.code.end());
    c.insert(c.end(), between.code.begin(), between.code.end());
    const std::vector<std::uint32_t> r = arm_readers(readers, kProgramAt + 4 * static_cast<std::uint32_t>(c.size()));
    c.insert(c.end(), r.begin(), r.end());
    c.push_back(dp(kAl, Sub, true, 7, 7, imm(0, 1)));  // subs r7, r7, #1
    const std::uint32_t here = kProgramAt + 4 * static_cast<std::uint32_t>(c.size());
    c.push_back(0x1A000000u | (((kProgramAt - here - 8) >> 2) & 0x00FFFFFF));  // bne loop
    c.push_back(0xEAFFFFFEu);                                                 // b .
    return c;
}

// ---- Thumb ---------------------------------------------------------------

constexpr std::uint16_t alu(unsigned op, unsigned rm, unsigned rd) {
    return static_cast<std::uint16_t>(0x4000 | (op << 6) | (rm << 3) | rd);
}
constexpr std::uint16_t hi_add(unsigned rd, unsigned rm) {  // add rd, rm (one of them high)
    return static_cast<std::uint16_t>(0x4400 | ((rd & 8) << 4) | ((rm & 8) << 3) | ((rm & 7) << 3) | (rd & 7));
}

struct ThumbRow {
    const char* name;
    std::vector<std::uint16_t> code;
};

const ThumbRow kThumbSetters[] = {
    {"adds", {0x1888}},             // adds r0, r1, r2
    {"subs", {0x1A88}},             // subs r0, r1, r2
    {"subs #1", {0x3801}},          // subs r0, #1
    {"cmp", {alu(10, 2, 1)}},       // cmp r1, r2
    {"cmp #0", {0x2900}},           // cmp r1, #0
    {"cmn", {alu(11, 2, 1)}},       // cmn r1, r2
    {"adcs", {alu(5, 2, 0)}},       // adcs r0, r2
    {"sbcs", {alu(6, 2, 0)}},       // sbcs r0, r2
    {"negs", {alu(9, 1, 0)}},       // negs r0, r1
    {"ands", {alu(0, 2, 0)}},       // ands r0, r2
    {"tst", {alu(8, 2, 1)}},        // tst r1, r2
    {"lsls #1", {0x0048}},          // lsls r0, r1, #1
    {"lsrs #32", {0x0808}},         // lsrs r0, r1, #32
    {"lsrs r2", {alu(3, 2, 0)}},    // lsrs r0, r2
    {"muls", {alu(13, 2, 0)}},      // muls r0, r2
    {"mvns", {alu(15, 1, 0)}},      // mvns r0, r1
    {"movs #0", {0x2000}},          // movs r0, #0
};

const ThumbRow kThumbBetween[] = {
    {"nothing", {}},
    {"an op without flags", {hi_add(8, 1)}},  // add r8, r1
    {"a load from the device", {0x6834}},     // ldr r4, [r6]
    {"movs (N and Z only)", {0x0014}},        // movs r4, r2
    {"a store", {0x9000}},                    // str r0, [sp]
};

std::vector<std::uint16_t> thumb_readers(unsigned kind) {
    std::vector<std::uint16_t> c;
    switch (kind) {
        case 0:
        case 1:  // b<cc> over "add r5, r9", then "add r9, r5": every condition
            for (unsigned cc = 0; cc < 14; ++cc) {
                c.push_back(static_cast<std::uint16_t>(0xD000 | (cc << 8)));  // to the op after the next
                c.push_back(hi_add(5, 9));
                c.push_back(hi_add(9, 5));
            }
            break;
        case 2:  // adcs r5, r2 / rors r5, r1 / sbcs r5, r1
            c = {alu(5, 2, 5), alu(7, 1, 5), alu(6, 1, 5)};
            break;
        default:  // bhi A / blt B / b on / A: add r5, r9 / b on / B: add r9, r5 / on:
            c = {0xD801, 0xDB02, 0xE002, hi_add(5, 9), 0xE000, hi_add(9, 5)};
            break;
    }
    return c;
}

std::vector<std::uint16_t> thumb_program(const ThumbRow& setter, const ThumbRow& between, unsigned readers) {
    std::vector<std::uint16_t> c = {0x18C9, alu(1, 1, 2)};  // loop: adds r1, r1, r3 / eors r2, r1
    c.insert(c.end(), setter.code.begin(), setter.code.end());
    c.insert(c.end(), between.code.begin(), between.code.end());
    const std::vector<std::uint16_t> r = thumb_readers(readers);
    c.insert(c.end(), r.begin(), r.end());
    c.push_back(0x3F01);  // subs r7, #1
    const int back = -static_cast<int>(2 * c.size() + 4);
    c.push_back(static_cast<std::uint16_t>(0xD100 | ((back >> 1) & 0xFF)));  // bne loop
    c.push_back(0xE7FE);                                                    // b .
    return c;
}

// ---- running ---------------------------------------------------------------

void start(Counting& cores) {
    cores.each([](Cpu& cpu, CountingMachine&) {
        cpu.set_r(1, 0x7FFFFFF0);
        cpu.set_r(2, 0x80000001);
        cpu.set_r(3, 0x3FFFFFFB);
        cpu.set_r(5, 0);
        cpu.set_r(6, kDevice);  // (Thumb: the device's address)
        cpu.set_r(7, kPasses);
        cpu.set_r(9, 0x10001);
        cpu.set_r(10, kDevice);
        cpu.set_r(11, kData);
        cpu.set_r(13, kData);
    });
}

// Runs by budgets that end inside the loop's blocks and between them (a
// block runs only when it fits in what is left), the state compared after
// each, until the loop is done; "" when every engine ran it as the
// interpreter did.
std::string run_all(Counting& cores) {
    static constexpr std::uint64_t kBudgets[] = {37, 1, 64, 5, 101, 3, 250, 17, 45, 2, 80};
    for (unsigned n = 0; cores.interpreter().r(7) != 0 && n < 4000; ++n)
        if (std::string d = cores.run(kBudgets[n % std::size(kBudgets)]); !d.empty())
            return "after run " + std::to_string(n) + ":\n" + d;
    return cores.run(2000);
}

TEST(JitFlags, ArmFlagsReachTheirReadersAndEveryExitAsTheInterpreterHasThem) {
    for (const ArmRow& setter : kArmSetters)
        for (const ArmRow& between : kArmBetween)
            for (unsigned readers = 0; readers < 4; ++readers) {
                Counting cores;
                const std::vector<std::uint32_t> code = arm_program(setter, between, readers);
                load_program(cores, code.data(), 4 * code.size(), 0xD3);
                start(cores);
                ASSERT_EQ(run_all(cores), "")
                    << setter.name << ", then " << between.name << ", then " << kReaderNames[readers];
                ASSERT_EQ(cores.interpreter().r(7), 0u) << setter.name << ": the loop ran to its end";
            }
}

TEST(JitFlags, ThumbFlagsReachTheirReadersAndEveryExitAsTheInterpreterHasThem) {
    for (const ThumbRow& setter : kThumbSetters)
        for (const ThumbRow& between : kThumbBetween)
            for (unsigned readers = 1; readers < 4; ++readers) {
                Counting cores;
                const std::vector<std::uint16_t> code = thumb_program(setter, between, readers);
                load_program(cores, code.data(), 2 * code.size(), 0xD3 | armemu::psr::T);
                start(cores);
                ASSERT_EQ(run_all(cores), "")
                    << setter.name << ", then " << between.name << ", then " << kReaderNames[readers];
                ASSERT_EQ(cores.interpreter().r(7), 0u) << setter.name << ": the loop ran to its end";
            }
}

// ---- a loop's head -----------------------------------------------------------

// A loop that goes round in one block with the flags of its last setter
// still unmade, whose head reads them or leaves the block before anything
// makes them again: its loads and stores walk from RAM into the device
// (r10, Thumb r6, from 16 bytes below it each outer pass), so the first
// passes go round inside the block and the later ones leave at the head.
// Entered at first from the ops before it, then through a link from the
// block after it, and by a second back edge with other flags pending. The
// ender sets the flags the loop goes round on; r12 (Thumb r0) counts the
// inner passes (set by the ender's first ops), r7 the outer ones.
const ArmRow kArmHeads[] = {
    {"a load", {0xE49A9004u}},  // ldr r9, [r10], #4
    {"readers, then a load",
     {dp(0x4, Add, false, 5, 5, imm(0, 1)), dp(0x2, Add, false, 5, 5, imm(0, 2)), dp(0x6, Add, false, 5, 5, imm(0, 4)),
      dp(0x8, Add, false, 5, 5, imm(0, 8)), dp(0xA, Add, false, 5, 5, imm(0, 16)), 0xE49A9004u}},
    {"adc, then a load", {dp(kAl, Adc, false, 5, 5, imm(0, 0)), 0xE49A9004u}},
    {"mrs, then a load", {0xE10F8000u, dp(kAl, Eor, false, 5, 5, 8), 0xE49A9004u}},
    {"movs (N and Z only), then a load", {dp(kAl, Mov, true, 0, 9, 2), 0xE49A9004u}},
    {"a store", {0xE48A1004u}},  // str r1, [r10], #4
};
constexpr std::uint32_t kTwelve = dp(kAl, Mov, false, 0, 12, imm(0, 12));  // mov r12, #12
const ArmRow kArmEnders[] = {
    {"subs", {kTwelve, dp(kAl, Sub, true, 12, 12, imm(0, 1))}},
    {"adds of -1", {kTwelve, dp(kAl, Add, true, 12, 12, 0)}},
    {"adds doubling (V and C)", {dp(kAl, Mov, false, 0, 12, imm(4, 0x18)), dp(kAl, Add, true, 12, 12, 12)}},
    {"movs lsr #1", {kTwelve, dp(kAl, Mov, true, 0, 12, shifted(12, Lsr, 1))}},
};

std::vector<std::uint32_t> arm_loop(const ArmRow& head, const ArmRow& ender) {
    const std::uint32_t reset = dp(kAl, Add, false, 11, 10, imm(14, 0xFF));  // add r10, r11, #0xFF0
    std::vector<std::uint32_t> c = {ender.code[0], reset};                   // pre:
    const std::uint32_t loop = kProgramAt + 4 * static_cast<std::uint32_t>(c.size());
    c.insert(c.end(), head.code.begin(), head.code.end());  // loop:
    c.insert(c.end(), {dp(kAl, Add, false, 1, 1, 3), dp(kAl, Eor, false, 2, 2, shifted(1, Ror, 7)),
                       0xE59B4000u, dp(kAl, Add, false, 4, 4, 2), 0xE58B4000u});  // ldr r4, [r11] / .. / str
    c.push_back(ender.code[1]);
    auto branch = [&c](std::uint32_t cond, std::uint32_t to) {
        const std::uint32_t here = kProgramAt + 4 * static_cast<std::uint32_t>(c.size());
        c.push_back((cond << 28) | 0x0A000000u | (((to - here - 8) >> 2) & 0x00FFFFFF));
    };
    const std::uint32_t out = kProgramAt + 4 * static_cast<std::uint32_t>(c.size() + 8);
    branch(0x1, loop);                                 // bne loop
    c.push_back(dp(kAl, Sub, true, 7, 7, imm(0, 1)));  // subs r7, r7, #1
    branch(0x0, out);                                  // beq out
    c.push_back(dp(kAl, Mov, true, 0, 8, shifted(7, Lsl, 31)));  // movs r8, r7, lsl #31 (N: bit 0 of r7)
    c.push_back(ender.code[0]);
    c.push_back(reset);
    branch(0x1, loop);                                 // bne loop
    branch(kAl, kProgramAt);                                  // b pre
    c.push_back(0xEAFFFFFEu);                                 // out: b .
    return c;
}

const ThumbRow kThumbHeads[] = {
    {"a load", {0xCE10}},                                        // ldmia r6!, {r4}
    {"branches on Z and C, then a load", {0xD000, hi_add(5, 9), 0xD200, hi_add(9, 5), 0xCE10}},  // beq, bcs over
    {"adcs, then a load", {alu(5, 2, 5), 0xCE10}},               // adcs r5, r2
    {"a store", {0xC602}},                                       // stmia r6!, {r1}
};
const ThumbRow kThumbEnders[] = {
    {"subs #1", {0x200C, 0x3801}},          // movs r0, #12 / subs r0, #1
    {"lsrs #1", {0x200C, 0x0840}},          // movs r0, #12 / lsrs r0, r0, #1
    {"adds doubling (V and C)", {0x2003, 0x06C0, 0x1800}},  // movs r0, #3 / lsls r0, r0, #27 / adds r0, r0, r0
};

std::vector<std::uint16_t> thumb_loop(const ThumbRow& head, const ThumbRow& ender) {
    constexpr std::uint16_t kReset = 0xAEFC;  // add r6, sp, #1008
    const std::vector<std::uint16_t> init(ender.code.begin(), ender.code.end() - 1);
    std::vector<std::uint16_t> c = init;  // pre:
    c.push_back(kReset);
    const std::size_t loop = c.size();
    c.insert(c.end(), head.code.begin(), head.code.end());  // loop:
    c.insert(c.end(), {0x18C9, alu(1, 1, 2)});              // adds r1, r1, r3 / eors r2, r1
    c.push_back(ender.code.back());
    auto offset = [&c](std::size_t to) { return static_cast<int>(2 * to) - static_cast<int>(2 * c.size() + 4); };
    auto bcond = [&](unsigned cond, std::size_t to) {
        c.push_back(static_cast<std::uint16_t>(0xD000 | (cond << 8) | ((offset(to) >> 1) & 0xFF)));
    };
    const std::size_t out = c.size() + 7 + init.size();
    bcond(0x1, loop);     // bne loop
    c.push_back(0x3F01);  // subs r7, #1
    bcond(0x0, out);      // beq out
    c.insert(c.end(), init.begin(), init.end());
    c.push_back(kReset);
    c.push_back(0x087C);  // lsrs r4, r7, #1 (C: bit 0 of r7)
    bcond(0x2, loop);     // bcs loop
    c.push_back(static_cast<std::uint16_t>(0xE000 | ((offset(0) >> 1) & 0x7FF)));  // b pre
    c.push_back(0xE7FE);  // out: b .
    return c;
}

// The outer passes, -1 to add (ARM), and the walk from RAM into the device.
void walk(Cpu& cpu) {
    cpu.set_r(7, 6);
    cpu.set_r(13, kDevice - 1024);  // (Thumb: the walk starts at sp + 1008)
    if (!cpu.thumb()) cpu.set_r(0, 0xFFFFFFFFu);
}

// Each program by the budgets of run_all, then with an interrupt raised
// after each number of cycles over its first passes (the status register
// the interrupt saves is the interpreter's).
template <class Row, class Make>
void check_loops(const Row* heads, std::size_t nheads, const Row* enders, std::size_t nenders, Make make,
                 std::uint32_t t) {
    for (std::size_t h = 0; h < nheads; ++h)
        for (std::size_t e = 0; e < nenders; ++e) {
            const auto code = make(heads[h], enders[e]);
            const std::size_t bytes = code.size() * sizeof(code[0]);
            const std::string name = std::string(heads[h].name) + ", ender " + enders[e].name;
            {
                Counting cores;
                load_program(cores, code.data(), bytes, 0xD3 | t);
                start(cores);
                cores.each([](Cpu& cpu, CountingMachine&) { walk(cpu); });
                ASSERT_EQ(run_all(cores), "") << name;
                ASSERT_EQ(cores.interpreter().r(7), 0u) << name << ": the loop ran to its end";
            }
            for (std::uint64_t before = 1; before < 160; ++before) {
                Counting cores;
                load_program(cores, code.data(), bytes, 0x13 | t);  // SVC, interrupts enabled
                start(cores);
                cores.each([&](Cpu& cpu, CountingMachine&) {
                    walk(cpu);
                    cpu.run(before);
                    cpu.set_irq(true);
                    cpu.run(20);
                });
                ASSERT_EQ(cores.differences(), "") << name << ", the interrupt raised after " << before << " cycles";
                ASSERT_EQ(cores.interpreter().mode(), armemu::Mode::Irq) << name;
            }
        }
}

TEST(JitFlags, ALoopsHeadLeavesWithTheFlagsItsBackEdgeLeftUnmade) {
    check_loops(kArmHeads, std::size(kArmHeads), kArmEnders, std::size(kArmEnders), arm_loop, 0);
    check_loops(kThumbHeads, std::size(kThumbHeads), kThumbEnders, std::size(kThumbEnders), thumb_loop,
                armemu::psr::T);
}

}  // namespace
}  // namespace enginetest
