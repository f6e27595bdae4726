/*
 * Drives a Unicorn ARM engine one instruction at a time and gives access to its registers, banks
 * and status words. The constructor opens the engine and maps the caller's buffer into it; uc_ is
 * set only once both have worked. The register, cache and step methods hand uc_ to Unicorn without
 * a check, so call them only while ok() holds. Another mode's bank is reached by switching the
 * mode in CPSR and putting it back. Without Unicorn the same interface is built from stubs, and
 * step() fails with the stored reason.
 */
#include "oracle.h"

#ifndef MERIDOX_NO_UNICORN
#include <unicorn/unicorn.h>
#endif

namespace cpudiff {

#ifndef MERIDOX_NO_UNICORN

namespace {

uc_engine* E(void* p) { return static_cast<uc_engine*>(p); }

// Unicorn does not number r13..r15 straight after r0..r12, so the ids are looked up by index.
constexpr int kRegs[16] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
    UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
    UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15,
};

// Takes only the five mode bits: a whole CPSR with flags set would match neither User (0x10) nor
// System (0x1F).
bool has_spsr(std::uint32_t mode) { return mode != 0x10 && mode != 0x1F; }

}  // namespace

Oracle::Oracle(std::uint32_t base, std::uint32_t size, std::uint8_t* host)
    : base_(base), size_(size) {
    uc_engine* uc = nullptr;
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
    if (err != UC_ERR_OK) {
        error_ = std::string("uc_open: ") + uc_strerror(err);
        return;
    }
    err = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
    if (err == UC_ERR_OK) err = uc_mem_map_ptr(uc, base, size, UC_PROT_ALL, host);
    if (err != UC_ERR_OK) {
        error_ = std::string("unicorn set-up: ") + uc_strerror(err);
        // uc_ is still null here, so the destructor would not close this engine.
        uc_close(uc);
        return;
    }
    uc_ = uc;
}

Oracle::~Oracle() {
    if (uc_) uc_close(E(uc_));
}

void Oracle::flush_code() {
    uc_ctl_remove_cache(E(uc_), std::uint64_t{base_}, std::uint64_t{base_} + size_);
}

std::uint32_t Oracle::reg(unsigned n) {
    std::uint32_t v = 0;
    uc_reg_read(E(uc_), kRegs[n], &v);
    return v;
}

void Oracle::set_reg(unsigned n, std::uint32_t value) {
    // For example, 0x1004 is written as 0x1005 in Thumb state and as 0x1004 in ARM state.
    if (n == 15) {  // Unicorn takes the state from bit 0 of a PC write
        std::uint32_t cpsr = 0;
        uc_reg_read(E(uc_), UC_ARM_REG_CPSR, &cpsr);
        value = (value & ~1u) | ((cpsr >> 5) & 1);
    }
    uc_reg_write(E(uc_), kRegs[n], &value);
}

ArchState Oracle::state() {
    ArchState s;
    for (unsigned i = 0; i < 16; ++i) s.r[i] = reg(i);
    uc_reg_read(E(uc_), UC_ARM_REG_CPSR, &s.cpsr);
    if (has_spsr(s.cpsr & 0x1F)) uc_reg_read(E(uc_), UC_ARM_REG_SPSR, &s.spsr);
    return s;
}

void Oracle::set_cpsr(std::uint32_t value) {
    uc_reg_write(E(uc_), UC_ARM_REG_CPSR, &value);
}

void Oracle::set_spsr(std::uint32_t value) {
    uc_reg_write(E(uc_), UC_ARM_REG_SPSR, &value);
}

Bank Oracle::bank(std::uint32_t mode) {
    std::uint32_t saved = 0;
    uc_reg_read(E(uc_), UC_ARM_REG_CPSR, &saved);
    // Clears the mode bits and T but keeps the flags: 0x60000030 with mode 0x11 becomes
    // 0x60000011.
    set_cpsr((saved & ~0x3Fu) | mode);   // ARM state while switching
    Bank b;
    for (unsigned i = 0; i < 5; ++i) b.r8_12[i] = reg(8 + i);
    b.r13 = reg(13);
    b.r14 = reg(14);
    if (has_spsr(mode)) uc_reg_read(E(uc_), UC_ARM_REG_SPSR, &b.spsr);
    set_cpsr(saved);
    return b;
}

void Oracle::set_bank(std::uint32_t mode, const Bank& b) {
    std::uint32_t saved = 0;
    uc_reg_read(E(uc_), UC_ARM_REG_CPSR, &saved);
    set_cpsr((saved & ~0x3Fu) | mode);
    // In the other modes r8..r12 are the User registers, so writing them here would overwrite
    // values already loaded.
    if (mode == 0x11)
        for (unsigned i = 0; i < 5; ++i) set_reg(8 + i, b.r8_12[i]);
    set_reg(13, b.r13);
    set_reg(14, b.r14);
    if (has_spsr(mode)) set_spsr(b.spsr);
    set_cpsr(saved);
}

bool Oracle::step(std::string& why) {
    std::uint32_t pc = reg(15), cpsr = 0;
    uc_reg_read(E(uc_), UC_ARM_REG_CPSR, &cpsr);
    if (cpsr & 0x20) pc |= 1;
    // The count of 1 ends the run, not the end address; bit 0 of the start address selects Thumb.
    uc_err err = uc_emu_start(E(uc_), pc, 0xFFFFFFFFu, 0, 1);
    if (err != UC_ERR_OK) {
        why = std::string("unicorn: ") + uc_strerror(err);
        return false;
    }
    return true;
}

#else  // built without Unicorn: an oracle that is never ok()

Oracle::Oracle(std::uint32_t base, std::uint32_t size, std::uint8_t*)
    : base_(base), size_(size),
      error_("built without Unicorn (install libunicorn-dev and re-run cmake)") {}
Oracle::~Oracle() = default;
void Oracle::flush_code() {}
std::uint32_t Oracle::reg(unsigned) { return 0; }
void Oracle::set_reg(unsigned, std::uint32_t) {}
ArchState Oracle::state() { return {}; }
void Oracle::set_cpsr(std::uint32_t) {}
void Oracle::set_spsr(std::uint32_t) {}
Bank Oracle::bank(std::uint32_t) { return {}; }
void Oracle::set_bank(std::uint32_t, const Bank&) {}
bool Oracle::step(std::string& why) {
    why = error_;
    return false;
}

#endif

}  // namespace cpudiff
