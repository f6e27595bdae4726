/*
 * Turns the backslash escapes of a text into the bytes they stand for, in one pass from left to
 * right. The helper for hex digits answers -1 for a character that is not one, and the decoder
 * uses the same -1 for a digit that is missing.
 */
#include "escapes.h"

namespace emuhost {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool decode_escapes(std::string_view text, std::string& out, std::string& error) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 == text.size()) {
            error = "unfinished escape '\\' at the end";
            return false;
        }
        // Moving i onto the escape letter lets the loop step past it, so the second backslash of a
        // pair never starts another escape.
        char e = text[++i];
        switch (e) {
            case 'r': out.push_back('\r'); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'e': out.push_back('\x1b'); break;
            case '\\': out.push_back('\\'); break;
            case '0': out.push_back('\0'); break;
            case 'x': {
                // Both positions are checked against the end before they are read. \x4a gives 4 *
                // 16 + 10 = 74, the letter J.
                int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
                int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    error = "escape '\\x' needs two hex digits";
                    return false;
                }
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                break;
            }
            default:
                error = std::string("unknown escape '\\") + e +
                        "' (use \\r \\n \\t \\e \\\\ \\0 or \\xHH)";
                return false;
        }
    }
    return true;
}

}  // namespace emuhost
