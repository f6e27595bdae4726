// The tasks that the kernel benchmark times: a semaphore handed from task
// P to the higher-priority task W, W's one-tick sleeps, and then ticks that
// switch nothing while P spins.
#include "includes.h"

#define BENCH_STK_WORDS 256

extern "C" {

void BenchWaiter(void *pdata);
void BenchPoster(void *pdata);

OS_STK BenchaStkW[BENCH_STK_WORDS];
OS_STK BenchaStkP[BENCH_STK_WORDS];
OS_EVENT *BenchpSem;
INT8U BenchbErr;

void APP_vMain(void)
{
    OSInit();
    BenchpSem = OSSemCreate(0);
    OSTaskCreate(BenchWaiter, nullptr, &BenchaStkW[BENCH_STK_WORDS - 1], 5);
    OSTaskCreate(BenchPoster, nullptr, &BenchaStkP[BENCH_STK_WORDS - 1], 10);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}

}  // extern "C"
