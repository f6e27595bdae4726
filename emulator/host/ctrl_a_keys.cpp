#include "ctrl_a_keys.h"

namespace emuhost {

const char* const kCtrlAKeysHelp =
    "Ctrl-A x: quit   Ctrl-A c: monitor prompt   Ctrl-A Ctrl-A or Ctrl-A a: send Ctrl-A   "
    "Ctrl-A h: this help";

CtrlAKeys::Result CtrlAKeys::feed(std::uint8_t byte) {
    if (!after_prefix_) {
        if (byte == kCtrlA) {
            after_prefix_ = true;
            return {Action::None, 0};
        }
        return {Action::Forward, byte};
    }
    after_prefix_ = false;
    switch (byte) {
        case 'x': case 'X': case 0x18:  // Ctrl-X, as some emulators take it
            return {Action::Quit, 0};
        case kCtrlA: case 'a':
            return {Action::Forward, kCtrlA};
        case 'h': case 'H': case '?':
            return {Action::Help, 0};
        case 'c': case 'C':
            return {Action::Monitor, 0};
        default:
            // An unknown command: dropped, so that a slip of the finger
            // never reaches the board as a stray control character.
            return {Action::None, 0};
    }
}

}  // namespace emuhost
