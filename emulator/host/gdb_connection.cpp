// Loopback TCP socket for the debugger, non-blocking, polled.
#include "host/gdb_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emuhost::gdb {

namespace {

constexpr int kSendTimeoutMs = 5000;
// 65536 bytes, or 16 full buffers of receive().
constexpr std::size_t kReceiveLimit = 0x10000;
constexpr int kLeavingGraceMs = 50;

void set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// True also when poll() reports an error or a hang-up, so the call that follows meets the
// condition itself. A retry after EINTR starts the timeout afresh.
bool wait_fd(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

}  // namespace

Connection::~Connection() {
    close_client();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool Connection::listen(std::uint16_t port, std::string& error) {
    const std::string where = "127.0.0.1:" + std::to_string(port);
    // A second socket would overwrite the first descriptor, which then could not be closed.
    if (listen_fd_ >= 0) {
        error = "cannot listen on " + where + ": already listening on port " + std::to_string(port_);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "cannot create the debugger socket: " + std::string(std::strerror(errno));
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 1) < 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno) + " (choose another port)";
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Read back from the socket, because with port 0 the system has chosen the number.
    port_ = ntohs(addr.sin_port);
    // A client may give up between poll() and accept4(); on a blocking socket the accept would
    // then wait for the next one and hold up the board.
    set_nonblocking(fd);
    // Set last, so that listening() turns true only once every step has succeeded.
    listen_fd_ = fd;
    return true;
}

bool Connection::accept_client(int timeout_ms) {
    if (client_fd_ >= 0) return true;
    if (listen_fd_ < 0 || !wait_fd(listen_fd_, POLLIN, timeout_ms)) return false;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return false;
    // Packets are short and the debugger waits for each reply, so they must not be held back to be
    // joined with later data.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_fd_ = fd;
    return true;
}

bool Connection::refuse_others() {
    if (listen_fd_ < 0 || !wait_fd(listen_fd_, POLLIN, 0)) return false;
    // A debugger that reconnects at once may come before its old
    // connection's end: that one waits to be accepted once the old one has
    // been seen closed.
    pollfd p{client_fd_, POLLRDHUP, 0};
    // Up to 50 ms are given for the old client's end to show. Returning false without an accept
    // leaves the newcomer in the listen queue, where accept_client() finds it after
    // close_client().
    if (client_fd_ >= 0 && ::poll(&p, 1, kLeavingGraceMs) > 0 &&
        (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return false;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return false;
    static constexpr std::string_view kRefusal =
        "ep7312-emu: a debugger is already attached; try again once it has detached\n";
    // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE. The result does not
    // matter, as the socket is closed either way.
    [[maybe_unused]] const ssize_t n = ::send(fd, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL);
    ::close(fd);
    return true;
}

bool Connection::receive(std::string& data, int timeout_ms) {
    if (client_fd_ < 0) return false;
    // Silence is not a lost client: a timeout returns true with data unchanged.
    if (!wait_fd(client_fd_, POLLIN, timeout_ms)) return true;  // nothing yet
    char buf[4096];
    // A bounded amount per call: a debugger that floods the port cannot
    // keep the board from running its next slice.
    for (std::size_t total = 0; total < kReceiveLimit;) {
        const ssize_t n = ::recv(client_fd_, buf, sizeof buf, 0);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
            total += static_cast<std::size_t>(n);
            // A short read means that the socket was drained, which saves a further call just to
            // get EAGAIN.
            if (static_cast<std::size_t>(n) < sizeof buf) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // Bytes read earlier in this call stay in data: after exactly 4096 bytes and a close, the
        // caller gets them together with false.
        return false;  // orderly close or error
    }
    return true;
}

bool Connection::send(std::string_view bytes) {
    if (client_fd_ < 0) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The five seconds count from the last time the socket took something, so a slow
            // client that keeps reading is not cut off.
            if (!wait_fd(client_fd_, POLLOUT, kSendTimeoutMs)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void Connection::close_client() {
    if (client_fd_ >= 0) ::close(client_fd_);
    // The -1 makes connected() false and a repeated call harmless, as when the destructor runs
    // after an earlier close.
    client_fd_ = -1;
}

}  // namespace emuhost::gdb
