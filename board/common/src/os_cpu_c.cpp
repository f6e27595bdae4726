// C part of the kernel port: the first frame of a task, the hooks the
// kernel calls, and the interrupt-level switch request.
#include "includes.h"

extern "C" {

INT32U OSIntCtxSwFlag;   // 1: switch when the current IRQ ends

// Builds the 17-word context frame of a task that has never run, so that
// it starts like any suspended task: at its entry, in SVC mode with IRQ
// and FIQ enabled, R0 = pdata and every other register 0. Returns the
// frame's lowest word, 16 words below ptos. opt does not change the frame.
OS_STK *OSTaskStkInit(void (*task)(void *pd), void *pdata, OS_STK *ptos, INT16U opt)
{
    (void)opt;
    OS_STK *stk = ptos;
    *stk = reinterpret_cast<OS_STK>(task);     // PC
    for (int i = 0; i < 13; i++) {             // LR, R12, R11 ... R1
        *--stk = 0;
    }
    *--stk = reinterpret_cast<OS_STK>(pdata);  // R0
    *--stk = SVCMODE;                          // CPSR
    *--stk = SVCMODE;                          // SPSR
    return stk;
}

// The interrupt-level switch is made by the IRQ entry once OSIntExit has
// returned; the kernel only asks for it here.
void OSIntCtxSw(void)
{
    OSIntCtxSwFlag = 1;
}

// Hooks: nothing to do on this board.
void OSInitHookBegin(void) {}
void OSInitHookEnd(void) {}
void OSTCBInitHook(OS_TCB *ptcb) { (void)ptcb; }
void OSTaskCreateHook(OS_TCB *ptcb) { (void)ptcb; }
void OSTaskDelHook(OS_TCB *ptcb) { (void)ptcb; }
void OSTaskIdleHook(void) {}
void OSTaskStatHook(void) {}
void OSTaskSwHook(void) {}
void OSTimeTickHook(void) {}

}  // extern "C"
