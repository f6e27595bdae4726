// The pty and TCP back-ends with a client on the other end: the program
// prints where the line is, the client reads the image's output from
// power-on and its typed bytes come back through the echo image unchanged.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "common/emu_process.h"
#include "common/fw_image.h"

namespace {

using emutest::EmuChild;
using fwtest::visible;

const std::string kEcho = emutest::test_image("host_echo");

// Read from fd until the bytes read end with `text` or the bound passes.
std::string read_until(int fd, const std::string& text, int bound_ms = emutest::kWallBoundMs) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (got.size() < text.size() || got.compare(got.size() - text.size(), text.size(), text) != 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(SerialLines, PtyCarriesOutputAndInputUntranslated) {
    EmuChild emu({kEcho, "--serial1", "pty", "--time-limit", "60"});
    ASSERT_TRUE(emu.wait_for_err("\n")) << emu.err();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(emu.err(), m, std::regex("^ep7312-emu: UART1 on (/dev/\\S+)\n")))
        << emu.err();
    int fd = open(m[1].str().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << m[1];
    // The greeting waited for us; CR and LF cross as they are, nothing is echoed back.
    EXPECT_EQ(visible(read_until(fd, "ready\r\n")), visible("host_echo: ready\r\n"));
    ASSERT_EQ(write(fd, "ping\r\n\x03", 7), 7);
    EXPECT_EQ(visible(read_until(fd, "\x03")), visible("ping\r\n\x03"));
    close(fd);
    kill(emu.pid(), SIGTERM);
    EXPECT_EQ(emu.finish().status, 128 + SIGTERM);
}

TEST(SerialLines, TcpServesOneClientAtATime) {
    EmuChild emu({kEcho, "--serial1", "tcp:0", "--fast", "--time-limit", "600"});
    ASSERT_TRUE(emu.wait_for_err("\n")) << emu.err();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(emu.err(), m,
                                  std::regex("^ep7312-emu: UART1 listening on 127\\.0\\.0\\.1:(\\d+)\n")))
        << emu.err();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(m[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto connect_client = [&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return s;
    };
    int first = connect_client();
    ASSERT_TRUE(emu.wait_for_err("client connected")) << emu.err();
    int second = connect_client();
    EXPECT_EQ(read_until(second, "never"), "");   // turned away: closed at once
    // The output since power-on waited for the first client.
    EXPECT_EQ(visible(read_until(first, "ready\r\n")), visible("host_echo: ready\r\n"));
    ASSERT_EQ(write(first, "over tcp\n", 9), 9);
    EXPECT_EQ(visible(read_until(first, "tcp\n")), visible("over tcp\n"));
    close(second);
    close(first);
    EXPECT_TRUE(emu.wait_for_err("client disconnected")) << emu.err();
    kill(emu.pid(), SIGINT);
    EXPECT_EQ(emu.finish().status, 128 + SIGINT);
}

}  // namespace
