// The idle fast-forward on small loops, on every engine: which loops it
// skips and which it refuses, and in every case the same state as the
// interpreter leaves with it turned off (every register of every bank, the
// status registers, CP15, the counters, memory and the device's window),
// over runs that stop mid-pass.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "common/hit_counts.h"
#include "cores.h"

namespace enginetest {
namespace {

using cputest::kDevBase;
using cputest::TestBus;
using cputest::Z;
using armemu::Cpu;
using armemu::Mode;
namespace psr = armemu::psr;

constexpr std::uint32_t kCounter = 0x8000;
constexpr std::uint32_t kHead = 0x1004;         // the ARM loop's first instruction
constexpr std::uint32_t kThumbHead = 0x2000;
constexpr std::uint32_t kSave = 0x1100, kRestore = 0x1110, kHook = 0x1120;

std::uint32_t arm_b(std::uint32_t at, std::uint32_t to, bool link = false) {
    return (link ? 0xEB000000u : 0xEA000000u) | (((to - at - 8) >> 2) & 0xFFFFFF);
}
std::uint32_t arm_bl(std::uint32_t at, std::uint32_t to) { return arm_b(at, to, true); }

// A machine of the processor tests' bus, the program set up by a case.
struct Machine : TestBusMachine {
    Machine() { cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Svc)); }  // interrupts enabled, no line up
    void words(std::uint32_t at, std::initializer_list<std::uint32_t> ws) {
        for (std::uint32_t w : ws) { bus.set_word(at, w); at += 4; }
    }
    void halves(std::uint32_t at, std::initializer_list<std::uint16_t> hs) {
        for (std::uint16_t h : hs) { std::memcpy(&bus.ram[at], &h, 2); at += 2; }
    }
    void thumb_bl(std::uint32_t at, std::uint32_t to) {
        const std::uint32_t off = to - (at + 4);
        halves(at, {static_cast<std::uint16_t>(0xF000 | ((off >> 12) & 0x7FF)),
                    static_cast<std::uint16_t>(0xF800 | ((off >> 1) & 0x7FF))});
    }
    // Executes instructions one by one until the next one is at pc.
    void step_to(std::uint32_t pc) {
        for (int n = 0; n < 1000 && cpu.pc() != pc; ++n) cpu.step();
        ASSERT_EQ(cpu.pc(), pc);
    }
    // The critical-section helpers and an empty hook, in ARM state.
    void helpers() {
        words(kSave, {0xE10F0000, 0xE38010C0, 0xE121F001, 0xE12FFF1E});  // mrs r0, cpsr; orr r1, r0, #0xC0; msr cpsr_c, r1; bx lr
        words(kRestore, {0xE121F000, 0xE12FFF1E});                        // msr cpsr_c, r0; bx lr
        words(kHook, {0xE12FFF1E});                                       // bx lr
    }
    // The kernel's idle task: save and mask, count, restore, call the hook.
    void idle_loop(std::uint32_t counter) {
        helpers();
        words(kHead, {arm_bl(kHead, kSave), 0xE5943000, 0xE2833001, 0xE5843000,  // ldr r3, [r4]; add r3, r3, #1; str r3, [r4]
                      arm_bl(kHead + 16, kRestore), arm_bl(kHead + 20, kHook), arm_b(kHead + 24, kHead)});
        cpu.set_r(4, counter);
        cpu.set_pc(kHead);
    }
};

struct Case {
    const char* what;
    std::function<void(Machine&)> setup;
    bool skips;
    // Between two runs (the loop has been found and kept by then).
    std::function<void(Machine&)> between = nullptr;
};

const Case kCases[] = {
    {"the idle task's loop, calls and all", [](Machine& m) { m.idle_loop(kCounter); }, true},
    {"entered with the count still in a register",
     [](Machine& m) {
         m.idle_loop(kCounter);
         m.cpu.set_r(3, 41);
         m.bus.set_word(kCounter, 41);
         m.cpu.set_pc(kHead + 8);  // at the add
     },
     true},
    {"in Thumb state, calling ARM code through veneers, counting down through zero",
     [](Machine& m) {
         m.helpers();
         m.thumb_bl(kThumbHead, 0x2100);
         m.halves(kThumbHead + 4, {0x6813, 0x3B01, 0x6013});  // ldr r3, [r2]; subs r3, #1; str r3, [r2]
         m.thumb_bl(kThumbHead + 10, 0x2110);
         m.thumb_bl(kThumbHead + 14, 0x2120);
         m.halves(kThumbHead + 18, {0xE7F5});                            // b head
         m.halves(0x2100, {0x4778, 0x46C0});                             // bx pc; nop
         m.words(0x2104, {arm_b(0x2104, kSave)});
         m.halves(0x2110, {0x4778, 0x46C0});
         m.words(0x2114, {arm_b(0x2114, kRestore)});
         m.halves(0x2120, {0x4770});                                     // bx lr
         m.bus.set_word(kCounter, 0x100);  // the flags the status word carries change
         m.cpu.set_r(2, kCounter);
         m.cpu.set_cpsr(m.cpu.cpsr() | psr::T);
         m.cpu.set_pc(kThumbHead);
     },
     true},
    {"polling a word nothing writes",
     [](Machine& m) {
         m.words(0x1000, {0xE5950000, 0xE3500000, 0x0AFFFFFC});  // ldr r0, [r5]; cmp r0, #0; beq .-8
         m.cpu.set_r(5, 0x8100);
         m.cpu.set_pc(0x1000);
     },
     true},
    {"a branch to itself", [](Machine& m) { m.words(0x1000, {0xEAFFFFFE}); m.cpu.set_pc(0x1000); }, true},
    {"a loop that ends at a count, then spins",
     [](Machine& m) {
         m.words(0x1000, {0xE5943000, 0xE2833001, 0xE5843000, 0xE3530C01, 0x1AFFFFFA, 0xEAFFFFFE});
         // ldr r3, [r4]; add r3, r3, #1; str r3, [r4]; cmp r3, #0x100; bne .-16; b .
         m.cpu.set_r(4, kCounter);
         m.cpu.set_pc(0x1000);
     },
     true},
    {"kept, then its code changed: it counts by 3, then spins",
     [](Machine& m) { m.idle_loop(kCounter); }, true,
     [](Machine& m) {
         m.step_to(kHead);  // where the loop was kept
         if (m.bus.word(kHead + 8) == 0xE2833001) m.bus.set_word(kHead + 8, 0xE2833003);  // add r3, r3, #3
         else m.bus.set_word(kHead + 24, 0xEAFFFFFE);                                   // b .
     }},
    {"kept, then the word it polls changed",
     [](Machine& m) {
         // ldr r0, [r5]; cmp r0, #0; beq .-8; ldr r0, [r5, #4]; cmp r0, #0; beq .-8 (the second word, once the first is set)
         m.words(0x1000, {0xE5950000, 0xE3500000, 0x0AFFFFFC, 0xE5950004, 0xE3500000, 0x0AFFFFFC});
         m.cpu.set_r(5, 0x8100);
         m.cpu.set_pc(0x1000);
     },
     true,
     [](Machine& m) { m.bus.set_word(m.bus.word(0x8100) ? 0x8104 : 0x8100, 1); }},
    {"kept, then an interrupt line comes up while a pass masks it",
     [](Machine& m) {
         m.idle_loop(kCounter);
         // The handler's store to the device lowers the line: str lr, [sp]; subs pc, lr, #4
         m.words(0x18, {0xE58DE000, 0xE25EF004});
         m.cpu.set_r(Mode::Irq, 13, kDevBase);
         m.bus.on_dev = [](void* cpu, std::uint32_t, bool) { static_cast<Cpu*>(cpu)->set_irq(false); };
         m.bus.on_dev_ctx = &m.cpu;
         m.step_to(kHead + 8);  // the loop is kept from here, where a pass masks interrupts
     },
     true,
     [](Machine& m) {
         m.step_to(kHead + 8);
         m.cpu.set_irq(true);
     }},
    {"refused: the counter behind the bus", [](Machine& m) { m.idle_loop(kDevBase); }, false},
    {"refused: fast memory off",
     [](Machine& m) {
         m.idle_loop(kCounter);
         m.cpu.set_fast_memory(false);
     },
     false},
    {"refused: a breakpoint armed elsewhere",
     [](Machine& m) {
         m.idle_loop(kCounter);
         m.cpu.add_breakpoint(0x3000);
     },
     false},
    {"refused: a watchpoint armed elsewhere",
     [](Machine& m) {
         m.idle_loop(kCounter);
         m.cpu.add_watchpoint(0x9000, 4, armemu::WatchKind::Write);
     },
     false},
    {"refused: the loop counts in its own code",
     [](Machine& m) {
         // ldr r3, [r4]; add r3, r3, #1; str r3, [r4]; movne r0, r0 (the counted word, never executed); b head
         m.words(kHead, {0xE5943000, 0xE2833001, 0xE5843000, 0x11A00000, arm_b(kHead + 16, kHead)});
         m.cpu.set_r(4, kHead + 12);
         m.cpu.set_cpsr(m.cpu.cpsr() | Z);
         m.cpu.set_pc(kHead);
     },
     false},
    {"refused: two words stored",
     [](Machine& m) {
         m.words(kHead, {0xE5943000, 0xE2833001, 0xE5843000, 0xE5843004, arm_b(kHead + 16, kHead)});
         m.cpu.set_r(4, kCounter);
         m.cpu.set_pc(kHead);
     },
     false},
};

TEST(IdleSkip, SkipsOnlyWhatItCanAndLeavesTheSameState) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Cores<Machine> cores(configurations());
        cores.each([&](Cpu&, Machine& m) { c.setup(m); });
        bool first = true;
        for (std::uint64_t budget : {1000u, 123457u, 2000003u}) {
            if (!first && c.between) cores.each([&](Cpu&, Machine& m) { c.between(m); });
            first = false;
            const std::string d = cores.run(budget);
            ASSERT_EQ(d, "") << "after a run of " << budget << " cycles";
        }
        cores.each_config([&](const Config& config, Machine& m) {
            SCOPED_TRACE(config.name());
            const std::uint64_t skipped = m.cpu.idle_skipped();
            if (!config.idle_skip) {
                EXPECT_EQ(skipped, 0u);
            } else {
                EXPECT_EQ(skipped > 0, c.skips) << skipped << " instructions skipped";
            }
        });
    }
}

// An observer set once the loop has been kept hears of the passes skipped
// from then on as of those executed with the fast-forward off, on every
// engine.
TEST(IdleSkip, AnObserverSetAfterTheLoopWasKeptCountsEveryPass) {
    auto run = [](const Config& config, testing_counts::HitCounts& hits) {
        Machine m;
        m.cpu.set_engine(config.row->engine);
        m.cpu.set_idle_skip(config.idle_skip);
        m.idle_loop(kCounter);
        m.cpu.run(5000);
        m.step_to(kHead);
        m.cpu.set_execution_observer(&hits);
        m.cpu.run(200003);
        m.cpu.flush_execution_counts();
        m.cpu.set_execution_observer(nullptr);
        return m.cpu.idle_skipped();
    };
    const std::vector<Config> configs = configurations();
    testing_counts::HitCounts want;
    EXPECT_EQ(run(configs[0], want), 0u);
    for (const Config& config : configs) {
        if (&config == &configs[0]) continue;
        SCOPED_TRACE(config.name());
        testing_counts::HitCounts got;
        const std::uint64_t skipped = run(config, got);
        if (config.idle_skip) {
            EXPECT_GT(skipped, 0u);
        } else {
            EXPECT_EQ(skipped, 0u);
        }
        EXPECT_EQ(testing_counts::differences(want, got), "");
    }
}

// A status register at kStatus that reads 1 (busy) before cycle kReady
// and 0 from then on, and that the bus calls steady (unless told not to).
constexpr std::uint32_t kStatus = kDevBase + 0x10;
constexpr std::uint64_t kReady = 300000;

struct PollMachine {
    struct Bus final : TestBus {
        const Cpu* cpu = nullptr;
        bool steady = true;
        bool read32(std::uint32_t a, std::uint32_t& v) override {
            if (a != kStatus) return TestBus::read32(a, v);
            v = cpu->cycles() < kReady ? 1 : 0;
            return true;
        }
        bool steady_read32(std::uint32_t a, std::uint32_t& v, std::uint64_t& until) override {
            if (a != kStatus || !steady) return false;
            v = cpu->cycles() < kReady ? 1 : 0;
            until = v ? kReady : ~0ull;
            return true;
        }
    };
    Bus bus;
    Cpu cpu;
    PollMachine() {
        bus.cpu = &cpu;
        cpu.attach(bus);
        cpu.set_cpsr(static_cast<std::uint32_t>(Mode::Svc));
        // A delay, then the poll, then the idle count:
        //   mov r1, #0x400; 1: subs r1, r1, #1; bne 1b
        //   2: ldr r0, [r5]; cmp r0, #0; bne 2b
        //   3: ldr r3, [r4]; add r3, r3, #1; str r3, [r4]; b 3b
        const std::uint32_t code[] = {0xE3A01B01, 0xE2511001, 0x1AFFFFFD, 0xE5950000, 0xE3500000, 0x1AFFFFFC,
                                      0xE5943000, 0xE2833001, 0xE5843000, 0xEAFFFFFB};
        for (unsigned i = 0; i < std::size(code); ++i) bus.set_word(0x1000 + 4 * i, code[i]);
        cpu.set_r(5, kStatus);
        cpu.set_r(4, kCounter);
        cpu.set_pc(0x1000);
    }
    std::string differences(const PollMachine& o) const {
        std::string d = statediff::differences(cpu, bus.ram.data(), o.cpu, o.bus.ram.data(), cputest::kRamSize);
        statediff::check(d, "device accesses", bus.log.size(), o.bus.log.size());
        return d;
    }
};

// A loop that polls a steady register is skipped up to the cycle at which
// the register changes, from the run in which the poll begins; one that
// polls any other register is executed. Either way the state is the
// interpreter's without the fast-forward.
TEST(IdleSkip, APollOfASteadyRegisterIsSkippedToTheCycleItChanges) {
    for (const bool steady : {true, false}) {
        SCOPED_TRACE(steady ? "a steady register" : "a register not said to be steady");
        Cores<PollMachine> cores(configurations());
        cores.each([&](Cpu&, PollMachine& m) { m.bus.steady = steady; });
        std::uint64_t total = 0;
        for (std::uint64_t budget : {1000u, 123457u, 2000003u}) {
            ASSERT_EQ(cores.run(budget), "") << "after a run of " << budget << " cycles";
            total += budget;
            cores.each_config([&](const Config& config, PollMachine& m) {
                if (!config.idle_skip) return;
                SCOPED_TRACE(config.name());
                // The poll begins some 4000 cycles in and lasts until kReady
                // (7 cycles and 3 instructions a pass).
                const std::uint64_t skipped = m.cpu.idle_skipped();
                if (total < 8000) {
                    EXPECT_EQ(skipped, 0u);
                } else if (total < kReady) {
                    EXPECT_EQ(skipped > (total - 8000) / 7 * 3 * 9 / 10, steady) << skipped;
                }
            });
        }
        EXPECT_GT(cores.reference().bus.word(kCounter), 0u) << "the poll ended";
    }
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// What an instruction hook that takes passes in bulk is told: each
// instruction it saw, by address, and the pass shown before each bulk
// counted once per pass skipped.
struct SeenCounts final : Cpu::PassTaker {
    std::map<std::uint32_t, std::uint64_t> seen;
    std::vector<std::uint32_t> pass;  // since pass_begins()
    const Cpu* cpu = nullptr;
    std::uint64_t passes = 0;
    static bool hook(void* self) {
        auto& s = *static_cast<SeenCounts*>(self);
        s.seen[s.cpu->pc()]++;
        s.pass.push_back(s.cpu->pc());
        return true;
    }
    void pass_begins() override { pass.clear(); }
    bool take_passes(std::uint64_t n, std::uint64_t) override {
        for (std::uint32_t pc : pass) seen[pc] += n;
        passes += n;
        return true;
    }
};

// With such a hook the fast-forward still skips, and the hook is told of
// every instruction as often as it executes with the fast-forward off; the
// state is the interpreter's.
TEST(IdleSkip, AHookThatTakesPassesInBulkIsToldOfEveryInstruction) {
    // Runs that stop mid-pass, and runs from one instruction of the loop
    // and the next (where the loop kept is entered again). The poll's
    // register changes (kReady) inside the last run, which begins at the
    // head of the loop kept: its passes are offered to the taker only up
    // to that cycle.
    std::uint32_t loop = 0;
    auto run = [&loop](const Config& config, auto& m, SeenCounts& counts) {
        m.cpu.set_engine(config.row->engine);
        m.cpu.set_idle_skip(config.idle_skip);
        counts.cpu = &m.cpu;
        m.cpu.set_instruction_hook(&SeenCounts::hook, &counts);
        m.cpu.set_pass_taker(&counts);
        const struct {
            std::uint64_t budget;
            std::uint32_t then_to;  // then stepped to this instruction of the loop (offset)
        } runs[] = {{1000, 0}, {123457, 0}, {20011, 4}, {20011, 0}, {2000003, 0}};
        for (const auto& r : runs) {
            m.cpu.run(r.budget);
            for (int n = 0; n < 100 && m.cpu.pc() != loop + r.then_to; ++n) m.cpu.step();
        }
    };
    auto check = [&run, &loop](std::uint32_t head, auto make, const char* what) {
        loop = head;
        SCOPED_TRACE(what);
        const std::vector<Config> configs = configurations();
        auto ref = make();
        SeenCounts want;
        run(configs[0], *ref, want);
        ASSERT_GT(ref->cpu.cycles(), kReady);
        EXPECT_GT(ref->bus.word(kCounter), 0u) << "the loop after the poll ran";
        for (const Config& config : configs) {
            SCOPED_TRACE(config.name());
            auto m = make();
            SeenCounts got;
            run(config, *m, got);
            EXPECT_EQ(got.passes > 0, config.idle_skip);
            EXPECT_EQ(got.seen, want.seen);
            EXPECT_EQ(m->differences(*ref), "");
        }
    };
    check(kHead, [] {
        auto m = std::make_unique<Machine>();
        m->idle_loop(kCounter);
        return m;
    }, "the idle task's loop, calls and all");
    check(0x100C, [] { return std::make_unique<PollMachine>(); }, "a poll of a steady register, then the idle count");
}

}  // namespace
}  // namespace enginetest
