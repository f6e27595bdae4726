// One task more than OS_MAX_TASKS allows, and a task that returns from its
// body after a few ticks.
#include "includes.h"

#define FT_STK_WORDS       128   // enough for the tasks that do not format text
#define FT_START_STK_WORDS 512   // the start task prints with CONSOL_Printf

extern "C" {

OS_STK FtStk[OS_MAX_TASKS + 1][FT_STK_WORDS] OS_STK_ALIGNED;
OS_STK FtStartStk[FT_START_STK_WORDS] OS_STK_ALIGNED;

static void FtSleeper(void *)
{
    for (;;) {
        OSTimeDly(100);
    }
}

static void FtReturner(void *)
{
    OSTimeDly(5);
    CONSOL_SendString("returning\n");
}

static void FtStart(void *)
{
    OSTaskCreate(FtReturner, nullptr, &FtStk[1][FT_STK_WORDS - 1], 1);
    // Priorities 2 .. OS_MAX_TASKS: with the two tasks above, the last
    // one finds no task block free.
    for (INT8U i = 2; i <= OS_MAX_TASKS; i++) {
        INT8U err = OSTaskCreate(FtSleeper, nullptr, &FtStk[i][FT_STK_WORDS - 1], i);
        CONSOL_Printf("%d:%d ", (int)i, (int)err);
    }
    CONSOL_SendString("\n");
    for (;;) {
        OSTimeDly(1000);
    }
}

void APP_vMain(void)
{
    OSInit();
    OSTaskCreate(FtStart, nullptr, &FtStartStk[FT_START_STK_WORDS - 1], 0);
    MRDX_vStartTicker(1000);
    OSStart();
}

}  // extern "C"
