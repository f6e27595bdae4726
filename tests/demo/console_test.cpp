// What the demonstration shows on the console, and what its tasks leave on
// their stacks, over one boot of a few emulated seconds.
#include <memory>
#include <regex>

#include "demo_board.h"

namespace {

using demo::DemoBoard;

// One boot shared by the tests below: to the kernel start, through the
// calibration and the legend, then seven more statistics lines.
class DemoRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        b_ = std::make_unique<DemoBoard>();
        if (!b_->loaded()) return;
        started_ = b_->run_to_kernel_start();
        calib_ms_ = b_->run_until_text("Determining  CPU's capacity ...\r\n", 3000) ? b_->now_ms() : -1;
        marks_ms_ = b_->run_until_text("#0", 3000) ? b_->now_ms() : -1;
        b_->run_until_text(demo::kLegendEnd, 100);
        b_->run_until_text("\r\n", 100);
        b_->run_ms(7000);
        ticks_ = b_->os_time();
        ticks_expected_ = b_->ticks_expected();
    }
    static void TearDownTestSuite() { b_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(b_->loaded());
        ASSERT_TRUE(started_) << "the kernel never started; console: " << demo::visible(b_->out());
    }

    static inline std::unique_ptr<DemoBoard> b_;
    static inline bool started_ = false;
    static inline double calib_ms_ = 0, marks_ms_ = 0, ticks_expected_ = 0;
    static inline std::uint32_t ticks_ = 0;
};

std::string regex_escape(std::string_view s) {
    std::string r;
    for (char c : s) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) r += '\\';
        r += c;
    }
    return r;
}

// Expected console lines, up to and including the first statistics line.
// @DATE@, @TIME@, @FREE@ and @ANY@ stand for the build's own values.
const char* const kPicture[] = {
    "",
    "",
    "MERIDOX Ver 1.11 for EP7312 (ARM720T from CIRRUS Logic) :04/24/03",
    "Built using ADS on @DATE@ <@TIME@>",
    "Endian: LITTLE",
    "Processor operating state: ARM",
    "CONSOL: COM1, 115200bps, 8Bit, NP",
    "CPU Clk: 74MHz   MMU: ON   Cache: ON   Write Buf: ON",
    "FLASH_SADDR:00000000h SRAM_SADDR:06000000h SRAM_EADDR:0600bfffh",
    "SDRAM_SADDR:09000000h SFR_BADDR :08000000h ISR_BADDR :06000000h",
    "Free RAM: @FREE@h ~ 09ffffffh",
    "Developed by Pellandry, @ANY@",
    "",
    "uC/OS-II, The Real-Time Kernel ARM Ported version",
    "Ovrendal/ (Ported by) Pellandry",
    "EXAMPLE #1",
    "Determining  CPU's capacity ...",
    "#0#1#2#3#4#5#6#7#8#9",
    "# Parameter1: No. Tasks",
    "# Parameter2: CPU Usage in %",
    "# Parameter3: No. Task switches/sec",
    "<-PRESS 'ESC' TO QUIT->",
    " 13 0 5",
};

TEST_F(DemoRun, ConsoleShowsBannerTitlesMarksLegendAndFirstLineExactly) {
    std::string free_ram = "[0-9a-f]{8}";
    if (auto zi = b_->find("Image$$ZI$$Limit")) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", *zi);
        free_ram = hex;
    }
    const std::string& out = b_->out();
    std::size_t pos = 0;
    for (std::size_t i = 0; i < std::size(kPicture); ++i) {
        std::string want = regex_escape(kPicture[i]);
        for (auto [token, re] : {std::pair{"@DATE@", "[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}"},
                                 std::pair{"@TIME@", "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"},
                                 std::pair{"@FREE@", free_ram.c_str()},
                                 std::pair{"@ANY@", "[^\r\n]+"}})
            if (auto p = want.find(token); p != std::string::npos) want.replace(p, std::strlen(token), re);
        std::size_t end = out.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "console ends before line " << i + 1 << ": "
                                          << demo::visible(out.substr(pos));
        std::string line = out.substr(pos, end - pos);
        EXPECT_TRUE(std::regex_match(line, std::regex(want)))
            << "line " << i + 1 << " is \"" << demo::visible(line) << "\", expected \"" << kPicture[i] << "\"";
        pos = end + 2;
    }
}

TEST_F(DemoRun, CreationMarksFollowTheCalibrationSecond) {
    // The calibration sleeps 2 ticks, then 1000 while the idle task counts.
    ASSERT_GT(calib_ms_, 0);
    ASSERT_GT(marks_ms_, 0);
    EXPECT_GE(marks_ms_ - calib_ms_, 1000.0);
    EXPECT_LE(marks_ms_ - calib_ms_, 1010.0);
}

TEST_F(DemoRun, EveryLaterLineCarriesASecondOfDigitsAndConsistentCounts) {
    auto lines = demo::parse_stat_lines(b_->after_legend());
    ASSERT_GE(lines.size(), 8u) << demo::visible(b_->after_legend(), 200);
    char next = '0';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(demo::continues_rounds(lines[i].digits, next))
            << "line " << i + 1 << " breaks the workers' order: " << demo::visible(lines[i].digits, 60);
        if (i > 0) demo::expect_steady_line(lines[i], i);
    }
    // The statistics task measures from the second line's second on, and
    // the same load gives the same figures every second.
    for (std::size_t i = 3; i < lines.size(); ++i) {
        EXPECT_GT(lines[i].cpu, 0) << "line " << i + 1;
        EXPECT_NEAR(lines[i].cpu, lines[2].cpu, 1) << "line " << i + 1;
        EXPECT_NEAR(lines[i].switches, lines[2].switches, 2) << "line " << i + 1;
    }
}

TEST_F(DemoRun, TickCountKeepsPaceWithEmulatedTime) {
    EXPECT_NEAR(static_cast<double>(ticks_), ticks_expected_, 1.0);
}

// Application stacks sit in zero-initialised data and the kernel clears its
// own tasks' stacks, so the zero words at the bottom were never used.
TEST_F(DemoRun, TaskStacksKeepAMargin) {
    struct Stack { std::string name; std::uint32_t low, words; };
    std::vector<Stack> stacks = {{"TaskStartStk", b_->sym("TaskStartStk"), demo::kTaskStackWords}};
    std::uint32_t rows = b_->sym("TaskStk");
    for (std::uint32_t i = 0; i < 10; ++i)
        stacks.push_back({"TaskStk[" + std::to_string(i) + "]", rows + i * demo::kTaskStackWords * 4,
                          demo::kTaskStackWords});
    for (const char* k : {"OSTaskIdleStk", "OSTaskStatStk"}) {
        if (auto low = b_->find(k)) {
            stacks.push_back({k, *low, demo::kSystemStackWords});
        } else {
            ADD_FAILURE() << "symbol " << k << " missing";
        }
    }
    for (const auto& s : stacks) {
        std::uint32_t free_words = b_->untouched_words(s.low, s.words, 0);
        std::printf("  %-14s %3u of %3u words used\n", s.name.c_str(), s.words - free_words, s.words);
        EXPECT_GE(free_words, s.words / 8) << s.name << " uses " << s.words - free_words << " of " << s.words
                                           << " words";
        EXPECT_LT(free_words, s.words) << s.name << " was never used";
        // A task starts with SP at the end of its stack, which the calling
        // convention wants 8-byte aligned (or %f and %lld arguments go astray).
        EXPECT_EQ((s.low + s.words * 4) % 8, 0u) << s.name << " ends off an 8-byte boundary";
    }
}

TEST_F(DemoRun, IrqStackKeepsAMargin) {
    std::uint32_t words = (demo::kIrqStackTop - demo::kIrqStackLow) / 4;
    std::uint32_t free_words = b_->untouched_words(demo::kIrqStackLow, words, ep7312::kDefaultRamFill);
    std::printf("  IRQ stack      %3u of %3u words used\n", words - free_words, words);
    EXPECT_GE(free_words, words / 2);
    EXPECT_LT(free_words, words);
}

}  // namespace
