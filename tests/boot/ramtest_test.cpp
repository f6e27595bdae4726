// The RAM test on emulated SDRAM: its console line, its verdict on sound
// and faulty memory, and its bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/fw_image.h"

namespace {

using fwtest::framed;
using fwtest::Image;
using fwtest::visible;

constexpr std::uint32_t kFill = 0xE7FFDEFEu;  // the board's power-on RAM content

class RamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(img.boot()); }

    // Runs the test on [from, to) and returns its console line.
    std::string run(std::uint32_t from, std::uint32_t to) {
        char keys[64];
        std::snprintf(keys, sizeof keys, "r0x%08X\r0x%08X\r", from, to);
        const std::string out = img.command(keys, fwtest::kCommandBudget * 3);
        const auto stx = out.find(fwtest::kStx);
        return stx == std::string::npos ? out : out.substr(stx + 1);
    }

    static std::string line(std::uint32_t from, std::uint32_t to, const char* verdict) {
        char b[96];
        std::snprintf(b, sizeof b, "\r\nRAM(%08xh-%08xh):WR\b\bRD\b\b%s\r\n", from, to, verdict);
        return b;
    }

    Image img{"ramtest"};
};

TEST_F(RamTest, SoundMemoryIsOkAndHoldsItsAddresses) {
    const std::uint32_t from = 0x09800000, to = 0x09810000;
    EXPECT_EQ(visible(run(from, to)), visible(line(from, to, "O.K.")));
    std::vector<std::uint32_t> words((to - from) / 4);
    ASSERT_TRUE(img.board().read_mem(from, words.data(), to - from));
    for (std::size_t i = 0; i < words.size(); i++)
        ASSERT_EQ(words[i], from + 4 * i) << "word " << i;
    EXPECT_EQ(img.word(to), kFill) << "written past the end";
    EXPECT_EQ(img.word(from - 4), kFill) << "written before the start";
}

TEST_F(RamTest, EmptyAndOneWordRanges) {
    struct Case {
        std::uint32_t from, to;
        unsigned written;
    };
    for (const Case c : {Case{0x09A00000, 0x09A00000, 0}, Case{0x09A00010, 0x09A00000, 0},
                         Case{0x09A00100, 0x09A00104, 1}}) {
        EXPECT_EQ(visible(run(c.from, c.to)), visible(line(c.from, c.to, "O.K.")));
        EXPECT_EQ(img.word(c.from), c.written ? c.from : kFill) << std::hex << c.from;
        EXPECT_EQ(img.word(c.from + 4), kFill) << std::hex << c.from;
    }
}

TEST_F(RamTest, FaultsGiveFail) {
    using Kind = ep7312::RamFault::Kind;
    const std::uint32_t from = 0x09900000, to = 0x09900400;
    struct Case {
        const char* what;
        ep7312::RamFault fault;
    };
    const std::vector<Case> cases = {
        {"bit 5 stuck at 1 in the middle", {Kind::StuckBit, from + 0x200, 5, true, 0}},
        {"bit 27 stuck at 0 in the first word", {Kind::StuckBit, from, 27, false, 0}},
        {"a later word aliased onto an earlier one", {Kind::Alias, from + 0x300, 0, false, from + 0x100}},
    };
    for (const auto& c : cases) {
        Image faulty("ramtest");
        ASSERT_TRUE(faulty.boot());
        faulty.board().add_ram_fault(c.fault);
        // The read pass still goes on to the last word after a mismatch.
        ASSERT_TRUE(faulty.cpu().add_watchpoint(to - 4, 4, armemu::WatchKind::Read));
        char keys[64];
        std::snprintf(keys, sizeof keys, "r0x%08X\r0x%08X\r", from, to);
        faulty.board().uart_input(1, keys);
        bool last_word_read = false;
        for (int stops = 0; stops < 4 && !last_word_read; stops++) {
            if (faulty.board().run_cycles(fwtest::kCommandBudget) != ep7312::RunResult::Breakpoint) break;
            const auto hit = faulty.cpu().watch_hit();
            last_word_read = hit.addr == to - 4 && !hit.write;
        }
        EXPECT_TRUE(last_word_read) << c.what;
        faulty.cpu().remove_watchpoint(to - 4, 4, armemu::WatchKind::Read);
        const std::string out = faulty.command("");
        EXPECT_EQ(visible(out.substr(out.find(fwtest::kStx) + 1)), visible(line(from, to, "FAIL"))) << c.what;
    }
}

// A range that reaches the last word of the address space stops there: of
// the four words below 0xFFFFFFFF each is written and read once (nothing
// answers there, so each access aborts and is counted), then the test ends.
TEST_F(RamTest, RangeAtTheEndOfTheAddressSpaceStops) {
    const std::string out = img.command("t", fwtest::kCommandBudget);
    const std::string text = out.substr(out.find(fwtest::kStx) + 1);
    const std::string head = "\r\nTOP(fffffff0h-ffffffffh):WR\b\bRD\b\b";
    EXPECT_EQ(visible(text.substr(0, head.size())), visible(head));
    EXPECT_TRUE(text.find("FAIL\r\naborts=8") != std::string::npos || text.find("O.K.\r\naborts=8") != std::string::npos)
        << visible(text);
    EXPECT_EQ(img.word(fwtest::kIsrBase + 0x04), img.sym("__HaltUndef")) << "walked over low memory";
}

}  // namespace
