// The debugger's TCP connection: a listening socket on the loopback
// interface and at most one client at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace emuhost::gdb {

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Bind 127.0.0.1:port (0 picks a free port). Only loopback: the port
    // lets whoever connects rewrite the board's memory.
    bool listen(std::uint16_t port, std::string& error);
    std::uint16_t port() const { return port_; }
    bool listening() const { return listen_fd_ >= 0; }
    bool connected() const { return client_fd_ >= 0; }

    // Wait up to timeout_ms for a debugger to connect; true once one has.
    bool accept_client(int timeout_ms);
    // Turn away, with a line saying why, a further debugger while one is
    // attached; true if one was. One that comes as the attached one leaves
    // is kept waiting for accept_client().
    bool refuse_others();
    // Append what the client has sent, waiting up to timeout_ms for the
    // first byte. False when the client has gone (closed or failed).
    bool receive(std::string& data, int timeout_ms);
    // Send everything; a client that stops reading for seconds is dropped.
    bool send(std::string_view bytes);
    void close_client();

private:
    int listen_fd_ = -1;
    int client_fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace emuhost::gdb
