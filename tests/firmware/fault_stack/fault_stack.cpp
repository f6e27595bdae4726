// A task whose 256-word stack is too small for what it does: a line of
// 1100 characters built on its stack, then printed with a float. Its stack
// is the upper row of one array, so it runs over into the stack of the
// task on the lower row.
#include "includes.h"

#define FS_STK_WORDS 256

extern "C" {

OS_STK FsStk[2][FS_STK_WORDS] OS_STK_ALIGNED;  // row 0 the victim's, row 1 the greedy task's

static void FsVictim(void *)
{
    for (;;) {
        OSTimeDly(1);
    }
}

static void FsGreedy(void *)
{
    OSTimeDly(3);
    for (;;) {
        char abLine[1100];
        for (unsigned i = 0; i + 1 < sizeof abLine; i++) {
            abLine[i] = static_cast<char>('a' + i % 26);
        }
        abLine[sizeof abLine - 1] = '\0';
        CONSOL_Printf("%s %f\n", abLine, 3.25);
        OSTimeDly(10);
    }
}

void APP_vMain(void)
{
    OSInit();
    OSTaskCreate(FsVictim, nullptr, &FsStk[0][FS_STK_WORDS - 1], 1);
    OSTaskCreate(FsGreedy, nullptr, &FsStk[1][FS_STK_WORDS - 1], 2);
    MRDX_vStartTicker(1000);
    OSStart();
}

}  // extern "C"
