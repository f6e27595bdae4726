// UART1 on the user's terminal (a pseudo-terminal here): raw while the
// program runs, the Ctrl-A keys, and the terminal's own settings back on
// every way out.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include <chrono>
#include <string>
#include <vector>

#include "common/emu_process.h"
#include "common/fw_image.h"

namespace {

using fwtest::visible;

const std::string kEcho = emutest::test_image("host_echo");

// ep7312-emu running host_echo with its standard input, output and error
// on a new terminal.
class OnTerminal {
public:
    explicit OnTerminal(const std::string& image = kEcho, const std::vector<std::string>& options = {}) {
        struct termios cooked {};
        cfmakeraw(&cooked);   // then the usual line settings
        cooked.c_iflag = ICRNL | IXON;
        cooked.c_oflag = OPOST | ONLCR;
        cooked.c_lflag = ISIG | ICANON | ECHO | ECHOE | IEXTEN;
        cooked.c_cflag |= CS8 | CREAD;
        cooked.c_cc[VINTR] = 3;
        const pid_t parent = getpid();
        pid_ = forkpty(&master_, nullptr, &cooked, nullptr);
        if (pid_ == 0) {
            emutest::die_with_parent(parent);
            std::vector<const char*> argv = {MERIDOX_EMU};
            for (const std::string& o : options) argv.push_back(o.c_str());
            argv.push_back(image.c_str());
            argv.push_back(nullptr);
            execv(MERIDOX_EMU, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

    // What the program wrote, read until it holds `text` or the bound passes.
    std::string read_until(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(emutest::kWallBoundMs);
        while (seen_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            pollfd p = {master_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            seen_.append(buf, static_cast<std::size_t>(n));
        }
        return seen_;
    }
    void forget() { seen_.clear(); }

    int wait() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(emutest::kWallBoundMs);
        int wstatus = 0;
        while (waitpid(pid_, &wstatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &wstatus, 0);
                break;
            }
            read_until("\xff\xfe");   // keep the terminal drained; returns at the bound or EOF
        }
        status_ = emutest::decode_status(wstatus);
        return status_;
    }

    struct termios settings() const {
        struct termios t {};
        tcgetattr(master_, &t);
        return t;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    std::string seen_;
};

const char* const kReady = "host_echo: ready\r\n";

TEST(Terminal, RawWhileRunningAndCtrlAKeys) {
    OnTerminal t;
    ASSERT_TRUE(t.started());
    EXPECT_NE(t.read_until(kReady).find(kReady), std::string::npos) << visible(t.read_until(kReady));
    struct termios raw = t.settings();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    t.forget();
    // CR stays CR, Ctrl-C is a byte, Ctrl-A Ctrl-A sends one Ctrl-A.
    t.type(std::string("a\r\x03\x01\x01z", 6));
    EXPECT_EQ(visible(t.read_until("z")), visible("a\r\x03\x01z"));
    t.forget();
    t.type("\x01h");
    EXPECT_NE(t.read_until("help\r\n").find("Ctrl-A x"), std::string::npos);
}

TEST(Terminal, CtrlACOpensTheMonitorPrompt) {
    OnTerminal t;
    ASSERT_TRUE(t.started());
    t.read_until(kReady);
    t.forget();
    // Ctrl-A h lists the monitor's commands beside the keys.
    t.type("\x01h");
    EXPECT_NE(t.read_until("all, none\r\n").find("monitor commands"), std::string::npos);
    t.forget();
    // A command line with a typo erased; then ESC leaves the prompt unrun,
    // and the keys reach the board again.
    t.type("\x01" "cstatx\x7fs\r");
    EXPECT_NE(t.read_until("real-time factor").find("(monitor) statx\b \bs\r\n"), std::string::npos) << visible(t.read_until("real-time factor"));
    EXPECT_NE(t.read_until("\r\ninstructions").find("instructions"), std::string::npos);
    t.forget();
    // Paced to the wall clock, the board runs at about real time: the
    // figure counts the host's time between the board's runs too (a few
    // tenths of a second, so that one slice more or less does not count).
    poll(nullptr, 0, 400);
    t.type("\x01" "cstats\r");
    t.read_until("real-time factor");
    std::smatch m;
    t.type("\x01" "ctasks\r");
    const std::string text = t.read_until("no kernel in this image\r\n");
    ASSERT_TRUE(std::regex_search(text, m, std::regex("real-time factor +([0-9.]+)\r\n"))) << visible(text);
    EXPECT_LT(std::stod(m[1]), 1.5) << visible(text);
    EXPECT_NE(text.find("no kernel"), std::string::npos) << visible(text);
    t.forget();
    t.type("\x01" "creset\x1bq");
    EXPECT_EQ(t.read_until("q").find("powered on"), std::string::npos);
    EXPECT_NE(t.read_until("q").find("q"), std::string::npos) << "the echo of the board";
}

TEST(Terminal, SettingsComeBackOnEveryWayOut) {
    const struct {
        const char* how;
        int signal;       // 0: type Ctrl-A x
        int status;
    } cases[] = {
        {"Ctrl-A x", 0, 0},
        {"SIGTERM", SIGTERM, 128 + SIGTERM},
        {"SIGHUP", SIGHUP, 128 + SIGHUP},
        {"SIGINT", SIGINT, 128 + SIGINT},
        {"SIGUSR1", SIGUSR1, 128 + SIGUSR1},
        {"SIGUSR2", SIGUSR2, 128 + SIGUSR2},
        {"SIGALRM", SIGALRM, 128 + SIGALRM},
        {"SIGXCPU", SIGXCPU, 128 + SIGXCPU},   // what ulimit -t sends
    };
    for (const auto& c : cases) {
        OnTerminal t;
        ASSERT_TRUE(t.started());
        t.read_until(kReady);
        ASSERT_EQ(t.settings().c_lflag & ICANON, 0u) << c.how;
        if (c.signal) {
            kill(t.pid(), c.signal);
        } else {
            t.type("\x01x");
        }
        EXPECT_EQ(t.wait(), c.status) << c.how;
        struct termios back = t.settings();
        EXPECT_EQ(back.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG)) << c.how;
        EXPECT_EQ(back.c_oflag & (OPOST | ONLCR), tcflag_t(OPOST | ONLCR)) << c.how;
        EXPECT_EQ(back.c_iflag & ICRNL, tcflag_t(ICRNL)) << c.how;
    }
}

// A report while the console's last line is half written starts on a
// line of its own, and ends in CR LF as the raw terminal needs.
TEST(Terminal, AReportStartsOnAFreshLine) {
    OnTerminal t(emutest::test_image("fault_stack"));
    ASSERT_TRUE(t.started());
    const std::string seen = t.read_until("words); its body FsGreedy at fault_stack.cpp:20\r\n");
    const std::size_t at = seen.find("ep7312-emu: stack overflow");
    ASSERT_NE(at, std::string::npos) << visible(seen);
    ASSERT_GE(at, 2u);
    EXPECT_EQ(seen.substr(at - 2, 2), "\r\n") << visible(seen);
    EXPECT_NE(seen[at - 3], '\n') << "the console stopped in mid-line: " << visible(seen);
    EXPECT_EQ(t.wait(), 4);
}

// The trace on standard error keeps to the raw terminal's lines as the
// reports do: each line of it (a byte the console sent, then the next
// line of the console) starts on a line of its own and ends in CR LF.
TEST(Terminal, TraceLinesStartOnAFreshLine) {
    OnTerminal t(emutest::test_image("fault_stack"), {"--trace", "uart"});
    ASSERT_TRUE(t.started());
    const std::string seen = t.read_until("words); its body FsGreedy at fault_stack.cpp:20\r\n");
    ASSERT_NE(seen.find("ep7312-emu: stack overflow"), std::string::npos) << visible(seen);
    std::size_t lines = 0;
    for (std::size_t at = seen.find(" uart: uart1 sent "); at != std::string::npos;
         at = seen.find(" uart: uart1 sent ", at + 1)) {
        const std::size_t start = seen.find_last_not_of(" 0123456789", at);  // before the time stamp
        ++lines;
        const std::size_t end = seen.find('\n', at);
        ASSERT_NE(end, std::string::npos) << visible(seen);
        EXPECT_EQ(seen[end - 1], '\r') << visible(seen.substr(at, end - at + 1));
        if (start == std::string::npos) continue;  // the first thing on the terminal
        ASSERT_GE(start, 1u) << visible(seen);
        EXPECT_EQ(seen.substr(start - 1, 2), "\r\n") << visible(seen.substr(start - 1, 80));
    }
    EXPECT_GT(lines, 10u) << visible(seen);
    EXPECT_EQ(t.wait(), 4);
}

// Leaving with Ctrl-A x ends the board's last line, so that the shell's
// prompt starts on a new one; a line already ended gets nothing more.
TEST(Terminal, LeavesOnANewLine) {
    const struct {
        const char* typed;
        const char* after;   // what the terminal shows after the echo
    } cases[] = {
        {"half a line", "\r\n"},
        {"a whole line\n", ""},
    };
    for (const auto& c : cases) {
        OnTerminal t;
        ASSERT_TRUE(t.started());
        t.read_until(kReady);
        t.forget();
        t.type(c.typed);
        t.read_until(c.typed);
        t.type("\x01x");
        EXPECT_EQ(t.wait(), 0) << c.typed;
        EXPECT_EQ(visible(t.read_until("\xff\xfe")), visible(std::string(c.typed) + c.after)) << c.typed;
    }
}

}  // namespace
