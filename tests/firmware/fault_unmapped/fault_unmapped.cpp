// A task that loads from an address where the board has no device.
#include "includes.h"

#define FU_STK_WORDS 256

extern "C" {

OS_STK FuStk[FU_STK_WORDS] OS_STK_ALIGNED;
volatile INT32U FuValue;

static void FuReader(void *)
{
    OSTimeDly(2);
    CONSOL_SendString("reading\n");
    FuValue = *reinterpret_cast<volatile INT32U *>(0x20000000);
    CONSOL_SendString("not reached\n");
    for (;;) {
    }
}

void APP_vMain(void)
{
    OSInit();
    OSTaskCreate(FuReader, nullptr, &FuStk[FU_STK_WORDS - 1], 3);
    MRDX_vStartTicker(1000);
    OSStart();
}

}  // extern "C"
