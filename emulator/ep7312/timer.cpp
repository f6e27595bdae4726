// Timer/counter: exact lazy counting in 1/32 cycle.
#include "ep7312/timer.h"

#include <limits>

namespace ep7312 {

// Counts down without ticking: the counter is stored as a value and the time at which it held, and
// later values are worked out from the clocks elapsed since. Calls that change the value, mode or
// clock first advance to the current cycle under the old settings, then compute the next underflow
// anew. An underflow raises the interrupt request, which stays up until it is cleared.
void Timer::reset(std::uint64_t now) {
    prescale_ = false;
    fast_ = false;
    reload_ = 0xFFFF;
    count_ = 0xFFFF;
    base_ = now * kUnitsPerCycle;
    pending_ = false;
    underflows_ = 0;
    rescheduled();
    ic_.set_device_source(source_, false);
}

// With prescale on, reload 3 and count 3, 10 clocks go like this: the first underflow takes 4, the
// other 6 hold one more period of 4 and 2 clocks, so there are 2 underflows and the count is 3 - 2
// = 1.
std::uint32_t Timer::count_after(std::uint64_t clocks, std::uint64_t* underflows) const {
    if (clocks <= count_) {
        if (underflows) *underflows = 0;
        return count_ - static_cast<std::uint32_t>(clocks);
    }
    // The first underflow takes count_ + 1 clocks, every later one a period.
    const std::uint64_t after_first = clocks - (count_ + 1ull);
    const std::uint64_t period = period_clocks();
    if (underflows) *underflows = 1 + after_first / period;
    return wrap_value() - static_cast<std::uint32_t>(after_first % period);
}

void Timer::advance(std::uint64_t now) {
    const std::uint64_t t = now * kUnitsPerCycle;
    if (t <= base_) return;
    const std::uint64_t clocks = (t - base_) / clock_units();
    if (clocks == 0) return;
    std::uint64_t n = 0;
    count_ = count_after(clocks, &n);
    // Only whole clocks are added, so the part of a clock already elapsed is kept for the next
    // call and no drift builds up.
    base_ += clocks * clock_units();
    if (n != 0) {
        underflows_ += n;
        rescheduled();
        if (!pending_) {
            pending_ = true;
            ic_.set_device_source(source_, true);
        }
    }
}

// Counting on without an underflow moves the base and the count alike,
// which leaves the next underflow where it was.
void Timer::rescheduled() {
    // Rounded up, so that the underflow has happened by that cycle: at the fast clock with count 0
    // and base 0, 4625 units give cycle 145, as 144 cycles are only 4608 units.
    const std::uint64_t t = base_ + (count_ + 1ull) * clock_units();
    next_ = (t + kUnitsPerCycle - 1) / kUnitsPerCycle;
}

std::uint32_t Timer::read(std::uint64_t now) {
    advance(now);
    return count_;
}

std::uint32_t Timer::peek(std::uint64_t now) const {
    const std::uint64_t t = now * kUnitsPerCycle;
    if (t <= base_) return count_;
    return count_after((t - base_) / clock_units(), nullptr);
}

void Timer::write(std::uint64_t now, std::uint32_t value) {
    advance(now);
    reload_ = value & 0xFFFF;
    count_ = reload_;
    base_ = now * kUnitsPerCycle;
    rescheduled();
}

void Timer::clear_interrupt() {
    if (!pending_) return;
    pending_ = false;
    ic_.set_device_source(source_, false);
}

void Timer::configure(std::uint64_t now, bool prescale, bool fast_clock) {
    advance(now);
    // The count carries over; a new clock starts counting from now.
    prescale_ = prescale;
    // Moving the base drops the part of a clock already elapsed, so it is done only when the clock
    // really changes.
    if (fast_clock != fast_) {
        fast_ = fast_clock;
        base_ = now * kUnitsPerCycle;
    }
    rescheduled();
}

void Timer::save(armemu::StateWriter& out) const {
    out.tag("TIMR");
    out.boolean(prescale_);
    out.boolean(fast_);
    out.u32(reload_);
    out.u32(count_);
    out.u64(base_);
    out.boolean(pending_);
    out.u64(underflows_);
}

bool Timer::restore(armemu::StateReader& in, std::uint64_t now) {
    if (!in.tag("TIMR")) return false;
    const bool prescale = in.boolean(), fast = in.boolean();
    const std::uint32_t reload = in.u32(), count = in.u32();
    const std::uint64_t base = in.u64();
    const bool pending = in.boolean();
    const std::uint64_t underflows = in.u64();
    if (!in.ok()) return false;
    // count_after() relies on this range: its wrapped values and periods assume 16 bits.
    if (!in.check(reload <= 0xFFFF && count <= 0xFFFF, "timer: a count wider than 16 bits")) return false;
    if (!in.check(base <= now * kUnitsPerCycle, "timer: counting from a time after the snapshot")) return false;
    prescale_ = prescale;
    fast_ = fast;
    reload_ = reload;
    count_ = count;
    base_ = base;
    pending_ = pending;
    underflows_ = underflows;
    rescheduled();
    return true;
}

}  // namespace ep7312
