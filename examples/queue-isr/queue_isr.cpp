// queue-isr: the UART1 receive interrupt takes each character that arrives
// and posts it into a message queue; the Echo task waits on the queue,
// gathers a line and prints it back when Enter comes. The handler never
// waits and never prints; what does not fit in the queue is counted and
// shown with the next line.
#include "includes.h"

#define ECHO_STK_SIZE 256         // words: enough for printf with %d
#define ECHO_PRIO     10
#define QUEUE_SIZE    32          // characters the queue holds
#define LINE_SIZE     64          // bytes, the terminator included

static OS_STK    EchoStk[ECHO_STK_SIZE] OS_STK_ALIGNED;
static OS_EVENT *Keys;                 // the queue of received characters
static void     *aKeyRing[QUEUE_SIZE]; // its ring of message pointers
static volatile INT32U wLost;          // characters the full queue refused

// A character travels as a message pointer: 0x100 + the character, so that
// no message is a null pointer, not even NUL's.
#define KEY_MSG(c)  ((void *)(0x100u | (INT8U)(c)))
#define MSG_KEY(p)  ((char)((INT32U)(p) & 0xFFu))

// At interrupt level (IRQ mode, IRQ masked). The interrupt stays up while
// the receive FIFO holds characters, so it reads all of them; a post at
// interrupt level readies the waiting task, which runs as the interrupt
// ends.
static void OnUart1Receive(void)
{
    while ((rSYSFLG1 & SYSFLG_URXFE) == 0) {
        char c = (char)(rUARTDR1 & 0xFFu);
        if (OSQPost(Keys, KEY_MSG(c)) == OS_Q_FULL) {
            wLost++;
        }
    }
}

static void EchoTask(void *pdata)
{
    char abLine[LINE_SIZE];
    INT32U n = 0;
    INT8U err;

    (void)pdata;
    printf("Type a line and press Enter.\n");
    for (;;) {
        // Waits for ever (time-out 0) until the interrupt posts a character.
        char c = MSG_KEY(OSQPend(Keys, 0, &err));
        if (c != '\r') {
            if (n < LINE_SIZE - 1) {
                abLine[n++] = c;
            }
            continue;
        }
        abLine[n] = '\0';
        printf("echo: \"%s\" (%d characters)\n", abLine, (int)n);
        n = 0;
        if (wLost != 0) {
            printf("(%d characters lost: the queue was full)\n", (int)wLost);
            wLost = 0;
        }
    }
}

void APP_vMain(void)
{
    INT8U err;
    OS_CPU_SR cpu_sr;

    OSInit();
    Keys = OSQCreate(aKeyRing, QUEUE_SIZE);
    OSEventNameSet(Keys, "Keys", &err);
    OSTaskCreate(EchoTask, (void *)0, &EchoStk[ECHO_STK_SIZE - 1], ECHO_PRIO);
    OSTaskNameSet(ECHO_PRIO, "Echo", &err);
    // The handler goes into its slot of the ISR table before its source is
    // unmasked; both inside a critical section.
    OS_ENTER_CRITICAL();
    pISR_URXINT1 = OnUart1Receive;
    rINTMR1 = rINTMR1 | INT_URXINT1;
    OS_EXIT_CRITICAL();
    MRDX_vStartTicker(OS_TICKS_PER_SEC);
    OSStart();
}
