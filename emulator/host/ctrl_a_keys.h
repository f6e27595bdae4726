// The Ctrl-A command prefix of the interactive console, as terminal
// multiplexers and emulators have it: Ctrl-A x leaves, Ctrl-A Ctrl-A (or
// Ctrl-A a) sends one Ctrl-A to the board, Ctrl-A c opens the monitor's
// prompt, Ctrl-A h shows the keys and the monitor's commands. Every other
// byte goes to the board unchanged.
#pragma once

#include <cstdint>

namespace emuhost {

constexpr std::uint8_t kCtrlA = 0x01;

// One line that lists the keys, for Ctrl-A h and --help.
extern const char* const kCtrlAKeysHelp;

class CtrlAKeys {
public:
    enum class Action : std::uint8_t {
        None,     // the byte was taken by the prefix; nothing to do
        Forward,  // send `byte` to the board
        Quit,     // leave the emulator
        Help,     // show kCtrlAKeysHelp
        Monitor,  // read one monitor command line
    };
    struct Result {
        Action action = Action::None;
        std::uint8_t byte = 0;
    };

    // Feed one byte typed by the user.
    Result feed(std::uint8_t byte);
    bool prefix_pending() const { return after_prefix_; }

private:
    bool after_prefix_ = false;
};

}  // namespace emuhost
