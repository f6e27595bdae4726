// The watch behind --exit-when: it must fire on the byte that completes the
// text, however the stream leads up to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/text_watch.h"

namespace {

// Positions (0-based) of the bytes on which the watch fires.
std::vector<std::size_t> fires(const std::string& text, const std::string& stream) {
    emuhost::TextWatch watch(text);
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < stream.size(); ++i)
        if (watch.feed(static_cast<std::uint8_t>(stream[i]))) at.push_back(i);
    return at;
}

TEST(TextWatch, FiresOnTheCompletingByte) {
    const struct {
        std::string text, stream;
        std::vector<std::size_t> at;
    } cases[] = {
        {"ok", "ok", {1}},
        {"ok", "o k ok", {5}},
        {"aab", "aaab", {3}},              // a false start that overlaps the match
        {"abab", "abababab", {3, 5, 7}},   // overlapping occurrences
        {"abcabd", "abcabcabd", {8}},
        {"\r\n> ", "x\r\r\n> ", {5}},
        {std::string("\0\xff", 2), std::string("\0\0\xff", 3), {2}},
        {"ready", "read", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(fires(c.text, c.stream), c.at) << c.text << " in " << c.stream;
}

}  // namespace
