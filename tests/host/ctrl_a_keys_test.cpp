// The Ctrl-A command keys of the interactive console: what reaches the
// board and what the program does, for a sequence of typed bytes.
#include <gtest/gtest.h>

#include <string>

#include "host/ctrl_a_keys.h"

namespace {

using emuhost::CtrlAKeys;

struct Typed {
    std::string keys;
    std::string to_board;   // forwarded bytes, in order
    std::string actions;    // one letter per action taken: q quit, h help, m monitor prompt
    bool pending_after;     // a Ctrl-A is still waiting for its command
};

TEST(CtrlAKeys, SequencesOfKeys) {
    const Typed cases[] = {
        {"hello\r", "hello\r", "", false},
        {"\x01x", "", "q", false},
        {"\x01X", "", "q", false},
        {"\x01\x18", "", "q", false},           // Ctrl-A Ctrl-X
        {"a\x01\x01" "b", "a\x01" "b", "", false},  // Ctrl-A Ctrl-A sends one Ctrl-A
        {"\x01" "a", "\x01", "", false},
        {"\x01h\x01?", "", "hh", false},
        {"\x01" "c" "\x01" "C", "", "mm", false},
        {"\x01z" "c", "c", "", false},          // an unknown command is dropped
        {"\x01\x01x", "\x01x", "", false},      // the sent Ctrl-A starts no new command
        {"x\x01", "x", "", true},
        {std::string("\0\x1b\x7f\xff", 4), std::string("\0\x1b\x7f\xff", 4), "", false},
    };
    for (const Typed& c : cases) {
        CtrlAKeys keys;
        std::string to_board, actions;
        for (char k : c.keys) {
            CtrlAKeys::Result r = keys.feed(static_cast<std::uint8_t>(k));
            if (r.action == CtrlAKeys::Action::Forward) to_board.push_back(static_cast<char>(r.byte));
            if (r.action == CtrlAKeys::Action::Quit) actions += 'q';
            if (r.action == CtrlAKeys::Action::Help) actions += 'h';
            if (r.action == CtrlAKeys::Action::Monitor) actions += 'm';
        }
        EXPECT_EQ(to_board, c.to_board) << "keys #" << (&c - cases);
        EXPECT_EQ(actions, c.actions) << "keys #" << (&c - cases);
        EXPECT_EQ(keys.prefix_pending(), c.pending_after) << "keys #" << (&c - cases);
    }
}

}  // namespace
