// mailbox: a producer and a consumer sharing a mailbox. Every 250 ms the
// Sensor task makes a reading (a number and a temperature) and posts a
// pointer to it; the Display task waits for each one and prints it, the
// temperature as a float. A mailbox holds one message, so the Sensor
// fills the other of two readings while Display prints one.
#include "includes.h"

#define TASK_STK_SIZE  256        // words: enough for printf with %f
#define DISPLAY_PRIO   4          // the lower the number, the higher the priority
#define SENSOR_PRIO    5
#define DISPLAY_WAIT   1000       // ticks Display waits before it says so

struct Reading {
    INT32U wNumber;
    FP32   fCelsius;
};

static OS_STK    SensorStk[TASK_STK_SIZE] OS_STK_ALIGNED;
static OS_STK    DisplayStk[TASK_STK_SIZE] OS_STK_ALIGNED;
static OS_EVENT *Box;             // the mailbox the two tasks share
static Reading   aReadings[2];

static void SensorTask(void *pdata)
{
    (void)pdata;
    for (INT32U wNumber = 1;; wNumber++) {
        Reading *pReading = &aReadings[wNumber % 2];
        pReading->wNumber = wNumber;
        pReading->fCelsius = 20.0f + 0.25f * (FP32)(wNumber % 8);
        // Display has the higher priority and waits: it takes the message
        // and prints it inside this call. Had it not taken the last one
        // yet, the post would say OS_MBOX_FULL and keep the old message.
        INT8U err = OSMboxPost(Box, pReading);
        if (err == OS_MBOX_FULL) {
            printf("sensor: reading %lu dropped, the mailbox is full\n", (unsigned long)wNumber);
        }
        OSTimeDly(250);
    }
}

static void DisplayTask(void *pdata)
{
    INT8U err;

    (void)pdata;
    for (;;) {
        // Waits for the next message, at most DISPLAY_WAIT ticks (0 would
        // wait for ever); err tells which of the two ended the wait.
        Reading *pReading = (Reading *)OSMboxPend(Box, DISPLAY_WAIT, &err);
        if (err == OS_NO_ERR) {
            printf("reading %lu: %.2f C\n", (unsigned long)pReading->wNumber, (double)pReading->fCelsius);
        } else {
            printf("display: no reading for %d ms (error %d)\n", DISPLAY_WAIT, err);
        }
    }
}

void APP_vMain(void)
{
    INT8U err;

    OSInit();
    Box = OSMboxCreate((void *)0);   // empty: Display's first wait blocks
    OSEventNameSet(Box, "Readings", &err);
    OSTaskCreate(DisplayTask, (void *)0, &DisplayStk[TASK_STK_SIZE - 1], DISPLAY_PRIO);
    OSTaskCreate(SensorTask, (void *)0, &SensorStk[TASK_STK_SIZE - 1], SENSOR_PRIO);
    OSTaskNameSet(DISPLAY_PRIO, "Display", &err);
    OSTaskNameSet(SENSOR_PRIO, "Sensor", &err);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}
