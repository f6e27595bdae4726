/* A bare program that greets on UART1, then loads from an address where
   the board has no device. */
#include "ep7312.h"

static void put(const char *s)
{
    for (; *s; s++) {
        while (rSYSFLG1 & SYSFLG_UTXFF) {
        }
        rUARTDR1 = (unsigned char)*s;
    }
}

volatile unsigned int bare_value = 1;  /* data: nothing clears .bss here */

void bare_main(void)
{
    put("bare\r\n");
    bare_value = *(volatile unsigned int *)0x20000000; /* fault: data abort */
    for (;;) {
    }
}
