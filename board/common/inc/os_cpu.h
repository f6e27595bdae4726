// Processor-specific part of the kernel for the ARM720T (ARMv4T, ARM state,
// little-endian): data types, critical sections, stack growth, task switch.
// Also included by the port's assembly files, which see only the constants.
#ifndef OS_CPU_H
#define OS_CPU_H

// Program status register values used by the port routines.
#define USERMODE   0x10
#define FIQMODE    0x11
#define IRQMODE    0x12
#define SVCMODE    0x13
#define ABORTMODE  0x17
#define UNDEFMODE  0x1B
#define MODEMASK   0x1F
#define TBIT       0x20
#define NOINT      0xC0

#define OS_CRITICAL_METHOD 3
#define OS_STK_GROWTH      1     // stacks grow toward lower addresses
// Task stacks start on an 8-byte boundary: a task begins with SP at the end of
// its array, and the calling convention wants SP 8-byte aligned at every call
// (double and long long arguments are placed by absolute alignment).
#define OS_STK_ALIGNED     __attribute__((aligned(8)))

// Offsets of the kernel's switch variables from OSTCBCur (the kernel keeps
// them together, the linker script checks it)
#define OS_SW_TCB_HIGH_RDY   4     // OSTCBHighRdy
#define OS_SW_PRIO_CUR       8     // OSPrioCur
#define OS_SW_PRIO_HIGH_RDY  9     // OSPrioHighRdy

#ifndef __ASSEMBLER__

typedef unsigned char  BOOLEAN;
typedef unsigned char  INT8U;
typedef signed   char  INT8S;
typedef unsigned int   INT16U;   // a full word on this processor
typedef signed   int   INT16S;   // a full word on this processor
typedef unsigned int   INT32U;
typedef signed   int   INT32S;
typedef float          FP32;
typedef double         FP64;

typedef unsigned int   OS_STK;     // one stack word
typedef unsigned int   OS_CPU_SR;  // a saved CPSR

typedef INT8S   BYTE;
typedef INT8U   UBYTE;
typedef INT16S  WORD;
typedef INT16U  UWORD;
typedef INT32S  LONG;
typedef INT32U  ULONG;

// Critical section: the caller declares `OS_CPU_SR cpu_sr` and keeps in it
// the status word from before the section; IRQ and FIQ are masked inside.
#define OS_ENTER_CRITICAL()  (cpu_sr = OSCPUSaveSR())
#define OS_EXIT_CRITICAL()   (OSCPURestoreSR(cpu_sr))

#define OS_TASK_SW()         OSCtxSw()

#ifdef __cplusplus
extern "C" {
#endif

OS_CPU_SR OSCPUSaveSR(void);
void      OSCPURestoreSR(OS_CPU_SR cpu_sr);

void OSStartHighRdy(void);
void OSCtxSw(void);
void OSIntCtxSw(void);
void UCOS_IRQHandler(void);

// 1 while an interrupt-level switch is requested and not yet made.
extern INT32U OSIntCtxSwFlag;

#ifdef __cplusplus
}
#endif

#endif  // __ASSEMBLER__
#endif  // OS_CPU_H
