// Installs the halt handlers (mrdx_halt_a.S), the answer to every exception
// the system does not expect, in the exception slots of the ISR table.
#include "includes.h"

extern "C" {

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
