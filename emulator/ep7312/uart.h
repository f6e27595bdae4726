// One EP7312 UART: data register, bit rate and line control, 16-entry
// transmit and receive FIFOs (one entry each with the FIFOs off), the
// enable bit of its SYSCON, its SYSFLG bits and its two interrupts.
//
// Characters move at the programmed line rate in emulated time: one
// character takes (start + data + parity + stop bits) bit times, a bit time
// being (divisor + 1) / 230400 s. Time is kept in 1/72 cycle, so one bit is
// exactly 23125 * (divisor + 1) units (74 MHz / 230400 = 23125/72 cycles).
//
// Transmit: a byte leaves the transmitter (and reaches the output and the
// sink) at the end of its stop bits; the next one starts at once. A disabled
// UART starts nothing and its FIFO fills.
// Receive: host input waits in a host queue (bounded, never dropped by the
// board) and a byte starts on the line only while the receive FIFO has room,
// one byte per character time. Line input, in contrast, arrives every
// character time whether or not there is room; a byte that finds the FIFO
// full is lost and sets the overrun bit of the newest entry.
// Interrupts: UTXINT while the transmit FIFO is at most half full (empty with
// the FIFOs off); URXINT while the receive FIFO is at least half full, or
// not empty and idle for three character times (any entry with the FIFOs
// off). Both only while the UART is enabled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "cpu/state_stream.h"
#include "ep7312/fifo.h"
#include "ep7312/interrupt_controller.h"

namespace ep7312 {

class Uart {
public:
    static constexpr std::uint64_t kUnitsPerCycle = 72;
    static constexpr std::uint64_t kUnitsPerBitPerDivisor = 23125;
    static constexpr std::size_t kFifoDepth = 16;
    static constexpr std::size_t kHostQueueLimit = 16u << 20;  // 16 MiB
    static constexpr unsigned kRxTimeoutChars = 3;

    Uart(InterruptController& ic, int tx_source, int rx_source, int number)
        : ic_(ic), tx_source_(tx_source), rx_source_(rx_source), number_(number) {}

    void reset(std::uint64_t now);
    void advance(std::uint64_t now);
    std::uint64_t next_event() const;

    // Registers.
    std::uint32_t read_data(std::uint64_t now);
    std::uint32_t peek_data() const;
    void write_data(std::uint64_t now, std::uint32_t value);
    std::uint32_t lcr() const { return lcr_; }
    void write_lcr(std::uint64_t now, std::uint32_t value);
    void set_enabled(std::uint64_t now, bool on);
    bool enabled() const { return enabled_; }
    std::uint32_t flags() const;  // the SYSFLG bits of this UART

    // Host side.
    // Bytes beyond the host queue's limit are refused and reported.
    void input(std::uint64_t now, std::string_view bytes);
    void input_at(std::uint64_t cycle, std::string_view bytes);
    void line_input(std::uint64_t now, std::string_view bytes);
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
    void set_sink(std::function<void(std::uint8_t)> sink) { sink_ = std::move(sink); }
    void set_reporter(std::function<void(const std::string&)> report) { report_ = std::move(report); }

    // Line timing of the current format.
    unsigned bits_per_char() const;
    std::uint64_t char_units() const;

    // Line state, FIFOs, characters on the line and every byte still to
    // come from the host, for a snapshot taken at cycle `now` (brought
    // there first). The output kept is not part of it: after restore()
    // it starts empty, counting on from the bytes sent before the snapshot.
    void save(armemu::StateWriter& out) const;
    bool restore(armemu::StateReader& in, std::uint64_t now);

    std::uint64_t overruns() const { return overruns_; }
    std::uint64_t tx_dropped() const { return tx_dropped_; }
    std::uint64_t host_refused() const { return host_refused_; }

private:
    std::size_t capacity() const { return (lcr_ & (1u << 16)) ? kFifoDepth : 1; }
    void start_tx(std::uint64_t t);
    void start_rx(std::uint64_t t);
    void finish_tx(std::uint64_t t);
    void keep_output(std::uint8_t byte);
    void finish_rx(std::uint64_t t);
    std::uint64_t timeout_at() const;
    bool timeout_armed() const { return !rx_fifo_.empty() && !rx_timeout_; }
    void update_interrupts();
    void queue_host(std::string_view bytes);

    InterruptController& ic_;
    int tx_source_, rx_source_, number_;

    std::uint32_t lcr_ = 0;
    bool enabled_ = false;

    Fifo<std::uint8_t, kFifoDepth> tx_fifo_;
    bool tx_busy_ = false;
    std::uint8_t tx_byte_ = 0;
    std::uint64_t tx_end_ = 0;          // units

    Fifo<std::uint16_t, kFifoDepth> rx_fifo_;  // data and error bits
    bool rx_busy_ = false;
    std::uint8_t rx_byte_ = 0;
    std::uint64_t rx_end_ = 0;          // units
    std::uint64_t rx_activity_ = 0;     // units, last entry in or out
    bool rx_timeout_ = false;

    std::deque<std::uint8_t> host_;     // waits for room in the receive FIFO
    std::deque<std::uint8_t> line_;     // arrives regardless
    std::multimap<std::uint64_t, std::string> scheduled_;  // cycle -> host input

    std::string output_;
    std::uint64_t output_start_ = 0;
    std::size_t output_limit_ = SIZE_MAX;
    std::function<void(std::uint8_t)> sink_;
    std::function<void(const std::string&)> report_;
    std::uint64_t overruns_ = 0, tx_dropped_ = 0, host_refused_ = 0;
};

}  // namespace ep7312
