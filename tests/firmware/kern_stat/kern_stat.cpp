// The statistics as the demonstration uses them: a start task at priority
// 0 calibrates with OSStatInit, then the CPU usage of an idle second and of
// a second half spent in a task that works every other tick. The tick runs
// from before the kernel starts.
#include "../kern_record.h"

#define STAT_STK_WORDS 256

extern "C" {

OS_STK StataStartStk[STAT_STK_WORDS];
OS_STK StataLoadStk[STAT_STK_WORDS];

// Works through one tick, sleeps through the next.
static void StatLoad(void *)
{
    for (;;) {
        INT32U t = OSTimeGet();
        while (OSTimeGet() == t) {
        }
        OSTimeDly(1);
    }
}

// One statistics cycle's numbers, read together (nothing preempts this task).
static void StatRecordCycle(const char *pcUsage, const char *pcRun, const char *pcMax)
{
    KT_vRecord(pcUsage, static_cast<INT32U>(OSCPUUsage));
    KT_vRecord(pcRun, OSIdleCtrRun);
    KT_vRecord(pcMax, OSIdleCtrMax);
}

static void StatStart(void *)
{
    INT32U t0 = OSTime;
    OSStatInit();
    KT_vRecord("calib.switches", OSCtxSwCtr);
    KT_vRecord("calib.ticks", OSTime - t0);
    KT_vRecord("calib.ready", OSStatRdy);
    KT_vRecord("calib.max_large", OSIdleCtrMax > 100000);
    KT_vRecord("calib.usage", static_cast<INT32U>(OSCPUUsage));

    // The statistics task's first cycle ends about 2000 ticks after its
    // first run; it still counts part of the calibration: 0 %.
    OSTimeDly(1000);
    StatRecordCycle("first.usage", "first.run", "first.max");
    t0 = OSTime;
    OSTimeDlyHMSM(0, 0, 1, 0);
    KT_vRecord("hmsm.1s.ticks", OSTime - t0);
    StatRecordCycle("idle.usage", "idle.run", "idle.max");

    // The statistics task measured a tick ago, so the load fills the next cycle.
    OSTaskCreate(StatLoad, nullptr, &StataLoadStk[STAT_STK_WORDS - 1], 10);
    OSTimeDly(1000);
    StatRecordCycle("half.usage", "half.run", "half.max");
    KT_vRecord("end.tasks", OSTaskCtr);
    KT_vDone();
}

void APP_vMain(void)
{
    OSInit();
    OSTaskCreate(StatStart, nullptr, &StataStartStk[STAT_STK_WORDS - 1], 0);
    MRDX_vStartTicker(OS_TICKS_PER_SEC);

    // Ticks before the start advance the time and nothing else.
    while (OSTimeGet() < 5) {
    }
    KT_vRecord("prestart.time_runs", OSTime >= 5);
    KT_vRecord("prestart.nesting", OSIntNesting);
    KT_vRecord("prestart.switch_flag", OSIntCtxSwFlag);
    KT_vRecord("prestart.switches", OSCtxSwCtr);
    KT_vRecord("prestart.running", OSRunning);
    OSStart();
}

}  // extern "C"
