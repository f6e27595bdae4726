// uart-echo: reads lines typed on the console and answers each one.
//
// CONSOL_GetStringN does the editing: it echoes what is typed, backspace
// erases the last character, Enter ends the line. The buffer here holds 16
// bytes, so at most 15 characters are stored; a key beyond that rings the
// terminal's bell instead of overwriting the memory behind the buffer.
#include <string.h>

#include "includes.h"

#define ECHO_STK_SIZE 256
#define LINE_SIZE     16          // bytes, the terminator included

static OS_STK EchoStk[ECHO_STK_SIZE] OS_STK_ALIGNED;

static void EchoTask(void *pdata)
{
    char abLine[LINE_SIZE];

    (void)pdata;
    printf("Type a line (at most %d characters) and press Enter.\n", LINE_SIZE - 1);
    for (;;) {
        printf("> ");
        // Waits for the keys by polling: while it waits, no task of lower
        // priority runs.
        CONSOL_GetStringN(abLine, sizeof abLine);
        printf("echo: \"%s\" (%d characters)\n", abLine, (int)strlen(abLine));
    }
}

void APP_vMain(void)
{
    INT8U err;

    OSInit();
    OSTaskCreate(EchoTask, (void *)0, &EchoStk[ECHO_STK_SIZE - 1], 10);
    OSTaskNameSet(10, "Echo", &err);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}
