// RAM test image: 'r' tests a range typed as two number lines (start, end);
// 't' tests the last words of the address space, where nothing answers,
// counting the data aborts instead of halting.
#include "includes.h"

#define STX 2
#define EOT 4

extern "C" {
void SkipAbort(void);
volatile unsigned int AbortCount;
}

void APP_vMain(void)
{
    CONSOL_SendString("ready");
    CONSOL_SendChar(EOT);
    for (;;) {
        switch (CONSOL_GetCh()) {
        case 'r': {
            unsigned int wSAddr = (unsigned int)CONSOL_GetIntNum();
            unsigned int wEAddr = (unsigned int)CONSOL_GetIntNum();
            CONSOL_SendChar(STX);
            MRDX_vRamTest("RAM", wSAddr, wEAddr);
            break;
        }
        case 't':
            CONSOL_SendChar(STX);
            AbortCount = 0;
            pISR_DABORT = SkipAbort;
            MRDX_vRamTest("TOP", 0xFFFFFFF0u, 0xFFFFFFFFu);
            pISR_DABORT = __HaltDabort;
            CONSOL_Printf("aborts=%u", AbortCount);
            break;
        default:
            CONSOL_SendString("?");
            break;
        }
        CONSOL_SendChar(EOT);
    }
}
