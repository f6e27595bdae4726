// Exceptions through the vector block and the ISR table: each halt handler
// is entered with the registers the exception left, keeps them in a frame
// on its stack, prints its line and stops the board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fw_image.h"

namespace {

using armemu::Mode;
using fwtest::Image;
using fwtest::visible;

constexpr std::uint32_t kPattern = 0x5A5A0000;  // the triggers load R0..R12 with kPattern + 4n
constexpr std::uint32_t kFlagsNC = 0xA0000000;
constexpr std::uint32_t kUnmapped = 0x40000000;

class Exceptions : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(img.boot()); }

    // Types the command, stops where the trigger has its registers loaded
    // (at `at`), then runs into `handler`.
    void reach(const std::string& cmd, const char* at, const char* handler, int fiq_or_irq_source = -1) {
        auto& b = img.board();
        b.uart_input(1, cmd);
        ASSERT_EQ(b.run_until_symbol(at, fwtest::kCommandBudget), ep7312::RunResult::Reached) << at;
        svc_sp = img.cpu().r(Mode::Svc, 13);
        svc_lr = img.cpu().r(Mode::Svc, 14);
        if (fiq_or_irq_source >= 0) b.set_interrupt_source(fiq_or_irq_source, true);
        ASSERT_EQ(b.run_until_symbol(handler, fwtest::kCommandBudget), ep7312::RunResult::Reached) << handler;
    }

    // R0..R12 as the trigger left them, seen from `mode` (FIQ banks R8..R12).
    void expect_pattern(Mode mode, unsigned skip = 99) {
        const unsigned last = mode == Mode::Fiq ? 7 : 12;
        for (unsigned n = 0; n <= last; n++)
            if (n != skip) {
                EXPECT_EQ(img.cpu().r(mode, n), kPattern + 4 * n) << "R" << n;
            }
    }

    // After the handler: its line right behind what the command had sent
    // before, then nothing more, the core looping in it with IRQ still
    // disabled.
    void expect_halt(const char* handler, const std::string& line, const std::string& before = "") {
        auto& b = img.board();
        b.run_until_output(1, line, fwtest::kCommandBudget);
        b.run_ms(30);
        EXPECT_EQ(visible(img.pending_output()), visible(before + line));
        const std::uint32_t start = img.sym(handler);
        const std::uint32_t pc = img.cpu().pc();
        EXPECT_TRUE(pc >= start && pc < start + size_of(handler)) << b.describe(pc);
        b.run_cycles(1000);
        EXPECT_EQ(img.cpu().pc(), pc) << "not a branch to itself";
        EXPECT_NE(img.cpu().cpsr() & 0x80, 0u) << "IRQ enabled in the halt loop";
    }

    // The frame of the faulted context at `frame` (word n at frame + 4n):
    // R0..R12 as the trigger left them, the faulted mode's SP and LR, the
    // faulting instruction and the faulted status.
    void expect_frame(std::uint32_t frame, std::uint32_t pc, std::uint32_t lr, unsigned skip = 99) {
        for (unsigned n = 0; n <= 12; n++)
            if (n != skip) {
                EXPECT_EQ(img.word(frame + 4 * n), kPattern + 4 * n) << "frame word R" << n;
            }
        EXPECT_EQ(img.word(frame + 13 * 4), svc_sp) << "frame word SP";
        EXPECT_EQ(img.word(frame + 14 * 4), lr) << "frame word LR";
        EXPECT_EQ(img.word(frame + 15 * 4), pc) << "frame word PC";
        EXPECT_EQ(img.word(frame + 16 * 4), kFlagsNC | 0x13) << "frame word SPSR";
    }

    std::uint32_t size_of(const char* name) {
        for (const auto& s : img.board().symbols())
            if (s.name == name) return s.size;
        return 0;
    }

    // The handler and the console output it calls use at most `depth`
    // bytes of the mode's 0x100-byte stack: the rest keeps the power-on fill.
    void expect_stack_use_within(std::uint32_t top, std::uint32_t depth) {
        for (std::uint32_t a = top - 0x100; a < top - depth; a += 4)
            ASSERT_EQ(img.word(a), ep7312::kDefaultRamFill) << "stack word at " << std::hex << a << " used";
    }

    Image img{"exc"};
    std::uint32_t svc_sp = 0, svc_lr = 0;  // SVC mode's, where the trigger faults
};

constexpr std::uint32_t kFrame = 17 * 4;  // the faulted context a handler keeps
// The frame and the console output within a 0x100-byte stack, with room.
constexpr std::uint32_t kHaltStackUse = 0x60;

TEST_F(Exceptions, UndefinedInstruction) {
    reach("u", "UndefAt", "__HaltUndef");
    auto& cpu = img.cpu();
    EXPECT_EQ(cpu.cpsr() & 0xFF, 0x9Bu);  // UND, IRQ off, FIQ on
    EXPECT_EQ(cpu.cpsr() & 0xF0000000, kFlagsNC);
    EXPECT_EQ(cpu.r(13), fwtest::kUndTop);
    EXPECT_EQ(cpu.r(14), img.sym("UndefAt") + 4);
    EXPECT_EQ(cpu.spsr(Mode::Undefined), kFlagsNC | 0x13);
    expect_pattern(Mode::Undefined);
    expect_halt("__HaltUndef", "Undefined instruction exception!!!\r\n");
    expect_frame(fwtest::kUndTop - kFrame, img.sym("UndefAt"), svc_lr);
    expect_stack_use_within(fwtest::kUndTop, kHaltStackUse);
}

TEST_F(Exceptions, SoftwareInterrupt) {
    reach("s", "SwiAt", "__HaltSwi");
    auto& cpu = img.cpu();
    EXPECT_EQ(cpu.cpsr() & 0xFF, 0x93u);
    EXPECT_EQ(cpu.r(13), svc_sp);  // the stack in use at the SWI
    EXPECT_EQ(cpu.r(14), img.sym("SwiAt") + 4);
    EXPECT_EQ(cpu.spsr(Mode::Svc), kFlagsNC | 0x13);
    expect_pattern(Mode::Svc);
    expect_halt("__HaltSwi", "SWI exception!!!\r\n");
    // SVC mode took the SWI: its LR is the exception's, the caller's is gone.
    expect_frame(svc_sp - kFrame, img.sym("SwiAt"), img.sym("SwiAt") + 4);
}

TEST_F(Exceptions, SoftwareInterruptOfAnyNumber) {
    img.board().uart_input(1, "S");
    ASSERT_EQ(img.board().run_until_symbol("__HaltSwi", fwtest::kCommandBudget), ep7312::RunResult::Reached);
    expect_halt("__HaltSwi", "SWI exception!!!\r\n");
}

TEST_F(Exceptions, PrefetchAbort) {
    reach("p", "TrigPabort", "__HaltPabort");
    auto& cpu = img.cpu();
    EXPECT_EQ(cpu.cpsr() & 0xFF, 0x97u);
    EXPECT_EQ(cpu.r(13), fwtest::kAbtTop);
    EXPECT_EQ(cpu.r(14), kUnmapped + 4);
    EXPECT_EQ(cpu.spsr(Mode::Abort), kFlagsNC | 0x13);
    expect_pattern(Mode::Abort);
    expect_halt("__HaltPabort", "Pabort exception!!!\r\n");
    expect_frame(fwtest::kAbtTop - kFrame, kUnmapped, svc_lr);
    expect_stack_use_within(fwtest::kAbtTop, kHaltStackUse);
}

TEST_F(Exceptions, DataAbort) {
    reach("d", "DabortAt", "__HaltDabort");
    auto& cpu = img.cpu();
    EXPECT_EQ(cpu.cpsr() & 0xFF, 0x97u);
    EXPECT_EQ(cpu.r(13), fwtest::kAbtTop);
    EXPECT_EQ(cpu.r(14), img.sym("DabortAt") + 8);
    EXPECT_EQ(cpu.spsr(Mode::Abort), kFlagsNC | 0x13);
    expect_pattern(Mode::Abort, 0);  // R0 is the load's destination
    expect_halt("__HaltDabort", "Dabort exception !!!\r\n");
    expect_frame(fwtest::kAbtTop - kFrame, img.sym("DabortAt"), svc_lr, 0);
    expect_stack_use_within(fwtest::kAbtTop, kHaltStackUse);
}

TEST_F(Exceptions, Fiq) {
    reach("f", "SpinAt", "__HaltFiq", 0);  // external FIQ
    auto& cpu = img.cpu();
    EXPECT_EQ(cpu.cpsr() & 0xFF, 0xD1u);  // FIQ, both masked
    EXPECT_EQ(cpu.r(13), fwtest::kFiqTop);
    EXPECT_EQ(cpu.r(14), img.sym("SpinAt") + 4);
    EXPECT_EQ(cpu.spsr(Mode::Fiq), kFlagsNC | 0x13);
    expect_pattern(Mode::Fiq);
    expect_halt("__HaltFiq", "FIQ exception!!!\r\n");
    // R8..R12 of SVC mode, not FIQ mode's own; the PC is where SVC mode goes on.
    expect_frame(fwtest::kFiqTop - kFrame, img.sym("SpinAt"), svc_lr);
    expect_stack_use_within(fwtest::kFiqTop, kHaltStackUse);
}

// IRQ goes through its slot to the kernel's IRQ entry, untouched.
TEST_F(Exceptions, IrqReachesTheKernelEntry) {
    reach("i", "SpinAt", "UCOS_IRQHandler", 7);  // EINT3
    auto& cpu = img.cpu();
    EXPECT_EQ(cpu.cpsr() & 0xFF, 0x92u);
    EXPECT_EQ(cpu.r(13), fwtest::kIrqTop);
    EXPECT_EQ(cpu.r(14), img.sym("SpinAt") + 4);
    EXPECT_EQ(cpu.spsr(Mode::Irq), kFlagsNC | 0x13);
    expect_pattern(Mode::Irq);
}

TEST_F(Exceptions, HaltMessageCutsTheLineShort) {
    img.board().uart_input(1, "m");
    ASSERT_EQ(img.board().run_until_symbol("__HaltUndef", fwtest::kCommandBudget), ep7312::RunResult::Reached);
    expect_halt("__HaltUndef", "Undefined instruction exception!!!\r\n", "half a li");
}

// The veneer reads the slot on every exception: a returning handler first,
// then, after the slot is replaced, another handler for the same exception.
TEST_F(Exceptions, ReplacedSlotServesTheNextException) {
    img.board().uart_input(1, "r");
    ASSERT_EQ(img.board().run_until_symbol("__HaltPabort", fwtest::kCommandBudget), ep7312::RunResult::Reached);
    EXPECT_EQ(img.cpu().mode(), Mode::Undefined);
    expect_halt("__HaltPabort", "Pabort exception!!!\r\n", "back\r\n");
}

}  // namespace
