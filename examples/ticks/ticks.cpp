// ticks: a task that measures its own jitter against the kernel's tick.
//
// Timer 1 counts down from its reload value at 512 kHz and raises the tick
// when it passes zero; it then starts again from the reload value. So a task
// that wakes on a tick can read the counter and know how long ago the tick
// came: (reload - count) periods of 1/512000 s. The Meter task does that on
// every tick and, once a second, prints the shortest and longest wake-up
// latency it saw. The difference is its jitter.
//
// To give it some, the Busy task, of higher priority, wakes every 7 ticks
// and keeps the processor for a while: when both wake on the same tick,
// Meter waits for Busy to finish.
#include "includes.h"

#define TASK_STK_SIZE 256
#define BUSY_PRIO     1           // preempts Meter
#define METER_PRIO    2
#define BUSY_LOOPS    2500        // about 0.45 ms of work

// The tick's reload value: 512000 / 1000 periods less one.
#define TICK_RELOAD   (TIMER_CLK_512K / OS_TICKS_PER_SEC - 1)

static OS_STK BusyStk[TASK_STK_SIZE] OS_STK_ALIGNED;
static OS_STK MeterStk[TASK_STK_SIZE] OS_STK_ALIGNED;

// Microseconds since the last tick, from timer 1's counter.
static unsigned int SinceTick(void)
{
    unsigned int wCount = rTC1D & TIMER_MAX_RELOAD;
    return (TICK_RELOAD - wCount) * 1000000u / TIMER_CLK_512K;
}

static void BusyTask(void *pdata)
{
    (void)pdata;
    for (;;) {
        OSTimeDly(7);
        for (volatile int i = 0; i < BUSY_LOOPS; i++) {
        }
    }
}

static void MeterTask(void *pdata)
{
    (void)pdata;
    for (;;) {
        unsigned int wMin = ~0u, wMax = 0, wMissed = 0;

        // One second of ticks. OSTimeDly(1) wakes on the next tick; if the
        // task woke later than one tick after the previous wake, it missed
        // ticks, which OSTimeGet shows.
        OSTimeDly(1);
        INT32U wLast = OSTimeGet();
        for (int i = 0; i < OS_TICKS_PER_SEC; i++) {
            OSTimeDly(1);
            unsigned int wLatency = SinceTick();
            INT32U wNow = OSTimeGet();
            if (wNow - wLast != 1) {
                wMissed++;
            }
            wLast = wNow;
            if (wLatency < wMin) wMin = wLatency;
            if (wLatency > wMax) wMax = wLatency;
        }
        printf("wake-up after the tick: min %u us, max %u us, jitter %u us, missed ticks %u\n",
               wMin, wMax, wMax - wMin, wMissed);
    }
}

void APP_vMain(void)
{
    INT8U err;

    OSInit();
    OSTaskCreate(BusyTask, (void *)0, &BusyStk[TASK_STK_SIZE - 1], BUSY_PRIO);
    OSTaskCreate(MeterTask, (void *)0, &MeterStk[TASK_STK_SIZE - 1], METER_PRIO);
    OSTaskNameSet(BUSY_PRIO, "Busy", &err);
    OSTaskNameSet(METER_PRIO, "Meter", &err);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}
