// Halt handlers: the answer to every exception the system does not expect.
// Each prints one fixed line and stops the board with IRQ still disabled.
// They run on the stack of the exception's mode (0x100 bytes for UND, ABT
// and FIQ), so the line goes out unformatted.
#include "includes.h"

// Stops the board: a branch to itself that touches nothing.
#define HALT()  for (;;) { __asm__ volatile(""); }

extern "C" {

void __HaltUndef(void)
{
    CONSOL_SendString("Undefined instruction exception!!!\n");
    HALT();
}

void __HaltSwi(void)
{
    CONSOL_SendString("SWI exception!!!\n");
    HALT();
}

void __HaltPabort(void)
{
    CONSOL_SendString("Pabort exception!!!\n");
    HALT();
}

void __HaltDabort(void)
{
    CONSOL_SendString("Dabort exception !!!\n");
    HALT();
}

void __HaltIrq(void)
{
    CONSOL_SendString("IRQ exception!!!\n");
    HALT();
}

void __HaltFiq(void)
{
    CONSOL_SendString("FIQ exception!!!\n");
    HALT();
}

// A halt handler in every exception slot, the IRQ slot last.
void __vInitHaltHandlers(void)
{
    pISR_UNDEF = __HaltUndef;
    pISR_SWI = __HaltSwi;
    pISR_PABORT = __HaltPabort;
    pISR_DABORT = __HaltDabort;
    pISR_FIQ = __HaltFiq;
    pISR_IRQ = __HaltIrq;
}

}  // extern "C"
