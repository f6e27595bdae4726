// Interrupt controller: status, masking and the routing of each source to
// the IRQ or FIQ line; and the boot code that forwards every exception to
// the image's vector block.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "board_fixture.h"

namespace boardtest {
namespace {

struct RouteCase {
    const char* what;
    int source;
    std::uint32_t mask_reg, mask;   // the enabling write
    bool irq, fiq;
};

const RouteCase kRouteCases[] = {
    {"EXTFIQ drives FIQ", irq::EXTFIQ, reg::INTMR1, 1u << 0, false, true},
    {"MCINT is a FIQ source too", irq::MCINT, reg::INTMR1, 1u << 3, false, true},
    {"EINT1 drives IRQ", irq::EINT1, reg::INTMR1, 1u << 5, true, false},
    {"EINT3 drives IRQ", irq::EINT3, reg::INTMR1, 1u << 7, true, false},
    {"EINT3 masked: no line", irq::EINT3, reg::INTMR1, 0xFFFFu & ~(1u << 7), false, false},
    {"EXTFIQ masked: no line", irq::EXTFIQ, reg::INTMR1, 0xFFFEu, false, false},
    {"KBDINT through INTMR2", irq::KBDINT, reg::INTMR2, 1u << 0, true, false},
    {"URXINT2 needs INTMR2, not INTMR1", irq::URXINT2, reg::INTMR1, 1u << 13, false, false},
    {"DAIINT through INTMR3", irq::DAIINT, reg::INTMR3, 1u << 0, true, false},
};

class RouteTable : public IdleBoard, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTable, SourceReachesItsLineOnlyWhenEnabled) {
    const RouteCase& c = GetParam();
    set_reg(reg::INTMR1, 0);
    set_reg(reg::INTMR2, 0);
    set_reg(reg::SYSCON1, 0);  // UART1 off: its transmit interrupt is quiet
    set_reg(reg::SYSCON2, 0);
    board.set_interrupt_source(c.source, true);
    const std::uint32_t status_reg = c.source < 16 ? reg::INTSR1 : c.source < 32 ? reg::INTSR2 : reg::INTSR3;
    EXPECT_EQ(reg(status_reg), 1u << (c.source % 16)) << "pending whether masked or not";
    EXPECT_FALSE(board.cpu().irq_line() || board.cpu().fiq_line()) << "all masked";
    set_reg(c.mask_reg, c.mask);
    EXPECT_EQ(board.cpu().irq_line(), c.irq);
    EXPECT_EQ(board.cpu().fiq_line(), c.fiq);
    board.set_interrupt_source(c.source, false);
    EXPECT_EQ(reg(status_reg), 0u);
    EXPECT_FALSE(board.cpu().irq_line() || board.cpu().fiq_line());
}

INSTANTIATE_TEST_SUITE_P(Interrupts, RouteTable, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

using InterruptTest = IdleBoard;

TEST_F(InterruptTest, MaskRegistersKeepOnlyExistingSources) {
    set_reg(reg::INTMR1, 0xFFFFFFFF);
    set_reg(reg::INTMR2, 0xFFFFFFFF);
    set_reg(reg::INTMR3, 0xFFFFFFFF);
    EXPECT_EQ(reg(reg::INTMR1), 0xFFFFu);
    EXPECT_EQ(reg(reg::INTMR2), 0x3007u);
    EXPECT_EQ(reg(reg::INTMR3), 0x1u);
    set_reg(reg::INTSR1, 0xFFFF);  // read-only
    EXPECT_EQ(reg(reg::INTSR1) & ~(1u << irq::UTXINT1), 0u);
}

// A raw image: the vector block sends reset to the test code at +0x20 and
// every other entry loops on itself, so the core stops where the boot code
// delivered the exception.
struct VectorCase {
    const char* what;
    std::vector<std::uint32_t> code;  // at entry + 0x20
    std::uint32_t r1;                 // operand for the code
    int raise;                        // interrupt source raised, -1 none
    std::uint32_t vector;
    armemu::Mode mode;
};

const VectorCase kVectorCases[] = {
    {"undefined instruction", {0xE7F000F0}, 0, -1, 0x04, armemu::Mode::Undefined},
    {"SWI", {0xEF000000}, 0, -1, 0x08, armemu::Mode::Svc},
    {"prefetch abort", {0xE1A0F001}, 0x0A000000, -1, 0x0C, armemu::Mode::Abort},  // mov pc, r1
    {"data abort", {0xE5910000}, 0x0A000000, -1, 0x10, armemu::Mode::Abort},      // ldr r0, [r1]
    {"IRQ", {0xE321F013, 0xEAFFFFFE}, 0, irq::EINT1, 0x18, armemu::Mode::Irq},    // msr cpsr_c, #0x13
    {"FIQ", {0xE321F013, 0xEAFFFFFE}, 0, irq::EXTFIQ, 0x1C, armemu::Mode::Fiq},
};

// Shown by its name in test output (the struct has padding gtest would dump).
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.what; }

class VectorTable : public ::testing::TestWithParam<VectorCase> {};

TEST_P(VectorTable, BootCodeForwardsToTheImagesVectorBlock) {
    const VectorCase& c = GetParam();
    std::vector<std::uint32_t> image = {0xEA000006};  // b +0x20
    for (int i = 1; i < 8; ++i) image.push_back(kBranchToSelf);
    image.insert(image.end(), c.code.begin(), c.code.end());
    const auto path = std::filesystem::temp_directory_path() / ("board_vectors_" + std::to_string(getpid()) + ".bin");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size() * 4));
    }
    Board board;
    const LoadResult r = board.load_binary(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.entry, kDefaultLoadAddress);
    EXPECT_EQ(board.cpu().cpsr() & 0xFF, 0xD3u) << "SVC mode, IRQ and FIQ masked";
    board.cpu().set_r(1, c.r1);
    if (c.raise >= 0) {
        board.set_interrupt_source(c.raise, true);
        board.write32(kSfrBase + reg::INTMR1, 1u << c.raise);
    }
    EXPECT_EQ(board.run_until_pc(kDefaultLoadAddress + c.vector, 10000), RunResult::Reached);
    EXPECT_EQ(board.cpu().mode(), c.mode);
    EXPECT_LT(board.cycles(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Boot, VectorTable, ::testing::ValuesIn(kVectorCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace boardtest
