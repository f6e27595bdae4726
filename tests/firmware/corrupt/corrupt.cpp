// A word that one store corrupts, to be found backwards in the debugger:
// the sampler task keeps its last eight samples in a ring and, once, writes
// one past the ring's end, over the guard word behind it; the checker task
// finds the guard changed and reports it on the console.
#include "includes.h"

#define CR_STK_WORDS 512     // both tasks print with CONSOL_Printf
#define CR_RING_WORDS 8
#define CR_GUARD 0x600DF00Du

extern "C" {

OS_STK CrSamplerStk[CR_STK_WORDS] OS_STK_ALIGNED;
OS_STK CrCheckerStk[CR_STK_WORDS] OS_STK_ALIGNED;

struct CrSamples {
    INT32U aRing[CR_RING_WORDS];
    INT32U wGuard;           // must never change
};
CrSamples CrData = {{0}, CR_GUARD};

// Kept out of line so that the store is one instruction of its own.
__attribute__((noinline)) void CrRecord(INT32U *pwRing, INT32U wIndex, INT32U wValue)
{
    pwRing[wIndex] = wValue;
}

__attribute__((noinline)) void CrReport(INT32U wGuard)
{
    CONSOL_Printf("guard corrupted: %x\n", (unsigned)wGuard);
}

static void CrSampler(void *)
{
    for (INT32U wCount = 0;; wCount++) {
        INT32U wIndex = wCount % CR_RING_WORDS;
        if (wCount == 37) {
            wIndex = CR_RING_WORDS;    // the bug: one past the end, once
        }
        CrRecord(CrData.aRing, wIndex, wCount);
        OSTimeDly(3);
    }
}

static void CrChecker(void *)
{
    CONSOL_SendString("corrupt: running\n");
    for (;;) {
        if (CrData.wGuard != CR_GUARD) {
            CrReport(CrData.wGuard);
            for (;;) {
                OSTimeDly(1000);
            }
        }
        OSTimeDly(10);
    }
}

void APP_vMain(void)
{
    OSInit();
    OSTaskCreate(CrChecker, nullptr, &CrCheckerStk[CR_STK_WORDS - 1], 1);
    OSTaskCreate(CrSampler, nullptr, &CrSamplerStk[CR_STK_WORDS - 1], 2);
    MRDX_vStartTicker(1000);
    OSStart();
}

}  // extern "C"
