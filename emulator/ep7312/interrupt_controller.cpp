// Interrupt controller: status, masks and the IRQ/FIQ lines.
#include "ep7312/interrupt_controller.h"

#include "ep7312/registers.h"

namespace ep7312 {

namespace {
constexpr std::uint32_t kValid[3] = {irq::kValid1, irq::kValid2, irq::kValid3};

// Whether the bit changed.
bool set_bit(std::uint32_t (&words)[3], int n, bool level) {
    if (n < 0 || n >= irq::kSourceCount) return false;
    const std::uint32_t bit = 1u << (n % 16);
    const std::uint32_t was = words[n / 16];
    if (level) words[n / 16] |= bit;
    else words[n / 16] &= ~bit;
    return words[n / 16] != was;
}
}  // namespace

void InterruptController::reset() {
    for (int i = 0; i < 3; ++i) device_[i] = external_[i] = mask_[i] = 0;
    irq_ = fiq_ = false;
    if (sink_) sink_(false, false);
}

// The lines follow the sources at every change, so a request that stays
// as it was (a device tells its levels whenever it catches up) changes
// nothing.
void InterruptController::set_device_source(int n, bool level) {
    if (set_bit(device_, n, level)) update();
}

void InterruptController::set_external_source(int n, bool level) {
    if (set_bit(external_, n, level)) update();
}

std::uint32_t InterruptController::status(int reg) const {
    const int i = reg - 1;
    return (device_[i] | external_[i]) & kValid[i];
}

void InterruptController::set_mask(int reg, std::uint32_t value) {
    mask_[reg - 1] = value & kValid[reg - 1];
    update();
}

void InterruptController::update() {
    const std::uint32_t on1 = status(1) & mask_[0];
    const bool fiq = (on1 & irq::kFiqSources1) != 0;
    const bool irq = (on1 & ~irq::kFiqSources1) != 0 || (status(2) & mask_[1]) != 0 ||
                     (status(3) & mask_[2]) != 0;
    if (irq == irq_ && fiq == fiq_) return;
    irq_ = irq;
    fiq_ = fiq;
    if (sink_) sink_(irq_, fiq_);
}

void InterruptController::save(armemu::StateWriter& out) const {
    out.tag("INTC");
    for (int i = 0; i < 3; ++i) {
        out.u32(device_[i]);
        out.u32(external_[i]);
        out.u32(mask_[i]);
    }
}

bool InterruptController::restore(armemu::StateReader& in) {
    if (!in.tag("INTC")) return false;
    std::uint32_t device[3], external[3], mask[3];
    for (int i = 0; i < 3; ++i) {
        device[i] = in.u32();
        external[i] = in.u32();
        mask[i] = in.u32();
        if (!in.check(((device[i] | external[i] | mask[i]) & ~kValid[i]) == 0,
                      "interrupt controller: a source that does not exist"))
            return false;
    }
    if (!in.ok()) return false;
    for (int i = 0; i < 3; ++i) {
        device_[i] = device[i];
        external_[i] = external[i];
        mask_[i] = mask[i];
    }
    // The lines as they follow from the sources, told in any case.
    irq_ = !irq_;
    update();
    if (sink_) sink_(irq_, fiq_);
    return true;
}

}  // namespace ep7312
