// One serial port of the board: the host's end of a UART's line. It holds
// what the host sends until the UART takes it, the input given for later
// cycles, and the newest output, so that the UART itself holds only the
// chip's state.
//
// Host input waits in a queue (bounded, never dropped by the board) and is
// handed to the UART only while its receive FIFO has room; line input is
// handed over whether or not there is room (and may overrun the FIFO).
// Input for a later cycle is announced to the UART, which asks for it when
// its time has come, so it enters exactly at that cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "cpu/state_stream.h"
#include "ep7312/uart.h"

namespace ep7312 {

class SerialPort final : public UartLine {
public:
    static constexpr std::size_t kHostQueueLimit = 16u << 20;  // 16 MiB

    // Connects itself to `uart` (its receive line and transmit callback).
    SerialPort(Uart& uart, int number);
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Nothing queued, nothing scheduled, no output (with the UART's reset).
    void reset();

    // Bytes beyond the host queue's limit are refused and reported.
    void input(std::uint64_t now, std::string_view bytes);
    void input_at(std::uint64_t cycle, std::string_view bytes);
    void line_input(std::uint64_t now, std::string_view bytes);
    // Bytes still to reach the receive FIFO, the one on the line included.
    std::size_t pending_input() const;

    // The newest bytes sent, at most the output limit of them (between the
    // limit and twice it once it has been reached); output_start() bytes
    // were sent before the first of them.
    const std::string& output() const { return output_; }
    std::uint64_t output_start() const { return output_start_; }
    void clear_output() {
        output_start_ += output_.size();
        output_.clear();
    }
    void set_output_limit(std::size_t bytes) { output_limit_ = bytes; }
    // Each byte sent, as it leaves the transmitter.
    void set_sink(std::function<void(std::uint8_t)> sink) { sink_ = std::move(sink); }
    void set_reporter(std::function<void(const std::string&)> report) { report_ = std::move(report); }
    std::uint64_t host_refused() const { return host_refused_; }

    // Every byte still to come from the host, for a snapshot. The output
    // kept is not part of it: after restore() it starts empty, counting on
    // from the bytes sent before the snapshot.
    void save(armemu::StateWriter& out) const;
    bool restore(armemu::StateReader& in);

    // UartLine
    bool next_char(bool room, std::uint8_t& byte) override;
    std::uint64_t arrived(std::uint64_t due) override;

private:
    void queue_host(std::string_view bytes);
    void transmitted(std::uint8_t byte);
    std::uint64_t next_arrival() const;

    Uart& uart_;
    int number_;

    std::deque<std::uint8_t> host_;     // waits for room in the receive FIFO
    std::deque<std::uint8_t> line_;     // arrives regardless
    std::multimap<std::uint64_t, std::string> scheduled_;  // cycle -> host input

    std::string output_;
    std::uint64_t output_start_ = 0;
    std::size_t output_limit_ = SIZE_MAX;
    std::function<void(std::uint8_t)> sink_;
    std::function<void(const std::string&)> report_;
    std::uint64_t host_refused_ = 0;
};

}  // namespace ep7312
