// The same failed task creation eight times, a few ticks apart: a task
// at priority 2 asks again and again for the priority it has.
#include "includes.h"

#define CF_STK_WORDS 256

extern "C" {

OS_STK CfStk[2][CF_STK_WORDS] OS_STK_ALIGNED;

static void CfSleeper(void *)
{
    for (;;) {
        OSTimeDly(100);
    }
}

static void CfAsker(void *)
{
    for (int i = 0; i < 8; i++) {
        OSTimeDly(2);
        OSTaskCreate(CfSleeper, nullptr, &CfStk[1][CF_STK_WORDS - 1], 2);  // OS_PRIO_EXIST
    }
    CONSOL_SendString("asked\n");
    for (;;) {
        OSTimeDly(100);
    }
}

void APP_vMain(void)
{
    OSInit();
    OSTaskCreate(CfAsker, nullptr, &CfStk[0][CF_STK_WORDS - 1], 2);
    MRDX_vStartTicker(1000);
    OSStart();
}

}  // extern "C"
