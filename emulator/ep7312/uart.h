// One EP7312 UART: data register, bit rate and line control, 16-entry
// transmit and receive FIFOs (one entry each with the FIFOs off), the
// enable bit of its SYSCON, its SYSFLG bits and its two interrupts.
//
// Characters move at the programmed line rate in emulated time: one
// character takes (start + data + parity + stop bits) bit times, a bit time
// being (divisor + 1) / 230400 s. Time is kept in 1/72 cycle, so one bit is
// exactly 23125 * (divisor + 1) units (74 MHz / 230400 = 23125/72 cycles).
//
// Transmit: a byte leaves the transmitter (and goes to the transmit
// callback) at the end of its stop bits; the next one starts at once. A
// disabled UART starts nothing and its FIFO fills.
// Receive: the UART takes its characters from the far end of its line (a
// UartLine, the board's serial port), one per character time, asking for
// the next whenever its receiver is free. Input that waits for room is
// asked for only while the receive FIFO has room; line input arrives
// whether or not there is room, and a byte that finds the FIFO full is
// lost and sets the overrun bit of the newest entry.
// Interrupts: UTXINT while the transmit FIFO is at most half full (empty with
// the FIFOs off); URXINT while the receive FIFO is at least half full, or
// not empty and idle for three character times (any entry with the FIFOs
// off). Both only while the UART is enabled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include "cpu/state_stream.h"
#include "ep7312/fifo.h"
#include "ep7312/interrupt_controller.h"

namespace ep7312 {

// The far end of a UART's receive line, which the UART asks for its next
// character whenever its receiver is free.
class UartLine {
public:
    // The character to start receiving, if there is one: input that arrives
    // whatever the FIFO holds, or input that waits for `room` in it.
    virtual bool next_char(bool room, std::uint8_t& byte) = 0;
    // The input due at cycle `due` (announced with Uart::arrive_at) is
    // there: take it in, and answer the cycle of the next (Uart::kNoArrival:
    // none).
    virtual std::uint64_t arrived(std::uint64_t due) = 0;

protected:
    ~UartLine() = default;
};

class Uart {
public:
    static constexpr std::uint64_t kUnitsPerCycle = 72;
    static constexpr std::uint64_t kUnitsPerBitPerDivisor = 23125;
    static constexpr std::size_t kFifoDepth = 16;
    static constexpr unsigned kRxTimeoutChars = 3;
    // Input announced for a cycle at or past this never comes (it lies
    // beyond the line's clock, over a century of emulated time).
    static constexpr std::uint64_t kNoArrival = std::numeric_limits<std::uint64_t>::max() / kUnitsPerCycle;

    Uart(InterruptController& ic, int tx_source, int rx_source)
        : ic_(ic), tx_source_(tx_source), rx_source_(rx_source) {}

    void reset(std::uint64_t now);
    void advance(std::uint64_t now);
    // Cycle of the next event on the line (a character finished, the
    // receive timeout, the line's timed input), kept up to date by every
    // call that changes one; advance() before it does nothing.
    std::uint64_t next_event() const { return next_; }

    // Registers.
    std::uint32_t read_data(std::uint64_t now);
    std::uint32_t peek_data() const;
    void write_data(std::uint64_t now, std::uint32_t value);
    std::uint32_t lcr() const { return lcr_; }
    void write_lcr(std::uint64_t now, std::uint32_t value);
    void set_enabled(std::uint64_t now, bool on);
    bool enabled() const { return enabled_; }
    std::uint32_t flags() const;  // the SYSFLG bits of this UART

    // Register window: UARTDR and UBRLCR.
    enum Register : unsigned { kData, kLineControl };
    std::uint32_t read_register(unsigned r, std::uint64_t now) { return r == kData ? read_data(now) : lcr_; }
    std::uint32_t peek_register(unsigned r) const { return r == kData ? peek_data() : lcr_; }
    void write_register(unsigned r, std::uint32_t value, std::uint64_t now) {
        if (r == kData) write_data(now, value);
        else write_lcr(now, value);
    }

    // The line's side.
    // Where received characters come from (none: nothing arrives).
    void connect(UartLine* line) { line_ = line; }
    // Each byte as it leaves the transmitter.
    void set_transmit(std::function<void(std::uint8_t)> transmit) { transmit_ = std::move(transmit); }
    // The line has new input: the receiver, brought to `now`, starts on it
    // if it is free.
    void line_ready(std::uint64_t now);
    // The line's next input due at a given cycle (kNoArrival: none); the
    // UART hands over to UartLine::arrived() when it is reached.
    void arrive_at(std::uint64_t cycle) {
        arrival_ = cycle;
        rescheduled();
    }
    // A character is on the receive line.
    bool receiving() const { return rx_busy_; }

    // Line timing of the current format.
    unsigned bits_per_char() const;
    std::uint64_t char_units() const;

    // Line state, FIFOs and the characters on the line, for a snapshot
    // taken at cycle `now` (brought there first). What is still to come
    // on the line is the line's to save.
    void save(armemu::StateWriter& out) const;
    bool restore(armemu::StateReader& in, std::uint64_t now);

    std::uint64_t overruns() const { return overruns_; }
    std::uint64_t tx_dropped() const { return tx_dropped_; }

private:
    std::size_t capacity() const { return (lcr_ & (1u << 16)) ? kFifoDepth : 1; }
    void start_tx(std::uint64_t t);
    void start_rx(std::uint64_t t);
    void finish_tx(std::uint64_t t);
    void finish_rx(std::uint64_t t);
    std::uint64_t timeout_at() const;
    bool timeout_armed() const { return !rx_fifo_.empty() && !rx_timeout_; }
    void update_interrupts();
    std::uint64_t earliest_event() const;
    void rescheduled() { next_ = earliest_event(); }

    InterruptController& ic_;
    int tx_source_, rx_source_;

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

    UartLine* line_ = nullptr;
    std::uint64_t arrival_ = kNoArrival;   // cycle of the line's next timed input
    std::function<void(std::uint8_t)> transmit_;
    std::uint64_t overruns_ = 0, tx_dropped_ = 0;
    std::uint64_t next_ = kNoArrival;   // earliest_event() as of the last change
};

}  // namespace ep7312
