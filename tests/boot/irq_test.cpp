// Interrupt sources: the dispatcher's order, its end-of-interrupt writes
// and its one read per register pair; the start of the kernel tick.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/fw_image.h"

namespace {

using fwtest::framed;
using fwtest::Image;
using fwtest::visible;

// Emulator source numbers: bit n of INTSR1, 16 + bit n of INTSR2.
constexpr int kEint3 = 7, kTc1 = 8, kTc2 = 9, kUtx1 = 12, kUrx1 = 13, kUtx2 = 16 + 12, kUrx2 = 16 + 13;

using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class Irq : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(img.boot()); }

    static std::string mask_keys(std::uint32_t mask1, std::uint32_t mask2) {
        char keys[64];
        std::snprintf(keys, sizeof keys, "m0x%X\r0x%X\r", mask1, mask2);
        return keys;
    }

    // Raises the sources, unmasks the two mask words for a moment and
    // returns the handlers' slots in call order; `writes` gets the writes
    // to the end-of-interrupt and mask registers meanwhile.
    std::string dispatch(const std::vector<int>& sources, std::uint32_t mask1, std::uint32_t mask2, Writes* writes = nullptr) {
        auto& b = img.board();
        for (int s : sources) b.set_interrupt_source(s, true);
        b.set_sfr_write_log(true);
        const std::size_t from = b.sfr_write_log().size();
        const std::string out = img.command(mask_keys(mask1, mask2));
        b.set_sfr_write_log(false);
        for (int s : sources) b.set_interrupt_source(s, false);
        if (writes) *writes = interesting(from);
        return framed(out);
    }

    Writes interesting(std::size_t from) {
        Writes w;
        const auto& log = img.board().sfr_write_log();
        for (std::size_t i = from; i < log.size(); i++) {
            const auto off = log[i].first;
            if (off == fwtest::kTC1EOI || off == fwtest::kTC2EOI || off == fwtest::kINTMR1 || off == fwtest::kTC1D ||
                off == fwtest::kSYSCON1)
                w.push_back(log[i]);
        }
        return w;
    }

    Image img{"irq"};
};

TEST_F(Irq, DispatchOrder) {
    struct Case {
        const char* what;
        std::vector<int> sources;
        std::uint32_t mask1, mask2;
        const char* calls;
    };
    const std::vector<Case> cases = {
        {"timer 1 alone", {kTc1}, 0x100, 0, "40"},
        {"both timers", {kTc2, kTc1}, 0x300, 0, "40,44"},
        {"UART1 receive before transmit", {kUtx1, kUrx1}, 0x3000, 0, "54,50"},
        {"UART2 receive before transmit", {kUtx2, kUrx2}, 0, 0x3000, "70,6c"},
        // EINT3's handler masks every source of its register: the others of
        // the value read are still served.
        {"all seven", {kUrx2, kUtx2, kUrx1, kUtx1, kTc2, kTc1, kEint3}, 0x3380, 0x3000, "3c,40,44,54,50,70,6c"},
        {"pending but masked", {kTc1, kTc2, kUrx1, kUrx2}, 0x200, 0, "44"},
    };
    for (const auto& c : cases) EXPECT_EQ(dispatch(c.sources, c.mask1, c.mask2), c.calls) << c.what;
}

// Each timer interrupt is cleared (0 to its end-of-interrupt register)
// right before its handler, which here masks its own source.
TEST_F(Irq, TimersAreClearedBeforeTheirHandler) {
    Writes w;
    ASSERT_EQ(dispatch({kTc1, kTc2}, 0x300, 0, &w), "40,44");
    const Writes expected = {
        {fwtest::kINTMR1, 0x300},                          // the image unmasks
        {fwtest::kTC1EOI, 0}, {fwtest::kINTMR1, 0x200},    // clear, then handler 0x40
        {fwtest::kTC2EOI, 0}, {fwtest::kINTMR1, 0},        // clear, then handler 0x44
        {fwtest::kINTMR1, 0},                              // the image masks again
    };
    EXPECT_EQ(w, expected);

    ASSERT_EQ(dispatch({kTc1, kTc2}, 0x200, 0, &w), "44");
    const Writes masked = {{fwtest::kINTMR1, 0x200}, {fwtest::kTC2EOI, 0}, {fwtest::kINTMR1, 0}, {fwtest::kINTMR1, 0}};
    EXPECT_EQ(w, masked) << "a masked timer is not cleared";
}

// A source that becomes pending after its register was read waits for the
// next pass, which the processor starts as soon as this one ends.
TEST_F(Irq, LateSourceIsServedInTheNextPass) {
    auto& b = img.board();
    b.set_interrupt_source(kTc1, true);
    b.uart_input(1, mask_keys(0x300, 0));
    ASSERT_EQ(b.run_until_symbol("OnTc1", fwtest::kCommandBudget), ep7312::RunResult::Reached);
    b.set_interrupt_source(kTc2, true);
    ASSERT_EQ(b.run_until_symbol("C_IRQHandler", 100000), ep7312::RunResult::Reached);
    EXPECT_EQ(img.word(img.sym("CallCount")), 1u) << "timer 2 served in the first pass";
    ASSERT_EQ(b.run_until_symbol("OnTc2", 100000), ep7312::RunResult::Reached);
    EXPECT_EQ(framed(img.command("")), "40,44");
    b.set_interrupt_source(kTc1, false);
    b.set_interrupt_source(kTc2, false);
}

TEST_F(Irq, StartTickerProgramsTimer1) {
    struct Case {
        unsigned rate;
        bool disabled;
        std::uint32_t reload;
    };
    const std::vector<Case> cases = {
        {1000, false, 511}, {3000, false, 169}, {1000, true, 511}, {8, false, 63999}, {19692, false, 25},
        {20000, false, 24}, {20001, false, 24}, {34133, false, 14},
        // beyond the 16-bit counter or the fastest tick served: the nearest tick it gives
        {7, false, 0xFFFF}, {1, false, 0xFFFF}, {0, false, 0xFFFF}, {34134, false, 14}, {51200, false, 14},
        {512000, true, 14}, {600000, true, 14}, {0xFFFFFFFF, false, 14},
    };
    auto& b = img.board();
    for (const auto& c : cases) {
        ASSERT_TRUE(b.write32(0x08000000 + fwtest::kINTMR1, 0x80));  // a bit the routine must keep
        const std::uint32_t syscon1 = b.sfr_peek(fwtest::kSYSCON1);
        b.set_sfr_write_log(true);
        const std::size_t from = b.sfr_write_log().size();
        b.uart_input(1, "t" + std::to_string(c.rate) + "\r" + (c.disabled ? "1\r" : "0\r"));
        ASSERT_EQ(b.run_until_symbol("Checkpoint", fwtest::kCommandBudget), ep7312::RunResult::Reached);
        const Writes expected = {{fwtest::kSYSCON1, syscon1 | 0x10}, {fwtest::kSYSCON1, syscon1 | 0x30},
                                 {fwtest::kTC1D, c.reload}, {fwtest::kTC1EOI, 0}, {fwtest::kINTMR1, 0x180}};
        EXPECT_EQ(interesting(from), expected) << "rate " << c.rate;
        EXPECT_EQ(b.sfr_peek(fwtest::kINTMR1), 0x180u);
        EXPECT_EQ(img.word(fwtest::kIsrBase + 0x40), img.sym("OSTimeTick"));
        EXPECT_EQ(img.cpu().r(0) & 0xFF, c.disabled ? 0xD3u : 0x13u) << "interrupt state not restored";
        img.command("");
        b.set_sfr_write_log(false);
        ASSERT_TRUE(b.write32(0x08000000 + fwtest::kINTMR1, 0));
    }
}

TEST_F(Irq, KernelTimeAdvances1000PerSecond) {
    img.command("k");
    const std::uint32_t os_time = img.sym("OSTime");
    const std::uint32_t t0 = img.word(os_time);
    img.board().run_ms(250);
    const std::uint32_t ticks = img.word(os_time) - t0;
    EXPECT_GE(ticks, 249u);
    EXPECT_LE(ticks, 251u);
}

// A rate above the fastest tick served runs at that tick, and the board
// still has time to answer on the console.
TEST(IrqTick, TooFastRatesAreServedAtTheFastestTick) {
    struct Case {
        const char* typed;
        std::uint32_t per_50ms;
    };
    // the fastest tick: 15 periods of 512 kHz, 34133 a second
    for (const Case c : {Case{"1000", 50}, Case{"20000", 1024}, Case{"20001", 1024}, Case{"34133", 1707},
                         Case{"51200", 1707}, Case{"512000", 1707}, Case{"0xFFFFFFFF", 1707}}) {
        Image img("irq");
        ASSERT_TRUE(img.boot());
        img.command(std::string("r") + c.typed + "\r");
        const std::uint32_t os_time = img.sym("OSTime");
        const std::uint32_t t0 = img.word(os_time);
        img.board().run_ms(50);
        const std::uint32_t ticks = img.word(os_time) - t0;
        EXPECT_GE(ticks, c.per_50ms - 1) << "rate " << c.typed;
        EXPECT_LE(ticks, c.per_50ms + 1) << "rate " << c.typed;
        EXPECT_EQ(img.command("?", fwtest::kCommandBudget), "?") << "rate " << c.typed;
    }
}

}  // namespace
