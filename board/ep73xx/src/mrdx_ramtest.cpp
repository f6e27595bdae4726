// Destructive RAM test: every word of the range gets its own address, then
// every word is read back. Progress and verdict share one console line.
#include "includes.h"

#define LAST_WORD  0xFFFFFFFCu   // the highest word of the address space

extern "C" void MRDX_vRamTest(const char *pbID, unsigned int wSAddr, unsigned int wEAddr)
{
    unsigned int wI;
    unsigned int wJ;
    unsigned char bError = 0;

    CONSOL_Printf("\n%s(%08xh-%08xh):WR", pbID, wSAddr, wEAddr);

    // Both passes stop after the last word of the address space rather
    // than wrap around to address 0.
    for (wI = wSAddr; wI < wEAddr; wI += 4) {
        *(volatile unsigned int *)wI = wI;
        if (wI >= LAST_WORD) {
            break;
        }
    }

    CONSOL_Printf("\b\bRD");

    for (wI = wSAddr; wI < wEAddr; wI += 4) {
        wJ = *(volatile unsigned int *)wI;
        if (wJ != wI) {
            bError = 1;
        }
        if (wI >= LAST_WORD) {
            break;
        }
    }

    if (bError) {
        CONSOL_Printf("\b\bFAIL\n");
    } else {
        CONSOL_Printf("\b\bO.K.\n");
    }
}
