// Register decoding of the EP7312 register block.
#include "ep7312/sfr.h"

#include <algorithm>
#include <cstdio>

#include "ep7312/registers.h"

namespace ep7312 {

using namespace reg;

// Routes an access to the register block by its offset: a table built at compile time names the
// unit and its register, and that unit's window function does the rest. read() and write() first
// run the devices that have events due, so that flags and interrupts are current before the
// register is touched. The control words live here and their bits are passed on to the timers and
// UARTs, while the flag registers are computed from the UARTs. The timers and UARTs share one
// interrupt controller.
Sfr::Sfr()
    : tc1_(ic_, irq::TC1OI), tc2_(ic_, irq::TC2OI),
      uart1_(ic_, irq::UTXINT1, irq::URXINT1), uart2_(ic_, irq::UTXINT2, irq::URXINT2) {}

void Sfr::reset(std::uint64_t now) {
    // The controller goes first, because each device's reset below then reports its requests to it
    // as low.
    ic_.reset();
    tc1_.reset(now);
    tc2_.reset(now);
    uart1_.reset(now);
    uart2_.reset(now);
    // Cleared without apply_syscon1(): the resets above already leave the free-running mode, slow
    // clock and disabled UARTs that zero bits select.
    syscon1_ = syscon2_ = syscon3_ = 0;
    restored_ = false;
    reported_.clear();
}

void Sfr::advance_due(std::uint64_t now) {
    // A restored UART has not passed its request levels on, and its next event may be far off.
    // Uart::advance() sends them even when nothing was due, so the checks below must not skip it.
    if (restored_) {
        restored_ = false;
        catch_up(now);
        return;
    }
    if (now >= tc1_.next_event()) tc1_.advance(now);
    if (now >= tc2_.next_event()) tc2_.advance(now);
    if (now >= uart1_.next_event()) uart1_.advance(now);
    if (now >= uart2_.next_event()) uart2_.advance(now);
}

void Sfr::catch_up(std::uint64_t now) {
    tc1_.advance(now);
    tc2_.advance(now);
    uart1_.advance(now);
    uart2_.advance(now);
}

// ---- the register map ----------------------------------------------------

namespace {

// The system registers, which the block keeps itself.
enum SystemRegister : unsigned { kSyscon1, kSyscon2, kSyscon3, kSysflg1, kSysflg2 };

// The offset counts from the start of the block. reg means something only together with unit: 0 is
// kSyscon1 for System but kData for a timer or UART.
struct Register {
    std::uint32_t offset;
    Sfr::Unit unit;
    unsigned reg;   // in the unit's own window
};

// Every modelled register, once.
constexpr Register kRegisters[] = {
    {SYSCON1, Sfr::Unit::System, kSyscon1},
    {SYSCON2, Sfr::Unit::System, kSyscon2},
    {SYSCON3, Sfr::Unit::System, kSyscon3},
    {SYSFLG1, Sfr::Unit::System, kSysflg1},
    {SYSFLG2, Sfr::Unit::System, kSysflg2},
    {INTSR1, Sfr::Unit::Interrupts, InterruptController::kStatus1},
    {INTSR2, Sfr::Unit::Interrupts, InterruptController::kStatus2},
    {INTSR3, Sfr::Unit::Interrupts, InterruptController::kStatus3},
    {INTMR1, Sfr::Unit::Interrupts, InterruptController::kMask1},
    {INTMR2, Sfr::Unit::Interrupts, InterruptController::kMask2},
    {INTMR3, Sfr::Unit::Interrupts, InterruptController::kMask3},
    {TC1D, Sfr::Unit::Timer1, Timer::kData},
    {TC1EOI, Sfr::Unit::Timer1, Timer::kEndOfInterrupt},
    {TC2D, Sfr::Unit::Timer2, Timer::kData},
    {TC2EOI, Sfr::Unit::Timer2, Timer::kEndOfInterrupt},
    {UARTDR1, Sfr::Unit::Uart1, Uart::kData},
    {UBRLCR1, Sfr::Unit::Uart1, Uart::kLineControl},
    {UARTDR2, Sfr::Unit::Uart2, Uart::kData},
    {UBRLCR2, Sfr::Unit::Uart2, Uart::kLineControl},
};

// Registers lie 0x40 apart in the block's first 12 KiB: a slot for each.
constexpr std::uint32_t kSlotShift = 6, kSlots = 0x3000 >> kSlotShift;

// Slots that no table entry fills keep Unit::None, which is how an unmodelled register is
// recognised. At 0x40 bytes to a slot, 0x3000 bytes give 192 slots, and offset 0x480 falls in slot
// 18.
struct SlotMap {
    Sfr::Slot slots[kSlots] = {};
    constexpr SlotMap() {
        for (const Register& r : kRegisters) slots[r.offset >> kSlotShift] = {r.unit, static_cast<std::uint8_t>(r.reg)};
    }
};
constexpr SlotMap kMap;

static_assert([] {
    // An offset between slots would be shifted down into one and still not be found: 0x44 lands in
    // slot 1, but slot(0x44) answers None.
    for (const Register& r : kRegisters)
        if (r.offset % (1u << kSlotShift) != 0 || (r.offset >> kSlotShift) >= kSlots) return false;
    return true;
}(), "every register has a slot of its own");

}  // namespace

Sfr::Slot Sfr::slot(std::uint32_t offset) {
    if (offset % (1u << kSlotShift) != 0 || (offset >> kSlotShift) >= kSlots) return {};
    return kMap.slots[offset >> kSlotShift];
}

bool Sfr::known(std::uint32_t offset) const { return slot(offset).unit != Unit::None; }

void Sfr::unimplemented(std::uint32_t offset, const char* what) {
    // With reporting off the offset is not remembered, so it can still be reported later. Reads
    // and writes share the set: a reported read silences a later write to the same offset.
    if (!log_unimplemented_ || !reported_.insert(offset).second) return;
    char text[96];
    std::snprintf(text, sizeof text, "ep7312-emu: unimplemented register 0x%08x %s",
                  0x08000000u + offset, what);
    if (log_) log_(text);
    else std::fprintf(stderr, "%s\n", text);
}

bool Sfr::steady(std::uint32_t offset) {
    switch (offset) {
        case SYSCON1: case SYSFLG1: case SYSCON2: case SYSFLG2: case SYSCON3:
        case INTSR1: case INTMR1: case INTSR2: case INTMR2: case INTSR3: case INTMR3:
        case UBRLCR1: case UBRLCR2:
            return true;
        default:
            return false;
    }
}

std::uint32_t Sfr::read(std::uint32_t offset, std::uint64_t now) {
    // Without this a status read would be stale: a timer underflow at cycle 145 has to reach the
    // interrupt controller before a read at 150.
    advance(now);
    const Slot s = slot(offset);
    switch (s.unit) {
        case Unit::System: return system_peek(s.reg);
        case Unit::Interrupts: return ic_.peek_register(s.reg);
        case Unit::Timer1: return tc1_.read_register(s.reg, now);
        case Unit::Timer2: return tc2_.read_register(s.reg, now);
        case Unit::Uart1: return uart1_.read_register(s.reg, now);
        case Unit::Uart2: return uart2_.read_register(s.reg, now);
        case Unit::None: break;
    }
    unimplemented(offset, "read");
    return 0;
}

// Nothing is advanced here. A timer's count is computed for `now`, but flags, interrupt registers
// and UART data are as of the last advance.
std::uint32_t Sfr::peek(std::uint32_t offset, std::uint64_t now) const {
    const Slot s = slot(offset);
    switch (s.unit) {
        case Unit::System: return system_peek(s.reg);
        case Unit::Interrupts: return ic_.peek_register(s.reg);
        case Unit::Timer1: return tc1_.peek_register(s.reg, now);
        case Unit::Timer2: return tc2_.peek_register(s.reg, now);
        case Unit::Uart1: return uart1_.peek_register(s.reg);
        case Unit::Uart2: return uart2_.peek_register(s.reg);
        case Unit::None: break;
    }
    return 0;  // not modelled
}

std::uint32_t Sfr::system_peek(unsigned reg) const {
    switch (reg) {
        case kSyscon1: return syscon1_;
        case kSyscon2: return syscon2_;
        case kSyscon3: return syscon3_;
        case kSysflg1: return uart1_.flags();
        default: return uart2_.flags();
    }
}

void Sfr::system_write(unsigned reg, std::uint32_t value, std::uint64_t now) {
    switch (reg) {
        case kSyscon1: syscon1_ = value; apply_syscon1(now); return;
        case kSyscon2: syscon2_ = value; uart2_.set_enabled(now, value & SYSCON_UARTEN); return;
        case kSyscon3: syscon3_ = value; return;
        default: return;  // the flags are read-only
    }
}

// Runs on each SYSCON1 write, whichever bits changed. Repeating a setting keeps a timer's phase,
// and set_enabled() returns early when the enable bit is unchanged.
void Sfr::apply_syscon1(std::uint64_t now) {
    tc1_.configure(now, syscon1_ & SYSCON1_TC1M, syscon1_ & SYSCON1_TC1S);
    tc2_.configure(now, syscon1_ & SYSCON1_TC2M, syscon1_ & SYSCON1_TC2S);
    uart1_.set_enabled(now, syscon1_ & SYSCON_UARTEN);
}

void Sfr::write(std::uint32_t offset, std::uint32_t value, std::uint64_t now) {
    // Logged before decoding, so writes to unmodelled offsets are in the log too.
    if (write_log_on_) write_log_.emplace_back(offset, value);
    // Events up to `now` take place under the old settings, before the new value is applied.
    advance(now);
    const Slot s = slot(offset);
    switch (s.unit) {
        case Unit::System: system_write(s.reg, value, now); return;
        case Unit::Interrupts: ic_.write_register(s.reg, value); return;
        case Unit::Timer1: tc1_.write_register(s.reg, value, now); return;
        case Unit::Timer2: tc2_.write_register(s.reg, value, now); return;
        case Unit::Uart1: uart1_.write_register(s.reg, value, now); return;
        case Unit::Uart2: uart2_.write_register(s.reg, value, now); return;
        case Unit::None: break;
    }
    unimplemented(offset, "written");
}

void Sfr::set_reporting(bool log_unimplemented, std::function<void(const std::string&)> log) {
    log_unimplemented_ = log_unimplemented;
    log_ = std::move(log);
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
    // Not passed through apply_syscon1(): the devices restore their own modes and enables below.
    syscon1_ = s1;
    syscon2_ = s2;
    syscon3_ = s3;
    // The interrupt controller last: it takes the devices' requests as saved.
    restored_ = true;
    return tc1_.restore(in, now) && tc2_.restore(in, now) && uart1_.restore(in, now) &&
           uart2_.restore(in, now) && ic_.restore(in);
}

}  // namespace ep7312
