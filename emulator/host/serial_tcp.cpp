// The UART on a TCP port of the loopback interface, for nc or telnet. One
// client at a time: while one is connected, others are told so and turned
// away; a client that reconnects before its old connection is seen closed
// is served. Unless
// told not to wait, the board starts only once the first client is there;
// after that, while no client is connected, the newest output waits for the
// next one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"
#include "serial.h"
#include "terminal.h"

namespace emuhost {
namespace {

constexpr std::size_t kBacklogLimit = 64 * 1024;
constexpr int kLeavingGraceMs = 50;

class TcpSerial final : public SerialBackend {
public:
    TcpSerial(int uart, int listener, bool wait)
        : uart_(uart), listener_(listener), waiting_(wait) {}
    ~TcpSerial() override {
        if (client_ >= 0) close(client_);
        close(listener_);
    }

    void flush() override {
        backlog_ += pending_;
        pending_.clear();
        if (client_ >= 0 && !backlog_.empty()) {
            long n = write_now(client_, backlog_);
            if (n < 0) {
                drop_client();
            } else {
                backlog_.erase(0, static_cast<std::size_t>(n));
            }
        }
        trim_backlog(backlog_, kBacklogLimit);
    }

    void poll_input(std::string& input, std::size_t max) override {
        if (client_ >= 0 && read_ready(client_, input, max) == ReadStatus::Ended) drop_client();
        accept_waiting();
    }

    bool awaiting_client() override {
        if (!waiting_) return false;
        accept_waiting();
        waiting_ = client_ < 0;
        return waiting_;
    }

private:
    void accept_waiting() {
        for (;;) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            if (client_ >= 0 && !client_leaving()) {
                // One client at a time.
                static constexpr std::string_view kRefusal =
                    "ep7312-emu: this line already has a client; try again once it has left\r\n";
                write_now(fd, kRefusal);
                close(fd);
                note("UART" + std::to_string(uart_) + ": a second client was turned away");
                continue;
            }
            // The old client closed just before this one came; what it
            // still had in flight is the board's input no more.
            drop_client();
            make_nonblocking(fd);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            client_ = fd;
            note("UART" + std::to_string(uart_) + ": client connected");
        }
    }

    // The client has closed its side, or does so within a moment: a client
    // that reconnects at once may come before its old connection's end.
    bool client_leaving() const {
        struct pollfd p = {client_, POLLRDHUP, 0};
        return poll(&p, 1, kLeavingGraceMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

    void drop_client() {
        if (client_ < 0) return;
        close(client_);
        client_ = -1;
        note("UART" + std::to_string(uart_) + ": client disconnected");
    }

    int uart_;
    int listener_;
    int client_ = -1;
    bool waiting_;   // for the first client
    std::string backlog_;
};

}  // namespace

std::unique_ptr<SerialBackend> open_tcp_serial(int uart, std::uint16_t port, bool wait,
                                               std::string& error) {
    std::string what = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": ";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = what + std::strerror(errno);
        return nullptr;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
        error = what + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    make_nonblocking(fd);
    note("UART" + std::to_string(uart) + " listening on 127.0.0.1:" +
         std::to_string(ntohs(addr.sin_port)) + (wait ? ", waiting for a connection" : ""));
    return std::make_unique<TcpSerial>(uart, fd, wait);
}

}  // namespace emuhost
