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

}  // namespace
}  // namespace enginetest
