// The monitor's prompt on the terminal (after Ctrl-A c): the keys typed
// make one command line. Enter runs it, Backspace erases, ESC alone or
// Ctrl-C leaves the prompt. A terminal's escape sequence (an arrow key,
// a function key: ESC [ ... or ESC O x) is swallowed whole, so that none
// of it leaves the prompt or reaches the board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace emuhost {

class MonitorPrompt {
public:
    enum class Outcome : std::uint8_t {
        Typing,  // the prompt is still open
        Run,     // line() is the command to run; the prompt is closed
        Left,    // the prompt was left without a command
    };

    // Feed the bytes that came in one read from the terminal; `echo` gets
    // what to show. `more` is the rest of that read after this byte: an
    // ESC with nothing behind it is a lone ESC key.
    Outcome key(char c, bool more, std::string& echo);
    const std::string& line() const { return line_; }
    void open() {
        line_.clear();
        escape_ = Escape::None;
    }

private:
    enum class Escape : std::uint8_t { None, Start, Csi, Ss3 };
    static constexpr std::size_t kMaxLine = 200;
    std::string line_;
    Escape escape_ = Escape::None;
};

}  // namespace emuhost
