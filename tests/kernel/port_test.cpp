// The processor port on the emulated board (image kern_port): critical
// sections, the first frame of a task, the first start, and both switches,
// each frame read back by either switch with every register intact.
#include "common/kern_image.h"

namespace {

using kern::Expect;
using kern::hex;
using kern::KernImage;
using kern::TaskRegs;

// A lower number is a higher priority, so H preempts L, L preempts Low, and the idle task at 63
// runs when nothing else is ready. The values must match those the image creates its tasks with,
// because they are used to look up task control blocks.
constexpr unsigned kPrioH = 5, kPrioL = 10, kPrioLow = 20, kPrioIdle = 63;
constexpr std::uint32_t kStkWords = 256;

TEST(PortCritical, ControlFieldAndFlagsOfEverySection) {
    KernImage img("kern_port");
    ASSERT_TRUE(img.loaded());
    ASSERT_TRUE(img.run_to("PortTaskH"));
    kern::expect_results(img.results(), {
        {"single.saved", 0x13, "a task's word: SVC, IRQ and FIQ enabled"},
        {"single.inside", 0xD3, "inside: IRQ and FIQ masked, still SVC"},
        {"single.after", 0x13, "the exit brings the field back"},
        {"nested.inner_saved", 0xD3, "an inner section saves the masked state"},
        {"nested.after_inner", 0xD3, "still masked after the inner exit"},
        {"nested.after_outer", 0x13, "unmasked only by the outer exit"},
        {"irq.entry", 0x92, "IRQ mode as entered from a task"},
        {"irq.saved", 0x92, "the saved word in IRQ mode"},
        {"irq.inside", 0xD2, "FIQ masked too inside the section"},
        {"irq.after", 0x92, "FIQ unmasked again, IRQ still masked, still IRQ mode"},
        {"irq.back_in_svc", 0x13, "the probe left SVC mode as it was"},
        {"restore.flags_A_saved_5", 0xA, "flags are those at the call, not the saved ones"},
        {"restore.flags_0_saved_F", 0x0, "saved flags are not restored"},
        {"restore.control", 0x13, "the control field is the saved one"},
        {"save.saved_flags", 0x9, "the saved word carries the flags"},
        {"save.inside_flags", 0x9, "entering leaves the flags alone"},
        {"save.inside_control", 0xD3, "entering sets I and F only"},
    });
}

TEST(PortFrame, StackInitBuildsSeventeenWordsBelowTheTop) {
    KernImage img("kern_port");
    ASSERT_TRUE(img.loaded());
    ASSERT_TRUE(img.run_to("PortTaskH"));
    // ptos is word 24 of the array, so words remain on both sides of the frame for the checks at
    // the end of this test. The 17 words run from ptos - 64 bytes up to ptos itself.
    const std::uint32_t stk = img.sym("PortaFrameStk"), ptos = stk + 24 * 4;
    const std::uint32_t frame = img.var("PortpFrame");
    EXPECT_EQ(hex(frame), hex(ptos - 16 * 4)) << "the frame starts 16 words below ptos";
    // Two status words come first, then R0 with the task's argument, R1 to R12, LR at word 15 and
    // the entry point at word 16. The initialiser leaves words 3 to 15 zero, which covers R1 to
    // R12 and LR.
    std::uint32_t expected[kern::kFrameWords] = {0x13, 0x13, 0x600DDA7A};
    expected[16] = img.sym("PortFrameEntry");
    for (unsigned i = 0; i < kern::kFrameWords; ++i)
        EXPECT_EQ(hex(img.word(frame + 4 * i)), hex(expected[i])) << "frame word " << i;
    EXPECT_EQ(img.word(frame - 4), 0xCCCCCCCCu) << "nothing written below the frame";
    EXPECT_EQ(img.word(ptos + 4), 0xCCCCCCCCu) << "nothing written above ptos";
}

TEST(PortStart, FirstTaskEntersWithItsFreshFrame) {
    KernImage img("kern_port");
    ASSERT_TRUE(img.loaded());
    ASSERT_TRUE(img.run_to("PortTaskH"));
    auto& c = img.cpu();
    EXPECT_EQ(hex(c.r(0)), hex(0xA5A50005)) << "R0 = pdata";
    for (unsigned i = 1; i <= 12; ++i) EXPECT_EQ(c.r(i), 0u) << "R" << i;
    EXPECT_EQ(c.r(14), 0u) << "LR";
    EXPECT_EQ(hex(c.cpsr()), hex(0x13));
    EXPECT_EQ(hex(c.spsr(armemu::Mode::Svc)), hex(0x13));
    // Starting the task pops all 17 words: ptos - 64 + 68 is ptos + 4, and with ptos the last of
    // 256 words that is the end of the array.
    EXPECT_EQ(hex(c.r(13)), hex(img.sym("PortaStkH") + kStkWords * 4)) << "SP one word above ptos";
    EXPECT_EQ(img.var8("OSRunning"), 1);
    EXPECT_EQ(img.var("OSCtxSwCtr"), 0u) << "the first start is not a switch";
    EXPECT_EQ(img.var("OSTCBCur"), img.tcb(kPrioH));
    EXPECT_EQ(img.var("OSTCBHighRdy"), img.tcb(kPrioH));
    kern::expect_results(img.results(), {
        {"create_before_start.switches", 0, "creating before the start only readies"},
        {"create_before_start.running", 0, "the kernel is not running yet"},
    });
}

// Drives kern_port through its switches. Task H (priority 5) waits on a
// semaphore that the external interrupt's handler posts; task Low (20)
// waits on another; task L (10), created by H's first wake-up, spins with
// every register holding a pattern.
class PortSwitch : public ::testing::Test {
protected:
    // Each test gets its own fixture object and so a freshly started image, which is why switch
    // and wake-up counts can be compared with fixed numbers.
    KernImage img{"kern_port"};

    void SetUp() override { ASSERT_TRUE(img.loaded()); }

    // Raises the external interrupt with the handler doing `action`, stops
    // at the IRQ entry and returns the interrupted task's registers, then
    // lowers the line once the handler has run.
    TaskRegs interrupt(std::uint32_t action, std::uint32_t& resume_at_handler) {
        // The action has to be in place before the line goes up, as the handler reads it. The line
        // stays up until the handler is reached and is lowered there, so that the same request is
        // not taken again after the return. The registers are read at the IRQ entry, before any
        // kernel code has changed them.
        img.set_var("PortwAction", action);
        img.board().set_interrupt_source(kern::kEint3, true);
        EXPECT_TRUE(img.run_to("UCOS_IRQHandler"));
        TaskRegs t = img.interrupted_regs();
        EXPECT_TRUE(img.run_to("PortEint3"));
        img.board().set_interrupt_source(kern::kEint3, false);
        resume_at_handler = t.pc;
        return t;
    }

    // H's first wait: the registers with which it enters OSCtxSw.
    TaskRegs h_enters_ctxsw() {
        EXPECT_TRUE(img.run_to("PortTaskH"));
        EXPECT_TRUE(img.run_to_pc_in(img.sym("OSCtxSw"), kPrioH));
        // At this point LR is the return address of the call, so h.lr is where H must later go on.
        return img.task_regs();
    }

    // Checks everything the interrupt-level switch leaves behind.
    void expect_after_int_switch(unsigned out_prio, const TaskRegs& out, unsigned in_prio) {
        EXPECT_EQ(img.var("OSTCBCur"), img.tcb(in_prio));
        EXPECT_EQ(img.var("OSTCBCur"), img.var("OSTCBHighRdy"));
        EXPECT_EQ(img.var8("OSPrioCur"), in_prio);
        EXPECT_EQ(img.var("OSIntCtxSwFlag"), 0u) << "the request was served";
        EXPECT_EQ(hex(img.cpu().r(armemu::Mode::Irq, 13)), hex(kern::kIrqStackTop)) << "IRQ stack empty";
        EXPECT_EQ(img.var8("OSIntNesting"), 0);
        const std::uint32_t frame = img.stk_ptr(out_prio);
        EXPECT_EQ(hex(frame), hex(out.sp - kern::kFrameWords * 4)) << "frame 17 words below the task's SP";
        img.expect_frame(frame, out, out.lr);
    }

    // LR is passed separately because it differs by how the task was saved. A task interrupted in
    // its loop gets its own LR back, but one that called OSCtxSw resumes at the address LR held on
    // entry, with the marker kLrMarker in the register.
    static void expect_same(const TaskRegs& now, const TaskRegs& before, std::uint32_t lr) {
        for (unsigned i = 0; i < 13; ++i) EXPECT_EQ(hex(now.r[i]), hex(before.r[i])) << "R" << i;
        EXPECT_EQ(hex(now.sp), hex(before.sp)) << "SP";
        EXPECT_EQ(hex(now.lr), hex(lr)) << "LR";
        EXPECT_EQ(hex(now.cpsr), hex(before.cpsr)) << "CPSR";
    }

    // Up to task L spinning with its patterns, through H's first wake-up.
    TaskRegs l_spinning() {
        TaskRegs h = h_enters_ctxsw();
        // Reaching the idle hook shows that H and Low are both waiting, so the interrupt that
        // follows finds a waiter to ready.
        EXPECT_TRUE(img.run_to("OSTaskIdleHook"));
        std::uint32_t resume = 0;
        interrupt(1, resume);
        EXPECT_TRUE(img.run_to_pc_in(h.lr, kPrioH));
        EXPECT_TRUE(img.run_to("PortTaskL"));
        EXPECT_TRUE(img.run_to("PortSpin"));
        // The first stop is the arrival from PortTaskL; going on to the second puts a pass of the
        // loop behind it before the registers are taken.
        EXPECT_TRUE(img.run_to("PortSpin"));
        return img.task_regs();
    }
};

TEST_F(PortSwitch, TaskSavedByCtxSwIsResumedByTheInterruptLevelSwitch) {
    const TaskRegs h = h_enters_ctxsw();
    EXPECT_EQ(img.var("OSCtxSwCtr"), 1u);
    ASSERT_TRUE(img.run_to("OSTaskIdleHook")) << "H waits, Low waits, the idle task runs";
    std::uint32_t resume = 0;
    const TaskRegs idle = interrupt(1, resume);
    EXPECT_EQ(img.var("OSTCBCur"), img.tcb(kPrioIdle));
    // Whichever address comes first decides the path: H must not resume before the interrupt-level
    // switch has been entered.
    ASSERT_EQ(img.run_to_first({img.sym("_IntCtxSw"), h.lr}), img.sym("_IntCtxSw"));
    ASSERT_TRUE(img.run_to_pc(h.lr)) << "H resumes after its call of OSCtxSw";
    expect_same(img.task_regs(), h, kern::kLrMarker);
    expect_after_int_switch(kPrioIdle, idle, kPrioH);
    EXPECT_EQ(img.var("OSCtxSwCtr"), 4u) << "H to Low, Low to the statistics task, it to idle, idle to H";
}

TEST_F(PortSwitch, LowerPriorityTaskStartsFromItsFreshFrameThroughCtxSw) {
    h_enters_ctxsw();
    ASSERT_TRUE(img.run_to("OSTaskIdleHook"));
    std::uint32_t resume = 0;
    interrupt(1, resume);
    // H creates L from a higher priority, so L does not start inside the creation but when H next
    // waits, through the task-level switch.
    ASSERT_TRUE(img.run_to("OSTaskCreate"));
    ASSERT_TRUE(img.run_to_pc(img.sym("PortTaskL")));
    auto& c = img.cpu();
    EXPECT_EQ(hex(c.r(0)), hex(0x1111000A)) << "R0 = pdata";
    for (unsigned i = 1; i <= 12; ++i) EXPECT_EQ(c.r(i), 0u) << "R" << i;
    EXPECT_EQ(c.r(14), 0u) << "LR";
    EXPECT_EQ(hex(c.cpsr()), hex(0x13)) << "IRQ and FIQ enabled from the first instruction";
    EXPECT_EQ(hex(c.r(13)), hex(img.sym("PortaStkL") + kStkWords * 4));
    EXPECT_EQ(img.var("OSTCBCur"), img.tcb(kPrioL));
}

TEST_F(PortSwitch, InterruptReadyingALowerPriorityTaskReturnsToTheInterruptedOne) {
    const TaskRegs l = l_spinning();
    const std::uint32_t switches = img.var("OSCtxSwCtr");
    std::uint32_t resume = 0;
    interrupt(2, resume);
    EXPECT_EQ(hex(resume), hex(img.sym("PortSpin")));
    // Arriving back at the spin before _IntCtxSw shows that the interrupt returned directly,
    // without a switch.
    ASSERT_EQ(img.run_to_first({img.sym("_IntCtxSw"), img.sym("PortSpin")}), img.sym("PortSpin"));
    expect_same(img.task_regs(), l, l.lr);
    EXPECT_EQ(img.var("OSTCBCur"), img.tcb(kPrioL));
    EXPECT_EQ(img.var("OSIntCtxSwFlag"), 0u);
    EXPECT_EQ(hex(img.cpu().r(armemu::Mode::Irq, 13)), hex(kern::kIrqStackTop));
    EXPECT_EQ(img.var("OSCtxSwCtr"), switches) << "no switch counted";
    EXPECT_EQ(img.var("PortnLowWake"), 0u) << "Low is ready but does not run";
    // Entry 7 of OSDebugTable gives the offset of OSTCBStat, so the test does not depend on the
    // layout of the control block.
    EXPECT_EQ(img.byte(img.tcb(kPrioLow) + img.word(img.sym("OSDebugTable") + 7 * 4)), 0)
        << "Low is ready (OSTCBStat 0)";
}

TEST_F(PortSwitch, PreemptedTaskIsResumedByCtxSwWithEveryRegister) {
    const TaskRegs l = l_spinning();
    std::uint32_t resume = 0;
    const TaskRegs at_irq = interrupt(1, resume);
    expect_same(at_irq, l, l.lr);
    ASSERT_EQ(img.run_to_first({img.sym("_IntCtxSw"), img.sym("PortSpin")}), img.sym("_IntCtxSw"));
    // L's frame has to be examined while H still runs, because H's next wait switches back to L
    // and pops it.
    ASSERT_TRUE(img.run_to_pc_in(img.sym("OSSemPend"), kPrioH)) << "H runs and waits again";
    {
        SCOPED_TRACE("L's frame by the interrupt-level switch");
        EXPECT_EQ(img.var8("OSIntNesting"), 0);
        EXPECT_EQ(hex(img.cpu().r(armemu::Mode::Irq, 13)), hex(kern::kIrqStackTop));
        const std::uint32_t frame = img.stk_ptr(kPrioL);
        EXPECT_EQ(hex(frame), hex(l.sp - kern::kFrameWords * 4));
        img.expect_frame(frame, at_irq, l.lr);
        EXPECT_EQ(hex(img.word(frame)), hex(at_irq.cpsr)) << "SPSR slot";
        // The handler runs with IRQ masked, so a frame holding the handler's status instead of the
        // task's would resume L with interrupts off.
        EXPECT_EQ(at_irq.cpsr & 0xFF, 0x13u) << "the task's own status: IRQ enabled";
    }
    ASSERT_TRUE(img.run_to_pc_in(img.sym("OSCtxSw"), kPrioH));
    ASSERT_TRUE(img.run_to_pc(img.sym("PortSpin")));
    EXPECT_EQ(img.var("OSTCBCur"), img.tcb(kPrioL));
    expect_same(img.task_regs(), l, l.lr);
    // One wake-up comes from l_spinning and the other from this test's interrupt.
    EXPECT_EQ(img.var("PortnHWake"), 2u);
}

}  // namespace
