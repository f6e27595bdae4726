/*
 * Builds one command line from single key bytes and collects in echo what the terminal has to
 * show. A pending escape sequence gets each byte first; only what it does not take is treated as
 * editing or text. After Run the text stays in line(), so open() must be called before the next
 * line.
 */
#include "monitor_prompt.h"

namespace emuhost {

MonitorPrompt::Outcome MonitorPrompt::key(char c, bool more, std::string& echo) {
    const auto byte = static_cast<unsigned char>(c);
    switch (escape_) {
        case Escape::Start:
            // ESC [ starts a control sequence, ESC O one more byte;
            // anything else ends the ESC's meaning here.
            escape_ = c == '[' ? Escape::Csi : c == 'O' ? Escape::Ss3 : Escape::None;
            if (escape_ != Escape::None) return Outcome::Typing;
            // The byte is then handled below like any other key: ESC and x in one read add an x.
            break;
        case Escape::Csi:
            // Parameters and intermediates until the final byte.
            if (byte >= 0x40 && byte <= 0x7E) escape_ = Escape::None;
            return Outcome::Typing;
        case Escape::Ss3:
            escape_ = Escape::None;
            return Outcome::Typing;
        case Escape::None: break;
    }
    if (c == '\r' || c == '\n') {
        echo += "\n";
        return Outcome::Run;
    }
    if (c == 0x7F || c == 0x08) {
        if (!line_.empty()) {
            line_.pop_back();
            echo += "\b \b";
        }
        return Outcome::Typing;
    }
    if (c == 0x1B && more) {
        escape_ = Escape::Start;
        return Outcome::Typing;
    }
    if (c == 0x1B || c == 0x03) {
        echo += "\n";
        return Outcome::Left;
    }
    // Bytes from 0x80 up are accepted, so UTF-8 text gets in; at 200 bytes further ones are
    // dropped without an echo.
    if (byte >= 0x20 && byte != 0x7F && line_.size() < kMaxLine) {
        line_ += c;
        echo += c;
    }
    return Outcome::Typing;
}

}  // namespace emuhost
