// UART: line timing, FIFOs, flags and interrupts, caught up lazily.
#include "ep7312/uart.h"

#include <algorithm>
#include <limits>

#include "ep7312/registers.h"

namespace ep7312 {

namespace {
// Simulates the serial line as a series of timed events: a character sent, a character received,
// input arriving and the receive timeout. advance() handles those due in time order, and each
// handler may start the next character at the exact time the last one ended. Register calls first
// advance, then change the state, start whatever has become possible, and finally renew the
// interrupt levels and the next event time. That last pair has to follow a change, or the
// controller and the scheduler would work from old state.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
}

void Uart::reset(std::uint64_t now) {
    lcr_ = 0;
    enabled_ = false;
    tx_fifo_.clear();
    rx_fifo_.clear();
    tx_busy_ = rx_busy_ = false;
    rx_timeout_ = false;
    rx_activity_ = now * kUnitsPerCycle;
    arrival_ = kNoArrival;
    overruns_ = tx_dropped_ = 0;
    update_interrupts();
    rescheduled();
}

// Word length field 3 without parity or extra stop bit gives 1 + 8 + 0 + 1 = 10 bits.
unsigned Uart::bits_per_char() const {
    const unsigned data = 5 + ((lcr_ >> reg::UBRLCR_WRDLEN_SHIFT) & 3);
    const unsigned parity = (lcr_ & reg::UBRLCR_PRTEN) ? 1 : 0;
    const unsigned stop = (lcr_ & reg::UBRLCR_XSTOP) ? 2 : 1;
    return 1 + data + parity + stop;
}

// With 10 bits and a divisor field of 1 this is 23125 * 2 * 10 = 462500 units, about 6424 cycles.
std::uint64_t Uart::char_units() const {
    const std::uint64_t divisor = (lcr_ & reg::UBRLCR_DIVISOR) + 1;
    return kUnitsPerBitPerDivisor * divisor * bits_per_char();
}

std::uint64_t Uart::timeout_at() const {
    return rx_activity_ + kRxTimeoutChars * char_units();
}

// The byte leaves the FIFO when its transmission starts, not when it ends. So with the FIFOs off a
// second byte can be queued while the first is on the line, and a third is dropped.
void Uart::start_tx(std::uint64_t t) {
    if (!enabled_ || tx_busy_ || tx_fifo_.empty()) return;
    tx_byte_ = tx_fifo_.pop();
    tx_busy_ = true;
    tx_end_ = t + char_units();
}

void Uart::finish_tx(std::uint64_t t) {
    tx_busy_ = false;
    const unsigned data_bits = 5 + ((lcr_ >> reg::UBRLCR_WRDLEN_SHIFT) & 3);
    // Only the data bits of the current word length go out: with 5 bits the mask is 0x1F, and 0xFF
    // is sent as 0x1F.
    const std::uint8_t byte = static_cast<std::uint8_t>(tx_byte_ & ((1u << data_bits) - 1));
    if (transmit_) transmit_(byte);
    start_tx(t);
}

void Uart::start_rx(std::uint64_t t) {
    if (!enabled_ || rx_busy_ || !line_) return;
    // The line is asked last, when the receiver is enabled and free, because a character it hands
    // over has to be received.
    if (!line_->next_char(rx_fifo_.size() < capacity(), rx_byte_)) return;
    rx_busy_ = true;
    rx_end_ = t + char_units();
}

void Uart::finish_rx(std::uint64_t t) {
    rx_busy_ = false;
    const unsigned data_bits = 5 + ((lcr_ >> reg::UBRLCR_WRDLEN_SHIFT) & 3);
    const std::uint16_t value = static_cast<std::uint16_t>(rx_byte_ & ((1u << data_bits) - 1));
    if (rx_fifo_.size() < capacity()) {
        rx_fifo_.push(value);
    } else {
        // The byte is lost; the newest entry carries the overrun.
        ++overruns_;
        if (!rx_fifo_.empty()) rx_fifo_.back() |= reg::UARTDR_OVERR;
    }
    // A lost byte counts as activity too and restarts the idle time.
    rx_activity_ = t;
    rx_timeout_ = false;
    start_rx(t);
}

void Uart::advance(std::uint64_t now) {
    const std::uint64_t limit = now * kUnitsPerCycle;
    for (;;) {
        // The earliest pending event at or before `limit`.
        std::uint64_t t = kNever;
        int which = -1;
        // The comparisons are strict, so on a tie the earlier test wins. A character that ends
        // just as the timeout falls due is therefore received first, and its activity moves the
        // timeout on.
        if (tx_busy_ && tx_end_ < t) { t = tx_end_; which = 0; }
        if (rx_busy_ && rx_end_ < t) { t = rx_end_; which = 1; }
        // Below this limit the conversion to units cannot overflow.
        if (arrival_ < kNoArrival) {
            const std::uint64_t s = arrival_ * kUnitsPerCycle;
            if (s < t) { t = s; which = 2; }
        }
        if (timeout_armed() && timeout_at() < t) { t = timeout_at(); which = 3; }
        if (which < 0 || t > limit) break;
        switch (which) {
            case 0: finish_tx(t); break;
            case 1: finish_rx(t); break;
            case 2:
                // Without a line the arrival is cancelled, otherwise this same event would be
                // found again and the loop would not end.
                arrival_ = line_ ? line_->arrived(arrival_) : kNoArrival;
                start_rx(t);
                break;
            // Setting the flag also disarms the timeout, so it fires once until a character
            // arrives or is read.
            case 3: rx_timeout_ = true; break;
        }
    }
    update_interrupts();
    rescheduled();
}

std::uint64_t Uart::earliest_event() const {
    std::uint64_t t = kNever;
    if (tx_busy_) t = std::min(t, tx_end_);
    if (rx_busy_) t = std::min(t, rx_end_);
    if (timeout_armed()) t = std::min(t, timeout_at());
    // Rounded up to the first cycle that reaches the event: 462500 units give cycle 6424. kNever
    // is kept apart because adding to it would overflow.
    std::uint64_t cycle = t == kNever ? kNever : (t + kUnitsPerCycle - 1) / kUnitsPerCycle;
    if (arrival_ < kNoArrival) cycle = std::min(cycle, arrival_);
    return cycle;
}

std::uint32_t Uart::read_data(std::uint64_t now) {
    advance(now);
    if (rx_fifo_.empty()) return 0;
    const std::uint32_t value = rx_fifo_.pop();
    const std::uint64_t t = now * kUnitsPerCycle;
    rx_activity_ = t;
    rx_timeout_ = false;
    // The pop may have made room for input that was waiting for it.
    start_rx(t);
    update_interrupts();
    rescheduled();
    return value;
}

std::uint32_t Uart::peek_data() const {
    return rx_fifo_.empty() ? 0 : rx_fifo_.front();
}

void Uart::write_data(std::uint64_t now, std::uint32_t value) {
    advance(now);
    if (tx_fifo_.size() >= capacity()) {
        ++tx_dropped_;  // as on the chip: a write to a full FIFO is lost
        return;
    }
    tx_fifo_.push(static_cast<std::uint8_t>(value));
    start_tx(now * kUnitsPerCycle);
    update_interrupts();
    rescheduled();
}

void Uart::write_lcr(std::uint64_t now, std::uint32_t value) {
    advance(now);
    lcr_ = value;
    // The FIFOs keep what they hold (with the FIFOs off only one entry counts
    // as room); a character already on the line finishes at its old rate.
    const std::uint64_t t = now * kUnitsPerCycle;
    start_tx(t);
    // Turning the FIFOs on raises the capacity from 1 to 16, so waiting input may now start. The
    // new rate also moves the receive timeout, which rescheduled() picks up.
    start_rx(t);
    update_interrupts();
    rescheduled();
}

void Uart::set_enabled(std::uint64_t now, bool on) {
    advance(now);
    // SYSCON writes come here even when the enable bit stays the same, and must not restart the
    // idle time.
    if (on == enabled_) return;
    enabled_ = on;
    const std::uint64_t t = now * kUnitsPerCycle;
    rx_activity_ = t;
    // On enabling, bytes queued while the UART was off start to go out. On disabling, both starts
    // do nothing, and a character already on the line still runs to its end.
    start_tx(t);
    start_rx(t);
    update_interrupts();
    rescheduled();
}

std::uint32_t Uart::flags() const {
    std::uint32_t f = 0;
    // Busy lasts until the stop bits of the last queued byte are over, not just until the FIFO is
    // empty.
    if (tx_busy_ || !tx_fifo_.empty()) f |= reg::SYSFLG_UBUSY;
    if (rx_fifo_.empty()) f |= reg::SYSFLG_URXFE;
    if (tx_fifo_.size() >= capacity()) f |= reg::SYSFLG_UTXFF;
    return f;
}

void Uart::line_ready(std::uint64_t now) {
    advance(now);
    start_rx(now * kUnitsPerCycle);
    update_interrupts();
    rescheduled();
}

// Both levels are worked out from the present state, so they fall by themselves once the cause is
// gone. With the FIFOs on, transmit asks at 8 entries or fewer and receive at 8 or more; 3
// received bytes raise it only after the timeout.
void Uart::update_interrupts() {
    bool tx = false, rx = false;
    if (enabled_) {
        const bool fifo = (lcr_ & reg::UBRLCR_FIFOEN) != 0;
        tx = fifo ? tx_fifo_.size() <= kFifoDepth / 2 : tx_fifo_.empty();
        rx = fifo ? (rx_fifo_.size() >= kFifoDepth / 2 || (!rx_fifo_.empty() && rx_timeout_))
                  : !rx_fifo_.empty();
    }
    ic_.set_device_source(tx_source_, tx);
    ic_.set_device_source(rx_source_, rx);
}

// ---- snapshots -------------------------------------------------------------

void Uart::save(armemu::StateWriter& out) const {
    out.tag("UART");
    out.u32(lcr_);
    out.boolean(enabled_);
    tx_fifo_.save(out);
    out.boolean(tx_busy_);
    out.u8(tx_byte_);
    out.u64(tx_end_);
    rx_fifo_.save(out);
    out.boolean(rx_busy_);
    out.u8(rx_byte_);
    out.u64(rx_end_);
    out.u64(rx_activity_);
    out.boolean(rx_timeout_);
    out.u64(overruns_);
    out.u64(tx_dropped_);
}

bool Uart::restore(armemu::StateReader& in, std::uint64_t now) {
    if (!in.tag("UART")) return false;
    // Read into a fresh UART first; this one changes only when all is good.
    Uart u(ic_, tx_source_, rx_source_);
    u.lcr_ = in.u32();
    u.enabled_ = in.boolean();
    u.tx_fifo_.restore(in);
    u.tx_busy_ = in.boolean();
    u.tx_byte_ = in.u8();
    u.tx_end_ = in.u64();
    u.rx_fifo_.restore(in);
    u.rx_busy_ = in.boolean();
    u.rx_byte_ = in.u8();
    u.rx_end_ = in.u64();
    u.rx_activity_ = in.u64();
    u.rx_timeout_ = in.boolean();
    u.overruns_ = in.u64();
    u.tx_dropped_ = in.u64();
    if (!in.ok()) return false;
    // Times on the line lie at most one character (of any format) ahead
    // of the snapshot; activity lies before it.
    const std::uint64_t t = now * kUnitsPerCycle, ahead = kUnitsPerBitPerDivisor * 0x10000ull * 12;
    if (!in.check(u.tx_end_ <= t + ahead && u.rx_end_ <= t + ahead && u.rx_activity_ <= t,
                  "UART: a character on the line at a time the snapshot cannot have"))
        return false;
    lcr_ = u.lcr_;
    enabled_ = u.enabled_;
    tx_fifo_ = u.tx_fifo_;
    tx_busy_ = u.tx_busy_;
    tx_byte_ = u.tx_byte_;
    tx_end_ = u.tx_end_;
    rx_fifo_ = u.rx_fifo_;
    rx_busy_ = u.rx_busy_;
    rx_byte_ = u.rx_byte_;
    rx_end_ = u.rx_end_;
    rx_activity_ = u.rx_activity_;
    rx_timeout_ = u.rx_timeout_;
    overruns_ = u.overruns_;
    tx_dropped_ = u.tx_dropped_;
    // Only the event time is renewed here. The interrupt levels are left to the next advance(),
    // and the line's next arrival stays as it was.
    rescheduled();
    return true;
}

}  // namespace ep7312
