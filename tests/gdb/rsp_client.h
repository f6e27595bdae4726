// A raw client of the GDB remote protocol for tests: sends packets with or
// without acknowledgement and collects what the server sends back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/gdb_packet.h"

class RspClient {
public:
    ~RspClient() { close(); }

    bool connect(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close();
            return false;
        }
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return fd_ >= 0; }

    void send_raw(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send_packet(const std::string& payload) { send_raw(emuhost::gdb::frame_packet(payload)); }

    // Wait for the next item from the server. `pump` runs the server side
    // between polls (null when the server is another process). Bounded by
    // `tries` polls of 10 ms; returns false when nothing came.
    bool next(emuhost::gdb::Incoming& item, const std::function<void()>& pump = {}, int tries = 300) {
        for (int i = 0; i < tries && items_.empty(); ++i) {
            if (pump) pump();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, pump ? 0 : 10) > 0) {
                char buf[8192];
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) {
                    closed_ = true;
                    break;
                }
                std::vector<emuhost::gdb::Incoming> got;
                reader_.feed(buf, static_cast<std::size_t>(n), got);
                for (auto& g : got) items_.push_back(std::move(g));
            } else if (pump) {
                ::poll(nullptr, 0, 1);
            }
        }
        if (items_.empty()) return false;
        item = std::move(items_.front());
        items_.pop_front();
        return true;
    }
    // The next packet's payload (acks skipped), or "<none>".
    std::string reply(const std::function<void()>& pump = {}, int tries = 300) {
        emuhost::gdb::Incoming item;
        while (next(item, pump, tries)) {
            if (item.kind == emuhost::gdb::Incoming::Kind::Packet) return unescape(item.payload);
        }
        return "<none>";
    }
    bool peer_closed() const { return closed_; }

private:
    static std::string unescape(const std::string& payload) {
        std::string out;
        return emuhost::gdb::unescape_binary(payload, out) ? out : payload;
    }

    int fd_ = -1;
    bool closed_ = false;
    emuhost::gdb::PacketReader reader_;
    std::deque<emuhost::gdb::Incoming> items_;
};
