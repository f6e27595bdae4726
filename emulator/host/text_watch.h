// Watches a byte stream for one text (--exit-when): fed byte by byte as the
// UART sends, it tells when the text has just gone by, however the bytes
// were split. Linear time, no allocation after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emuhost {

class TextWatch {
public:
    explicit TextWatch(std::string text);

    // True when this byte completes the text. The watch then starts afresh,
    // so overlapping occurrences are found too.
    bool feed(std::uint8_t byte);

private:
    std::string text_;
    std::vector<std::size_t> fallback_;  // longest proper border of text_[0..i]
    std::size_t matched_ = 0;
};

}  // namespace emuhost
