/*
 * Gathers pieces of output in one buffer and empties it to a file descriptor in a loop that copes
 * with short writes and slow readers. open() comes first, since pieces written without a
 * descriptor are dropped. write() and write_closing() fill the buffer, and drain() sends it on. An
 * error ends both kinds of writing, while a cut ends only write(), so a closing part can still
 * follow. The stop check and the standard error text are shared by all sinks.
 */
#include "probe/sink.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ep7312::probe {

namespace {

constexpr std::size_t kBuffer = 64 * 1024;  // written out whenever this much is waiting
Sink::StopCheck g_stop_check = nullptr;
Sink::StandardErrorText g_stderr_text = nullptr;

bool stopping() { return g_stop_check && g_stop_check(); }

// The largest unit that divides the size exactly, so nothing is rounded: 1572864 is no whole
// number of MiB and gives "1536 KiB".
std::string size_text(std::uint64_t bytes) {
    char buf[48];
    if (bytes % (1u << 30) == 0) std::snprintf(buf, sizeof buf, "%" PRIu64 " GiB", bytes >> 30);
    else if (bytes % (1u << 20) == 0) std::snprintf(buf, sizeof buf, "%" PRIu64 " MiB", bytes >> 20);
    else if (bytes % 1024 == 0) std::snprintf(buf, sizeof buf, "%" PRIu64 " KiB", bytes >> 10);
    else std::snprintf(buf, sizeof buf, "%" PRIu64 " bytes", bytes);
    return buf;
}

}  // namespace

void Sink::set_stop_check(StopCheck check) { g_stop_check = check; }
void Sink::set_standard_error_text(StandardErrorText text) { g_stderr_text = text; }

Sink::~Sink() {
    std::string ignored;
    close(ignored);
}

bool Sink::open(const std::string& path, std::uint64_t limit, std::uint64_t reserve, Note note, std::string& error) {
    path_ = path;
    limit_ = limit;
    // A reserve as large as the limit would leave no room for pieces, so it is ignored then: limit
    // 4096 with reserve 8192 lets write() use all 4096 bytes.
    reserve_ = limit && reserve < limit ? reserve : 0;
    note_ = std::move(note);
    buffer_.reserve(kBuffer + 4096);
    if (path.empty()) {
        fd_ = STDERR_FILENO;
        owned_ = false;
        return true;
    }
    // Not blocking: opening a FIFO would otherwise wait for a reader for ever.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd_ < 0) {
        error = path + ": " +
                (errno == ENXIO ? std::string("a FIFO that nothing reads yet (start its reader first)")
                                : std::string(std::strerror(errno)));
        return false;
    }
    owned_ = true;
    return true;
}

void Sink::fail(const std::string& reason) {
    // Only the first failure is kept and said. Setting error_ also ends the loop in drain(), whose
    // view of the buffer must not be used once it is cleared here.
    if (!error_.empty()) return;
    error_ = "cannot write " + (path_.empty() ? std::string("to standard error") : "'" + path_ + "'") + ": " +
             reason + "; the rest of this output is lost";
    buffer_.clear();
    if (note_) note_(Trouble::WriteFailed, error_);
}

void Sink::drain() {
    // (the limit counts the output's own bytes, not what a terminal adds)
    if (!owned_ && g_stderr_text) buffer_ = g_stderr_text(buffer_);
    std::string_view data = buffer_;
    while (!data.empty() && error_.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A slow reader: wait for it, unless the program is to stop.
            struct pollfd p = {fd_, POLLOUT, 0};
            // Once a stop is asked for, a poll without waiting decides: a reader with room still
            // gets the rest, one without makes the sink fail.
            if (stopping() && (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))) {
                fail("its reader takes nothing, and the program is asked to stop");
                break;
            }
            // The wait is at most 100 ms at a time, so the stop check is asked again even if the
            // reader never moves.
            poll(&p, 1, 100);
        } else {
            // A write that takes 0 bytes sets no errno, so it is reported as EIO instead of being
            // tried for ever.
            fail(std::strerror(n < 0 ? errno : EIO));
        }
    }
    buffer_.clear();
}

void Sink::cut_here() {
    if (cut_) return;
    cut_ = true;
    if (note_)
        note_(Trouble::Cut, "the output to " + (path_.empty() ? std::string("standard error") : "'" + path_ + "'") +
                                " reached its limit of " + size_text(limit_) + " and is cut here");
}

void Sink::write(std::string_view piece) {
    if (fd_ < 0 || cut_ || !error_.empty()) return;
    if (!fits(piece.size())) return cut_here();
    bytes_ += piece.size();
    buffer_.append(piece);
    // Standard error is not kept waiting: it mixes with the program's notes.
    if (buffer_.size() >= kBuffer || !owned_) drain();
}

void Sink::write_closing(std::string_view piece) {
    if (fd_ < 0 || !error_.empty()) return;
    bytes_ += piece.size();
    buffer_.append(piece);
    if (buffer_.size() >= kBuffer) drain();
}

void Sink::flush() {
    if (fd_ >= 0 && !buffer_.empty()) drain();
}

bool Sink::close(std::string& error) {
    if (fd_ < 0) return error_.empty();
    flush();
    // Closing can report a write error that came late, so it counts as a failure. Standard error
    // is flushed but left open for the rest of the program.
    if (owned_ && ::close(fd_) != 0 && errno != EINTR) fail(std::strerror(errno));
    fd_ = -1;
    owned_ = false;
    error = error_;
    return error_.empty();
}

bool Sink::parse_size(const std::string& text, std::uint64_t& bytes) {
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    unsigned shift = 0;
    const std::string unit = end;
    if (unit == "k" || unit == "K" || unit == "KiB") shift = 10;
    else if (unit == "M" || unit == "MiB") shift = 20;
    else if (unit == "G" || unit == "GiB") shift = 30;
    else if (!unit.empty()) return false;
    // Zero is refused, and so is a value whose shift would lose bits: with G the largest is
    // 17179869183, as one more would be 2^64 bytes.
    if (v == 0 || v > (~0ull >> shift)) return false;
    bytes = static_cast<std::uint64_t>(v) << shift;
    return true;
}

}  // namespace ep7312::probe
