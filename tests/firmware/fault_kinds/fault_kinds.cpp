// An application that faults in the way the first character it reads on
// the console asks for:
//   a  a data abort (a load where the board has no device); n  one call deeper
//   u  an undefined instruction
//   s  a software interrupt, which nothing handles
//   o  a task stack overflow
//   r  a task that returns from its body
//   i  an interrupt source unmasked with its ISR slot left empty
// The tasks are C++ functions of file scope, as an application's often are.
#include "includes.h"

#define FK_STK_WORDS 256

OS_STK FkMainStk[FK_STK_WORDS] OS_STK_ALIGNED;
OS_STK FkWorkStk[2][FK_STK_WORDS] OS_STK_ALIGNED;  // row 0 the victim's, row 1 the worker's

static volatile INT32U FkValue;
static volatile INT32U FkDepth;

static void ConsumerTask(void *)
{
    OSTimeDly(2);
    FkValue = *reinterpret_cast<volatile INT32U *>(0x20000000);  // fault: data abort
    for (;;) {
    }
}

static void BadOpcodeTask(void *)
{
    OSTimeDly(2);
    __asm__ volatile(".word 0xe7f000f0");  // fault: undefined instruction
    for (;;) {
    }
}

static void SwiTask(void *)
{
    OSTimeDly(2);
    __asm__ volatile("swi 0x42");  // fault: a software interrupt
    for (;;) {
    }
}

// Deep enough to leave its 256-word stack; each level keeps a frame.
static INT32U Recurse(INT32U wLevel)
{
    volatile INT32U awPad[16];
    awPad[0] = wLevel;
    FkDepth = wLevel;
    if (wLevel == 0) {
        OSTimeDly(1);  // fault: the stack overflow is seen at the tick
        return awPad[0];
    }
    return Recurse(wLevel - 1) + awPad[0];
}

static void GreedyTask(void *)
{
    OSTimeDly(2);
    FkValue = Recurse(40);
    for (;;) {
        OSTimeDly(100);
    }
}

static void VictimTask(void *)
{
    for (;;) {
        OSTimeDly(1);
    }
}

static void ReturningTask(void *)
{
    OSTimeDly(2);
    CONSOL_SendString("returning\n");
}  // fault: the task returns from its body

static void UnmaskTimer2(void)
{
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    rTC2D = 20;                          // underflows in about 10 ms at 2 kHz
    rTC2EOI = 0;
    rINTMR1 = rINTMR1 | INT_TC2OI;       // fault: slot 0x44 holds nothing
    OS_EXIT_CRITICAL();
}

// A leaf that a task calls, handed a pointer where the board has no device:
// the fault is one call below the task's entry, with the return address
// still in LR.
static INT32U __attribute__((noinline)) ReadSensor(const volatile INT32U *pwReg)
{
    return *pwReg + 1;  // fault: data abort
}

static void SensorTask(void *)
{
    OSTimeDly(2);
    FkValue = ReadSensor(reinterpret_cast<const volatile INT32U *>(0x20000000));
    for (;;) {
    }
}

static void MainTask(void *)
{
    const unsigned char bWhich = CONSOL_GetCh();
    CONSOL_Printf("fault %c\n", bWhich);
    switch (bWhich) {
        case 'a': OSTaskCreate(ConsumerTask, nullptr, &FkWorkStk[1][FK_STK_WORDS - 1], 2); break;
        case 'n': OSTaskCreate(SensorTask, nullptr, &FkWorkStk[1][FK_STK_WORDS - 1], 2); break;
        case 'u': OSTaskCreate(BadOpcodeTask, nullptr, &FkWorkStk[1][FK_STK_WORDS - 1], 2); break;
        case 's': OSTaskCreate(SwiTask, nullptr, &FkWorkStk[1][FK_STK_WORDS - 1], 2); break;
        case 'o':
            OSTaskCreate(VictimTask, nullptr, &FkWorkStk[0][FK_STK_WORDS - 1], 3);
            OSTaskCreate(GreedyTask, nullptr, &FkWorkStk[1][FK_STK_WORDS - 1], 2);
            break;
        case 'r': OSTaskCreate(ReturningTask, nullptr, &FkWorkStk[1][FK_STK_WORDS - 1], 2); break;
        case 'i': UnmaskTimer2(); break;
        default: CONSOL_SendString("no such fault\n"); break;
    }
    for (;;) {
        OSTimeDly(1000);
    }
}

extern "C" void APP_vMain(void)
{
    OSInit();
    OSTaskCreate(MainTask, nullptr, &FkMainStk[FK_STK_WORDS - 1], 1);
    MRDX_vStartTicker(1000);
    OSStart();
}
