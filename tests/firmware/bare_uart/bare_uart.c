/* The bare UART program: prints a greeting on UART1 as the boot monitor left
   it, starts timer 1 at 1 kHz, prints a line from each of three timer
   interrupts, prints a last line and stops in bare_done. */
#include "ep7312.h"

#define TICKS_WANTED 3

void bare_enable_irq(void);
void bare_disable_irq(void);
void bare_halt(void);

static volatile unsigned ticks;
static const char *volatile greeting = "bare_uart: hello over UART1\r\n";

static void put_char(char c) {
    while (rSYSFLG1 & SYSFLG_UTXFF) {
    }
    rUARTDR1 = (unsigned char)c;
}

static void put_string(const char *s) {
    while (*s) put_char(*s++);
}

/* Timer 1 interrupt: acknowledge it and report the tick. */
void bare_tick(void) {
    if (!(rINTSR1 & rINTMR1 & INT_TC1OI)) return;
    rTC1EOI = 0;
    ++ticks;
    put_string("tick ");
    put_char((char)('0' + ticks));
    put_string("\r\n");
}

void __attribute__((noinline)) bare_done(void) {
    put_string("bare_uart: done\r\n");
    bare_halt();
}

void bare_main(void) {
    put_string(greeting);
    rSYSCON1 |= SYSCON1_TC1M | SYSCON1_TC1S;  /* reload mode, 512 kHz */
    rTC1D = TIMER_CLK_512K / 1000 - 1;         /* 1 ms */
    rTC1EOI = 0;
    rINTMR1 |= INT_TC1OI;
    bare_enable_irq();
    while (ticks < TICKS_WANTED) {
    }
    bare_disable_irq();
    rINTMR1 &= ~INT_TC1OI;
    bare_done();
}
