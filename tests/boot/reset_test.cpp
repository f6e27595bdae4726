// From reset to the application: interrupt masks, mode stacks, data
// initialisation and the ISR table, on an SRAM filled with a pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fw_image.h"

namespace {

using armemu::Mode;
using fwtest::Image;

constexpr std::uint32_t kFill = 0xC3A55A3Cu;

ep7312::BoardOptions filled() {
    ep7312::BoardOptions o;
    o.ram_fill = kFill;
    return o;
}

// Words of [from, to) that do not hold `value`, as "address=value" (at most 8).
std::string words_not(Image& img, std::uint32_t from, std::uint32_t to, std::uint32_t value) {
    std::string bad;
    int n = 0;
    for (std::uint32_t a = from; a < to; a += 4) {
        const std::uint32_t v = img.word(a);
        if (v != value && n++ < 8) {
            char b[32];
            std::snprintf(b, sizeof b, "%08x=%08x ", a, v);
            bad += b;
        }
    }
    return bad;
}

TEST(Reset, ReachesCVMainWithStacksMasksAndDataInPlace) {
    Image img("console", filled());
    auto& b = img.board();
    ASSERT_TRUE(b.write32(0x08000000 + fwtest::kINTMR1, 0xFFFF));  // as a boot monitor might leave them
    ASSERT_TRUE(b.write32(0x08000000 + fwtest::kINTMR2, 0x3007));
    b.set_sfr_write_log(true);
    const std::size_t from = b.sfr_write_log().size();
    ASSERT_EQ(b.run_until_symbol("C_vMain", fwtest::kBootBudget), ep7312::RunResult::Reached);

    // The only registers written: both interrupt masks, to 0.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> masks = {{fwtest::kINTMR1, 0}, {fwtest::kINTMR2, 0}};
    EXPECT_EQ(decltype(masks)(b.sfr_write_log().begin() + static_cast<long>(from), b.sfr_write_log().end()), masks);
    EXPECT_EQ(b.sfr_peek(fwtest::kINTMR1), 0u);
    EXPECT_EQ(b.sfr_peek(fwtest::kINTMR2), 0u);

    // SVC mode, IRQ and FIQ enabled, ARM state; every mode on its own stack.
    auto& cpu = img.cpu();
    EXPECT_EQ(cpu.cpsr() & 0xFF, 0x13u);
    EXPECT_EQ(cpu.r(13), fwtest::kSvcTop);
    EXPECT_EQ(cpu.r(Mode::Undefined, 13), fwtest::kUndTop);
    EXPECT_EQ(cpu.r(Mode::Abort, 13), fwtest::kAbtTop);
    EXPECT_EQ(cpu.r(Mode::Irq, 13), fwtest::kIrqTop);
    EXPECT_EQ(cpu.r(Mode::Fiq, 13), fwtest::kFiqTop);

    // Initialised data copied from behind the read-only part, the
    // zero-initialised data cleared, nothing else touched.
    const std::uint32_t ro_limit = img.sym("Image$$RO$$Limit"), rw_base = img.sym("Image$$RW$$Base");
    const std::uint32_t zi_base = img.sym("Image$$ZI$$Base"), zi_limit = img.sym("Image$$ZI$$Limit");
    EXPECT_EQ(rw_base, fwtest::kRwBase);
    EXPECT_EQ(img.sym("__wChannel"), fwtest::kRwBase);
    EXPECT_EQ(img.word(fwtest::kRwBase), 1u);
    for (std::uint32_t a = rw_base; a < zi_base; a += 4)
        ASSERT_EQ(img.word(a), img.word(ro_limit + (a - rw_base))) << "initialised word at " << std::hex << a;
    EXPECT_EQ(words_not(img, zi_base, zi_limit, 0), "");
    EXPECT_EQ(words_not(img, fwtest::kIsrBase, fwtest::kRwBase, kFill), "") << "ISR table";
    EXPECT_EQ(words_not(img, zi_limit, 0x06006900, kFill), "") << "unused SRAM";
    EXPECT_EQ(words_not(img, 0x06006900, 0x0600C000, kFill), "") << "mode stacks";
    for (const char* bound : {"Image$$RO$$Limit", "Image$$RW$$Base", "Image$$ZI$$Base", "Image$$ZI$$Limit"})
        EXPECT_EQ(img.sym(bound) % 4, 0u) << bound;
}

TEST(Reset, CVMainFillsOnlyTheExceptionSlots) {
    Image img("console", filled());
    ASSERT_EQ(img.board().run_until_symbol("APP_vMain", fwtest::kBootBudget), ep7312::RunResult::Reached);
    struct Slot {
        std::uint32_t offset;
        const char* handler;
    };
    for (const Slot s : {Slot{0x04, "__HaltUndef"}, Slot{0x08, "__HaltSwi"}, Slot{0x0C, "__HaltPabort"},
                         Slot{0x10, "__HaltDabort"}, Slot{0x18, "UCOS_IRQHandler"}, Slot{0x1C, "__HaltFiq"}})
        EXPECT_EQ(img.word(fwtest::kIsrBase + s.offset), img.sym(s.handler)) << s.handler;
    EXPECT_EQ(img.word(fwtest::kIsrBase + 0x00), kFill);
    EXPECT_EQ(img.word(fwtest::kIsrBase + 0x14), kFill);
    EXPECT_EQ(words_not(img, fwtest::kIsrBase + 0x20, fwtest::kRwBase, kFill), "") << "source slots";
}

// The exception slots are written one by one, in a fixed order: the halt
// handlers with the IRQ slot last, then the kernel's IRQ entry over it.
TEST(Reset, ExceptionSlotsAreWrittenInOrder) {
    Image img("console", filled());
    auto& b = img.board();
    auto& cpu = img.cpu();
    ASSERT_EQ(b.run_until_symbol("C_vMain", fwtest::kBootBudget), ep7312::RunResult::Reached);
    ASSERT_TRUE(cpu.add_watchpoint(fwtest::kIsrBase, 0x20, armemu::WatchKind::Write));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    for (int i = 0; i < 16; i++) {
        const auto r = b.run_until_symbol("APP_vMain", fwtest::kBootBudget);
        if (r != ep7312::RunResult::Breakpoint) {
            EXPECT_EQ(r, ep7312::RunResult::Reached);
            break;
        }
        const std::uint32_t at = cpu.watch_hit().addr;
        writes.emplace_back(at - fwtest::kIsrBase, img.word(at & ~3u));
    }
    cpu.remove_watchpoint(fwtest::kIsrBase, 0x20, armemu::WatchKind::Write);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {0x04, img.sym("__HaltUndef")}, {0x08, img.sym("__HaltSwi")}, {0x0C, img.sym("__HaltPabort")},
        {0x10, img.sym("__HaltDabort")}, {0x1C, img.sym("__HaltFiq")}, {0x18, img.sym("__HaltIrq")},
        {0x18, img.sym("UCOS_IRQHandler")}};
    EXPECT_EQ(writes, expected);
}

// Initial values linked in place: nothing is copied, zero-initialised
// data are still cleared, and the channel holds its initial value.
TEST(Reset, InPlaceImageSkipsTheCopy) {
    Image img("rwinplace", filled());
    ASSERT_EQ(img.sym("Image$$RO$$Limit"), img.sym("Image$$RW$$Base"));
    auto& cpu = img.cpu();
    ASSERT_TRUE(cpu.add_watchpoint(fwtest::kRwBase, 4, armemu::WatchKind::Access));
    EXPECT_EQ(img.board().run_until_symbol("C_vMain", fwtest::kBootBudget), ep7312::RunResult::Reached)
        << "the reset path touched the initialised data at pc " << std::hex << cpu.pc();
    cpu.remove_watchpoint(fwtest::kRwBase, 4, armemu::WatchKind::Access);
    EXPECT_EQ(img.word(fwtest::kRwBase), 1u);
    EXPECT_EQ(words_not(img, img.sym("Image$$ZI$$Base"), img.sym("Image$$ZI$$Limit"), 0), "");
}

// The same watch on an ordinary image sees the copy.
TEST(Reset, OrdinaryImageCopiesTheInitialValues) {
    Image img("console", filled());
    auto& cpu = img.cpu();
    ASSERT_TRUE(cpu.add_watchpoint(fwtest::kRwBase, 4, armemu::WatchKind::Write));
    EXPECT_EQ(img.board().run_until_symbol("C_vMain", fwtest::kBootBudget), ep7312::RunResult::Breakpoint);
    EXPECT_TRUE(cpu.watch_hit().write);
    EXPECT_EQ(img.board().describe(cpu.pc()).rfind("ResetHandler", 0), 0u) << img.board().describe(cpu.pc());
}

// An application that returns: the end message once, then the board stops
// in the reset path's end loop instead of starting over.
TEST(Reset, ReturnFromTheApplicationStopsTheBoard) {
    Image img("rwinplace");
    auto& b = img.board();
    ASSERT_EQ(b.run_until_output(1, "in place\r\nAPP has ended...\r\n", fwtest::kBootBudget),
              ep7312::RunResult::Reached);
    const std::string out = b.uart_output(1);
    b.run_ms(20);
    EXPECT_EQ(b.uart_output(1), out);
    EXPECT_EQ(img.cpu().pc(), img.sym("AppEnded"));
    EXPECT_EQ(out.find("MERIDOX Ver"), out.rfind("MERIDOX Ver")) << "banner printed twice";
}

}  // namespace
