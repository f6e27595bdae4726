// Console output: line-feed translation, formatted output compared with the
// host's own formatting, the 255-character limit, channel selection and
// the UART line-control words.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/fw_image.h"

namespace {

using fwtest::framed;
using fwtest::Image;
using fwtest::visible;

// Types one-letter commands at the booted console image and checks what its UARTs send back. A
// formatting case travels two ways: keys_for() turns a Fmt into keystrokes for the image's own
// formatter, while host_text() runs the same format through the host's snprintf, and the two texts
// must agree. Tests of %n, the return value and the cut state their expected results directly. The
// last two tests look at channel selection and at the logged register writes. The test framework
// builds a new fixture for each test, so settings changed in one do not reach the next.
class ConsoleOutput : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test types at an image that did
    // not boot.
    void SetUp() override { ASSERT_TRUE(img.boot()); }
    Image img{"console"};
};

// What the console sends for a text: each LF as CR LF.
std::string on_line(const std::string& text) {
    std::string r;
    for (char c : text) {
        // A CR already in the text gets no special treatment: "\r\n" becomes "\r\r\n".
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

std::string hexline(std::uint32_t v) {
    char b[16];
    // Eight digits carry the full 32-bit pattern whatever the sign: -1 is typed as 0xFFFFFFFF. The
    // CR ends the number line.
    std::snprintf(b, sizeof b, "0x%08X\r", v);
    return b;
}

// One formatting case: the type letter of the console image's F command,
// the format, and the value in the host's own terms.
struct Fmt {
    // The defaults let a row stop at the value it uses; a real needs one placeholder before it and
    // a text needs two, as in {'s', "%s", 0, 0, "hello"}.
    Fmt(char t, std::string f, long long i = 0, double r = 0, std::string s = "")
        : type(t), format(std::move(f)), integer(i), real(r), text(std::move(s)) {}
    char type;
    std::string format;
    long long integer;
    double real;
    std::string text;
};

// Two ints in one 64-bit value: the '*' argument high, the value low.
long long pair(int star, int value) {
    // Both halves pass through uint32_t first, or the sign extension of a negative value would
    // overwrite the star. pair(-1, 42) gives 0xFFFFFFFF0000002A.
    return static_cast<long long>((static_cast<unsigned long long>(static_cast<std::uint32_t>(star)) << 32) |
                                  static_cast<std::uint32_t>(value));
}

// The keys that hand the case to the image (after the command letter).
std::string keys_for(const Fmt& f) {
    // CR ends the format line, so a format may hold LF but not CR.
    std::string k = std::string(1, f.type) + f.format + "\r";
    switch (f.type) {
    case 's':
        return k + f.text + "\r";
    case 'n':
        return k;
    case 'w':
        // The star goes first, in the order printf takes its arguments: pair(6, 42) is typed as
        // 0x00000006, then 0x0000002A.
        return k + hexline(static_cast<std::uint32_t>(f.integer >> 32)) + hexline(static_cast<std::uint32_t>(f.integer));
    case 'l': {
        const auto u = static_cast<unsigned long long>(f.integer);
        // High word first, the same order as for a double below.
        return k + hexline(static_cast<std::uint32_t>(u >> 32)) + hexline(static_cast<std::uint32_t>(u));
    }
    case 'd': {
        std::uint64_t bits;
        // The bit pattern is sent, not a decimal text, so -0.0, NaN and the smallest denormal
        // arrive exactly. 1.5 goes out as 0x3FF80000, then 0x00000000.
        std::memcpy(&bits, &f.real, sizeof bits);
        return k + hexline(static_cast<std::uint32_t>(bits >> 32)) + hexline(static_cast<std::uint32_t>(bits));
    }
    default:
        // Types i and p take one 32-bit word.
        return k + hexline(static_cast<std::uint32_t>(f.integer));
    }
}

// The host's text for the case, cut to the image's 255 characters. The
// host's long is 64 bits wide: for an int-sized value the l, z and t
// modifiers are dropped.
std::string host_text(const Fmt& f) {
    // snprintf keeps 255 characters and the terminator, which gives the image's limit. The cut
    // comes before on_line(), so the CRs added there do not count towards the 255.
    char buf[256];
    std::string format = f.format;
    if (f.type == 'i') {
        for (const char* m : {"l", "z", "t"}) {
            // Removes a modifier only directly behind the percent sign: "%ld" becomes "%d", but
            // "%5ld" would keep its l. Without this the host would read a 64-bit argument where an
            // int is passed, and -7 under %lx could not give the image's eight digits.
            for (std::size_t at; (at = format.find(std::string("%") + m)) != std::string::npos;) format.erase(at + 1, 1);
        }
    }
    const char* fmt = format.c_str();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // The argument's C type must match what the format reads from the variable arguments; the type
    // letter, not the format, picks it.
    switch (f.type) {
    case 's': std::snprintf(buf, sizeof buf, fmt, f.text.c_str()); break;
    case 'l': std::snprintf(buf, sizeof buf, fmt, f.integer); break;
    case 'd':
        // An L modifier makes the host read a long double, which is passed differently from a
        // double.
        if (format.find('L') != std::string::npos) std::snprintf(buf, sizeof buf, fmt, static_cast<long double>(f.real));
        else std::snprintf(buf, sizeof buf, fmt, f.real);
        break;
    // The casts bring the signs back: pair(-6, 42) passes -6, which printf takes as left-justified
    // in a width of 6.
    case 'w': std::snprintf(buf, sizeof buf, fmt, static_cast<int>(f.integer >> 32), static_cast<int>(f.integer)); break;
    // The C standard leaves the look of %p to the library, so these cases hold the image to the
    // host library's form.
    case 'p': std::snprintf(buf, sizeof buf, fmt, reinterpret_cast<void*>(static_cast<std::uintptr_t>(f.integer))); break;
    default: std::snprintf(buf, sizeof buf, fmt, static_cast<int>(f.integer)); break;
    }
#pragma GCC diagnostic pop
    return on_line(buf);
}

// The expected text is spelled out instead of built with on_line(), so the translation is checked
// independently of that helper.
TEST_F(ConsoleOutput, SendStringTranslatesOnlyLineFeeds) {
    // "A\nB", "", "\r\n" in a row; SendChar(10) alone is one byte.
    EXPECT_EQ(visible(img.command("o")), visible("A\r\nB\r\r\n"));
    EXPECT_EQ(visible(img.command("x")), visible("\n"));
}

TEST_F(ConsoleOutput, PrintfConversionsMatchTheStandard) {
    // Rows run in order on one booted image, which gives the plain %f after the largest
    // conversions its meaning. Rounding works on the stored binary value: 2.675 lies just below
    // its decimal form, so %.2f gives 2.67, while the exact ties 0.5 and 1.5 under %.0f go to the
    // even 0 and 2.
    const std::vector<Fmt> cases = {
        {'i', "%d%%\n", 50}, {'i', "%d", -123}, {'i', "%i", 42}, {'i', "[%5i]", 42}, {'i', "[%-5i]", 42},
        {'i', "%05i", -42}, {'i', "%u", -1}, {'i', "%o", 8}, {'i', "%#o", 8}, {'i', "%x", 0xBEEF}, {'i', "%X", 0xBEEF},
        {'i', "%#x", 255}, {'i', "%08x", 0x1234}, {'i', "%+d", 5}, {'i', "% d", 5}, {'i', "%.3d", 7},
        {'i', "%3.2d", 7}, {'i', "%c", 'A'}, {'i', "[%3c]", 'A'}, {'i', "[%-3c]", 'A'}, {'i', "%hd", 70000},
        {'i', "%hhd", 300}, {'i', "%hhu", 300}, {'i', "%ld", -7}, {'i', "%lx", -7}, {'i', "%zu", 12},
        {'i', "%td", -12}, {'i', "100%%"},
        {'l', "%lld", -9000000000LL}, {'l', "%llu", -1}, {'l', "%llx", 0x123456789ABCDEF0LL},
        {'l', "%#llX", 0x123456789ABCDEF0LL}, {'l', "%jd", -1},
        {'d', "%f", 0, 3.14159}, {'d', "%.2f", 0, 2.675}, {'d', "%.0f", 0, 0.5}, {'d', "%.0f", 0, 1.5},
        {'d', "%#.0f", 0, 1.0}, {'d', "%e", 0, 12345.678}, {'d', "%E", 0, 12345.678}, {'d', "%.3e", 0, 12345.678},
        {'d', "%g", 0, 0.0001234}, {'d', "%G", 0, 1e-10}, {'d', "%g", 0, 100000.0}, {'d', "%g", 0, 1000000.0},
        {'d', "[%10.3f]", 0, -1.5}, {'d', "[%-10.3f]", 0, -1.5}, {'d', "%+f", 0, 1.5}, {'d', "%f", 0, -0.0},
        {'d', "%.17g", 0, 0.1}, {'d', "%.40f", 0, 1.0 / 3}, {'d', "%f", 0, 1e300}, {'d', "%f", 0, HUGE_VAL},
        {'d', "%F", 0, -HUGE_VAL}, {'d', "%e", 0, HUGE_VAL}, {'d', "%f", 0, std::nan("")}, {'d', "%F", 0, std::nan("")},
        {'d', "%a", 0, 1.0}, {'d', "%A", 0, -0.1}, {'d', "%e", 0, DBL_MIN}, {'d', "%g", 0, 4.9406564584124654e-324},
        {'d', "%.20e", 0, DBL_MAX},
        {'d', "%f", 0, DBL_MAX},  // 316 characters: cut at 255
        {'d', "%.1074f", 0, 4.9406564584124654e-324}, {'d', "%.760e", 0, 4.9406564584124654e-324},  // exact to the last digit
        {'d', "%f", 0, 3.14159},  // still fine after the largest conversions
        {'s', "%s", 0, 0, "hello"}, {'s', "%.3s", 0, 0, "hello"}, {'s', "[%10s]", 0, 0, "hello"},
        {'s', "[%-10s]", 0, 0, "hello"}, {'s', "[%s]", 0, 0, ""},
        {'p', "%p", 0x1234}, {'p', "[%10p]", 0xBEEF}, {'p', "[%-10p]", 0xBEEF},
        // field width and precision taken from the arguments (width << 32 | value)
        {'w', "[%*d]", pair(6, 42)}, {'w', "[%*d]", pair(-6, 42)}, {'w', "[%.*d]", pair(4, 42)},
        {'w', "[%.*d]", pair(-1, 42)}, {'w', "[%-*x]", pair(5, 255)},
        // more integer corners
        {'i', "[%.0d]", 0}, {'i', "[%#.0o]", 0}, {'i', "[%#x]", 0}, {'i', "[%+.0d]", 0}, {'i', "[%-+6d]", 9},
        {'i', "[%06.3d]", -7}, {'i', "[%+u]", 3}, {'i', "[% 05d]", 3}, {'i', "[%#08x]", 0xAB}, {'i', "[%#5o]", 8},
        {'i', "%d", INT32_MIN}, {'i', "%hu", -1}, {'i', "%hhx", 0x1FF}, {'l', "%lld", INT64_MIN}, {'l', "%llo", -1},
        {'l', "%Lx", static_cast<long long>(0xFEDCBA9876543210ULL)},
        // hexadecimal floating point
        {'d', "%a", 0, 0.0}, {'d', "%a", 0, -0.0}, {'d', "%a", 0, 1.5}, {'d', "%a", 0, 0.1}, {'d', "%A", 0, 255.5},
        {'d', "%.1a", 0, 1.0 / 3}, {'d', "%.0a", 0, 1.5}, {'d', "%.0a", 0, 2.5}, {'d', "%.1a", 0, 1.96875},
        {'d', "%.3a", 0, 1.0}, {'d', "%.16a", 0, 1.0 / 3}, {'d', "%#a", 0, 1.0}, {'d', "%#.0a", 0, 1.0},
        {'d', "[%20a]", 0, -1.25}, {'d', "[%-20a]", 0, 1.25}, {'d', "[%020a]", 0, -1.25}, {'d', "[%+a]", 0, 2.0},
        {'d', "[% a]", 0, 2.0}, {'d', "%a", 0, DBL_MAX}, {'d', "%a", 0, DBL_MIN}, {'d', "%a", 0, 4.9406564584124654e-324},
        {'d', "%a", 0, HUGE_VAL}, {'d', "%A", 0, -HUGE_VAL}, {'d', "[%8a]", 0, std::nan("")},
        {'d', "[%015.3e]", 0, -12.5}, {'d', "[%-12g]", 0, 0.5}, {'d', "[%#g]", 0, 1.0}, {'d', "%Lf", 0, 2.25},
        {'s', "[%-5.1s]", 0, 0, "abc"}, {'s', "[%.0s]", 0, 0, "abc"},
        // decimal floating point: ties to even, carries into a new digit,
        // the style %g picks, flags, the ends of the range
        {'d', "%.0f", 0, 2.5}, {'d', "%.1f", 0, 0.25}, {'d', "%.2e", 0, 1.125}, {'d', "%.0e", 0, 9.5},
        {'d', "%.2f", 0, 9.995}, {'d', "%.3g", 0, 99.95}, {'d', "%g", 0, 999999.5}, {'d', "%.0g", 0, 0.00015},
        {'d', "%#.3g", 0, 2.0}, {'d', "%e", 0, -0.0}, {'d', "%g", 0, -0.0}, {'d', "[%+-12.3E]", 0, 6.02e23},
        {'d', "[% 012.4f]", 0, 3.14159}, {'d', "%.3e", 0, 1e-310}, {'d', "%g", 0, DBL_MAX}, {'d', "%.17g", 0, DBL_MIN},
        {'d', "%.300f", 0, 1e-300}, {'d', "%.25e", 0, 1e23}, {'d', "[%G]", 0, -HUGE_VAL}, {'d', "[%010e]", 0, std::nan("")},
    };
    for (const auto& f : cases) {
        // The budget is doubled for the long cases. framed() leaves out the echo of the typed
        // keys, so only the formatted text is compared.
        const std::string out = img.command("F" + keys_for(f), fwtest::kCommandBudget * 2);
        EXPECT_EQ(visible(framed(out)), visible(host_text(f))) << "format " << visible(f.format);
    }
}

TEST_F(ConsoleOutput, PercentNStoresTheCountSoFar) {
    struct Case {
        const char* format;
        const char* text;
    };
    // The image prints the text, a bar and the stored count. In "12%ln345" the count is 2, since
    // only characters before the conversion count, and the output goes on behind it.
    for (const Case c : {Case{"abc%n", "abc|3"}, Case{"%n", "|0"}, Case{"12%ln345", "12345|2"}}) {
        EXPECT_EQ(visible(framed(img.command(std::string("Fn") + c.format + "\r"))), visible(c.text)) << c.format;
    }
}

TEST_F(ConsoleOutput, FormattedTextIsCutAt255Characters) {
    // One text fills the limit exactly and must come back whole; the other is 45 characters over
    // and must lose just its end.
    const std::string exact(255, 'x'), longer(300, 'y');
    EXPECT_EQ(framed(img.command("Fs%s\r" + exact + "\r", fwtest::kCommandBudget * 2)), exact);
    EXPECT_EQ(framed(img.command("Fs%s\r" + longer + "\r", fwtest::kCommandBudget * 2)), longer.substr(0, 255));
    // printf the same, and its result is 0 whatever it printed.
    EXPECT_EQ(framed(img.command("Ps%s\r" + longer + "\r", fwtest::kCommandBudget * 2)), longer.substr(0, 255));
}

TEST_F(ConsoleOutput, PrintfReturnsZero) {
    // A standard printf would return 6 for "%d\n" with 12345; the empty format is the one row
    // where 0 is also the standard's count.
    const std::vector<Fmt> cases = {{'i', "%d\n", 12345}, {'s', "%s", 0, 0, "abc"}, {'i', ""}, {'d', "%.3f", 0, 2.5}};
    for (const auto& f : cases) {
        const std::string out = img.command("P" + keys_for(f));
        const auto etx = out.find(fwtest::kEtx);
        // Must stop the test here: npos + 1 wraps to 0, and the substr() below would then take the
        // whole output as the result.
        ASSERT_NE(etx, std::string::npos) << visible(out);
        EXPECT_EQ(visible(framed(out)), visible(host_text(f))) << "format " << visible(f.format);
        // The result follows the frame, and nothing else may come after it.
        EXPECT_EQ(out.substr(etx + 1), "0") << "format " << visible(f.format);
    }
}

TEST_F(ConsoleOutput, SelectedChannelCarriesTheOutput) {
    // The three lines are channel, baud rate and FIFO flag.
    img.command("i2\r115200\r1\r");  // UART2 set up like UART1
    struct Case {
        int channel;
        int uart;
    };
    // Only channel 1 selects UART1; 0, -1 and 7 go to UART2 just as 2 does. Channel 1 stands
    // between UART2 cases, so the selection has to switch both ways.
    for (const Case c : {Case{0, 2}, Case{2, 2}, Case{-1, 2}, Case{1, 1}, Case{7, 2}}) {
        // The board keeps collecting output, so without this a case would also see the text of the
        // one before.
        img.board().clear_uart_output(2);
        const std::string typed = std::to_string(c.channel) + "\r";
        const std::string out1 = img.command("u" + typed);
        // Four characters of 10 bits each need about 0.35 ms at 115200 bit/s, well within this
        // wait.
        img.board().run_ms(2);  // UART2 finishes sending
        const std::string out2 = img.board().uart_output(2);
        // The typed number is echoed on UART1 whichever channel is selected; its CR comes from
        // typed and the LF is added here.
        EXPECT_EQ(visible(out1), visible(typed + "\n" + (c.uart == 1 ? "on\r\n" : ""))) << "channel " << c.channel;
        // The expected text is already in the escaped form that visible() produces, hence the
        // doubled backslashes.
        EXPECT_EQ(visible(out2), c.uart == 2 ? "on\\r\\n" : "") << "channel " << c.channel;
    }
}

// CONSOL_Init writes the whole line-control word, then sets the UART enable
// bit by read-modify-write; the other UART is not touched.
TEST_F(ConsoleOutput, InitWritesTheLineControlWordThenEnables) {
    struct Case {
        int channel, baud, fifo;
        std::uint32_t lcr_offset, syscon_offset, word;
    };
    // The low 12 bits hold 230400 / baud - 1: 9600 gives 23 (0x17) and 57 gives 4042 - 1 = 0xFC9.
    // For 56 the result, 4113, no longer fits and 0xFFF stands; zero and negative rates end there
    // too. Bit 16 follows the FIFO flag. The last row returns UART1 to 115200 with FIFOs after the
    // 230400 row changed it.
    const std::vector<Case> cases = {
        {1, 115200, 1, fwtest::kUBRLCR1, fwtest::kSYSCON1, 0x00070001},
        {1, 230400, 0, fwtest::kUBRLCR1, fwtest::kSYSCON1, 0x00060000},
        {2, 115200, 1, fwtest::kUBRLCR2, fwtest::kSYSCON2, 0x00070001},
        {2, 9600, 1, fwtest::kUBRLCR2, fwtest::kSYSCON2, 0x00070017},
        // beyond the 12-bit divisor or the UART clock: the nearest rate it gives
        {2, 57, 1, fwtest::kUBRLCR2, fwtest::kSYSCON2, 0x00070FC9}, {2, 56, 1, fwtest::kUBRLCR2, fwtest::kSYSCON2, 0x00070FFF},
        {2, 0, 1, fwtest::kUBRLCR2, fwtest::kSYSCON2, 0x00070FFF}, {2, -9600, 0, fwtest::kUBRLCR2, fwtest::kSYSCON2, 0x00060FFF},
        {2, 460800, 1, fwtest::kUBRLCR2, fwtest::kSYSCON2, 0x00070000},
        {2, 115200, 2, fwtest::kUBRLCR2, fwtest::kSYSCON2, 0x00070001},  // any non-zero flag: FIFOs on
        {1, 115200, 1, fwtest::kUBRLCR1, fwtest::kSYSCON1, 0x00070001},
    };
    auto& b = img.board();
    for (const auto& c : cases) {
        const std::uint32_t other_lcr = c.channel == 1 ? fwtest::kUBRLCR2 : fwtest::kUBRLCR1;
        const std::uint32_t other_syscon = c.channel == 1 ? fwtest::kSYSCON2 : fwtest::kSYSCON1;
        // Read before the command, because the expected enable write depends on the bits already
        // set.
        const std::uint32_t syscon_before = b.sfr_peek(c.syscon_offset);
        b.set_sfr_write_log(true);
        // Taken after logging is switched on, so entries left from earlier cases are skipped
        // whether or not switching it on empties the log.
        const std::size_t from = b.sfr_write_log().size();
        img.command("i" + std::to_string(c.channel) + "\r" + std::to_string(c.baud) + "\r" +
                    std::to_string(c.fifo) + "\r");
        b.set_sfr_write_log(false);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
        const auto& log = b.sfr_write_log();
        for (std::size_t i = from; i < log.size(); i++) {
            const auto& w = log[i];
            // Running the command can write other registers as well, so only the control registers
            // are kept, in their order. Those of the other UART are included so that a stray write
            // to them shows up as an extra entry.
            if (w.first == c.lcr_offset || w.first == c.syscon_offset || w.first == other_lcr ||
                w.first == other_syscon)
                writes.push_back(w);
        }
        // Exactly two writes: the complete line-control word in one go, then the old SYSCON value
        // with bit 8 added and its other bits unchanged.
        const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
            {c.lcr_offset, c.word}, {c.syscon_offset, syscon_before | 0x100}};
        // Comparing whole sequences also catches a swapped order, a repeated write or a
        // line-control word built up in steps, which the final register values would not show.
        EXPECT_EQ(writes, expected) << "channel " << c.channel << " at " << c.baud;
    }
}

}  // namespace
