// Serial port: the host's queues in front of a UART, and its output.
#include "board/serial_port.h"

#include <algorithm>

namespace ep7312 {

// Buffers the bytes travelling between the host and one UART. Input for a later cycle waits in
// scheduled_ and moves to host_ when the UART calls arrived(). The UART pulls bytes one at a time
// through next_char(), from line_ or host_. Each change to scheduled_ has to be followed by
// telling the UART the earliest cycle left, through arrive_at() or the value arrived() returns.
// Sent bytes come back through the callback set here, which holds this object's address, and go to
// the kept output and the sink.
SerialPort::SerialPort(Uart& uart, int number) : uart_(uart), number_(number) {
    uart_.connect(this);
    uart_.set_transmit([this](std::uint8_t byte) { transmitted(byte); });
}

void SerialPort::reset() {
    host_.clear();
    line_.clear();
    scheduled_.clear();
    output_.clear();
    output_start_ = 0;
    host_refused_ = 0;
    uart_.arrive_at(Uart::kNoArrival);
}

// ---- receive ----------------------------------------------------------------

bool SerialPort::next_char(bool room, std::uint8_t& byte) {
    // Line bytes go first and ignore room, so host bytes wait as long as any line byte is queued.
    if (!line_.empty()) {
        byte = line_.front();
        line_.pop_front();
        return true;
    }
    if (host_.empty() || !room) return false;
    byte = host_.front();
    host_.pop_front();
    return true;
}

std::uint64_t SerialPort::next_arrival() const {
    return scheduled_.empty() ? Uart::kNoArrival : scheduled_.begin()->first;
}

// Delivers one entry per call. With entries at 100, 100 and 250, the first call returns 100 again
// and the second returns 250; entries for the same cycle keep the order they were given in.
std::uint64_t SerialPort::arrived(std::uint64_t) {
    if (!scheduled_.empty()) {
        auto it = scheduled_.begin();
        const std::string bytes = std::move(it->second);
        scheduled_.erase(it);
        queue_host(bytes);
    }
    return next_arrival();
}

void SerialPort::queue_host(std::string_view bytes) {
    // The inner min keeps the subtraction from wrapping below zero. With room for 10 bytes and 25
    // offered, the first 10 are queued and the last 15 refused.
    const std::size_t room = kHostQueueLimit - std::min(kHostQueueLimit, host_.size());
    const std::size_t taken = std::min(room, bytes.size());
    host_.insert(host_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    if (taken < bytes.size()) {
        host_refused_ += bytes.size() - taken;
        if (report_) {
            report_("ep7312-emu: UART" + std::to_string(number_) + " input queue full (" +
                    std::to_string(kHostQueueLimit >> 20) + " MiB waiting): " +
                    std::to_string(bytes.size() - taken) +
                    " bytes refused; feed input more slowly or let the firmware read it");
        }
    }
}

void SerialPort::input(std::uint64_t now, std::string_view bytes) {
    // The UART catches up before the bytes are queued, so it cannot take them for a time before
    // now.
    uart_.advance(now);
    queue_host(bytes);
    uart_.line_ready(now);
}

void SerialPort::input_at(std::uint64_t cycle, std::string_view bytes) {
    if (cycle >= Uart::kNoArrival) return;   // it never comes
    scheduled_.emplace(cycle, std::string(bytes));
    // Announces the earliest entry, which may be an older one than that just added.
    uart_.arrive_at(next_arrival());
}

void SerialPort::line_input(std::uint64_t now, std::string_view bytes) {
    uart_.advance(now);
    line_.insert(line_.end(), bytes.begin(), bytes.end());
    uart_.line_ready(now);
}

std::size_t SerialPort::pending_input() const {
    std::size_t n = host_.size() + line_.size() + (uart_.receiving() ? 1 : 0);
    for (const auto& [cycle, bytes] : scheduled_) n += bytes.size();
    return n;
}

// ---- transmit ---------------------------------------------------------------

void SerialPort::transmitted(std::uint8_t byte) {
    // With a limit of 0 nothing is kept, but the byte still counts as sent.
    if (output_limit_ == 0) {
        ++output_start_;
    } else {
        // Halving the size avoids doubling the limit, which would overflow at its default
        // SIZE_MAX. With a limit of 100, the 200th kept byte drops the oldest 100 and moves
        // output_start_ on by 100.
        output_.push_back(static_cast<char>(byte));
        // Trimmed in halves, so that each byte is moved about once.
        if (output_.size() / 2 >= output_limit_) {
            const std::size_t drop = output_.size() - output_limit_;
            output_.erase(0, drop);
            output_start_ += drop;
        }
    }
    if (sink_) sink_(byte);
}

// ---- snapshots --------------------------------------------------------------

namespace {

void save_queue(armemu::StateWriter& out, const std::deque<std::uint8_t>& q) {
    out.u64(q.size());
    for (std::uint8_t b : q) out.u8(b);
}

bool restore_queue(armemu::StateReader& in, std::deque<std::uint8_t>& q, std::size_t limit) {
    std::string bytes;
    if (!in.blob(bytes, limit)) return false;
    q.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

void SerialPort::save(armemu::StateWriter& out) const {
    out.tag("SERP");
    save_queue(out, host_);
    save_queue(out, line_);
    out.u64(scheduled_.size());
    for (const auto& [cycle, bytes] : scheduled_) {
        out.u64(cycle);
        out.blob(bytes.data(), bytes.size());
    }
    out.u64(output_start_ + output_.size());
    out.u64(host_refused_);
}

bool SerialPort::restore(armemu::StateReader& in) {
    if (!in.tag("SERP")) return false;
    // Read aside first; the port changes only when all is good.
    std::deque<std::uint8_t> host, line;
    std::multimap<std::uint64_t, std::string> scheduled;
    // These results are not tested here: the in.ok() after the loop decides for the whole section.
    restore_queue(in, host, kHostQueueLimit);
    restore_queue(in, line, kHostQueueLimit);
    const std::uint64_t count = in.u64();
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        const std::uint64_t cycle = in.u64();
        std::string bytes;
        if (!in.blob(bytes, kHostQueueLimit)) break;
        if (!in.check(cycle < Uart::kNoArrival, "UART: input scheduled beyond the line's clock")) break;
        scheduled.emplace(cycle, std::move(bytes));
    }
    const std::uint64_t sent = in.u64();
    const std::uint64_t refused = in.u64();
    if (!in.ok()) return false;
    host_ = std::move(host);
    line_ = std::move(line);
    scheduled_ = std::move(scheduled);
    output_.clear();
    output_start_ = sent;
    host_refused_ = refused;
    // The UART's announcement must match the restored schedule.
    uart_.arrive_at(next_arrival());
    return true;
}

}  // namespace ep7312
