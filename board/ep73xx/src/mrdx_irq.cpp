// Interrupt sources: the dispatcher that the kernel's IRQ entry calls, and
// the start of the kernel tick on timer 1.
#include "includes.h"

// Serves, in a fixed order, each of the seven known sources that is pending
// and enabled in the status and mask values read once per register pair.
// Timers are cleared here before their handler runs; every other handler
// removes its own cause. The tick is the common case, the others rare.
extern "C" void C_IRQHandler(void)
{
    unsigned int wTemp;

    wTemp = rINTSR1 & rINTMR1;
    if (__builtin_expect(wTemp & INT_EINT3, 0)) {
        pISR_EINT3();
    }
    if (__builtin_expect(wTemp & INT_TC1OI, 1)) {
        rTC1EOI = 0;
        pISR_TC1OI();
    }
    if (__builtin_expect(wTemp & INT_TC2OI, 0)) {
        rTC2EOI = 0;
        pISR_TC2OI();
    }
    if (__builtin_expect(wTemp & INT_URXINT1, 0)) {
        pISR_URXINT1();
    }
    if (__builtin_expect(wTemp & INT_UTXINT1, 0)) {
        pISR_UTXINT1();
    }

    wTemp = rINTSR2 & rINTMR2;
    if (__builtin_expect(wTemp & INT_URXINT2, 0)) {
        pISR_URXINT2();
    }
    if (__builtin_expect(wTemp & INT_UTXINT2, 0)) {
        pISR_UTXINT2();
    }
}

// Timer 1 reload value for a tick rate: one less than the 512 kHz periods
// per tick, limited to the 16-bit counter and to the fastest tick the
// kernel can serve. Rate 0 and rates below 8 per second get the slowest
// tick the timer gives (0xFFFF); rates above MRDX_MAX_TICK_RATE that rate.
static unsigned int __TickReload(unsigned int wTicksPerSec)
{
    if (wTicksPerSec == 0) {
        return TIMER_MAX_RELOAD;
    }
    if (wTicksPerSec > MRDX_MAX_TICK_RATE) {
        wTicksPerSec = MRDX_MAX_TICK_RATE;
    }
    unsigned int wPeriods = TIMER_CLK_512K / wTicksPerSec;
    if (wPeriods - 1 > TIMER_MAX_RELOAD) {
        return TIMER_MAX_RELOAD;
    }
    return wPeriods - 1;
}

// OSTimeTick in the timer 1 slot, timer 1 reloading at 512 kHz, a stale
// interrupt cleared, then the interrupt unmasked; all with IRQ and FIQ off.
extern "C" void MRDX_vStartTicker(unsigned int wTicksPerSec)
{
    OS_CPU_SR cpu_sr;

    OS_ENTER_CRITICAL();
    pISR_TC1OI = OSTimeTick;
    rSYSCON1 = rSYSCON1 | SYSCON1_TC1M;
    rSYSCON1 = rSYSCON1 | SYSCON1_TC1S;
    rTC1D = __TickReload(wTicksPerSec);
    rTC1EOI = 0;
    rINTMR1 = rINTMR1 | INT_TC1OI;
    OS_EXIT_CRITICAL();
}
