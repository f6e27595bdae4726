// The costliest tick: every application task the kernel has room for
// (OS_MAX_TASKS, at priorities 1 up) sleeps the same 4 ticks from the same
// tick, so every fourth tick readies all of them at once and switches to
// the first. TickWoke marks where that task runs again; the benchmark
// times the tick from the timer's underflow to there.
#include "includes.h"

#define TICK_WORDS 256
#define TICK_SLEEP 4

extern "C" {

OS_STK TickaStk[OS_MAX_TASKS][TICK_WORDS];

// The highest-priority task is back from its sleep.
__attribute__((noinline)) void TickWoke(void)
{
    __asm__ volatile("" ::: "memory");
}

static void TickSleeper(void *pdata)
{
    const bool first = pdata != nullptr;
    for (;;) {
        OSTimeDly(TICK_SLEEP);
        if (first) {
            TickWoke();
        }
    }
}

void APP_vMain(void)
{
    OSInit();
    for (INT32U i = 0; i < OS_MAX_TASKS; i++) {
        OSTaskCreate(TickSleeper, i == 0 ? &TickaStk[0][0] : nullptr, &TickaStk[i][TICK_WORDS - 1],
                     static_cast<INT8U>(1 + i));
    }
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}

}  // extern "C"
