// The C-escape decoder behind --input, --input-at and --exit-when.
#include <gtest/gtest.h>

#include <string>

#include "host/escapes.h"

namespace {

struct Good {
    const char* text;
    std::string bytes;
};

TEST(Escapes, DecodeEveryEscapeAndLeaveTheRestAlone) {
    const Good cases[] = {
        {"", ""},
        {"plain text: 100%", "plain text: 100%"},
        {"\\r\\n\\t\\e\\\\", "\r\n\t\x1b\\"},
        {"a\\0b", std::string("a\0b", 3)},
        {"\\x41\\x7e\\xFF\\x00", std::string("A~\xff\0", 4)},
        {"\\x414", "A4"},               // exactly two hex digits
        {"\\0123", std::string("\0" "123", 4)},  // \0 is one NUL, not octal
        {"\\\\n", "\\n"},               // an escaped backslash, then a plain n
        {"é\\n", "é\n"},                 // bytes above 0x7F pass through
    };
    for (const Good& c : cases) {
        std::string out, error;
        EXPECT_TRUE(emuhost::decode_escapes(c.text, out, error)) << c.text << ": " << error;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(Escapes, RejectBadOrUnfinishedEscapesNamingThem) {
    const struct {
        const char* text;
        const char* in_error;
    } cases[] = {
        {"\\q", "'\\q'"},
        {"ab\\", "end"},
        {"\\x", "two hex digits"},
        {"\\x4", "two hex digits"},
        {"\\xg0", "two hex digits"},
        {"\\a", "'\\a'"},
    };
    for (const auto& c : cases) {
        std::string out, error;
        EXPECT_FALSE(emuhost::decode_escapes(c.text, out, error)) << c.text;
        EXPECT_NE(error.find(c.in_error), std::string::npos) << c.text << " -> " << error;
    }
}

}  // namespace
