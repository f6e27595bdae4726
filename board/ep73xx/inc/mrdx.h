// MERIDOX board services: the board main routine, the halt handlers, the
// banner, the RAM test, interrupt-source dispatch, the kernel tick and the
// ISR table. Usable from C and C++.
#ifndef MRDX_H
#define MRDX_H

#include "ep7312.h"

// ---- stacks reported on ------------------------------------------------------------
// "Base" is the top of a stack, "End" its lowest address.
#define __nSVCStkBase  (STK_SADDR + _SVC_STKSIZE)
#define __nSVCStkEnd   (STK_SADDR)
#define __nSVCStkSize  (_SVC_STKSIZE)
#define __nIRQStkBase  (STK_SADDR + _SVC_STKSIZE + _UND_STKSIZE + _ABT_STKSIZE + _IRQ_STKSIZE)
#define __nIRQStkEnd   (STK_SADDR + _SVC_STKSIZE + _UND_STKSIZE + _ABT_STKSIZE)
#define __nIRQStkSize  (_IRQ_STKSIZE)

// ---- ISR table ----------------------------------------------------------------------
// One 32-bit handler address per slot at ISR_BADDR. Exception slots sit at
// the offset of their vector; the slot of interrupt source n at 0x20 + 4n.
// A handler is installed by storing it: `pISR_EINT3 = MyHandler;`.
typedef void (*MRDX_ISR)(void);
#define ISR_SLOT(offset)  (*(MRDX_ISR volatile *)(ISR_BADDR + (offset)))

#define pISR_UNDEF    ISR_SLOT(0x04)
#define pISR_SWI      ISR_SLOT(0x08)
#define pISR_PABORT   ISR_SLOT(0x0C)
#define pISR_DABORT   ISR_SLOT(0x10)
#define pISR_IRQ      ISR_SLOT(0x18)
#define pISR_FIQ      ISR_SLOT(0x1C)
#define pISR_EINT3    ISR_SLOT(0x3C)   // source 7
#define pISR_TC1OI    ISR_SLOT(0x40)   // source 8
#define pISR_TC2OI    ISR_SLOT(0x44)   // source 9
#define pISR_UTXINT1  ISR_SLOT(0x50)   // source 12
#define pISR_URXINT1  ISR_SLOT(0x54)   // source 13
#define pISR_UTXINT2  ISR_SLOT(0x6C)   // source 19
#define pISR_URXINT2  ISR_SLOT(0x70)   // source 20

#ifdef __cplusplus
extern "C" {
#endif

// ---- board main routine and what it calls ----------------------------------------------
void C_vMain(void);
void APP_vMain(void);           // the application's main routine
void __vInitHaltHandlers(void);
void __vLogo(void);

// Halt handlers: print one fixed line and stop the board. Entered only
// through the ISR table.
void __HaltUndef(void) __attribute__((noreturn));
void __HaltSwi(void) __attribute__((noreturn));
void __HaltPabort(void) __attribute__((noreturn));
void __HaltDabort(void) __attribute__((noreturn));
void __HaltIrq(void) __attribute__((noreturn));
void __HaltFiq(void) __attribute__((noreturn));

// ---- services for applications ---------------------------------------------------------
// The fastest tick the board serves: 15 periods of the 512 kHz timer
// (34133 ticks a second), about 2170 cycles at 74 MHz. The costliest tick,
// one on which the delays of all OS_MAX_TASKS application tasks end and
// which switches to the first of them, takes about 1040 cycles on the
// emulated board (bench_kernel_bench), so up to this rate even that tick
// leaves more than half of the processor to the tasks; one period less
// would not. Much faster rates leave nothing: at 512000 (an interrupt every
// 144 cycles) the tick alone is more than the processor can do.
#define MRDX_MAX_TICK_RATE  34133

// Destructive test of the words from wSAddr up to wEAddr (exclusive).
void MRDX_vRamTest(const char *pbID, unsigned int wSAddr, unsigned int wEAddr);
// Timer 1 drives OSTimeTick wTicksPerSec times a second (8 to
// MRDX_MAX_TICK_RATE). A faster rate gets MRDX_MAX_TICK_RATE, a slower one
// (0 included) the slowest tick of the 16-bit timer, about 7.8 a second.
void MRDX_vStartTicker(unsigned int wTicksPerSec);
// Interrupt-source dispatcher, called by the kernel's IRQ entry.
void C_IRQHandler(void);

// Formatted output to the console; always returns 0.
int printf(const char *pbFmt, ...);

#ifdef __cplusplus
}
#endif

#endif  // MRDX_H
