// Every kind of conversion, the widest texts included, through printf and
// CONSOL_Printf from a task with the demonstration's 256-word stack. The
// stack is filled with a mark before the task starts, so that the host can
// find the deepest word the printing reached.
#include <float.h>

#include "../kern_record.h"

#define FMT_STK_WORDS 256
#define FMT_STK_MARK  0x5A5A5A5Au

extern "C" {

OS_STK FmtStk[FMT_STK_WORDS];

// The other conversions, in a routine of their own so that the task's frame
// does not carry their many arguments through the floating-point ones.
__attribute__((noinline)) static void FmtIntegers(void)
{
    printf("%d %+08i %llx %#llo %s %.3s %p %c %%\n", -12345, 77, 0x123456789ABCDEF0ull, ~0ull, "text", "abcdef",
           (void *)FmtStk, 'x');
    CONSOL_Printf("%-10u|%*d|%.*x|%hhd|%zu\n", 4000000000u, 8, -5, 6, 0xBEEF, 300, sizeof FmtStk);
}

static void FmtTask(void *)
{
    static const char *const apcFloat[] = {"%e", "%.17e", "%f", "%.40f", "%g", "%.17g", "%#G", "%-+30.20E",
                                           "%a", "%.3A", "%.1074f", "%.760e"};
    static const double adValue[] = {3.14159, -0.0, DBL_MAX, DBL_MIN, 4.9406564584124654e-324, 1e300, 0.1,
                                     999999.5};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (const char *pcFmt : apcFloat) {
        for (double dValue : adValue) {
            printf(pcFmt, dValue);
            CONSOL_Printf(pcFmt, dValue);
        }
    }
#pragma GCC diagnostic pop
    FmtIntegers();
    KT_vDone();
}

void APP_vMain(void)
{
    for (int i = 0; i < FMT_STK_WORDS; i++) {
        FmtStk[i] = FMT_STK_MARK;
    }
    OSInit();
    OSTaskCreate(FmtTask, nullptr, &FmtStk[FMT_STK_WORDS - 1], 5);
    OSStart();
}

}  // extern "C"
