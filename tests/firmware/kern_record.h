// Results of a kernel test image, kept in memory for the host to read:
// a table of (name, value) pairs, then a stop at KT_vDone. Include it from
// exactly one source file of an image.
#ifndef KERN_RECORD_H
#define KERN_RECORD_H

#include "includes.h"

#ifndef KT_MAX_REC
#define KT_MAX_REC 256   // an image with more results defines its own before including this
#endif

extern "C" {

struct KT_REC {
    const char *pcName;
    INT32U      wValue;
};

KT_REC KT_aRec[KT_MAX_REC];
INT32U KT_nRec;

// Keeps one result; names are string literals, read by the host.
void KT_vRecord(const char *pcName, INT32U wValue)
{
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    if (KT_nRec < KT_MAX_REC) {
        KT_aRec[KT_nRec].pcName = pcName;
        KT_aRec[KT_nRec].wValue = wValue;
        KT_nRec++;
    }
    OS_EXIT_CRITICAL();
}

// The host stops here: every result is in.
__attribute__((noinline, noreturn)) void KT_vDone(void)
{
    for (;;) {
        __asm__ volatile("" ::: "memory");
    }
}

// The status register as the caller runs.
static inline INT32U KT_wCpsr(void)
{
    INT32U w;
    __asm__ volatile("mrs %0, cpsr" : "=r"(w));
    return w;
}

}  // extern "C"

#endif  // KERN_RECORD_H
