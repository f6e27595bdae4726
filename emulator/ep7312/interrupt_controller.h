// The EP7312 interrupt controller: three status registers fed by the
// devices and by external lines, three mask registers (a set bit enables),
// and the two processor lines. INTSR1 bits 0..3 drive FIQ, every other
// enabled source drives IRQ.
#pragma once

#include <cstdint>
#include <functional>

#include "cpu/state_stream.h"

namespace ep7312 {

class InterruptController {
public:
    // Called with the new IRQ and FIQ levels whenever either may have changed.
    using LineSink = std::function<void(bool irq, bool fiq)>;
    void set_line_sink(LineSink sink) { sink_ = std::move(sink); }

    void reset();

    // A device's own request for source n (numbering of irq::Source).
    void set_device_source(int n, bool level);
    // An external line or a test forcing source n; ORed with the device's.
    void set_external_source(int n, bool level);

    // Status register 1..3 as read (pending sources, masked or not).
    std::uint32_t status(int reg) const;
    std::uint32_t mask(int reg) const { return mask_[reg - 1]; }
    void set_mask(int reg, std::uint32_t value);

    // Register window: INTSR1..3 (read-only) and INTMR1..3.
    enum Register : unsigned { kStatus1, kStatus2, kStatus3, kMask1, kMask2, kMask3 };
    std::uint32_t peek_register(unsigned r) const {
        return r < kMask1 ? status(static_cast<int>(r - kStatus1) + 1) : mask(static_cast<int>(r - kMask1) + 1);
    }
    void write_register(unsigned r, std::uint32_t value) {
        if (r >= kMask1) set_mask(static_cast<int>(r - kMask1) + 1, value);
    }

    bool irq() const { return irq_; }
    bool fiq() const { return fiq_; }

    // Sources and masks for a snapshot; restore() tells the line sink the
    // levels they give.
    void save(armemu::StateWriter& out) const;
    bool restore(armemu::StateReader& in);

private:
    void update();

    std::uint32_t device_[3] = {};
    std::uint32_t external_[3] = {};
    std::uint32_t mask_[3] = {};
    bool irq_ = false, fiq_ = false;
    LineSink sink_;
};

}  // namespace ep7312
