// hello: one task that prints a line once a second, with the elapsed time
// as a floating-point number.
//
// Every MERIDOX application has the same shape: the board main routine
// sets up the board, prints the banner and calls APP_vMain, which creates
// the tasks, starts the tick and hands the processor to the kernel.
#include "includes.h"   // the kernel, the console and the board services

// A task's stack, in 32-bit words. Printing a float needs much more stack
// than printing an integer, so this task gets 512 words (2 KiB); see the
// README's section on stacks for measured figures.
#define HELLO_STK_SIZE 512

// The stack lives in static memory, 8-byte aligned as the ARM calling
// convention wants it.
static OS_STK HelloStk[HELLO_STK_SIZE] OS_STK_ALIGNED;

// A task is a function that never returns: an endless loop that sleeps.
static void HelloTask(void *pdata)
{
    INT32U wSeconds = 0;

    (void)pdata;   // the fourth argument of OSTaskCreate, unused here
    for (;;) {
        // printf prints on the console (UART1), like CONSOL_Printf.
        printf("Hello from MERIDOX: %lu s, %.3f min\n", (unsigned long)wSeconds, wSeconds / 60.0);
        wSeconds++;
        // Sleep one second; the other tasks (here only the kernel's idle
        // task) run meanwhile.
        OSTimeDlyHMSM(0, 0, 1, 0);
    }
}

// Called once by the board main routine; it never returns.
void APP_vMain(void)
{
    INT8U err;

    OSInit();                                   // 1. the kernel first
    // 2. the tasks: entry, argument, top of the stack (its last word, as
    //    the stack grows downward) and a priority (0 is the highest). The
    //    name is what GDB shows for the task's thread.
    OSTaskCreate(HelloTask, (void *)0, &HelloStk[HELLO_STK_SIZE - 1], 5);
    OSTaskNameSet(5, "Hello", &err);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);        // 3. the tick, 1000 a second
    OSStart();                                  // 4. run the tasks: never returns
}
