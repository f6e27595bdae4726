// Loads and stores: addressing modes, write-back, misaligned and halfword
// accesses, LDM/STM in all modes with their corner cases, SWP, and the
// base-updated data abort.
#include "test_bus.h"

namespace cputest {
namespace {

// Words around 0x8000 hold 0xD0000000 | their address; 0x9000 holds the
// bytes 11 22 33 44 55 66 77 88.
class Memory : public CpuTest {
protected:
    // Puts the seeded words back, so a store made earlier does not show in a later expectation.
    // The strh row of SingleStores that expects 0x4433BEEF at 0x9000, for one, needs the upper
    // half 0x4433 again after the row before it stored 0xBEEF there.
    void before_row() override {
        // A loaded value names the address it came from, so a wrong step or direction shows at
        // once. The range reaches down far enough for the decrementing forms, including the 0x40
        // step of an empty list to 0x7FC0.
        for (std::uint32_t a = 0x7F00; a < 0x8100; a += 4) bus.set_word(a, 0xD0000000 | a);
        // Little-endian: the low byte 0x11 lies at 0x9000 and 0x44 at 0x9003. The eight bytes all
        // differ, and only 0x88 has its top bit set, which the sign extension rows use.
        bus.set_word(0x9000, 0x44332211);
        bus.set_word(0x9004, 0x88776655);
    }
    // Tests that step the core by hand rather than through check() also start from the seeded
    // words.
    void SetUp() override { before_row(); }
};

TEST_F(Memory, SingleLoads) {
    // A misaligned LDR reads the aligned word and rotates it right by 8 bits per byte of offset:
    // 0x8FFD + 4 = 0x9001 turns 0x44332211 into 0x11443322. LDRH at 0x9001 rotates the halfword
    // 0x2211 as a 32-bit value, giving 0x11000022. LDRSH at 0x9007 extends the single byte 0x88
    // instead.
    check({
        {"ldr r0, [r1, #4]", 0xe5910004, {{1, 0x8000}}, 0, {{0, 0xD0008004}, {1, 0x8000}}, 0, 3},
        {"ldr r0, [r1, #-4]!", 0xe5310004, {{1, 0x8000}}, 0, {{0, 0xD0007FFC}, {1, 0x7FFC}}, 0, 3},
        {"ldr r0, [r1], #4", 0xe4910004, {{1, 0x8000}}, 0, {{0, 0xD0008000}, {1, 0x8004}}, 0, 3},
        {"ldr r0, [r1, r2, lsl #2]", 0xe7910102, {{1, 0x8000}, {2, 2}}, 0, {{0, 0xD0008008}}, 0, 3},
        {"ldr r0, [r1], -r2, asr #1", 0xe61100c2, {{1, 0x8000}, {2, 8}}, 0, {{0, 0xD0008000}, {1, 0x7FFC}}, 0},
        {"ldrt r0, [r1], #4", 0xe4b10004, {{1, 0x8000}}, 0, {{0, 0xD0008000}, {1, 0x8004}}, 0},
        {"ldr r1, [r1, #4]! (loaded value wins)", 0xe5b11004, {{1, 0x8000}}, 0, {{1, 0xD0008004}}, 0},
        {"ldr pc, [r1]", 0xe591f000, {{1, 0x8000}}, 0, {{15, 0xD0008000}}, 0, 5},
        {"ldr misaligned by 1 rotates", 0xe5910004, {{1, 0x8FFD}}, 0, {{0, 0x11443322}}, 0},
        {"ldr misaligned by 2 rotates", 0xe5910004, {{1, 0x8FFE}}, 0, {{0, 0x22114433}}, 0},
        {"ldrb r0, [r1, #1]", 0xe5d10001, {{1, 0x9000}}, 0, {{0, 0x22}}, 0, 3},
        {"ldrh r0, [r1, #2]", 0xe1d100b2, {{1, 0x9000}}, 0, {{0, 0x4433}}, 0, 3},
        {"ldrh misaligned: halfword rotated", 0xe1d100b1, {{1, 0x9000}}, 0, {{0, 0x11000022}}, 0},
        {"ldrh r0, [r1], r2", 0xe09100b2, {{1, 0x9000}, {2, 4}}, 0, {{0, 0x2211}, {1, 0x9004}}, 0},
        {"ldrsh r0, [r1]", 0xe1d100f0, {{1, 0x9006}}, 0, {{0, 0xFFFF8877}}, 0},
        {"ldrsh misaligned: signed byte", 0xe1d100f1, {{1, 0x9006}}, 0, {{0, 0xFFFFFF88}}, 0},
        {"ldrsb r0, [r1, #2] positive", 0xe1d100d2, {{1, 0x9004}}, 0, {{0, 0x77}}, 0},
        {"ldrsb r0, [r1, #2] negative", 0xe1d100d2, {{1, 0x9005}}, 0, {{0, 0xFFFFFF88}}, 0},
    });
}

TEST_F(Memory, SingleStores) {
    // Only the access is aligned, not the write-back: a post-indexed STR with base 0x8001 stores
    // at 0x8000 but leaves 0x8005 in the base. Byte and halfword rows put extra high bits in the
    // source (0x1AB, 0x1BEEF) to show that they are dropped and the neighbouring bytes kept.
    check({
        {"str r0, [r1, #4]!", 0xe5a10004, {{0, 0xCAFE}, {1, 0x8000}}, 0, {{1, 0x8004}}, 0, 2, {{0x8004, 0xCAFE}}},
        {"str misaligned stores the aligned word", 0xe4810004, {{0, 0xCAFE}, {1, 0x8001}}, 0, {{1, 0x8005}}, 0, 2,
         {{0x8000, 0xCAFE}}},
        {"strb r0, [r1, #3]", 0xe5c10003, {{0, 0x1AB}, {1, 0x9000}}, 0, {}, 0, 2, {{0x9000, 0xAB332211}}},
        {"strh r0, [r1, #-2]!", 0xe16100b2, {{0, 0x1BEEF}, {1, 0x9004}}, 0, {{1, 0x9002}}, 0, 2,
         {{0x9000, 0xBEEF2211}}},
        {"strh misaligned stores the aligned halfword", 0xe1c100b1, {{0, 0xBEEF}, {1, 0x9000}}, 0, {}, 0, 2,
         {{0x9000, 0x4433BEEF}}},
        {"str pc stores +12", 0xe581f000, {{1, 0x8000}}, 0, {}, 0, 2, {{0x8000, kCode + 12}}},
        {"str r1, [r1, #4]! stores the original base", 0xe5a11004, {{1, 0x8000}}, 0, {{1, 0x8004}}, 0, 2,
         {{0x8004, 0x8000}}},
        {"swp r0, r1, [r2]", 0xe1020091, {{1, 0x55}, {2, 0x8000}}, 0, {{0, 0xD0008000}}, 0, 4, {{0x8000, 0x55}}},
        {"swpb r0, r1, [r2]", 0xe1420091, {{1, 0x1FF}, {2, 0x9000}}, 0, {{0, 0x11}}, 0, 4, {{0x9000, 0x443322FF}}},
    });
}

TEST_F(Memory, BlockTransfers) {
    const Regs r123 = {{0, 0x8000}, {1, 1}, {2, 2}, {3, 3}};
    // In every mode the lowest register goes with the lowest address. For three registers from
    // 0x8000, DA covers 0x7FF8 to 0x8000 and DB 0x7FF4 to 0x7FFC, yet both write back 0x7FF4. An
    // empty list transfers PC alone but moves the base by 0x40, as if all sixteen registers were
    // listed; DB therefore stores at 0x7FC0.
    check({
        {"ldmia r0!, {r1-r3}", 0xe8b0000e, {{0, 0x8000}}, 0,
         {{0, 0x800C}, {1, 0xD0008000}, {2, 0xD0008004}, {3, 0xD0008008}}, 0, 5},
        {"ldmib r0!, {r1-r3}", 0xe9b0000e, {{0, 0x8000}}, 0,
         {{0, 0x800C}, {1, 0xD0008004}, {2, 0xD0008008}, {3, 0xD000800C}}, 0},
        {"ldmda r0!, {r1-r3}", 0xe830000e, {{0, 0x8000}}, 0,
         {{0, 0x7FF4}, {1, 0xD0007FF8}, {2, 0xD0007FFC}, {3, 0xD0008000}}, 0},
        {"ldmdb r0!, {r1-r3}", 0xe930000e, {{0, 0x8000}}, 0,
         {{0, 0x7FF4}, {1, 0xD0007FF4}, {2, 0xD0007FF8}, {3, 0xD0007FFC}}, 0},
        {"stmia r0!, {r1-r3}", 0xe8a0000e, r123, 0, {{0, 0x800C}}, 0, 4, {{0x8000, 1}, {0x8004, 2}, {0x8008, 3}}},
        {"stmib r0, {r1-r3}", 0xe980000e, r123, 0, {{0, 0x8000}}, 0, 4, {{0x8004, 1}, {0x8008, 2}, {0x800C, 3}}},
        {"stmda r0!, {r1-r3}", 0xe820000e, r123, 0, {{0, 0x7FF4}}, 0, 4, {{0x7FF8, 1}, {0x7FFC, 2}, {0x8000, 3}}},
        {"stmdb r0!, {r1-r3}", 0xe920000e, r123, 0, {{0, 0x7FF4}}, 0, 4, {{0x7FF4, 1}, {0x7FF8, 2}, {0x7FFC, 3}}},
        {"stmia r0!, {r0, r1}: base first stores the original", 0xe8a00003, {{0, 0x8000}, {1, 1}}, 0,
         {{0, 0x8008}}, 0, 3, {{0x8000, 0x8000}, {0x8004, 1}}},
        {"stmia r1!, {r0, r1}: base not first stores the new base", 0xe8a10003, {{0, 7}, {1, 0x8000}}, 0,
         {{1, 0x8008}}, 0, 3, {{0x8000, 7}, {0x8004, 0x8008}}},
        {"ldmia r0!, {r0, r1}: loaded value wins", 0xe8b00003, {{0, 0x8000}}, 0,
         {{0, 0xD0008000}, {1, 0xD0008004}}, 0},
        {"stmia r0, {r1, pc} stores pc+12", 0xe8808002, {{0, 0x8000}, {1, 1}}, 0, {}, 0, 3,
         {{0x8000, 1}, {0x8004, kCode + 12}}},
        {"ldmia r0, {}: loads pc", 0xe8900000, {{0, 0x8000}}, 0, {{0, 0x8000}, {15, 0xD0008000}}, 0, 5},
        {"stmia r0!, {}: stores pc, base + 0x40", 0xe8a00000, {{0, 0x8000}}, 0, {{0, 0x8040}}, 0, 2,
         {{0x8000, kCode + 12}}},
        {"stmdb r0!, {}: base - 0x40", 0xe9200000, {{0, 0x8000}}, 0, {{0, 0x7FC0}}, 0, 2, {{0x7FC0, kCode + 12}}},
    });
}

// The ^ forms: the user bank without PC, the SPSR copy with PC.
TEST_F(Memory, UserBankAndExceptionReturnForms) {
    // FIQ mode has its own R8 to R14, so R8 can tell the banks apart as well as R13 and R14. Each
    // bank gets different values, and a transfer from the wrong one is seen.
    cpu.set_r(Mode::User, 8, 0x88);
    cpu.set_r(Mode::User, 13, 0x1313);
    cpu.set_r(Mode::User, 14, 0x1414);
    cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Fiq) | psr::I | psr::F);
    regs({{0, 0x8000}, {8, 0xF8}, {13, 0xF13}, {14, 0xF14}});
    arm({0xe8c02100});  // stmia r0, {r8, r13}^
    steps();
    EXPECT_EQ(bus.word(0x8000), 0x88u);
    EXPECT_EQ(bus.word(0x8004), 0x1313u);

    // The STM above overwrote 0x8000 and 0x8004, which the next load reads.
    before_row();
    arm({0xe8d06000});  // ldmia r0, {r13, r14}^
    steps();
    EXPECT_EQ(cpu.r(Mode::User, 13), 0xD0008000u);
    EXPECT_EQ(cpu.r(Mode::User, 14), 0xD0008004u);
    // The load went to the user bank, so the FIQ registers keep the values set at the start.
    EXPECT_EQ(cpu.r(13), 0xF13u);
    EXPECT_EQ(cpu.r(14), 0xF14u);

    // With PC in the list, ^ means an exception return: this SPSR becomes the CPSR, and the
    // registers are no longer forced to the user bank.
    cpu.set_spsr(Mode::Fiq, static_cast<std::uint32_t>(Mode::User) | Z);
    arm({0xe8f08002});  // ldmia r0!, {r1, pc}^
    cpu.set_r(0, 0x8000);
    // Two registers and a load of PC: 3 cycles for a single load, one more for the second
    // register, two more for the branch.
    EXPECT_EQ(steps(), 6u);
    EXPECT_EQ(cpu.cpsr(), static_cast<std::uint32_t>(Mode::User) | Z);
    EXPECT_EQ(cpu.pc(), 0xD0008004u);
    EXPECT_EQ(cpu.r(1), 0xD0008000u);
    // The core is now in User mode, so a plain read of R8 gives the user bank's value, not 0xF8.
    EXPECT_EQ(cpu.r(8), 0x88u);
    // R0 is not banked, so naming FIQ mode reads the same register: 0x8000 plus two words.
    EXPECT_EQ(cpu.r(Mode::Fiq, 0), 0x8008u);
}

// Base-updated abort model: the abort is taken with the write-back done and
// the load's destination untouched; LDM stops at the failing word and keeps
// the base's original value when the base is in the list.
TEST_F(Memory, DataAbortUpdatesBase) {
    struct AbortCase {
        const char* text;
        std::uint32_t insn;
        Regs in, out;
        Regs mem;
    };
    const std::uint32_t h = kHole;
    // The last two words before the hole. A block transfer from h - 8 completes two words and
    // aborts on the third, at h. They are written once, not per row, so the STM row that
    // overwrites them must stay after the LDM rows that load them.
    bus.set_word(h - 8, 0xAAAA);
    bus.set_word(h - 4, 0xBBBB);
    // The write-back counts the whole list, not just the words transferred: four registers from h
    // - 8 leave h + 8. With R0 in the list, its word 0xAAAA is read first, yet R0 ends as h - 8.
    const AbortCase cases[] = {
        {"ldr r0, [r1, #4]!", 0xe5b10004, {{0, 7}, {1, h}}, {{0, 7}, {1, h + 4}}, {}},
        {"ldr r0, [r1], #4", 0xe4910004, {{0, 7}, {1, h}}, {{0, 7}, {1, h + 4}}, {}},
        {"ldmia r0!, {r1-r4}", 0xe8b0001e, {{0, h - 8}, {3, 3}, {4, 4}},
         {{0, h + 8}, {1, 0xAAAA}, {2, 0xBBBB}, {3, 3}, {4, 4}}, {}},
        {"ldmia r0!, {r0-r3}: base in list keeps its value", 0xe8b0000f, {{0, h - 8}},
         {{0, h - 8}, {1, 0xBBBB}, {2, 0}}, {}},
        {"stmia r0!, {r1-r4}", 0xe8a0001e, {{0, h - 8}, {1, 1}, {2, 2}}, {{0, h + 8}}, {{h - 8, 1}, {h - 4, 2}}},
        {"swp r0, r1, [r2]", 0xe1020091, {{0, 7}, {2, h}}, {{0, 7}}, {}},
        {"str r0, [r1], #4", 0xe4810004, {{1, h}}, {{1, h + 4}}, {}},
    };
    for (const AbortCase& k : cases) {
        SCOPED_TRACE(k.text);
        // The row before ended in Abort mode. The mode must be set before the registers, since R13
        // and R14 are banked; N gives the saved status a flag to check.
        cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Svc) | N);
        // Clears what earlier rows loaded, so an expected 0 shows that a register was not written.
        // It has to come before regs(k.in).
        for (unsigned n = 0; n < 15; ++n) cpu.set_r(n, 0);
        arm({k.insn});
        regs(k.in);
        steps();
        EXPECT_EQ(cpu.mode(), Mode::Abort);
        EXPECT_EQ(cpu.pc(), 0x10u);
        // The aborting instruction's address + 8, whatever the addressing mode; the handler's subs
        // pc, lr, #4 would go on after it.
        EXPECT_EQ(cpu.r(14), kCode + 8);
        EXPECT_EQ(cpu.spsr(Mode::Abort), static_cast<std::uint32_t>(Mode::Svc) | N);
        // The core is in Abort mode by now, so the registers are read through the bank the
        // instruction ran in.
        for (auto [n, v] : k.out) EXPECT_EQ(cpu.r(Mode::Svc, n), v) << "R" << n;
        for (auto [a, v] : k.mem) EXPECT_EQ(bus.word(a), v);
    }
}

// The same program gives the same results with every access through the
// bus (no fast regions) as with the fast path.
TEST(MemoryPaths, BusOnlyMatchesFastPath) {
    // Each pass builds its own bus and core, so nothing carries over from one path to the other.
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "bus only");
        TestBus bus(fast);
        Cpu cpu(bus);
        const std::uint32_t code[] = {
            0xe5910004,  // ldr r0, [r1, #4]
            0xe5c10003,  // strb r0, [r1, #3]
            0xe1d120b2,  // ldrh r2, [r1, #2]
            0xe9a1000c,  // stmib r1!, {r2, r3}
        };
        for (unsigned i = 0; i < 4; ++i) bus.set_word(0x1000 + 4 * i, code[i]);
        // Each instruction uses a result of one before it. R0 loads 0x12345678, its low byte goes
        // to 0x8003 and makes the word at 0x8000 0x78000000, and the halfword at 0x8002 then reads
        // 0x7800. STMIB starts at 0x8004, so R3 lands at 0x8008.
        bus.set_word(0x8004, 0x12345678);
        cpu.set_cpsr(0x13 | psr::I | psr::F);
        cpu.set_pc(0x1000);
        cpu.set_r(1, 0x8000);
        cpu.set_r(3, 0x33);
        std::uint32_t cycles = 0;
        for (int i = 0; i < 4; ++i) cycles += cpu.step();
        EXPECT_EQ(cpu.r(0), 0x12345678u);
        EXPECT_EQ(cpu.r(2), 0x7800u);
        EXPECT_EQ(bus.word(0x8000), 0x78000000u);
        EXPECT_EQ(bus.word(0x8008), 0x33u);
        EXPECT_EQ(cpu.r(1), 0x8008u);
        // LDR 3, STRB 2, LDRH 3 and STM of two registers 3: the path taken must not change the
        // timing.
        EXPECT_EQ(cycles, 3u + 2 + 3 + 3);
        // Shows that the two passes really took different paths; without it, both could use the
        // same one and still agree.
        EXPECT_EQ(bus.bus_ram_accesses > 0, !fast);
    }
}

}  // namespace
}  // namespace cputest
