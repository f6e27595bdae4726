// Console input typed through the emulated UART1: line editing, number
// lines, the scanf-like reader and the non-blocking read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fw_image.h"

namespace {

using fwtest::framed;
using fwtest::Image;
using fwtest::visible;

class ConsoleInput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(img.boot()); }
    Image img{"console"};
};

std::string hex(const std::string& s) {
    std::string r;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        r += b;
    }
    return r;
}

std::string frame(const std::string& s) { return fwtest::kStx + s + fwtest::kEtx; }

TEST_F(ConsoleInput, GetStringEditsTheLine) {
    struct Case {
        std::string keys, echo, stored;
    };
    const std::string line255(255, 'q');
    const std::vector<Case> cases = {
        {"\r", "\r\n", ""},                                  // Enter alone
        {"\b\r", "\r\n", ""},                                // backspace first: nothing sent
        {"ab\bc\r", "ab\b \bc\r\n", "ac"},                   // erase, then type on
        {"a\b\b\bz\r", "a\b \bz\r\n", "z"},                  // extra backspaces do nothing
        {"\n\x7f\x1b\t\r", "\r\n\x7f\x1b\t\r\n", "\n\x7f\x1b\t"},  // stored as typed; LF echoed as CR LF
        {line255 + "\r", line255 + "\r\n", line255},         // the longest line
        {line255 + "rs\bt\r", line255 + "\a\a\b \bt\r\n",      // the bell beyond it;
         line255.substr(1) + "t"},                                 // editing still works
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible(img.command("s" + c.keys, fwtest::kCommandBudget * 2)),
                  visible(c.echo + frame(hex(c.stored))))
            << "typed " << visible(c.keys);
    }
}

TEST_F(ConsoleInput, GetIntNumReadsTheTypedNumber) {
    struct Case {
        std::string line;
        int value;
    };
    const std::vector<Case> cases = {
        {"", 0}, {"-", 0}, {"0x", 0}, {"h", 0}, {"-0x", 0},
        {"123", 123}, {"-123", -123}, {"  42", 42}, {"12ab", 12}, {"+7", 7}, {"--5", 5}, {"x10", 0},
        {"0x1F", 31}, {"0X1f", 31}, {"1Fh", 31}, {"1FH", 31}, {"0x1Fh", 31}, {"ABh", 171},
        {"-0x10", -16}, {"-10h", -16}, {"0xFFFFFFFF", -1}, {"123456789h", 0x23456789},
        {"0xG", 16}, {"0x1G", 32}, {"0x1 2", 2}, {"0x80000000", INT32_MIN}, {"-0x80000000", INT32_MIN},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"99999999999999999999", 2147483647},
        {"-2147483648", INT32_MIN},          // the smallest number comes back whole
        {"-2147483649", INT32_MIN}, {"-99999999999999999999", INT32_MIN},
        {" 0x10", 0},                        // no prefix seen, decimal stops at the x
    };
    for (const auto& c : cases) {
        const std::string out = img.command("n" + c.line + "\r");
        EXPECT_EQ(visible(out), visible(c.line + "\r\n" + frame(std::to_string(c.value)))) << "typed " << c.line;
    }
}

// The number line holds 29 characters: further keys ring the bell and are
// neither stored nor echoed; backspace and Enter still work.
TEST_F(ConsoleInput, GetIntNumStopsStoringAt29Characters) {
    const std::string first29 = std::string(27, '0') + "12";
    const std::string out = img.command("n" + first29 + "34\b5\r");
    EXPECT_EQ(visible(out), visible(first29 + "\a\a\b \b5\r\n" + frame("15")));

    // A full line of 29 digits still converts (and saturates).
    const std::string nines(29, '9');
    EXPECT_EQ(framed(img.command("n" + nines + "9\r")), "2147483647");
}

// Bounded line input into an 8-byte buffer with a guard word behind it:
// keys beyond the bound ring the bell and the guard is never touched.
TEST_F(ConsoleInput, BoundedLinesStopStoringAtTheirSize) {
    struct Case {
        std::string command, keys, echo, stored;
    };
    const std::string typed20 = "abcdefghijklmnopqrst";
    const std::vector<Case> cases = {
        {"N8", typed20 + "\r", "abcdefg" + std::string(13, '\a') + "\r\n", hex("abcdefg")},
        {"N8", "abcdefg\r", "abcdefg\r\n", hex("abcdefg")},                    // exactly full
        {"N8", "abcdefgh\bX\r", "abcdefg\a\b \bX\r\n", hex("abcdefX")},      // erase at the end
        {"N1", "ab\r", "\a\a\r\n", ""},                                       // room for the terminator only
        {"N0", "ab\r", "\a\a\r\n", "5a"},                                     // no room at all: untouched
        {"W", typed20 + "\r", "abcdefg" + std::string(13, '\a') + "\r\n", hex("abcdefg")},  // %7s
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible(img.command(c.command + c.keys, fwtest::kCommandBudget * 2)),
                  visible(c.echo + frame(c.stored + ",c0ffee00")))
            << c.command << " typed " << visible(c.keys);
    }
}

TEST_F(ConsoleInput, ScanfConversions) {
    // %i, a blank, %s: a number line, then a text line.
    EXPECT_EQ(visible(img.command("f42\rhello world\r")), visible("42\r\nhello world\r\n" + frame("42,hello world")));
    // %c: the next byte, 0 included, without echo.
    EXPECT_EQ(visible(img.command("cQ")), visible(frame("51")));
    EXPECT_EQ(visible(img.command(std::string("c") + '\0')), visible(frame("00")));
    // %d reads nothing and takes no argument: %c then fills the first pointer.
    EXPECT_EQ(visible(img.command("dZ")), visible(frame("5a,aa")));
    // A width before c or i makes no conversion either: only %s takes one.
    EXPECT_EQ(visible(img.command("wZ")), visible(frame("5a,aa")));
    // %%i: the second percent sign starts a conversion of its own.
    EXPECT_EQ(visible(img.command("q-9\r")), visible("-9\r\n" + frame("-9")));
    // No percent sign: returns at once, reads nothing.
    EXPECT_EQ(visible(img.command("z")), visible(frame("back")));
}

TEST_F(ConsoleInput, GetCharTakesOneWaitingByteWithoutWaiting) {
    // Empty receive FIFO: 0, and the byte is left alone.
    EXPECT_EQ(framed(img.command("g")), "0,aa");
    // Bytes waiting: 1 and exactly one of them; a 0 byte is a character too.
    EXPECT_EQ(framed(img.command("GXY")), "1,58,59");
    EXPECT_EQ(framed(img.command(std::string("G") + '\0' + "Y")), "1,00,59");
}

}  // namespace
