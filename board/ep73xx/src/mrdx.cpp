// MERIDOX board main routine: installs the halt handlers and the kernel's
// IRQ entry, brings up the console, prints the banner and runs the
// application. Also the system's own printf.
#include <stdarg.h>
#include <stdio.h>

#include "includes.h"

#define PRINTF_BUF_SIZE  256   // one formatted text and its terminator

extern "C" void C_vMain(void)
{
    __vInitHaltHandlers();
    pISR_IRQ = UCOS_IRQHandler;

    CONSOL_Select(1);
    CONSOL_Init(115200, 1);
    __vLogo();

    APP_vMain();

    CONSOL_Printf("APP has ended...\n");
}

// printf of the system: formatted text to the console, cut at 255
// characters. Returns 0 whatever it printed.
extern "C" int printf(const char *pbFmt, ...)
{
    va_list ap;
    char abString[PRINTF_BUF_SIZE];

    va_start(ap, pbFmt);
    CONSOL_VFormat(abString, sizeof abString, pbFmt, ap);
    va_end(ap);
    CONSOL_SendString(abString);
    return 0;
}
