// EP7312 internal registers: offsets from the register base (0x08000000)
// and the bits that the emulated devices give a meaning to.
#pragma once

#include <cstdint>

namespace ep7312::reg {

// System control and flags.
constexpr std::uint32_t SYSCON1 = 0x0100, SYSFLG1 = 0x0140;
constexpr std::uint32_t SYSCON2 = 0x1100, SYSFLG2 = 0x1140;
constexpr std::uint32_t SYSCON3 = 0x2200;

// Interrupt status and mask registers.
constexpr std::uint32_t INTSR1 = 0x0240, INTMR1 = 0x0280;
constexpr std::uint32_t INTSR2 = 0x1240, INTMR2 = 0x1280;
constexpr std::uint32_t INTSR3 = 0x2240, INTMR3 = 0x2280;

// Timers and their end-of-interrupt registers.
constexpr std::uint32_t TC1D = 0x0300, TC2D = 0x0340;
constexpr std::uint32_t TC1EOI = 0x06C0, TC2EOI = 0x0700;

// UARTs; the UART2 set lies 0x1000 above the UART1 set.
constexpr std::uint32_t UARTDR1 = 0x0480, UBRLCR1 = 0x04C0;
constexpr std::uint32_t UARTDR2 = 0x1480, UBRLCR2 = 0x14C0;
constexpr std::uint32_t kUart2Offset = 0x1000;

// SYSCON1 / SYSCON2 bits.
constexpr std::uint32_t SYSCON1_TC1M = 1u << 4;   // timer 1 prescale (reload) mode
constexpr std::uint32_t SYSCON1_TC1S = 1u << 5;   // timer 1 at 512 kHz (else 2 kHz)
constexpr std::uint32_t SYSCON1_TC2M = 1u << 6;
constexpr std::uint32_t SYSCON1_TC2S = 1u << 7;
constexpr std::uint32_t SYSCON_UARTEN = 1u << 8;  // UART1EN in SYSCON1, UART2EN in SYSCON2

// SYSFLG1 / SYSFLG2 bits of the UART of each set.
constexpr std::uint32_t SYSFLG_UBUSY = 1u << 11;
constexpr std::uint32_t SYSFLG_URXFE = 1u << 22;
constexpr std::uint32_t SYSFLG_UTXFF = 1u << 23;

// UARTDR read bits above the data.
constexpr std::uint32_t UARTDR_FRMERR = 1u << 8;
constexpr std::uint32_t UARTDR_PARERR = 1u << 9;
constexpr std::uint32_t UARTDR_OVERR = 1u << 10;

// UBRLCR fields.
constexpr std::uint32_t UBRLCR_DIVISOR = 0xFFF;
constexpr std::uint32_t UBRLCR_BREAK = 1u << 12;
constexpr std::uint32_t UBRLCR_PRTEN = 1u << 13;
constexpr std::uint32_t UBRLCR_EVENPRT = 1u << 14;
constexpr std::uint32_t UBRLCR_XSTOP = 1u << 15;
constexpr std::uint32_t UBRLCR_FIFOEN = 1u << 16;
constexpr unsigned UBRLCR_WRDLEN_SHIFT = 17;       // 0..3 = 5..8 data bits

}  // namespace ep7312::reg

namespace ep7312::irq {

// Interrupt sources by their number: bit n of INTSR1 is source n, bit n of
// INTSR2 is source 16 + n, bit n of INTSR3 is source 32 + n.
enum Source : int {
    EXTFIQ = 0, BLINT = 1, WEINT = 2, MCINT = 3,
    CSINT = 4, EINT1 = 5, EINT2 = 6, EINT3 = 7,
    TC1OI = 8, TC2OI = 9, RTCMI = 10, TINT = 11,
    UTXINT1 = 12, URXINT1 = 13, UMSINT = 14, SSEOTI = 15,
    KBDINT = 16, SS2RX = 17, SS2TX = 18, UTXINT2 = 28, URXINT2 = 29,
    DAIINT = 32,
};
constexpr int kSourceCount = 48;

// Sources that exist in each status register.
constexpr std::uint32_t kValid1 = 0xFFFF;
constexpr std::uint32_t kValid2 = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 12) | (1u << 13);
constexpr std::uint32_t kValid3 = 1u << 0;
// INTSR1 bits 0..3 are the FIQ sources.
constexpr std::uint32_t kFiqSources1 = 0xF;

}  // namespace ep7312::irq
