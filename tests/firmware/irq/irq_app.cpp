// Interrupt test image. 'm' unmasks the sources of two typed mask words for
// a moment and reports the handler calls; every handler records its slot
// and masks its own source, except EINT3's, which masks every source of
// its register. 't' starts the tick at a typed rate, with IRQ and FIQ
// enabled or (typed 1) disabled, and stops at Checkpoint with the status
// word of the return. 'k' starts the 1000 Hz tick for good, 'r' the tick at
// a typed rate.
#include "includes.h"

#define STX 2
#define ETX 3
#define EOT 4

extern "C" {

volatile unsigned int CallLog[32];
volatile unsigned int CallCount;

static void Record(unsigned int wSlot)
{
    if (CallCount < 32) {
        CallLog[CallCount] = wSlot;
    }
    CallCount = CallCount + 1;
}

void OnEint3(void) { Record(0x3C); rINTMR1 = 0; }
void OnTc1(void) { Record(0x40); rINTMR1 = rINTMR1 & ~INT_TC1OI; }
void OnTc2(void) { Record(0x44); rINTMR1 = rINTMR1 & ~INT_TC2OI; }
void OnUtx1(void) { Record(0x50); rINTMR1 = rINTMR1 & ~INT_UTXINT1; }
void OnUrx1(void) { Record(0x54); rINTMR1 = rINTMR1 & ~INT_URXINT1; }
void OnUtx2(void) { Record(0x6C); rINTMR2 = rINTMR2 & ~INT_UTXINT2; }
void OnUrx2(void) { Record(0x70); rINTMR2 = rINTMR2 & ~INT_URXINT2; }

// Where the test looks at the state after MRDX_vStartTicker.
__attribute__((noinline)) void Checkpoint(unsigned int wCpsr)
{
    __asm__ volatile("" : : "r"(wCpsr));
}

}  // extern "C"

static unsigned int ReadCpsr(void)
{
    unsigned int wCpsr;
    __asm__ volatile("mrs %0, cpsr" : "=r"(wCpsr));
    return wCpsr;
}

static void InstallRecorders(void)
{
    pISR_EINT3 = OnEint3;
    pISR_TC1OI = OnTc1;
    pISR_TC2OI = OnTc2;
    pISR_UTXINT1 = OnUtx1;
    pISR_URXINT1 = OnUrx1;
    pISR_UTXINT2 = OnUtx2;
    pISR_URXINT2 = OnUrx2;
}

static void Unmask(void)
{
    unsigned int wMask1 = (unsigned int)CONSOL_GetIntNum();
    unsigned int wMask2 = (unsigned int)CONSOL_GetIntNum();
    OS_CPU_SR cpu_sr;

    CallCount = 0;
    InstallRecorders();
    CONSOL_SendChar(STX);
    OS_ENTER_CRITICAL();
    rINTMR2 = wMask2;
    rINTMR1 = wMask1;
    OS_EXIT_CRITICAL();          // pending sources are taken here
    for (volatile int i = 0; i < 2000; i++) {
    }
    OS_ENTER_CRITICAL();
    rINTMR1 = 0;
    rINTMR2 = 0;
    OS_EXIT_CRITICAL();
    for (unsigned int i = 0; i < CallCount && i < 32; i++) {
        CONSOL_Printf("%s%02x", i ? "," : "", CallLog[i]);
    }
    CONSOL_SendChar(ETX);
}

static void StartTicker(void)
{
    unsigned int wRate = (unsigned int)CONSOL_GetIntNum();
    int bDisabled = CONSOL_GetIntNum();
    OS_CPU_SR cpu_sr = 0;

    if (bDisabled) {
        OS_ENTER_CRITICAL();
    }
    MRDX_vStartTicker(wRate);
    Checkpoint(ReadCpsr());
    rINTMR1 = rINTMR1 & ~INT_TC1OI;   // no tick reaches the kernel here
    if (bDisabled) {
        OS_EXIT_CRITICAL();
    }
}

void APP_vMain(void)
{
    OSInit();
    CONSOL_SendString("ready");
    CONSOL_SendChar(EOT);
    for (;;) {
        switch (CONSOL_GetCh()) {
        case 'm':
            Unmask();
            break;
        case 't':
            StartTicker();
            break;
        case 'k':
            MRDX_vStartTicker(1000);
            break;
        case 'r':
            MRDX_vStartTicker((unsigned int)CONSOL_GetIntNum());
            break;
        default:
            CONSOL_SendString("?");
            break;
        }
        CONSOL_SendChar(EOT);
    }
}
