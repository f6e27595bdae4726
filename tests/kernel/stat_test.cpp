// Statistics, the idle task and the tick as the demonstration uses them
// (image kern_stat): a start task at priority 0 calibrates with OSStatInit,
// then reads the CPU usage of an idle second and of a half-loaded one.
#include <algorithm>

#include "common/kern_image.h"

namespace {

using kern::KernImage;

const std::map<std::string, std::uint32_t>& results() {
    static const auto r = [] {
        KernImage img("kern_stat");
        if (!img.loaded()) return std::map<std::string, std::uint32_t>{};
        if (!img.run_to("KT_vDone", ep7312::Board::ms_to_cycles(6000)))
            ADD_FAILURE() << "kern_stat did not finish";
        return img.results();
    }();
    return r;
}

TEST(Statistics, CalibrationAsTheDemonstrationRunsIt) {
    kern::expect_results(results(), {
        {"prestart.time_runs", 1, "ticks before the start advance OSTime"},
        {"prestart.nesting", 0, "OSIntEnter does nothing before the start"},
        {"prestart.switch_flag", 0, "no switch is requested"},
        {"prestart.switches", 0, ""},
        {"prestart.running", 0, ""},
        {"calib.switches", 5, "start to statistics, to idle, to start, to idle, to start"},
        {"calib.ticks", 1002, "2 ticks, then 1000"},
        {"calib.ready", 1, ""},
        {"calib.max_large", 1, "the idle task counted for a second"},
        {"calib.usage", 0, ""},
        {"first.usage", 0, "the first cycle still holds calibration counts"},
        {"hmsm.1s.ticks", 1000, "OSTimeDlyHMSM(0, 0, 1, 0)"},
        {"end.tasks", 4, "start, load, statistics and idle task"},
    });
}

// OSCPUUsage = 100 - run / (max / 100), kept between 0 and 100.
TEST(Statistics, UsageFollowsTheIdleCountOfEachSecond) {
    const auto& results_map = results();
    ASSERT_FALSE(results_map.empty());
    auto r = [&](const std::string& name) -> std::uint32_t {
        auto it = results_map.find(name);
        if (it == results_map.end()) ADD_FAILURE() << name << " not recorded";
        return it == results_map.end() ? 0 : it->second;
    };
    for (const char* cycle : {"first", "idle", "half"}) {
        SCOPED_TRACE(cycle);
        const std::string c(cycle);
        const std::int64_t run = r(c + ".run"), max = r(c + ".max");
        ASSERT_GE(max / 100, 1);
        const std::int64_t expected = std::clamp<std::int64_t>(100 - run / (max / 100), 0, 100);
        EXPECT_EQ(r(c + ".usage"), expected) << "run " << run << " max " << max;
    }
    // An idle second still holds the statistics task's own run: a few dozen
    // counts below the calibration, which the percentage, rounded down, may
    // show as 1 (it does when they exceed the calibration's last two digits).
    EXPECT_LE(r("idle.usage"), 1u) << "an idle second";
    EXPECT_GE(r("half.usage"), 45u) << "a task working every other tick";
    EXPECT_LE(r("half.usage"), 55u);
    EXPECT_GT(r("first.run"), r("first.max")) << "the first cycle counts more than a second";
}

TEST(Tick, ThousandTicksPerEmulatedSecond) {
    KernImage img("kern_stat");
    ASSERT_TRUE(img.loaded());
    ASSERT_TRUE(img.run_to("OSStart"));
    const std::uint32_t t0 = img.var("OSTime");
    img.board().run_ms(250);
    const std::uint32_t ticks = img.var("OSTime") - t0;
    EXPECT_GE(ticks, 249u);
    EXPECT_LE(ticks, 251u);
}

// The idle task counts inside a critical section and calls its hook with
// interrupts enabled, once per count.
TEST(IdleTask, CountsMaskedAndCallsItsHookEachTime) {
    KernImage img("kern_stat");
    ASSERT_TRUE(img.loaded());
    ASSERT_TRUE(img.run_to("OSTaskIdleHook", ep7312::Board::ms_to_cycles(3000)));
    auto& c = img.cpu();
    const std::uint32_t ctr = img.sym("OSIdleCtr"), idle_tcb = img.tcb(63);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::uint32_t before = img.word(ctr);
        ASSERT_TRUE(c.add_watchpoint(ctr, 4, armemu::WatchKind::Write));
        EXPECT_EQ(img.board().run_cycles(10000), ep7312::RunResult::Breakpoint);
        c.remove_watchpoint(ctr, 4, armemu::WatchKind::Write);
        EXPECT_EQ(img.var("OSTCBCur"), idle_tcb);
        EXPECT_EQ(c.cpsr() & 0xDF, 0xD3u) << "the store happens with IRQ and FIQ masked, in SVC";
        EXPECT_EQ(img.word(ctr), before + 1);
        ASSERT_TRUE(img.run_to("OSTaskIdleHook", 10000));
        EXPECT_EQ(c.cpsr() & 0xC0, 0u) << "the hook runs with interrupts enabled";
        EXPECT_EQ(img.word(ctr), before + 1) << "one count per hook call";
    }
}

}  // namespace
