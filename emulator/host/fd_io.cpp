/*
 * Moves bytes between strings and file descriptors, coping with short transfers and interrupted
 * calls. One writer loops until all is out, the other stops as soon as the descriptor would block,
 * and the reader polls with no timeout before it reads.
 */
#include "fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "terminal.h"

namespace emuhost {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        std::size_t chunk = data.size();
        if (stop_signal() != 0) {
            // Stopping: only what the descriptor takes at once, so that a
            // reader that does not read cannot hold the program.
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
            // POLLOUT on a pipe promises room for PIPE_BUF bytes only; a larger write could still
            // block.
            chunk = std::min<std::size_t>(chunk, PIPE_BUF);
        }
        ssize_t n = write(fd, data.data(), chunk);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            // The wait ends after 100 ms at the latest, so that the loop tests stop_signal() again
            // even if no room appears.
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

long write_now(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The count so far is returned; the caller still holds the rest.
            break;
        } else {
            return -1;
        }
    }
    return static_cast<long>(done);
}

ReadStatus read_ready(int fd, std::string& input, std::size_t max) {
    if (max == 0) return ReadStatus::NothingYet;
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0) return errno == EINTR ? ReadStatus::NothingYet : ReadStatus::Ended;
    if (r == 0) return ReadStatus::NothingYet;
    // A hang-up is not tested here: bytes left in a closed pipe are read first, then read()
    // returns 0.
    if (p.revents & POLLNVAL) return ReadStatus::Ended;
    char buf[4096];
    std::size_t want = max < sizeof buf ? max : sizeof buf;
    ssize_t n = read(fd, buf, want);
    if (n > 0) {
        input.append(buf, static_cast<std::size_t>(n));
        return ReadStatus::Data;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return ReadStatus::NothingYet;
    return ReadStatus::Ended;
}

void make_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void trim_backlog(std::string& backlog, std::size_t limit) {
    // With a limit of 4, "abcdef" becomes "cdef".
    if (backlog.size() > limit) backlog.erase(0, backlog.size() - limit);
}

}  // namespace emuhost
