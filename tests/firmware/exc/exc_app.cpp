// Exception test image: a command letter typed on UART1 causes one
// exception, or prepares an interrupt for the test to raise.
#include "includes.h"

#define EOT 4

extern "C" {
void TrigUndef(void);
void TrigSwi(void);
void TrigSwiZero(void);
void TrigPabort(void);
void TrigDabort(void);
void TrigSpin(void);
void ReturnUndef(void);
void UndefInstr(void);
}

void APP_vMain(void)
{
    CONSOL_SendString("ready");
    CONSOL_SendChar(EOT);
    for (;;) {
        switch (CONSOL_GetCh()) {
        case 'u':
            TrigUndef();
            break;
        case 's':
            TrigSwi();
            break;
        case 'S':
            TrigSwiZero();
            break;
        case 'p':
            TrigPabort();
            break;
        case 'd':
            TrigDabort();
            break;
        case 'f':  // the external FIQ unmasked, then wait
            rINTMR1 = INT_EXTFIQ;
            TrigSpin();
            break;
        case 'i':  // EINT3 unmasked, then wait
            rINTMR1 = INT_EINT3;
            TrigSpin();
            break;
        case 'm':  // an exception in the middle of a line
            CONSOL_SendString("half a li");
            UndefInstr();
            break;
        case 'r':  // a handler that returns, then another one in its slot
            pISR_UNDEF = ReturnUndef;
            UndefInstr();
            CONSOL_SendString("back\n");
            pISR_UNDEF = __HaltPabort;
            UndefInstr();
            break;
        default:
            CONSOL_SendString("?");
            break;
        }
        CONSOL_SendChar(EOT);
    }
}
