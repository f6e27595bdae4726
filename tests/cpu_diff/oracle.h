// The reference model for the differential test: Unicorn (QEMU's ARM
// translator) configured as an ARMv4T core. Used only to cross-check the
// emulator's core; nothing in the emulator links against it.
#pragma once

#include <cstdint>
#include <string>

namespace cpudiff {

// Architectural state that both models are compared on.
struct ArchState {
    std::uint32_t r[16] = {};   // registers of the current mode, r[15] = next PC
    std::uint32_t cpsr = 0;
    std::uint32_t spsr = 0;     // of the current mode; 0 in User and System
};

// One mode's banked registers: r8..r14 for FIQ, r13..r14 for the others.
struct Bank {
    std::uint32_t r8_12[5] = {};
    std::uint32_t r13 = 0, r14 = 0;
    std::uint32_t spsr = 0;
};

class Oracle {
public:
    // Maps [base, base + size) onto host memory that the caller owns.
    Oracle(std::uint32_t base, std::uint32_t size, std::uint8_t* host);
    ~Oracle();
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    bool ok() const { return uc_ != nullptr; }
    const std::string& error() const { return error_; }

    // Forget translated code (the code window was rewritten).
    void flush_code();

    ArchState state();
    void set_reg(unsigned n, std::uint32_t value);  // R15: keeps the state
    void set_cpsr(std::uint32_t value);   // switches banks like an MSR would
    void set_spsr(std::uint32_t value);
    std::uint32_t reg(unsigned n);

    // Bank of a mode (switches to it and back; CPSR is restored). Only FIQ
    // has its own r8..r12: set_bank() leaves them alone for other modes.
    Bank bank(std::uint32_t mode);
    void set_bank(std::uint32_t mode, const Bank& b);

    // Execute one instruction at the current PC; false and a message on an
    // emulation error (unmapped access, exception raised to the host).
    bool step(std::string& why);

private:
    void* uc_ = nullptr;
    std::uint32_t base_ = 0, size_ = 0;
    std::string error_;
};

}  // namespace cpudiff
