// A task that keeps writing new values into the kernel's running-task
// word (each put back before interrupts are unmasked again) under a fast
// tick, and a task that sleeps: the probes must follow the real switches
// and keep no entry for the values that never were tasks.
#include "includes.h"

#define PC_STK_WORDS 256

extern "C" {

OS_STK PcChurnStk[PC_STK_WORDS] OS_STK_ALIGNED;
OS_STK PcSleepStk[PC_STK_WORDS] OS_STK_ALIGNED;

static void PcSleeper(void *)
{
    for (;;) {
        OSTimeDly(1);
    }
}

static void PcChurn(void *)
{
    INT32U next = 0x10000000u;
    OSTaskCreate(PcSleeper, nullptr, &PcSleepStk[PC_STK_WORDS - 1], 2);
    for (;;) {
        OS_CPU_SR cpu_sr;
        OS_ENTER_CRITICAL();
        OS_TCB *saved = OSTCBCur;
        for (int i = 0; i < 16; i++) {
            // volatile: every value is stored, none is left out.
            *(OS_TCB *volatile *)&OSTCBCur = reinterpret_cast<OS_TCB *>(next);
            next += 0x40u;
        }
        OSTCBCur = saved;
        OS_EXIT_CRITICAL();
        // Now and then the others run: real switches among the false ones.
        if ((next & 0xFFFFu) == 0) OSTimeDly(1);
    }
}

void APP_vMain(void)
{
    OSInit();
    OSTaskCreate(PcChurn, nullptr, &PcChurnStk[PC_STK_WORDS - 1], 1);
    MRDX_vStartTicker(10000);
    OSStart();
}

}  // extern "C"
