// The port under a harness that stops the processor where it likes:
// critical sections, the first frame of a task, the first start, and both
// switches in every combination of writer and reader of a frame. Interrupts
// come from external interrupt 3, raised and lowered by the host; there is
// no tick, so nothing else runs.
#include "../kern_record.h"

#define PORT_STK_WORDS 256

extern "C" {

void KT_vIrqModeSection(INT32U *pwOut);
INT32U KT_wFlagsAfterRestore(INT32U wSaved, INT32U wFlags);
void KT_vFlagsAroundSave(INT32U wFlags, INT32U *pwOut);
void PortTaskL(void *pdata);

OS_STK PortaStkH[PORT_STK_WORDS];
OS_STK PortaStkL[PORT_STK_WORDS];
OS_STK PortaStkLow[PORT_STK_WORDS];
OS_STK PortaFrameStk[32];           // OSTaskStkInit's frame, built in the middle
OS_STK *PortpFrame;

OS_EVENT *PortpSemH;                // task H waits here
OS_EVENT *PortpSemLow;              // task Low waits here

// What the external-interrupt handler does: 1 post PortpSemH, 2 post PortpSemLow.
volatile INT32U PortwAction;
volatile INT32U PortnEint;
volatile INT32U PortnHWake;
volatile INT32U PortnLowWake;

void PortEint3(void)
{
    PortnEint++;
    if (PortwAction == 1) {
        OSSemPost(PortpSemH);
    } else if (PortwAction == 2) {
        OSSemPost(PortpSemLow);
    }
}

void PortFrameEntry(void *pdata)
{
    (void)pdata;
    for (;;) {
    }
}

// Priority 5. On its first wake-up it creates task L (priority 10).
void PortTaskH(void *pdata)
{
    (void)pdata;
    INT8U err;
    for (;;) {
        OSSemPend(PortpSemH, 0, &err);
        PortnHWake++;
        if (PortnHWake == 1) {
            OSTaskCreate(PortTaskL, reinterpret_cast<void *>(0x1111000A),
                         &PortaStkL[PORT_STK_WORDS - 1], 10);
        }
    }
}

// Priority 20: only ever made ready while a task of higher priority runs.
void PortTaskLow(void *pdata)
{
    (void)pdata;
    INT8U err;
    for (;;) {
        OSSemPend(PortpSemLow, 0, &err);
        PortnLowWake++;
    }
}

static void PortCriticalSections(void)
{
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    INT32U wInside = KT_wCpsr();
    OS_EXIT_CRITICAL();
    KT_vRecord("single.saved", cpu_sr & 0xFF);
    KT_vRecord("single.inside", wInside & 0xFF);
    KT_vRecord("single.after", KT_wCpsr() & 0xFF);

    OS_CPU_SR sr_outer = OSCPUSaveSR();
    OS_CPU_SR sr_inner = OSCPUSaveSR();
    KT_vRecord("nested.inner_saved", sr_inner & 0xFF);
    OSCPURestoreSR(sr_inner);
    KT_vRecord("nested.after_inner", KT_wCpsr() & 0xFF);
    OSCPURestoreSR(sr_outer);
    KT_vRecord("nested.after_outer", KT_wCpsr() & 0xFF);

    INT32U awIrq[4];
    KT_vIrqModeSection(awIrq);
    KT_vRecord("irq.entry", awIrq[0] & 0xFF);
    KT_vRecord("irq.saved", awIrq[1] & 0xFF);
    KT_vRecord("irq.inside", awIrq[2] & 0xFF);
    KT_vRecord("irq.after", awIrq[3] & 0xFF);
    KT_vRecord("irq.back_in_svc", KT_wCpsr() & 0xFF);

    INT32U wCtl = KT_wCpsr() & 0xFF;
    KT_vRecord("restore.flags_A_saved_5", KT_wFlagsAfterRestore(0x50000000u | wCtl, 0xA0000000u) >> 28);
    KT_vRecord("restore.flags_0_saved_F", KT_wFlagsAfterRestore(0xF0000000u | wCtl, 0x00000000u) >> 28);
    KT_vRecord("restore.control", KT_wFlagsAfterRestore(0xF0000000u | wCtl, 0) & 0xFF);

    INT32U awSave[2];
    KT_vFlagsAroundSave(0x90000000u, awSave);
    KT_vRecord("save.saved_flags", awSave[0] >> 28);
    KT_vRecord("save.inside_flags", awSave[1] >> 28);
    KT_vRecord("save.inside_control", awSave[1] & 0xFF);
}

void APP_vMain(void)
{
    PortCriticalSections();

    for (OS_STK &w : PortaFrameStk) {
        w = 0xCCCCCCCCu;
    }
    PortpFrame = OSTaskStkInit(PortFrameEntry, reinterpret_cast<void *>(0x600DDA7A),
                               &PortaFrameStk[24], 0x5555);

    OSInit();
    PortpSemH = OSSemCreate(0);
    PortpSemLow = OSSemCreate(0);
    OSTaskCreate(PortTaskH, reinterpret_cast<void *>(0xA5A50005),
                 &PortaStkH[PORT_STK_WORDS - 1], 5);
    OSTaskCreate(PortTaskLow, nullptr, &PortaStkLow[PORT_STK_WORDS - 1], 20);
    KT_vRecord("create_before_start.switches", OSCtxSwCtr);
    KT_vRecord("create_before_start.running", OSRunning);

    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    pISR_EINT3 = PortEint3;
    rINTMR1 = rINTMR1 | INT_EINT3;
    OS_EXIT_CRITICAL();

    OSStart();
}

}  // extern "C"
