// pingpong: two tasks meet at a semaphore. Ping gives the semaphore every
// 200 ms but skips every fourth round; Pong waits for it with a time-out
// of 300 ms and says how long it waited, or that the wait timed out.
#include "includes.h"

#define TASK_STK_SIZE 256         // words: enough for printf with %d
#define PONG_PRIO     4           // the lower the number, the higher the priority
#define PING_PRIO     5
#define PONG_TIMEOUT  300         // ticks (ms at 1000 ticks a second)

static OS_STK    PingStk[TASK_STK_SIZE] OS_STK_ALIGNED;
static OS_STK    PongStk[TASK_STK_SIZE] OS_STK_ALIGNED;
static OS_EVENT *Ball;            // the semaphore the two tasks share

static void PingTask(void *pdata)
{
    (void)pdata;
    for (int wRound = 1;; wRound++) {
        if (wRound % 4 == 0) {
            printf("ping %d: skipped\n", wRound);
        } else {
            printf("ping %d\n", wRound);
            // Pong has the higher priority: it runs at once, inside this
            // call, and has printed its line before OSSemPost returns.
            OSSemPost(Ball);
        }
        OSTimeDly(200);
    }
}

static void PongTask(void *pdata)
{
    INT8U err;

    (void)pdata;
    for (;;) {
        INT32U wStart = OSTimeGet();
        // Wait for the ball, at most PONG_TIMEOUT ticks (0 would wait for
        // ever). err tells which of the two ended the wait.
        OSSemPend(Ball, PONG_TIMEOUT, &err);
        INT32U wWaited = OSTimeGet() - wStart;
        if (err == OS_NO_ERR) {
            printf("  pong after %lu ms\n", (unsigned long)wWaited);
        } else if (err == OS_TIMEOUT) {
            printf("  pong: time-out after %lu ms\n", (unsigned long)wWaited);
        } else {
            printf("  pong: error %d\n", err);
        }
    }
}

void APP_vMain(void)
{
    INT8U err;

    OSInit();
    Ball = OSSemCreate(0);        // no ball yet: Pong's first wait blocks
    OSTaskCreate(PongTask, (void *)0, &PongStk[TASK_STK_SIZE - 1], PONG_PRIO);
    OSTaskCreate(PingTask, (void *)0, &PingStk[TASK_STK_SIZE - 1], PING_PRIO);
    OSTaskNameSet(PONG_PRIO, "Pong", &err);
    OSTaskNameSet(PING_PRIO, "Ping", &err);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}
