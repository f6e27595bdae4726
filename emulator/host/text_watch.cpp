/*
 * Streaming Knuth-Morris-Pratt search: the constructor builds a border table and feed() follows
 * it, so the stream is never buffered.
 */
#include "text_watch.h"

namespace emuhost {

TextWatch::TextWatch(std::string text) : text_(std::move(text)), fallback_(text_.size(), 0) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < text_.size(); ++i) {
        while (k > 0 && text_[i] != text_[k]) k = fallback_[k - 1];
        if (text_[i] == text_[k]) ++k;
        fallback_[i] = k;
    }
}

bool TextWatch::feed(std::uint8_t byte) {
    if (text_.empty()) return false;
    char c = static_cast<char>(byte);
    while (matched_ > 0 && c != text_[matched_]) matched_ = fallback_[matched_ - 1];
    if (c == text_[matched_]) ++matched_;
    if (matched_ < text_.size()) return false;
    // For "abab" the table is 0, 0, 1, 2, so two characters stay matched and the index stays below
    // the text's length.
    matched_ = fallback_[matched_ - 1];
    return true;
}

}  // namespace emuhost
