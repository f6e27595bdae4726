// The program with --gdb and --gdb-wait: the board stays halted until a
// debugger continues it, a break-in stops it, and the debugger's kill ends
// the program. A bare socket speaks the few packets needed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

#include "common/emu_process.h"
#include "line_client.h"

namespace {

using emutest::EmuChild;

class RemoteLink {
public:
    explicit RemoteLink(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RemoteLink() { close(fd_); }
    bool connected() const { return connected_; }

    void send_raw(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void send_packet(const std::string& payload) {
        unsigned sum = 0;
        for (unsigned char c : payload) sum += c;
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
        send_raw("$" + payload + tail);
    }
    // The payload of the next packet from the server ("" at the bound).
    std::string reply() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(emutest::kWallBoundMs);
        for (;;) {
            std::size_t start = got_.find('$');
            std::size_t hash = start == std::string::npos ? start : got_.find('#', start);
            if (hash != std::string::npos && got_.size() >= hash + 3) {
                std::string payload = got_.substr(start + 1, hash - start - 1);
                got_.erase(0, hash + 3);
                send_raw("+");
                return payload;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            pollfd p = {fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return "";
            char buf[512];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return "";
            got_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string got_;
};

// The port in the first match of `pattern` on the program's standard error,
// 0 if none. The match is taken apart at once: the error text grows as
// the program runs.
std::uint16_t port_after(EmuChild& emu, const char* pattern) {
    std::smatch m;
    const std::string err = emu.err();
    if (!std::regex_search(err, m, std::regex(pattern))) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

std::uint16_t gdb_port(EmuChild& emu) {
    if (!emu.wait_for_err("\n")) return 0;
    return port_after(emu, "GDB server on 127\\.0\\.0\\.1:(\\d+)");
}

TEST(DebuggerHook, HaltedUntilContinuedAndEndedByKill) {
    EmuChild emu({emutest::test_image("host_echo"), "--gdb", "0", "--gdb-wait", "--fast"});
    const std::uint16_t port = gdb_port(emu);
    ASSERT_NE(port, 0) << emu.err();
    RemoteLink gdb(port);
    ASSERT_TRUE(gdb.connected());

    gdb.send_packet("?");
    EXPECT_EQ(gdb.reply().substr(0, 1), "T");
    // Still at the entry: not one instruction has run, so nothing was printed.
    gdb.send_packet("p0f");
    EXPECT_EQ(gdb.reply(), "00c20909");
    EXPECT_EQ(emu.out(), "");

    gdb.send_packet("c");
    EXPECT_TRUE(emu.wait_for_out("host_echo: ready\r\n")) << emu.out();
    gdb.send_raw("\x03");   // break in
    EXPECT_EQ(gdb.reply().substr(0, 1), "T");

    gdb.send_packet("k");
    emutest::Outcome end = emu.finish();
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_FALSE(end.timed_out);
}

// A TCP line that waits for its client and --gdb-wait: the board starts
// only when both have happened, in either order, and the debugger is
// served all the while.
TEST(DebuggerHook, ABoardWaitingForItsLineAndTheDebuggerStartsWhenBoth) {
    for (bool line_first : {true, false}) {
        EmuChild emu({emutest::test_image("host_echo"), "--gdb", "0", "--gdb-wait", "--serial1",
                      "tcp:0", "--fast"});
        ASSERT_TRUE(emu.wait_for_err("waiting for a connection\n")) << emu.err();
        const std::uint16_t debugger_port = gdb_port(emu);
        const std::uint16_t line_port = port_after(emu, "UART1 listening on 127\\.0\\.0\\.1:(\\d+)");
        ASSERT_NE(debugger_port, 0) << emu.err();
        ASSERT_NE(line_port, 0) << emu.err();
        int line = -1;
        if (line_first) {
            line = linetest::connect_loopback(line_port);
            ASSERT_TRUE(emu.wait_for_err("UART1: client connected")) << emu.err();
        }
        RemoteLink gdb(debugger_port);
        ASSERT_TRUE(gdb.connected());
        gdb.send_packet("?");
        EXPECT_EQ(gdb.reply().substr(0, 1), "T");
        if (!line_first) {
            // Continued, but the line still waits: a break-in finds the
            // board where it was, at the entry.
            gdb.send_packet("c");
            gdb.send_raw("\x03");
            EXPECT_EQ(gdb.reply().substr(0, 1), "T");
            line = linetest::connect_loopback(line_port);
            ASSERT_TRUE(emu.wait_for_err("UART1: client connected")) << emu.err();
        }
        ASSERT_GE(line, 0);
        gdb.send_packet("p0f");
        EXPECT_EQ(gdb.reply(), "00c20909") << "line first: " << line_first;

        gdb.send_packet("c");
        EXPECT_EQ(linetest::read_until(line, "ready\r\n"), "host_echo: ready\r\n")
            << "line first: " << line_first;
        gdb.send_raw("\x03");
        EXPECT_EQ(gdb.reply().substr(0, 1), "T");
        gdb.send_packet("k");
        emutest::Outcome end = emu.finish();
        close(line);
        EXPECT_EQ(end.status, 0) << end.err;
        EXPECT_FALSE(end.timed_out);
    }
}

// Attaching and leaving are said on standard error; a second debugger is
// told why it is turned away; one that reconnects at once, before the
// server has seen its old connection close, is served every time.
TEST(DebuggerHook, OneDebuggerAtATimeAndAReconnectIsAlwaysServed) {
    EmuChild emu({emutest::test_image("host_echo"), "--gdb", "0", "--fast", "--time-limit", "600"});
    const std::uint16_t port = gdb_port(emu);
    ASSERT_NE(port, 0) << emu.err();
    {
        RemoteLink first(port);
        ASSERT_TRUE(first.connected());
        first.send_packet("?");
        EXPECT_EQ(first.reply().substr(0, 1), "T");
        EXPECT_TRUE(emu.wait_for_err("ep7312-emu: GDB: debugger attached\n")) << emu.err();
        const int second = linetest::connect_loopback(port);
        EXPECT_EQ(linetest::read_until(second, "\n"),
                  "ep7312-emu: a debugger is already attached; try again once it has detached\n");
        close(second);
        EXPECT_TRUE(emu.wait_for_err("ep7312-emu: GDB: a second debugger was turned away\n")) << emu.err();
        first.send_packet("c");
    }
    for (int i = 0; i < 20; ++i) {
        RemoteLink again(port);   // the last one closed just now
        ASSERT_TRUE(again.connected());
        again.send_packet("?");
        ASSERT_EQ(again.reply().substr(0, 1), "T") << "reconnect " << i << " turned away";
        again.send_packet("c");
    }
    EXPECT_TRUE(emu.wait_for_err("ep7312-emu: GDB: debugger detached\n")) << emu.err();
    EXPECT_EQ(emu.err().find("turned away", emu.err().find("turned away") + 1), std::string::npos)
        << emu.err();
    kill(emu.pid(), SIGTERM);
    EXPECT_EQ(emu.finish().status, 128 + SIGTERM);
}

}  // namespace
