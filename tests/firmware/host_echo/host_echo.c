/* The echo program: greets on UART1 as the boot monitor left it, then
   sends back every byte that arrives, unchanged, for ever. */
#include "ep7312.h"

static void put_char(unsigned char c) {
    while (rSYSFLG1 & SYSFLG_UTXFF) {
    }
    rUARTDR1 = c;
}

static unsigned char get_char(void) {
    while (rSYSFLG1 & SYSFLG_URXFE) {
    }
    return (unsigned char)(rUARTDR1 & 0xFF);
}

void echo_main(void) {
    const char *s = "host_echo: ready\r\n";
    while (*s) put_char((unsigned char)*s++);
    for (;;) put_char(get_char());
}
