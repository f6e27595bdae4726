// Register decoding of the EP7312 register block.
#include "ep7312/sfr.h"

#include <algorithm>
#include <cstdio>

#include "ep7312/registers.h"

namespace ep7312 {

using namespace reg;

Sfr::Sfr()
    : tc1_(ic_, irq::TC1OI), tc2_(ic_, irq::TC2OI),
      uart1_(ic_, irq::UTXINT1, irq::URXINT1, 1), uart2_(ic_, irq::UTXINT2, irq::URXINT2, 2) {}

void Sfr::reset(std::uint64_t now) {
    ic_.reset();
    tc1_.reset(now);
    tc2_.reset(now);
    uart1_.reset(now);
    uart2_.reset(now);
    syscon1_ = syscon2_ = syscon3_ = 0;
    reported_.clear();
}

void Sfr::advance(std::uint64_t now) {
    tc1_.advance(now);
    tc2_.advance(now);
    uart1_.advance(now);
    uart2_.advance(now);
}

std::uint64_t Sfr::next_event() const {
    return std::min({tc1_.next_event(), tc2_.next_event(), uart1_.next_event(), uart2_.next_event()});
}

bool Sfr::known(std::uint32_t offset) const {
    switch (offset) {
        case SYSCON1: case SYSFLG1: case SYSCON2: case SYSFLG2: case SYSCON3:
        case INTSR1: case INTMR1: case INTSR2: case INTMR2: case INTSR3: case INTMR3:
        case TC1D: case TC2D: case TC1EOI: case TC2EOI:
        case UARTDR1: case UBRLCR1: case UARTDR2: case UBRLCR2:
            return true;
        default:
            return false;
    }
}

void Sfr::unimplemented(std::uint32_t offset, const char* what) {
    if (!log_unimplemented_ || !reported_.insert(offset).second) return;
    char text[96];
    std::snprintf(text, sizeof text, "ep7312-emu: unimplemented register 0x%08x %s",
                  0x08000000u + offset, what);
    if (log_) log_(text);
    else std::fprintf(stderr, "%s\n", text);
}

std::uint32_t Sfr::read(std::uint32_t offset, std::uint64_t now) {
    advance(now);
    switch (offset) {
        case UARTDR1: return uart1_.read_data(now);
        case UARTDR2: return uart2_.read_data(now);
        case TC1D: return tc1_.read(now);
        case TC2D: return tc2_.read(now);
        default: break;
    }
    if (!known(offset)) unimplemented(offset, "read");
    return peek(offset, now);
}

std::uint32_t Sfr::peek(std::uint32_t offset, std::uint64_t now) const {
    switch (offset) {
        case SYSCON1: return syscon1_;
        case SYSCON2: return syscon2_;
        case SYSCON3: return syscon3_;
        case SYSFLG1: return uart1_.flags();
        case SYSFLG2: return uart2_.flags();
        case INTSR1: return ic_.status(1);
        case INTSR2: return ic_.status(2);
        case INTSR3: return ic_.status(3);
        case INTMR1: return ic_.mask(1);
        case INTMR2: return ic_.mask(2);
        case INTMR3: return ic_.mask(3);
        case TC1D: return tc1_.peek(now);
        case TC2D: return tc2_.peek(now);
        case UARTDR1: return uart1_.peek_data();
        case UARTDR2: return uart2_.peek_data();
        case UBRLCR1: return uart1_.lcr();
        case UBRLCR2: return uart2_.lcr();
        default: return 0;  // end-of-interrupt registers and the unmodelled ones
    }
}

void Sfr::apply_syscon1(std::uint64_t now) {
    tc1_.configure(now, syscon1_ & SYSCON1_TC1M, syscon1_ & SYSCON1_TC1S);
    tc2_.configure(now, syscon1_ & SYSCON1_TC2M, syscon1_ & SYSCON1_TC2S);
    uart1_.set_enabled(now, syscon1_ & SYSCON_UARTEN);
}

void Sfr::write(std::uint32_t offset, std::uint32_t value, std::uint64_t now) {
    if (write_log_on_) write_log_.emplace_back(offset, value);
    advance(now);
    switch (offset) {
        case SYSCON1: syscon1_ = value; apply_syscon1(now); return;
        case SYSCON2: syscon2_ = value; uart2_.set_enabled(now, value & SYSCON_UARTEN); return;
        case SYSCON3: syscon3_ = value; return;
        case INTMR1: ic_.set_mask(1, value); return;
        case INTMR2: ic_.set_mask(2, value); return;
        case INTMR3: ic_.set_mask(3, value); return;
        case TC1D: tc1_.write(now, value); return;
        case TC2D: tc2_.write(now, value); return;
        case TC1EOI: tc1_.clear_interrupt(); return;
        case TC2EOI: tc2_.clear_interrupt(); return;
        case UARTDR1: uart1_.write_data(now, value); return;
        case UARTDR2: uart2_.write_data(now, value); return;
        case UBRLCR1: uart1_.write_lcr(now, value); return;
        case UBRLCR2: uart2_.write_lcr(now, value); return;
        case SYSFLG1: case SYSFLG2: case INTSR1: case INTSR2: case INTSR3:
            return;  // read-only
        default:
            unimplemented(offset, "written");
            return;
    }
}

void Sfr::set_reporting(bool log_unimplemented, std::function<void(const std::string&)> log) {
    log_unimplemented_ = log_unimplemented;
    log_ = std::move(log);
    auto report = [this](const std::string& text) {
        if (log_) log_(text);
        else std::fprintf(stderr, "%s\n", text.c_str());
    };
    uart1_.set_reporter(report);
    uart2_.set_reporter(report);
}

void Sfr::set_write_log(bool on) {
    write_log_on_ = on;
    if (on) write_log_.clear();
}

void Sfr::save(armemu::StateWriter& out) const {
    out.tag("SFR ");
    out.u32(syscon1_);
    out.u32(syscon2_);
    out.u32(syscon3_);
    tc1_.save(out);
    tc2_.save(out);
    uart1_.save(out);
    uart2_.save(out);
    ic_.save(out);
}

bool Sfr::restore(armemu::StateReader& in, std::uint64_t now) {
    if (!in.tag("SFR ")) return false;
    const std::uint32_t s1 = in.u32(), s2 = in.u32(), s3 = in.u32();
    if (!in.ok()) return false;
    syscon1_ = s1;
    syscon2_ = s2;
    syscon3_ = s3;
    // The interrupt controller last: it takes the devices' requests as saved.
    return tc1_.restore(in, now) && tc2_.restore(in, now) && uart1_.restore(in, now) &&
           uart2_.restore(in, now) && ic_.restore(in);
}

}  // namespace ep7312
