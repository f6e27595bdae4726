// EXAMPLE #1: ten worker tasks share one semaphore and print their own digit
// every 5 ticks; the start task, at the highest priority, measures the idle
// capacity first and then prints once a second the number of tasks, the CPU
// usage and the task switches of that second, until ESC is typed.
#include "includes.h"

#define NO_TASKS      10    // worker tasks
#define TASK_STK_SIZE 256   // words in each application task stack

#define KEY_ESC       27

extern "C" {

void TaskStart(void *data);
void Task(void *data);

OS_STK    TaskStk[NO_TASKS][TASK_STK_SIZE] OS_STK_ALIGNED;  // worker i runs on row i
OS_STK    TaskStartStk[TASK_STK_SIZE] OS_STK_ALIGNED;
char      TaskData[NO_TASKS];                // worker i prints TaskData[i]
OS_EVENT *RandomSem;

}  // extern "C"

// Called once by the board main routine; starts the kernel and never returns.
void APP_vMain(void)
{
    OSInit();
    RandomSem = OSSemCreate(1);
    OSTaskCreate(TaskStart, (void *)0, &TaskStartStk[TASK_STK_SIZE - 1], 0);
    MRDX_vStartTicker(1000);
    OSStart();
}

// Priority 0: nothing preempts it, so a line it prints is never split by
// digits and the switch counter may be reset with a plain store.
extern "C" void TaskStart(void *data)
{
    INT8U bKey;
    int   i;

    (void)data;

    CONSOL_Printf("uC/OS-II, The Real-Time Kernel ARM Ported version\n");
    CONSOL_Printf("Ovrendal/ (Ported by) Pellandry\n");
    CONSOL_Printf("EXAMPLE #1\n");
    CONSOL_Printf("Determining  CPU's capacity ...\n");

    // The idle count is calibrated while no worker exists yet.
    OSStatInit();

    // The workers are created but do not run before this task sleeps.
    for (i = 0; i < NO_TASKS; i++) {
        TaskData[i] = (char)('0' + i);
        CONSOL_Printf("#%d", i);
        OSTaskCreate(Task, (void *)&TaskData[i], &TaskStk[i][TASK_STK_SIZE - 1], (INT8U)(i + 1));
    }

    CONSOL_Printf("\n# Parameter1: No. Tasks\n");
    CONSOL_Printf("# Parameter2: CPU Usage in %%\n");
    CONSOL_Printf("# Parameter3: No. Task switches/sec\n");
    CONSOL_Printf("<-PRESS 'ESC' TO QUIT->\n");

    for (;;) {
        CONSOL_Printf(" %d", (int)OSTaskCtr);
        CONSOL_Printf(" %d", (int)OSCPUUsage);
        CONSOL_Printf(" %d\n", (int)OSCtxSwCtr);
        OSCtxSwCtr = 0;

        // One key per pass; anything but ESC is dropped.
        if (CONSOL_GetChar(&bKey) == 1 && bKey == KEY_ESC) {
            break;
        }
        OSTimeDlyHMSM(0, 0, 1, 0);
    }

    // Stopped: stay ready at priority 0, so no other task runs again.
    for (;;) {
    }
}

// Worker: take and give back the semaphore, send the digit, sleep 5 ticks.
extern "C" void Task(void *data)
{
    INT8U err;

    for (;;) {
        OSSemPend(RandomSem, 0, &err);
        OSSemPost(RandomSem);
        CONSOL_SendChar((INT8U)*(char *)data);
        OSTimeDly(5);
    }
}
