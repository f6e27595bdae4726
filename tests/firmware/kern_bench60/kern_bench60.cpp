// The tick with 60 tasks: 57 that sleep for a minute at a time, one that
// spins at Bench60Spin (every tick interrupts it and switches nothing), and
// the statistics and idle tasks. The sleepers' stacks lie in SDRAM, which
// the image leaves free.
#include "includes.h"

#define BENCH60_SLEEPERS   57
#define BENCH60_STK_WORDS  128
#define BENCH60_STK_SADDR  SDRAM_SADDR

extern "C" {

OS_STK Bench60aStkSpin[BENCH60_STK_WORDS];

static void Bench60Sleeper(void *)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

__attribute__((noinline, noreturn)) void Bench60Spin(void *)
{
    for (;;) {
        __asm__ volatile("" ::: "memory");
    }
}

void APP_vMain(void)
{
    OSInit();
    OS_STK *pStk = reinterpret_cast<OS_STK *>(BENCH60_STK_SADDR);
    for (INT8U prio = 1; prio <= BENCH60_SLEEPERS; prio++) {
        pStk += BENCH60_STK_WORDS;
        OSTaskCreate(Bench60Sleeper, nullptr, pStk - 1, prio);
    }
    OSTaskCreate(Bench60Spin, nullptr, &Bench60aStkSpin[BENCH60_STK_WORDS - 1], BENCH60_SLEEPERS + 1);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}

}  // extern "C"
