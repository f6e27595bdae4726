// Status registers: MSR field masks and the User-mode rule, MRS, and the
// register banks of each mode.
#include "test_bus.h"

namespace cputest {
namespace {

using Psr = CpuTest;

constexpr std::uint32_t kSvc = static_cast<std::uint32_t>(Mode::Svc);
constexpr std::uint32_t kUsr = static_cast<std::uint32_t>(Mode::User);

TEST_F(Psr, MsrWritesOnlyTheSelectedFields) {
    struct Case {
        const char* text;
        std::uint32_t insn, cpsr_in, r0, cpsr_out;
    };
    const std::uint32_t svc_if = kSvc | psr::I | psr::F;
    const Case cases[] = {
        {"msr cpsr_f, r0", 0xe128f000, svc_if, 0xF00000FF, 0xF0000000 | svc_if},
        {"msr cpsr_c, r0 (mode, I, F)", 0xe121f000, svc_if, 0xF000001F, 0x1F},
        {"msr cpsr_fc, r0", 0xe129f000, svc_if, 0xA00000D2, 0xA00000D2},
        {"msr cpsr_sx, r0 (no such bits)", 0xe126f000, svc_if, 0xFFFFFFFF, svc_if},
        {"msr cpsr_c, r0 never sets T", 0xe121f000, svc_if, kSvc | psr::T, kSvc},
        {"msr cpsr_f, #0xF0000000", 0xe328f20f, svc_if, 0, 0xF0000000 | svc_if},
        {"User mode: msr cpsr_fc writes only the flags", 0xe129f000, kUsr, 0x600000D3, 0x60000000 | kUsr},
        {"User mode: msr cpsr_c is ignored", 0xe121f000, kUsr, kSvc, kUsr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        cpu.set_cpsr(k.cpsr_in);
        arm({k.insn});
        cpu.set_r(0, k.r0);
        EXPECT_EQ(steps(), 1u);
        EXPECT_EQ(cpu.cpsr(), k.cpsr_out);
    }
}

TEST_F(Psr, MrsAndSpsrFields) {
    cpu.set_spsr(Mode::Svc, kUsr);
    arm({0xe169f000,    // msr spsr_fc, r0
         0xe368f205,    // msr spsr_f, #0x50000000
         0xe14f1000,    // mrs r1, spsr
         0xe10f2000});  // mrs r2, cpsr
    cpu.set_r(0, 0x800000B2);
    flags(C);
    EXPECT_EQ(steps(4), 4u);
    EXPECT_EQ(cpu.spsr(Mode::Svc), 0x500000B2u);
    EXPECT_EQ(cpu.r(1), 0x500000B2u);
    EXPECT_EQ(cpu.r(2), C | kSvc | psr::I | psr::F);
}

// R8-R14 are banked for FIQ, R13-R14 for the other exception modes; User
// and System share one bank; each exception mode has its own SPSR.
TEST_F(Psr, RegisterBanksFollowTheMode) {
    const Mode modes[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undefined};
    for (Mode m : modes) {
        cpu.set_cpsr(static_cast<std::uint32_t>(m) | psr::I | psr::F);
        for (unsigned n = 0; n < 15; ++n) cpu.set_r(n, (static_cast<std::uint32_t>(m) << 8) | n);
        cpu.set_spsr(m, static_cast<std::uint32_t>(m) | psr::T);
    }
    for (Mode m : modes) {
        SCOPED_TRACE(static_cast<int>(m));
        cpu.set_cpsr(static_cast<std::uint32_t>(m) | psr::I | psr::F);
        for (unsigned n = 0; n < 15; ++n) {
            // The last mode written (Undefined) owns the shared registers.
            Mode owner = Mode::Undefined;
            if (n >= 13) owner = m;
            else if (n >= 8) owner = m == Mode::Fiq ? Mode::Fiq : Mode::Undefined;
            EXPECT_EQ(cpu.r(n), (static_cast<std::uint32_t>(owner) << 8) | n) << "R" << n;
        }
        EXPECT_EQ(cpu.spsr(m), m == Mode::User ? 0u : static_cast<std::uint32_t>(m) | psr::T);
    }
    cpu.set_cpsr(static_cast<std::uint32_t>(Mode::System));
    EXPECT_EQ(cpu.r(13), (static_cast<std::uint32_t>(Mode::User) << 8) | 13);
    EXPECT_EQ(cpu.r(Mode::Fiq, 8), (static_cast<std::uint32_t>(Mode::Fiq) << 8) | 8);
    EXPECT_EQ(cpu.r(Mode::Irq, 14), (static_cast<std::uint32_t>(Mode::Irq) << 8) | 14);
}

// A mode change by MSR swaps the banks within the program.
TEST_F(Psr, MsrModeChangeSwapsBanks) {
    arm({0xe3a0d001,    // mov sp, #1
         0xe3a08002,    // mov r8, #2
         0xe321f0d1,    // msr cpsr_c, #0xD1 (FIQ)
         0xe3a0d003,    // mov sp, #3
         0xe3a08004,    // mov r8, #4
         0xe321f0d3,    // msr cpsr_c, #0xD3 (SVC)
         0xe1a0100d,    // mov r1, sp
         0xe1a02008});  // mov r2, r8
    steps(8);
    EXPECT_EQ(cpu.r(1), 1u);
    EXPECT_EQ(cpu.r(2), 2u);
    EXPECT_EQ(cpu.r(Mode::Fiq, 13), 3u);
    EXPECT_EQ(cpu.r(Mode::Fiq, 8), 4u);
}

// The state as a value: state() has every bank filled in, whichever mode
// runs, and a second core given it with set_state() goes on exactly as
// the first (registers, banks, cycles, the program's stores).
TEST_F(Psr, StateCopiesEveryBankAndContinuesExactly) {
    arm({0xe3a0d001,    // mov sp, #1
         0xe3a08002,    // mov r8, #2
         0xe321f0d1,    // msr cpsr_c, #0xD1 (FIQ)
         0xe3a0d003,    // mov sp, #3
         0xe3a08004,    // mov r8, #4
         0xe2888001,    // add r8, r8, #1
         0xe321f0d3,    // msr cpsr_c, #0xD3 (SVC)
         0xe58d8ffc,    // str r8, [sp, #0xffc]
         0xeafffffe});  // b .
    cpu.set_spsr(Mode::Irq, 0x20000012);
    cpu.run(5);
    const armemu::CpuState mid = cpu.state();
    EXPECT_EQ(mid.r13[armemu::kBankFiq], 3u);
    EXPECT_EQ(mid.fiq_r8_12[0], 4u);
    EXPECT_EQ(mid.usr_r8_12[0], 2u);
    EXPECT_EQ(mid.r13[armemu::kBankSvc], 1u);
    EXPECT_EQ(mid.spsr[armemu::kBankIrq], 0x20000012u);

    Cpu other(bus);
    other.set_state(mid);
    cpu.run(20);
    other.run(20);
    EXPECT_TRUE(cpu.state() == other.state());
    EXPECT_EQ(other.r(Mode::Fiq, 8), 5u);
    EXPECT_EQ(other.r(8), 2u);
    EXPECT_EQ(other.cycles(), cpu.cycles());
}

}  // namespace
}  // namespace cputest
