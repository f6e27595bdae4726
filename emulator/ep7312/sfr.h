// The EP7312 register block at 0x08000000: decodes register offsets to the
// devices (system control, interrupt controller, timers, UARTs). Registers
// that are not modelled read 0 and ignore writes, and are reported once
// each when asked to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ep7312/interrupt_controller.h"
#include "ep7312/timer.h"
#include "ep7312/uart.h"

namespace ep7312 {

class Sfr {
public:
    Sfr();

    // Power-on state of every device at cycle `now`.
    void reset(std::uint64_t now);
    // Bring every device to cycle `now`: those with an event due by then
    // (the others have nothing to do before it); catch_up() brings each
    // one's count and clock there too, for a snapshot of them.
    void advance(std::uint64_t now) {
        if (now < next_event() && !restored_) return;
        advance_due(now);
    }
    void catch_up(std::uint64_t now);
    // Earliest cycle at which a device has something to do.
    std::uint64_t next_event() const {
        return std::min(std::min(tc1_.next_event(), tc2_.next_event()),
                        std::min(uart1_.next_event(), uart2_.next_event()));
    }

    std::uint32_t read(std::uint32_t offset, std::uint64_t now);
    void write(std::uint32_t offset, std::uint32_t value, std::uint64_t now);
    // As read(), without side effects (the receive FIFO is not popped).
    std::uint32_t peek(std::uint32_t offset, std::uint64_t now) const;

    // Where reports go (stderr when empty), and whether unmodelled registers are reported.
    void set_reporting(bool log_unimplemented, std::function<void(const std::string&)> log);
    void set_write_log(bool on);
    void clear_write_log() { write_log_.clear(); }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& write_log() const { return write_log_; }

    InterruptController& interrupts() { return ic_; }
    Timer& timer(int n) { return n == 1 ? tc1_ : tc2_; }
    Uart& uart(int n) { return n == 1 ? uart1_ : uart2_; }
    const Uart& uart(int n) const { return n == 1 ? uart1_ : uart2_; }

    // Every device for a snapshot at cycle `now`, brought there first
    // (advance(now)); restore() takes a whole set or, on a bad one, may
    // leave some devices changed (the board restores them as they were).
    void save(armemu::StateWriter& out) const;
    bool restore(armemu::StateReader& in, std::uint64_t now);

    // Whether a register is modelled at this offset.
    bool known(std::uint32_t offset) const;
    // Whether the register at this offset reads without side effects and
    // changes only at device events and register writes (not the timers'
    // counts, not the UARTs' data).
    static bool steady(std::uint32_t offset);

    // Who answers at a register offset: a unit and the register in its
    // own window (see each device's Register).
    enum class Unit : std::uint8_t { None, System, Interrupts, Timer1, Timer2, Uart1, Uart2 };
    struct Slot {
        Unit unit = Unit::None;
        std::uint8_t reg = 0;
    };
    static Slot slot(std::uint32_t offset);

private:
    void advance_due(std::uint64_t now);
    void unimplemented(std::uint32_t offset, const char* what);
    void apply_syscon1(std::uint64_t now);
    std::uint32_t system_peek(unsigned reg) const;
    void system_write(unsigned reg, std::uint32_t value, std::uint64_t now);

    InterruptController ic_;
    Timer tc1_, tc2_;
    Uart uart1_, uart2_;
    std::uint32_t syscon1_ = 0, syscon2_ = 0, syscon3_ = 0;
    // Restored from a snapshot: the next advance() goes through every
    // device, so the interrupt requests follow the devices' state again.
    bool restored_ = false;

    bool log_unimplemented_ = false;
    std::function<void(const std::string&)> log_;
    std::set<std::uint32_t> reported_;
    bool write_log_on_ = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> write_log_;
};

}  // namespace ep7312
