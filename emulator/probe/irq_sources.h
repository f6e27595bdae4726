// The interrupt sources by the names the traces and reports use, and where
// each lies in the interrupt controller's registers.
#pragma once

#include <cstdint>

#include "ep7312/registers.h"

namespace ep7312::probe {

// "TC1OI", ..., null for a number no source has.
inline const char* source_name(int n) {
    using namespace irq;
    switch (n) {
        case EXTFIQ: return "EXTFIQ";
        case BLINT: return "BLINT";
        case WEINT: return "WEINT";
        case MCINT: return "MCINT";
        case CSINT: return "CSINT";
        case EINT1: return "EINT1";
        case EINT2: return "EINT2";
        case EINT3: return "EINT3";
        case TC1OI: return "TC1OI";
        case TC2OI: return "TC2OI";
        case RTCMI: return "RTCMI";
        case TINT: return "TINT";
        case UTXINT1: return "UTXINT1";
        case URXINT1: return "URXINT1";
        case UMSINT: return "UMSINT";
        case SSEOTI: return "SSEOTI";
        case KBDINT: return "KBDINT";
        case SS2RX: return "SS2RX";
        case SS2TX: return "SS2TX";
        case UTXINT2: return "UTXINT2";
        case URXINT2: return "URXINT2";
        case DAIINT: return "DAIINT";
    }
    return nullptr;
}

// Source n is bit n % 16 of the status and mask registers of its set.
constexpr std::uint32_t source_status(int n) { return n < 16 ? reg::INTSR1 : n < 32 ? reg::INTSR2 : reg::INTSR3; }
constexpr std::uint32_t source_mask(int n) { return n < 16 ? reg::INTMR1 : n < 32 ? reg::INTMR2 : reg::INTMR3; }
constexpr std::uint32_t source_bit(int n) { return 1u << (n % 16); }

}  // namespace ep7312::probe
