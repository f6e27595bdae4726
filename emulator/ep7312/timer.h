// One EP7312 timer/counter (TC1 or TC2): a 16-bit down counter clocked at
// 2 kHz or 512 kHz. Free-running mode wraps to 0xFFFF after an underflow;
// prescale mode reloads the value last written to the data register.
//
// Timing: a write of N loads the counter at the cycle of the write; the
// counter then reads N, N-1, ... 0, one step per timer clock, and the
// underflow (the interrupt) comes N+1 clocks after the write. From then on
// underflows follow every reload+1 clocks (prescale) or 65536 clocks
// (free-running). Time is kept in 1/32 cycle, so 512 kHz is exactly 4625
// units per clock (74 MHz / 512 kHz = 4625/32 cycles) and 2 kHz 37000 cycles.
#pragma once

#include <cstdint>

#include "cpu/state_stream.h"
#include "ep7312/interrupt_controller.h"

namespace ep7312 {

class Timer {
public:
    static constexpr std::uint64_t kUnitsPerCycle = 32;
    static constexpr std::uint64_t kUnitsPerClockFast = 4625;          // 512 kHz
    static constexpr std::uint64_t kUnitsPerClockSlow = 37000 * 32;    // 2 kHz

    Timer(InterruptController& ic, int source) : ic_(ic), source_(source) {}

    void reset(std::uint64_t now);
    // Bring the counter to cycle `now`, raising the interrupt on underflow.
    void advance(std::uint64_t now);
    // Cycle of the next underflow (the interrupt event), kept up to date
    // by every call that changes the count or its clock.
    std::uint64_t next_event() const { return next_; }

    std::uint32_t read(std::uint64_t now);           // the current count
    std::uint32_t peek(std::uint64_t now) const;     // same, without catching up
    void write(std::uint64_t now, std::uint32_t value);
    void clear_interrupt();                          // TCxEOI
    // Mode and clock as SYSCON1 selects them.
    void configure(std::uint64_t now, bool prescale, bool fast_clock);

    // Register window: TCxD and TCxEOI (which reads 0).
    enum Register : unsigned { kData, kEndOfInterrupt };
    std::uint32_t read_register(unsigned r, std::uint64_t now) { return r == kData ? read(now) : 0; }
    std::uint32_t peek_register(unsigned r, std::uint64_t now) const { return r == kData ? peek(now) : 0; }
    void write_register(unsigned r, std::uint32_t value, std::uint64_t now) {
        if (r == kData) write(now, value);
        else clear_interrupt();
    }

    bool interrupt_pending() const { return pending_; }
    std::uint64_t underflows() const { return underflows_; }

    // The counter for a snapshot taken at cycle `now` (brought there first);
    // its interrupt request is the interrupt controller's to restore.
    void save(armemu::StateWriter& out) const;
    bool restore(armemu::StateReader& in, std::uint64_t now);

private:
    std::uint64_t clock_units() const { return fast_ ? kUnitsPerClockFast : kUnitsPerClockSlow; }
    std::uint32_t period_clocks() const { return prescale_ ? reload_ + 1u : 0x10000u; }
    std::uint32_t wrap_value() const { return prescale_ ? reload_ : 0xFFFFu; }
    // Clocks elapsed since base_ and the count they lead to.
    std::uint32_t count_after(std::uint64_t clocks, std::uint64_t* underflows) const;
    void rescheduled();   // next_ anew from the count and its clock

    InterruptController& ic_;
    int source_;
    bool prescale_ = false, fast_ = false;
    std::uint32_t reload_ = 0xFFFF;
    std::uint32_t count_ = 0xFFFF;   // count at time base_
    std::uint64_t base_ = 0;         // in 1/32 cycle, a clock edge of the counter
    bool pending_ = false;
    std::uint64_t underflows_ = 0;
    std::uint64_t next_ = 0;         // cycle of the next underflow
};

}  // namespace ep7312
