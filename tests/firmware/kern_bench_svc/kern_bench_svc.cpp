// The tasks that the kernel benchmark times for the services beyond the
// semaphores (bench_tasks.S): a mailbox, a queue and a flag group posted by
// task P to the higher-priority task W, then a mutex that P owns while W
// waits for it (P raised to the mutex's priority) and gives back to W.
#include "includes.h"

#define BENCH_STK_WORDS 256
#define BENCH_PIP       4

extern "C" {

void BenchWaiter(void *pdata);
void BenchPoster(void *pdata);

OS_STK BenchaStkW[BENCH_STK_WORDS];
OS_STK BenchaStkP[BENCH_STK_WORDS];
OS_EVENT *BenchpMbox;
OS_EVENT *BenchpQ;
OS_EVENT *BenchpKick;
OS_EVENT *BenchpMutex;
OS_FLAG_GRP *BenchpGrp;
void *BenchapQ[4];
INT8U BenchbErr;

void APP_vMain(void)
{
    OSInit();
    BenchpMbox = OSMboxCreate(nullptr);
    BenchpQ = OSQCreate(BenchapQ, 4);
    BenchpKick = OSSemCreate(0);
    BenchpMutex = OSMutexCreate(BENCH_PIP, &BenchbErr);
    BenchpGrp = OSFlagCreate(0, &BenchbErr);
    OSTaskCreate(BenchWaiter, nullptr, &BenchaStkW[BENCH_STK_WORDS - 1], 5);
    OSTaskCreate(BenchPoster, nullptr, &BenchaStkP[BENCH_STK_WORDS - 1], 10);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}

}  // extern "C"
