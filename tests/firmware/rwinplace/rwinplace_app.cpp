// Image whose initialised data are linked in place: it only shows that the
// console channel has its initial value and prints one line.
#include "includes.h"

void APP_vMain(void)
{
    CONSOL_SendString("in place\n");
}
