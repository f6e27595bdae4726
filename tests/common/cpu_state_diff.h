// What differs between the architectural states of two cores: every
// register of every bank, the status registers, CP15 and the counters, one
// "  what: A vs B" line each (empty when nothing does). The engines' tests
// compare through it, so that each checks the whole state alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cpu/cpu.h"

namespace cputest_common {

inline std::string state_differences(const armemu::Cpu& a, const armemu::Cpu& b) {
    static constexpr const char* kBankNames[] = {"usr", "fiq", "irq", "svc", "abt", "und"};
    const armemu::CpuState x = a.state(), y = b.state();
    std::string d;
    auto check = [&d](const std::string& what, std::uint64_t p, std::uint64_t q) {
        if (p == q) return;
        char line[96];
        std::snprintf(line, sizeof line, ": 0x%llx vs 0x%llx\n", static_cast<unsigned long long>(p),
                      static_cast<unsigned long long>(q));
        d += "  " + what + line;
    };
    for (unsigned n = 0; n < 16; ++n) check("r" + std::to_string(n), x.r[n], y.r[n]);
    check("cpsr", x.cpsr, y.cpsr);
    for (unsigned k = 0; k < armemu::kBanks; ++k) {
        const std::string bank = kBankNames[k];
        check(bank + " r13", x.r13[k], y.r13[k]);
        check(bank + " r14", x.r14[k], y.r14[k]);
        if (k != armemu::kBankUser) check(bank + " spsr", x.spsr[k], y.spsr[k]);
    }
    for (unsigned n = 0; n < 5; ++n) {
        check("usr r" + std::to_string(n + 8), x.usr_r8_12[n], y.usr_r8_12[n]);
        check("fiq r" + std::to_string(n + 8), x.fiq_r8_12[n], y.fiq_r8_12[n]);
    }
    for (unsigned n = 0; n < 16; ++n) check("cp15 c" + std::to_string(n), x.cp15[n], y.cp15[n]);
    check("cycles", x.cycles, y.cycles);
    check("instructions", x.instructions, y.instructions);
    return d;
}

}  // namespace cputest_common
