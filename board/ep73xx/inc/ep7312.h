// EP7312 memory map, internal registers and bit masks as the MERIDOX
// image sees them. In C and C++ every register is a volatile 32-bit
// lvalue (`rINTMR1 = 0;`, `x = rINTSR1;`); in assembly the same names
// are the registers' addresses (`ldr r0, =rINTMR1`).
#ifndef EP7312_H
#define EP7312_H

// ---- memory map ---------------------------------------------------------------
#define FLASH_SADDR   0x00000000   // start of flash
#define SRAM_SADDR    0x06000000   // start of the on-chip SRAM
#define SRAM_EADDR    0x0600BFFF   // last byte of the on-chip SRAM
#define SRAM_SIZE     0x0000C000   // 48 KiB
#define SFR_BADDR     0x08000000   // base of the internal registers
#define SDRAM_SADDR   0x09000000   // start of SDRAM
#define SDRAM_EADDR   0x09FFFFFF   // last byte of SDRAM, the end of free RAM
#define ISR_BADDR     0x06000000   // ISR table, the bottom 0x200 bytes of SRAM

// Mode stacks, from STK_SADDR upwards: SVC, UND, ABT, IRQ, FIQ.
#define STK_SADDR     0x06006900
#define STK_SIZE      0x00005700   // STK_SADDR + STK_SIZE = SRAM_EADDR + 1
#define _SVC_STKSIZE  0x5000
#define _UND_STKSIZE  0x0100
#define _ABT_STKSIZE  0x0100
#define _IRQ_STKSIZE  0x0400
#define _FIQ_STKSIZE  0x0100

// ---- register access ------------------------------------------------------------
#ifdef __ASSEMBLER__
#define EP7312_REG(offset)  (SFR_BADDR + (offset))
#else
#define EP7312_REG(offset)  (*(volatile unsigned int *)(SFR_BADDR + (offset)))
#endif

// System control and flags
#define rSYSCON1   EP7312_REG(0x0100)
#define rSYSFLG1   EP7312_REG(0x0140)
#define rSYSCON2   EP7312_REG(0x1100)
#define rSYSFLG2   EP7312_REG(0x1140)
#define rSYSCON3   EP7312_REG(0x2200)

// Memory controller (set up by the boot environment, never written here)
#define rMEMCFG1   EP7312_REG(0x0180)
#define rMEMCFG2   EP7312_REG(0x01C0)
#define rSDCONF    EP7312_REG(0x2300)
#define rSDRFPR    EP7312_REG(0x2340)

// Interrupt controller
#define rINTSR1    EP7312_REG(0x0240)
#define rINTMR1    EP7312_REG(0x0280)
#define rINTSR2    EP7312_REG(0x1240)
#define rINTMR2    EP7312_REG(0x1280)
#define rINTSR3    EP7312_REG(0x2240)
#define rINTMR3    EP7312_REG(0x2280)

// Timers
#define rTC1D      EP7312_REG(0x0300)
#define rTC2D      EP7312_REG(0x0340)
#define rTC1EOI    EP7312_REG(0x06C0)
#define rTC2EOI    EP7312_REG(0x0700)

// UARTs: the UART2 set lies UART2_OFFSET above the UART1 set
#define rUARTDR1   EP7312_REG(0x0480)
#define rUBRLCR1   EP7312_REG(0x04C0)
#define rUARTDR2   EP7312_REG(0x1480)
#define rUBRLCR2   EP7312_REG(0x14C0)
#define UART2_OFFSET  0x1000

// ---- bit masks ----------------------------------------------------------------------
// rSYSCON1 / rSYSCON2
#define SYSCON1_TC1M     0x00000010   // timer 1 prescale mode: reload from rTC1D
#define SYSCON1_TC1S     0x00000020   // timer 1 clocked at 512 kHz
#define SYSCON1_TC2M     0x00000040   // timer 2 prescale mode: reload from rTC2D
#define SYSCON1_TC2S     0x00000080   // timer 2 clocked at 512 kHz
#define SYSCON_UARTEN    0x00000100   // UART enable (UART1 in SYSCON1, UART2 in SYSCON2)

// rSYSFLG1 / rSYSFLG2
#define SYSFLG_URXFE     0x00400000   // receive FIFO empty
#define SYSFLG_UTXFF     0x00800000   // transmit FIFO full

// rUBRLCR1 / rUBRLCR2
#define UBRLCR_BRDIV     0x00000FFF   // bit rate divisor: 230400 / (BRDIV + 1) bit/s
#define UBRLCR_FIFOEN_SHIFT 16        // FIFO enable bit
#define UBRLCR_WRDLEN8   0x00060000   // 8 data bits
#define UART_CLK_DIV     230400       // bit rate for divisor 0

// rINTSR1 / rINTMR1
#define INT_EXTFIQ       0x00000001   // external FIQ
#define INT_EINT3        0x00000080   // external interrupt 3
#define INT_TC1OI        0x00000100   // timer 1 underflow
#define INT_TC2OI        0x00000200   // timer 2 underflow
#define INT_UTXINT1      0x00001000   // UART1 transmit
#define INT_URXINT1      0x00002000   // UART1 receive
// rINTSR2 / rINTMR2
#define INT_UTXINT2      0x00001000   // UART2 transmit
#define INT_URXINT2      0x00002000   // UART2 receive

// Timer clock in prescale mode with SYSCON1_TC1S set
#define TIMER_CLK_512K   512000
#define TIMER_MAX_RELOAD 0xFFFF       // the timer counters are 16 bits wide

#endif  // EP7312_H
