// The architectural state of the processor: what the program can see of it
// and what the core counts, as one plain value. The core runs on it in
// place; Cpu::state() reads a copy and Cpu::set_state() puts one back (a
// snapshot saves exactly this). Everything else the core keeps (decoded
// instructions, blocks, translations, the fast regions, debug points) is
// derived from it and from memory, or belongs to the run in progress.
#pragma once

#include <cstdint>

namespace armemu {

// Banks of the registers that the modes do not share, indexing r13, r14
// and spsr: 0 User and System (no SPSR), 1 FIQ, 2 IRQ, 3 SVC, 4 Abort,
// 5 Undefined.
enum Bank : unsigned { kBankUser, kBankFiq, kBankIrq, kBankSvc, kBankAbort, kBankUndefined, kBanks };

struct CpuState {
    // The current mode's view of R0..R15. Between instructions r[15] is the
    // address of the next instruction to execute (while one executes, the
    // core keeps it at that instruction + 8, or + 4 in Thumb state).
    std::uint32_t r[16] = {};
    std::uint32_t cpsr = 0;
    std::uint32_t spsr[kBanks] = {};   // spsr[kBankUser] unused
    // R13 and R14 of every bank, R8..R12 of User (shared by all modes but
    // FIQ) and of FIQ. The current mode's entries are in r while the core
    // runs; a state read through Cpu::state() has them in both.
    std::uint32_t r13[kBanks] = {}, r14[kBanks] = {};
    std::uint32_t usr_r8_12[5] = {}, fiq_r8_12[5] = {};
    // System control coprocessor registers by CRn (register 0, the ID,
    // reads a constant and is not kept here).
    std::uint32_t cp15[16] = {};
    // Cycles (S, N and I at zero wait states) and instructions since power
    // on; idle_skipped counts the instructions among them that the idle
    // fast-forward accounted without executing.
    std::uint64_t cycles = 0, instructions = 0, idle_skipped = 0;

    bool operator==(const CpuState&) const = default;
};

}  // namespace armemu
