// The pty and TCP back-ends with a client on the other end: the program
// prints where the line is and waits for the client, the client reads the
// image's output from its first byte and its typed bytes come back through
// the echo image unchanged; with ",nowait" the board starts at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/emu_process.h"
#include "common/fw_image.h"
#include "line_client.h"

namespace {

using emutest::EmuChild;
using emutest::Outcome;
using fwtest::visible;
using linetest::read_until;

const std::string kEcho = emutest::test_image("host_echo");
const std::string kBare = emutest::test_image("bare_uart");
const std::string kBareOutput =
    "bare_uart: hello over UART1\r\ntick 1\r\ntick 2\r\ntick 3\r\nbare_uart: done\r\n";

const std::regex kPtyWaits("^ep7312-emu: UART1 on (/dev/\\S+), waiting for a connection\n");
const std::regex kTcpWaits(
    "^ep7312-emu: UART1 listening on 127\\.0\\.0\\.1:(\\d+), waiting for a connection\n");

// Open the line the program announced on its standard error: the pty's
// path or the TCP port in the first match of `where`. -1 on failure.
int open_client(EmuChild& emu, const std::regex& where) {
    if (!emu.wait_for_err("\n")) return -1;
    std::smatch m;
    if (!std::regex_search(emu.err(), m, where)) return -1;
    const std::string found = m[1];
    if (found[0] == '/') return open(found.c_str(), O_RDWR | O_NOCTTY);
    return linetest::connect_loopback(static_cast<std::uint16_t>(std::stoi(found)));
}

TEST(SerialLines, PtyCarriesOutputAndInputUntranslated) {
    EmuChild emu({kEcho, "--serial1", "pty", "--time-limit", "60"});
    int fd = open_client(emu, kPtyWaits);
    ASSERT_GE(fd, 0) << emu.err();
    // The board waited for us: the greeting from its first byte. CR and LF
    // cross as they are, nothing is echoed back.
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
    ASSERT_TRUE(std::regex_search(emu.err(), m, kTcpWaits)) << emu.err();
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
    EXPECT_EQ(read_until(second, "never"),
              "ep7312-emu: this line already has a client; try again once it has left\r\n");
    EXPECT_TRUE(emu.wait_for_err("ep7312-emu: UART1: a second client was turned away\n")) << emu.err();
    // The board waited for the first client: the greeting from its first byte.
    EXPECT_EQ(visible(read_until(first, "ready\r\n")), visible("host_echo: ready\r\n"));
    ASSERT_EQ(write(first, "over tcp\n", 9), 9);
    EXPECT_EQ(visible(read_until(first, "tcp\n")), visible("over tcp\n"));
    close(second);
    close(first);
    EXPECT_TRUE(emu.wait_for_err("client disconnected")) << emu.err();
    kill(emu.pid(), SIGINT);
    EXPECT_EQ(emu.finish().status, 128 + SIGINT);
}

// A client that reconnects at once, before the server has seen its old
// connection close, is served, not turned away as a second one.
TEST(SerialLines, AClientThatReconnectsAtOnceIsServed) {
    EmuChild emu({kEcho, "--serial1", "tcp:0,nowait", "--fast", "--time-limit", "600"});
    ASSERT_TRUE(emu.wait_for_err("\n")) << emu.err();
    std::smatch m;
    const std::string err = emu.err();
    ASSERT_TRUE(std::regex_search(err, m, std::regex("127\\.0\\.0\\.1:(\\d+)"))) << err;
    const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
    for (int i = 0; i < 20; ++i) {
        const int fd = linetest::connect_loopback(port);
        ASSERT_GE(fd, 0);
        const std::string ping = "ping " + std::to_string(i) + "\n";
        ASSERT_EQ(write(fd, ping.data(), ping.size()), ssize_t(ping.size()));
        const std::string got = read_until(fd, ping);   // the greeting first, once
        EXPECT_TRUE(got.size() >= ping.size() && got.substr(got.size() - ping.size()) == ping)
            << "reconnect " << i << ": " << visible(got);
        close(fd);
    }
    EXPECT_EQ(emu.err().find("turned away"), std::string::npos) << emu.err();
    kill(emu.pid(), SIGTERM);
    EXPECT_EQ(emu.finish().status, 128 + SIGTERM);
}

TEST(SerialLines, ALateClientGetsTheWholeOutputFromTheFirstByte) {
    for (const auto& [spec, where] : {std::pair{"pty", kPtyWaits}, std::pair{"tcp:0", kTcpWaits}}) {
        EmuChild emu({kBare, "--serial1", spec, "--fast", "--time-limit", "0.05"});
        ASSERT_TRUE(emu.wait_for_err("waiting for a connection")) << emu.err();
        // Late: the same run, not waiting for anyone, goes to its end first.
        Outcome unwaited = emutest::run_emu({kBare, "--serial1", "none", "--time-limit", "0.05"});
        ASSERT_EQ(unwaited.status, 0) << unwaited.err;
        int fd = open_client(emu, where);
        ASSERT_GE(fd, 0) << spec << ": " << emu.err();
        EXPECT_EQ(visible(read_until(fd, "done\r\n")), visible(kBareOutput)) << spec;
        Outcome end = emu.finish();
        close(fd);
        EXPECT_EQ(end.status, 0) << spec << ": " << end.err;
        EXPECT_NE(end.err.find("UART1: client connected"), std::string::npos) << end.err;
    }
}

TEST(SerialLines, WhileWaitingTheBoardDoesNotRunAndASignalEndsTheProgram) {
    for (const auto& [spec, signal] : {std::pair{"pty", SIGTERM}, std::pair{"tcp:0", SIGINT}}) {
        EmuChild emu({kEcho, "--serial1", spec, "--stats"});
        ASSERT_TRUE(emu.wait_for_err("waiting for a connection")) << emu.err();
        kill(emu.pid(), signal);
        Outcome end = emu.finish();
        EXPECT_EQ(end.status, 128 + signal) << spec << ": " << end.err;
        EXPECT_FALSE(end.timed_out);
        EXPECT_NE(end.err.find("\ninstructions       0\ncycles             0\n"
                               "emulated seconds   0.000000\n"),
                  std::string::npos)
            << spec << ": " << end.err;
    }
}

TEST(SerialLines, NowaitStartsTheBoardWithNoClient) {
    const struct {
        const char* spec;
        std::regex announced;
    } cases[] = {
        {"pty,nowait", std::regex("^ep7312-emu: UART1 on /dev/\\S+\n")},
        {"tcp:0,nowait", std::regex("^ep7312-emu: UART1 listening on 127\\.0\\.0\\.1:\\d+\n")},
    };
    for (const auto& c : cases) {
        Outcome r = emutest::run_emu({kEcho, "--serial1", c.spec, "--fast", "--exit-when", "ready\\r\\n"});
        EXPECT_EQ(r.status, 0) << c.spec << ": " << r.err;
        EXPECT_FALSE(r.timed_out) << c.spec;
        EXPECT_TRUE(std::regex_search(r.err, c.announced)) << c.spec << ": " << r.err;
    }
}

}  // namespace
