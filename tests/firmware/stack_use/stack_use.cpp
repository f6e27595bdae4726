// Stack use of the kinds of task the README sizes: each runs its work
// repeatedly on a cleared 512-word stack, and after 200 ms a reporting task
// prints what each has used, as OSTaskStkChk measures it.
#include "includes.h"

#define STK_WORDS 512
#define KINDS     4

static OS_STK Stk[KINDS + 1][STK_WORDS] OS_STK_ALIGNED;

static void PrintInt(void *pdata)
{
    (void)pdata;
    for (;;) {
        printf("%d\n", 12345);
        OSTimeDly(7);
    }
}

static void PrintFloat(void *pdata)
{
    (void)pdata;
    for (;;) {
        printf("%f %e %g\n", 3.14159, 2.5e-10, 1e300);
        OSTimeDly(7);
    }
}

static void ConsolePrintInt(void *pdata)
{
    (void)pdata;
    for (;;) {
        CONSOL_Printf("%d\n", -6789);
        OSTimeDly(7);
    }
}

static void DelayOnly(void *pdata)
{
    (void)pdata;
    for (;;) {
        OSTimeDly(1);
    }
}

static void Report(void *pdata)
{
    static const char *const apbKind[KINDS] = {"printf-d", "printf-f", "consol-d", "delay"};

    (void)pdata;
    OSTimeDly(200);
    for (int i = 0; i < KINDS; i++) {
        OS_STK_DATA data;
        OSTaskStkChk((INT8U)(i + 1), &data);
        printf("%s %lu\n", apbKind[i], (unsigned long)data.OSUsed);
    }
    CONSOL_SendString("done\n");
    for (;;) {
        OSTimeDly(1000);
    }
}

void APP_vMain(void)
{
    void (*const apTask[KINDS + 1])(void *) = {Report, PrintInt, PrintFloat, ConsolePrintInt, DelayOnly};

    OSInit();
    for (int i = 0; i <= KINDS; i++) {
        OSTaskCreateExt(apTask[i], (void *)0, &Stk[i][STK_WORDS - 1], (INT8U)i, (INT16U)i, &Stk[i][0],
                        STK_WORDS, (void *)0, OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR);
    }
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}
