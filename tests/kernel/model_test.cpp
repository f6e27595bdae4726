// The kernel against its reference model (kernel_model.h), call by call:
// the image kern_model on the emulated board and the model make the same
// seeded random sequence of legal calls, from tasks at distinct priorities
// and from interrupt level (the tick on timer 1, an application's handler
// on timer 2, or both in one interrupt). After every call the running
// task, the ready set, each task's state and delay left, each semaphore's
// count and wait list, the call's result and OSTime must agree, and the
// hooks that run with interrupts masked must find them so. The first
// difference stops the run with its seed, the calls so far and both states.
//
// Each run of the test takes a base seed from the clock (printed) and runs
// MERIDOX_MODEL_SEEDS seeds from it (default 2000);
// MERIDOX_MODEL_SEED=N replays seed N alone and prints its calls.
// `make soak` runs many more.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "common/coverage_env.h"
#include "kernel/kernel_model.h"

namespace {

using namespace kmodel;
using ep7312::RunResult;

constexpr std::uint64_t kStepBudget = 200000;   // cycles from one call to the next stop
constexpr unsigned kSteps = 120;                // calls and interrupts per seed
// interrupt() writes 0 to these two registers, timer 1's and timer 2's, to make the timers fire.
constexpr std::uint32_t kTc1d = 0x08000300, kTc2d = 0x08000340;

// splitmix64: small, fast, and the same on every host.
struct Rng {
    // The whole state of the generator: the same starting value gives the same numbers again,
    // which is what lets one seed be replayed.
    std::uint64_t s;
    std::uint64_t next() {
        // The constant is added before the mixing, because the mixing steps alone turn 0 into 0. A
        // seed of 0 therefore works like any other.
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number from 0 to n - 1, so n must not be 0: below(5) gives 0 to 4. The slight bias of the
    // remainder does not matter for choosing test calls.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // Uses up one number whatever the answer. Adding or removing a call of it shifts the draws
    // that follow, and old seeds then stand for other runs.
    bool chance(unsigned percent) { return below(100) < percent; }
};

// What the image shows at a stop.
struct Observed {
    std::uint32_t cur = 0, time = 0, lock = 0, nesting = 0, isrs = 0;
    // Bit p stands for priority p. The kernel keeps the set as eight bytes, and byte y fills bits
    // 8y to 8y + 7, so priority 19 (byte 2, bit 3) lands on bit 19.
    std::uint64_t ready = 0;
    // Indexed by position in the setup's list of priorities, not by priority. The entry after the
    // run's last task is the idle task's, hence one more than KM_MAX_TASKS.
    KM_TASK_VIEW view[KM_MAX_TASKS + 1]{};
    KM_SEM_VIEW sem[KM_SEMS]{};
    KM_MBOX_VIEW mbox[KM_MBOXES]{};
    KM_Q_VIEW q[KM_QS]{};
    KM_MEM_VIEW mem{};
    KM_FLAG_VIEW flag{};
    // res is the result slot of the task that is running at the stop; isr_res is the slot of timer
    // 2's handler.
    KM_RES res{}, isr_res{};
};

// One step of a run: a call by the running task, or an interrupt.
struct Step {
    // tick and timer2 count only when irq is set, and then at least one of them is true.
    bool irq = false, tick = false, timer2 = false;
    Call call;           // the task's call, or timer 2's
    // The priority of the caller, kept for the printed list of calls; it stays 0 for an interrupt.
    std::uint32_t by = 0;
};

// An interrupt with both sources reads "interrupt: tick + timer 2" and then the handler's call.
// This text is the call list of a failure report, so it must tell apart steps that act
// differently.
std::string describe(const Step& s) {
    if (!s.irq) return "task " + std::to_string(s.by) + ": " + Model::name(s.call);
    std::string d = "interrupt:";
    if (s.tick) d += " tick";
    if (s.tick && s.timer2) d += " +";
    if (s.timer2) d += " timer 2 " + Model::name(s.call);
    return d;
}

// The legal calls of a run, chosen from the model's state.
class Generator {
public:
    // Besides seeding itself, the constructor fills in the setup, from the same stream of numbers
    // that the calls are drawn from later. The setup must therefore come in empty, and the model
    // and the board may be given it only afterwards.
    Generator(std::uint64_t seed, Setup& setup) : rng_{seed} {
        const unsigned n = 2 + rng_.below(4);   // 2..5 tasks besides the observer
        // Draws from 1 to 60 until there are n different priorities; a clash costs one more draw
        // and adds nothing.
        while (setup.prios.size() < n) {
            const std::uint32_t p = 1 + rng_.below(60);
            bool taken = false;
            for (auto q : setup.prios) taken |= q == p;
            if (!taken) setup.prios.push_back(p);
        }
        // The observer goes last in the list. The loop below relies on that when it stops one
        // short of the end.
        setup.prios.push_back(KM_PRIO_OBSERVER);
        for (std::size_t i = 0; i + 1 < setup.prios.size(); ++i)
            if (rng_.chance(75)) setup.created |= 1u << i;
        // Bits of created are positions in prios, not priorities. With three tasks and the
        // observer, bits 0 to 2 are each set three times in four and bit 3 is set in every run, so
        // there is a task to run from the start.
        setup.created |= 1u << (setup.prios.size() - 1);
        // -1 means no semaphore at the start (40 in 100). One in twenty of the others starts at
        // kSemMax or one below it, so that a post or two reaches the overflow answer, which counts
        // of 0 to 2 would not get to in a run this short.
        for (auto& s : setup.sems)
            s = !rng_.chance(60) ? -1 : rng_.chance(5) ? static_cast<int>(kSemMax - rng_.below(2)) : static_cast<int>(rng_.below(3));
        prios_ = setup.prios;
    }

    // Picks a step that is legal in the model's present state without changing that state. The
    // caller must apply the step to the model before asking for the next one, or the choice rests
    // on a stale state. The choice holds for the image too, since the two were compared after the
    // step before.
    Step next(const Model& m) {
        Step s;
        if (rng_.chance(25)) {
            s.irq = true;
            // One draw sets both flags through overlapping ranges: 0 to 54 is the tick alone, 55
            // to 69 both sources together, 70 to 99 timer 2 alone. No value leaves both unset.
            const unsigned k = rng_.below(100);
            s.tick = k < 70;
            s.timer2 = k >= 55;
            if (s.timer2) s.call = isr_call(m);
            return s;
        }
        s.by = m.state().cur;
        s.call = task_call(m);
        return s;
    }

private:
    // A priority of the run, the idle task's, or one nobody has.
    std::uint32_t any_prio() {
        const unsigned k = rng_.below(100);
        if (k < 3) return kIdlePrio;
        if (k < 6) return 45 + rng_.below(2) * 17;   // 45 or 62: never used
        // The list also has priorities whose task is not created yet or has been deleted, so calls
        // on a missing task come up without a case of their own.
        return prios_[rng_.below(static_cast<std::uint32_t>(prios_.size()))];
    }
    // A target for suspension or deletion: never the observer.
    std::uint32_t victim(const Model& m, bool self_allowed) {
        // Draws again until the target is not the observer. kPrioSelf is turned into the running
        // task's priority for the test, so the observer cannot pick itself that way either. It has
        // to stay able to run, so that there is a task to reach the next stop when the others
        // wait. The loop ends because the list holds at least two other tasks.
        for (;;) {
            std::uint32_t p = any_prio();
            if (self_allowed && rng_.chance(15)) p = kPrioSelf;
            const std::uint32_t who = p == kPrioSelf ? m.state().cur : p;
            if (who != KM_PRIO_OBSERVER) return p;
        }
    }
    int live_sem(const Model& m) {
        // Chooses evenly among the live semaphores, or gives -1 when there are none. Callers must
        // test for -1 before they use it as a slot.
        int found[KM_SEMS], n = 0;
        for (int i = 0; i < static_cast<int>(KM_SEMS); ++i)
            if (m.state().sem[i].live) found[n++] = i;
        return n == 0 ? -1 : found[rng_.below(n)];
    }
    int free_sem(const Model& m) {
        // Takes the lowest free slot and draws no number. Which slot a new semaphore gets does not
        // matter to the comparison.
        for (int i = 0; i < static_cast<int>(KM_SEMS); ++i)
            if (!m.state().sem[i].live) return i;
        return -1;
    }
    // A mailbox or queue slot that is live (or free), or -1.
    template <typename Slots>
    int pick(const Slots& slots, bool live) {
        // Room for eight indexes, so the slot arrays given to this template may have no more than
        // eight entries.
        int found[8], n = 0;
        for (int i = 0; i < static_cast<int>(slots.size()); ++i)
            if (slots[i].live == live) found[n++] = i;
        return n == 0 ? -1 : found[rng_.below(n)];
    }
    // Counts up from 0x101. As no value comes twice in a run, a lost, repeated or reordered
    // message shows as a difference, and as 0 stands for an empty mailbox it must not be used as a
    // message.
    std::uint32_t message() { return ++msg_; }

    // A partition call: a block given back is one taken (a block given
    // twice is the caller's fault, with the argument checks off); once in a
    // while one more than it has.
    Call mem_call(const Model& m) {
        const auto& f = m.state().mem.free;
        const unsigned k = rng_.below(10);
        if (k < 4) return {KM_MEM_GET};
        if (k < 5) return {KM_MEM_QUERY};
        // Starts at a random block and goes round once until it finds one that is not on the free
        // list. With four blocks and a start at 2 the order is 2, 3, 0, 1. Falling out of the loop
        // means that no block is taken.
        for (std::uint32_t b = rng_.below(KM_MEM_BLKS), i = 0; i < KM_MEM_BLKS; ++i, b = (b + 1) % KM_MEM_BLKS)
            if (std::find(f.begin(), f.end(), b) == f.end()) return {KM_MEM_PUT, b};
        if (rng_.chance(20)) return {KM_MEM_PUT, rng_.below(KM_MEM_BLKS)};   // all free: OS_MEM_FULL
        return {KM_MEM_GET};
    }

    // A flag call: a few flags of eight, every wait type, consuming or not.
    Call flag_call(const Model& m, bool observer, bool isr) {
        // The mask is 1 to 255, so at least one flag is asked for. The type's low two bits choose
        // the kind of wait and 0x80, set two times in five, asks for the flags to be consumed.
        const std::uint32_t flags = 1 + rng_.below(255), type = rng_.below(4) | (rng_.chance(40) ? 0x80u : 0u);
        const unsigned k = rng_.below(10);
        if (k < 4) return {KM_FLAG_POST, flags, rng_.below(2)};
        if (k < 6) return {KM_FLAG_ACCEPT, flags, type};
        // The observer never waits.
        if (!isr && observer && m.state().lock == 0 && flags_met(m.state().flags, flags, type) == 0)
            return {KM_FLAG_POST, flags, 1};
        // Timeout 0 waits without limit; otherwise it is 1 to 8 ticks, short enough to run out
        // within a run. At interrupt level it is 0, as the call is expected to be refused there.
        return {KM_FLAG_PEND, flags, type, isr || rng_.chance(40) ? 0 : 1 + rng_.below(8)};
    }
    // Gives the flags that satisfy a wait, or 0 if it would block; the consume bit is ignored.
    // Types 0 and 1 want all or any of the flags clear, 2 and 3 all or any set. With have 0x05 and
    // want 0x06, type 2 gives 0 because only 0x04 is set, type 3 gives 0x04, type 0 gives 0 and
    // type 1 gives 0x02.
    static std::uint32_t flags_met(std::uint32_t have, std::uint32_t want, std::uint32_t type) {
        switch (type & 3) {
        case 2: return (have & want) == want ? want : 0;
        case 3: return have & want;
        case 0: return (~have & want) == want ? want : 0;
        default: return ~have & want;
        }
    }

    // A mailbox or queue call by a task, or a refusal to make one (-1 kind).
    Call msg_call(const Model& m, bool observer) {
        const State& st = m.state();
        const unsigned k = rng_.below(100);
        if (rng_.chance(15)) return mem_call(m);
        if (rng_.chance(25)) return flag_call(m, observer, false);
        // Both slots are picked before the kind of call is known, so either may be -1 and each
        // branch tests its own.
        const int mb = pick(st.mbox, true), q = pick(st.q, true);
        const auto u = [](int i) { return static_cast<std::uint32_t>(i); };
        const std::uint32_t timeout = rng_.chance(40) ? 0 : 1 + rng_.below(8);
        if (k < 6) {
            const int f = pick(st.mbox, false);
            // Three in ten new mailboxes start with a message in them; 0 makes an empty one.
            if (f >= 0) return {KM_MBOX_CREATE, u(f), rng_.chance(30) ? message() : 0};
        } else if (k < 10) {
            // The option is 0 or 1 as a rule. One time in ten it is 7, which is neither, so that
            // the answer to an invalid option is compared as well.
            if (mb >= 0) return {KM_MBOX_DEL, u(mb), rng_.chance(10) ? 7 : rng_.below(2)};
        } else if (k < 30) {
            // The observer never waits.
            if (mb >= 0 && !(observer && st.mbox[mb].msg == 0 && st.lock == 0))
                return {KM_MBOX_PEND, u(mb), timeout};
        } else if (k < 45) {
            if (mb >= 0) return {KM_MBOX_POST, u(mb), message(), rng_.chance(30) ? 1 + rng_.below(2) : 0};
        } else if (k < 50) {
            if (mb >= 0) return {KM_MBOX_ACCEPT, u(mb)};
        } else if (k < 56) {
            const int f = pick(st.q, false);
            if (f >= 0) return {KM_Q_CREATE, u(f)};
        } else if (k < 60) {
            if (q >= 0) return {KM_Q_DEL, u(q), rng_.chance(10) ? 7 : rng_.below(2)};
        } else if (k < 78) {
            if (q >= 0 && !(observer && st.q[q].msgs.empty() && st.lock == 0)) return {KM_Q_PEND, u(q), timeout};
        } else if (k < 93) {
            if (q >= 0) return {KM_Q_POST, u(q), message(), rng_.below(2) ? 0 : 1 + rng_.below(5)};
        } else if (k < 97) {
            if (q >= 0) return {KM_Q_ACCEPT, u(q)};
        } else if (q >= 0) {
            return {KM_Q_FLUSH, u(q)};
        }
        // Reached when the drawn kind has no slot to work on, or when the observer would have had
        // to wait. The caller draws again on KM_NONE, so this is not a step of the run.
        return {KM_NONE};
    }

    // The same at interrupt level: posts and accepts, and the calls that
    // refuse to run there.
    Call msg_isr_call(const Model& m) {
        const State& st = m.state();
        const unsigned k = rng_.below(100);
        if (rng_.chance(15)) return mem_call(m);
        // The observer's rule is switched off here, even if the observer is the task interrupted:
        // a handler's pend is refused and does not block the task below it.
        if (rng_.chance(25)) return flag_call(m, false, true);
        const int mb = pick(st.mbox, true), q = pick(st.q, true);
        const auto u = [](int i) { return static_cast<std::uint32_t>(i); };
        if (k < 30) {
            if (mb >= 0) return {KM_MBOX_POST, u(mb), message(), rng_.chance(30) ? 2u : 0u};
        } else if (k < 40) {
            if (mb >= 0) return {KM_MBOX_ACCEPT, u(mb)};
        } else if (k < 70) {
            if (q >= 0) return {KM_Q_POST, u(q), message(), rng_.below(2) ? 0 : 1 + rng_.below(5)};
        } else if (k < 80) {
            if (q >= 0) return {KM_Q_ACCEPT, u(q)};
        } else if (k < 85) {
            if (mb >= 0) return {KM_MBOX_PEND, u(mb), 0};
        } else if (k < 90) {
            if (q >= 0) return {KM_Q_PEND, u(q), 0};
        } else if (k < 95) {
            const int f = pick(st.q, false);
            if (f >= 0) return {KM_Q_CREATE, u(f)};
        } else if (mb >= 0) {
            return {KM_MBOX_DEL, u(mb), kDelAlways};
        }
        return {KM_NONE};
    }

    // k is tested against rising limits, so the width of a range is its weight: 0 to 7 creates a
    // task, 8 to 11 deletes one. A call that is not legal now goes back to a fresh draw, which
    // spreads its weight over the others. The loop ends because some calls, such as KM_TIME_GET,
    // are legal in any state.
    Call task_call(const Model& m) {
        const State& st = m.state();
        const std::uint32_t me = st.cur;
        const bool observer = me == KM_PRIO_OBSERVER;
        for (;;) {
            if (rng_.chance(30)) {
                const Call c = msg_call(m, observer);
                if (c.kind != KM_NONE) return c;
                continue;
            }
            const unsigned k = rng_.below(100);
            // The priority may belong to a task that exists, which tests the refusal, or to one
            // deleted earlier, which brings it back.
            if (k < 8) return {KM_TASK_CREATE, prios_[rng_.below(static_cast<std::uint32_t>(prios_.size()))]};
            if (k < 12) {
                std::uint32_t p = victim(m, true);
                // A task deletes itself only with the scheduler unlocked.
                if ((p == kPrioSelf || p == me) && st.lock > 0) continue;
                return {KM_TASK_DEL, p};
            }
            if (k < 14) return {KM_TASK_DEL_REQ, rng_.chance(30) ? kPrioSelf : any_prio()};
            if (k < 21) {
                std::uint32_t p = victim(m, !observer);
                return {KM_TASK_SUSPEND, p};
            }
            if (k < 29) return {KM_TASK_RESUME, any_prio()};
            if (k < 32) return {KM_TASK_QUERY, rng_.chance(20) ? kPrioSelf : any_prio()};
            if (k < 44) {
                if (observer) continue;
                // One delay in ten is 0. The rest are 1 to 6 ticks, or now and then up to 70, so
                // that short delays end within the run while some tasks stay away for long.
                return {KM_TIME_DLY, rng_.chance(10) ? 0u : 1 + rng_.below(rng_.chance(20) ? 70 : 6)};
            }
            if (k < 46) {
                // Of the five argument sets below, the last is the one that makes the caller wait,
                // so the observer may have the other four.
                const unsigned v = rng_.below(5);
                if (v == 4 && observer) continue;
                // The whole array is built before one entry is returned, so the draw in the last
                // entry is made whichever v came up. The first entry is no time at all, and the
                // next three hold a 60 or a 1000 that is past the end of its field.
                const Call hmsm[] = {{KM_TIME_DLY_HMSM, 0, 0}, {KM_TIME_DLY_HMSM, 60 << 8, 5},
                                     {KM_TIME_DLY_HMSM, 60 << 16, 5}, {KM_TIME_DLY_HMSM, 0, 1000},
                                     {KM_TIME_DLY_HMSM, 0, 1 + rng_.below(8)}};
                return hmsm[v];
            }
            if (k < 52) return {KM_TIME_DLY_RESUME, any_prio()};
            if (k < 54) return {KM_TIME_GET};
            // Half of these put the clock two ticks before its wrap: from 0xFFFFFFFE the second
            // tick brings OSTime to 0.
            if (k < 55) return {KM_TIME_SET, rng_.chance(50) ? 0xFFFFFFFEu : rng_.below(1000)};
            if (k < 59) {
                const int s = free_sem(m);
                if (s < 0) continue;
                // A semaphore created at kSemMax makes the very next post overflow unless
                // something takes from it first.
                return {KM_SEM_CREATE, static_cast<std::uint32_t>(s), rng_.chance(5) ? kSemMax : rng_.below(3)};
            }
            if (k < 62) {
                const int s = live_sem(m);
                if (s < 0) continue;
                const std::uint32_t opt = rng_.chance(10) ? 7 : rng_.below(2);
                return {KM_SEM_DEL, static_cast<std::uint32_t>(s), opt};
            }
            if (k < 74) {
                const int s = live_sem(m);
                if (s < 0) continue;
                // The observer never waits.
                if (observer && st.sem[s].count == 0 && st.lock == 0) continue;
                return {KM_SEM_PEND, static_cast<std::uint32_t>(s), rng_.chance(40) ? 0 : 1 + rng_.below(8)};
            }
            if (k < 84) {
                const int s = live_sem(m);
                if (s < 0) continue;
                return {KM_SEM_POST, static_cast<std::uint32_t>(s)};
            }
            if (k < 87) {
                const int s = live_sem(m);
                if (s < 0) continue;
                return {KM_SEM_ACCEPT, static_cast<std::uint32_t>(s)};
            }
            if (k < 89) {
                const int s = live_sem(m);
                if (s < 0) continue;
                return {KM_SEM_QUERY, static_cast<std::uint32_t>(s)};
            }
            if (k < 94) {
                // Keeps the nesting at 3 or less, so that locked stretches end soon and the other
                // tasks get to run.
                if (st.lock >= 3) continue;
                return {KM_SCHED_LOCK};
            }
            // Unlocking when nothing is locked is kept one time in five. It is legal and worth
            // comparing, but it would otherwise use up steps that change nothing.
            if (st.lock == 0 && rng_.chance(80)) continue;
            return {KM_SCHED_UNLOCK};
        }
    }

    Call isr_call(const Model& m) {
        for (;;) {
            if (rng_.chance(30)) {
                const Call c = msg_isr_call(m);
                if (c.kind != KM_NONE) return c;
                continue;
            }
            const unsigned k = rng_.below(100);
            // Picked before the branches, so a number is drawn for it even when the call turns out
            // not to use a semaphore.
            const int s = live_sem(m);
            if (k < 25) {
                if (s < 0) continue;
                return {KM_SEM_POST, static_cast<std::uint32_t>(s)};
            }
            if (k < 30) {
                if (s < 0) continue;
                return {KM_SEM_ACCEPT, static_cast<std::uint32_t>(s)};
            }
            if (k < 33) {
                if (s < 0) continue;
                return {KM_SEM_QUERY, static_cast<std::uint32_t>(s)};
            }
            // False keeps kPrioSelf out, but the priority drawn may still be that of the
            // interrupted task. The handler then takes the processor from the task it returns to,
            // and another one comes to the next stop.
            if (k < 45) return {KM_TASK_SUSPEND, victim(m, false)};
            if (k < 60) return {KM_TASK_RESUME, any_prio()};
            if (k < 72) return {KM_TIME_DLY_RESUME, any_prio()};
            if (k < 75) return {KM_TASK_QUERY, any_prio()};
            if (k < 77) return {KM_TASK_DEL_REQ, any_prio()};
            if (k < 79) return {KM_TIME_GET};
            if (k < 80) return {KM_TIME_SET, rng_.below(100)};
            // Services that refuse to run at interrupt level.
            if (k < 84) {
                if (s < 0) continue;
                return {KM_SEM_PEND, static_cast<std::uint32_t>(s), 0};
            }
            if (k < 88) return {KM_TASK_DEL, victim(m, false)};
            if (k < 92) return {KM_TASK_CREATE, any_prio()};
            if (k < 96) {
                const int f = free_sem(m);
                if (f < 0) continue;
                return {KM_SEM_CREATE, static_cast<std::uint32_t>(f), 1};
            }
            if (s < 0) continue;
            return {KM_SEM_DEL, static_cast<std::uint32_t>(s), kDelAlways};
        }
    }

    Rng rng_;
    // The run's priorities with the observer last, including those that have no task yet.
    std::vector<std::uint32_t> prios_;
    std::uint32_t msg_ = 0x100;   // messages: distinct, never 0
};

// The image on a board of its own, booted once for any number of runs.
class ModelBoard {
public:
    // Must succeed once before the first restart(). On failure it fills in *error and returns
    // false. It looks up the addresses the other methods use, lets the image start up, and only
    // then sets the breakpoints on the hooks.
    bool boot(std::string* error) {
        const std::string path = std::string(MERIDOX_FIRMWARE_DIR) + "/tests/kern_model.elf";
        auto r = board_.load_elf(path);
        if (!r.ok) {
            *error = "cannot load " + path + ": " + r.error;
            return false;
        }
        coverage_ = std::make_unique<testcov::CoverageIfAsked>(board_, path);  // make coverage
        // Addresses come from the image's symbols, so a rebuilt image needs no change here. A
        // missing name fails the boot with a message, where an address left at 0 would make later
        // reads give nonsense.
        for (auto [name, addr] : {std::pair{"KM_Call", &call_}, {"KM_IsrCall", &isr_call_}, {"KM_aRes", &res_},
                                  {"KM_IsrRes", &isr_res_}, {"KM_nIsr", &n_isr_}, {"KM_abPrio", &prios_},
                                  {"KM_nPrio", &n_prio_}, {"KM_wCreate", &create_}, {"KM_awSemInit", &sem_init_},
                                  {"KM_aView", &view_}, {"KM_aSemView", &sem_view_}, {"KM_aBootStk", &boot_stk_},
                                  {"KM_aMboxView", &mbox_view_}, {"KM_aQView", &q_view_},
                                  {"KM_MemView", &mem_view_}, {"KM_FlagView", &flag_view_},
                                  {"KM_Restart", &restart_}, {"KM_Ready", &ready_}, {"OSPrioCur", &prio_cur_},
                                  {"OSTime", &time_}, {"OSLockNesting", &lock_}, {"OSIntNesting", &nesting_},
                                  {"OSRdyTbl", &rdy_tbl_}}) {
            auto v = board_.symbol(name);
            if (!v) {
                *error = path + " has no symbol " + name;
                return false;
            }
            *addr = *v;
        }
        // This run accepts no result but Reached. The hook breakpoints are therefore added after
        // it, since a stop in a hook would count as a failed boot.
        if (board_.run_until_symbol("KM_Booted", ep7312::Board::ms_to_cycles(500)) != RunResult::Reached) {
            *error = "the image did not reach KM_Booted";
            return false;
        }
        // The hooks that the kernel calls with interrupts masked: IRQ and
        // FIQ inside its critical sections, IRQ alone (as the processor
        // masks it) at the tick's first step.
        for (auto [hook, mask] : {std::pair{"OSTaskDelHook", 0xC0u}, {"OSTaskSwHook", 0xC0u}, {"OSTimeTickHook", 0x80u}}) {
            auto v = board_.symbol(hook);
            if (!v || !board_.cpu().add_breakpoint(*v)) {
                *error = std::string("cannot watch ") + hook;
                return false;
            }
            hooks_.push_back({*v, hook, mask});
        }
        return true;
    }

    // A hook that ran with IRQ or FIQ enabled since the last look, or "".
    std::string take_hook_fault() { return std::exchange(hook_fault_, std::string()); }

    // A new run: a fresh kernel with the setup's tasks and semaphores.
    bool restart(const Setup& s) {
        // Positions in this array match the bits of created and the entries of KM_aView. Unused
        // entries are 0, and the setup may not have more than KM_MAX_TASKS priorities.
        std::uint8_t prios[KM_MAX_TASKS] = {};
        for (std::size_t i = 0; i < s.prios.size(); ++i) prios[i] = static_cast<std::uint8_t>(s.prios[i]);
        std::uint32_t sems[KM_SEMS];
        // Shifted by one so that "none" fits an unsigned word: -1 becomes 0, a count of 0 becomes
        // 1 and a count of 2 becomes 3.
        for (std::size_t i = 0; i < KM_SEMS; ++i) sems[i] = static_cast<std::uint32_t>(s.sems[i] + 1);
        const std::uint32_t n = static_cast<std::uint32_t>(s.prios.size());
        bool ok = board_.write_mem(prios_, prios, sizeof prios) && board_.write_mem(n_prio_, &n, 4) &&
                  board_.write_mem(create_, &s.created, 4) && board_.write_mem(sem_init_, sems, sizeof sems);
        // The processor is taken from wherever the last run left it and sent to KM_Restart. The
        // memory written above must be in place by then, as the new kernel is set up from it.
        auto& c = board_.cpu();
        c.set_cpsr(0xD3);   // SVC mode, IRQ and FIQ masked
        // The stack grows downwards, so the pointer starts just past the end of the boot stack's
        // 256 words, 1024 bytes above its base.
        c.set_r(armemu::Mode::Svc, 13, boot_stk_ + 4 * 256);
        c.set_pc(restart_);
        // Runs only if every write was accepted, and returns at the first stop of the first task,
        // before it has been given a call.
        return ok && to_stop();
    }

    // Runs to the next task at KM_Ready, looking at the status word in
    // each hook on the way.
    bool to_stop() {
        for (;;) {
            // Each pass has the full budget again, so a stop in a hook does not shorten what is
            // left. The budget limits the stretch between two stops of any kind, not the whole way
            // to KM_Ready.
            const RunResult r = board_.run_until_pc(ready_, kStepBudget);
            if (r == RunResult::Reached) return true;
            if (r != RunResult::Breakpoint) return false;
            auto& c = board_.cpu();
            const Hook* hook = nullptr;
            for (const auto& h : hooks_)
                if (c.pc() == h.addr) hook = &h;
            // A breakpoint at an address that is not a known hook is treated as a failure, not
            // passed over.
            if (!hook) return false;
            // 0x80 is the status word's IRQ mask bit and 0x40 its FIQ bit, and all the bits of the
            // hook's mask must be set. A status of 0x93 passes for 0x80 but not for 0xC0, as FIQ
            // is open. Only the first fault is kept until it is taken, since later ones often
            // follow from it.
            if ((c.cpsr() & hook->mask) != hook->mask && hook_fault_.empty()) {
                char b[112];
                std::snprintf(b, sizeof b, "%s ran with status word 0x%08X (%s must be masked)", hook->name,
                              c.cpsr(), hook->mask == 0xC0 ? "IRQ and FIQ" : "IRQ");
                hook_fault_ = b;
            }
            // Executes the instruction under the breakpoint; otherwise the next run would stop at
            // the same address again.
            c.step();
        }
    }

    // The running task waits at KM_Ready for its call to be filled in. The next stop may belong to
    // another task if the call blocked the caller or woke one of higher priority, so true does not
    // mean that this call has returned.
    bool task_call(const Call& call) {
        const KM_CALL k{call.kind, call.a, call.b, call.c};
        return board_.write_mem(call_, &k, sizeof k) && to_stop();
    }

    // Fires timer 1 and/or timer 2 (their counters are loaded with 0, so
    // both underflow on the same clock) while the running task spins.
    bool interrupt(bool tick, const Call* timer2, std::uint32_t isrs_before) {
        if (timer2) {
            const KM_CALL k{timer2->kind, timer2->a, timer2->b, timer2->c};
            if (!board_.write_mem(isr_call_, &k, sizeof k)) return false;
        }
        // The task is given the total to wait for, not the number of new interrupts: after 7
        // handlers so far, a tick with timer 2 makes it wait for 9. A caller that passes a wrong
        // isrs_before leaves the task spinning until the budget runs out, or lets it go too early.
        const KM_CALL wait{KM_WAIT_IRQ, isrs_before + (tick ? 1u : 0u) + (timer2 ? 1u : 0u), 0, 0};
        if (!board_.write_mem(call_, &wait, sizeof wait)) return false;
        if (tick) board_.write32(kTc1d, 0);
        if (timer2) board_.write32(kTc2d, 0);
        return to_stop();
    }

    // Meant for a stop at KM_Ready, when the views are complete and no call is half done. It reads
    // the board and changes nothing on it.
    Observed observe() {
        Observed o;
        std::uint8_t cur = 0, lock = 0, nesting = 0, rdy[8] = {};
        board_.read_mem(prio_cur_, &cur, 1);
        board_.read_mem(lock_, &lock, 1);
        board_.read_mem(nesting_, &nesting, 1);
        board_.read_mem(rdy_tbl_, rdy, sizeof rdy);
        board_.read_mem(time_, &o.time, 4);
        board_.read_mem(n_isr_, &o.isrs, 4);
        board_.read_mem(view_, o.view, sizeof o.view);
        board_.read_mem(sem_view_, o.sem, sizeof o.sem);
        board_.read_mem(mbox_view_, o.mbox, sizeof o.mbox);
        board_.read_mem(q_view_, o.q, sizeof o.q);
        board_.read_mem(mem_view_, &o.mem, sizeof o.mem);
        board_.read_mem(flag_view_, &o.flag, sizeof o.flag);
        // Results are stored by priority, so cur must have been read before this line. The slot is
        // that of the task now running, which need not be the one that made the last call.
        board_.read_mem(res_ + sizeof(KM_RES) * cur, &o.res, sizeof o.res);
        board_.read_mem(isr_res_, &o.isr_res, sizeof o.isr_res);
        o.cur = cur;
        o.lock = lock;
        o.nesting = nesting;
        for (unsigned y = 0; y < 8; ++y) o.ready |= static_cast<std::uint64_t>(rdy[y]) << (8 * y);
        return o;
    }

    std::string where() { return board_.describe(board_.cpu().pc()); }

private:
    ep7312::Board board_;
    // Declared after board_, so it is destroyed first, while the board it was made with still
    // exists.
    std::unique_ptr<testcov::CoverageIfAsked> coverage_;
    struct Hook {
        std::uint32_t addr;
        const char* name;
        std::uint32_t mask;   // CPSR bits that must be set there
    };
    std::vector<Hook> hooks_;
    std::string hook_fault_;
    // Addresses in the image, all 0 until boot() has looked them up.
    std::uint32_t call_ = 0, isr_call_ = 0, res_ = 0, isr_res_ = 0, n_isr_ = 0, prios_ = 0, n_prio_ = 0,
                  create_ = 0, sem_init_ = 0, view_ = 0, sem_view_ = 0, boot_stk_ = 0, restart_ = 0, ready_ = 0,
                  prio_cur_ = 0, time_ = 0, lock_ = 0, nesting_ = 0, rdy_tbl_ = 0, mbox_view_ = 0, q_view_ = 0,
                  mem_view_ = 0, flag_view_ = 0;
};

std::string hex64(std::uint64_t v) {
    char b[24];
    // "0x", sixteen digits and the closing zero take 19 of the 24 characters.
    std::snprintf(b, sizeof b, "0x%016" PRIx64, v);
    return b;
}
std::string res_str(const Result& r) {
    return "{" + std::to_string(r.r0) + ", " + std::to_string(r.r1) + ", " + std::to_string(r.r2) + ", " +
           std::to_string(r.r3) + "}";
}

// Slots number the semaphores from 0, then the mailboxes from KM_MBOX0, then the queues from
// KM_Q0, so the tests must go upwards. KM_MBOX0 + 1 gives "mbox1". KM_NO_EVENT has to be sorted
// out by the caller.
std::string slot_name(std::uint32_t slot) {
    if (slot < KM_MBOX0) return "sem" + std::to_string(slot);
    if (slot < KM_Q0) return "mbox" + std::to_string(slot - KM_MBOX0);
    return "q" + std::to_string(slot - KM_Q0);
}

// Joins the kernel's eight bytes into the form Model::waiters() uses, with bit p for priority p:
// 0x04 in byte 1 is bit 10.
std::uint64_t wait_bits(const unsigned char (&tbl)[8]) {
    std::uint64_t w = 0;
    for (unsigned y = 0; y < 8; ++y) w |= static_cast<std::uint64_t>(tbl[y]) << (8 * y);
    return w;
}

std::string msgs_str(const std::vector<std::uint32_t>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
    return s + "]";
}

// Both states side by side, a line per item that either shows.
std::string states(const Model& m, const Setup& setup, const Observed& o) {
    const State& s = m.state();
    std::string d = "                 model / kernel\n";
    d += "  running        " + std::to_string(s.cur) + " / " + std::to_string(o.cur) + "\n";
    d += "  ready set      " + hex64(m.ready_set()) + " / " + hex64(o.ready) + "\n";
    d += "  OSTime         " + std::to_string(s.time) + " / " + std::to_string(o.time) + "\n";
    d += "  lock nesting   " + std::to_string(s.lock) + " / " + std::to_string(o.lock) + "\n";
    // Runs one past the end of the list on purpose: the extra turn is the idle task, whose view
    // follows that of the last task.
    for (std::size_t i = 0; i <= setup.prios.size(); ++i) {
        const std::uint32_t p = i < setup.prios.size() ? setup.prios[i] : kIdlePrio;
        const Task& k = s.task[p];
        const KM_TASK_VIEW& v = o.view[i];
        // One function formats both sides, so a difference in the text is a difference in the
        // states and not in the wording.
        auto task = [](bool exists, std::uint32_t stat, std::uint32_t dly, std::uint32_t ev, std::uint32_t req) {
            if (!exists) return std::string("none");
            std::string t = "stat " + std::to_string(stat) + " dly " + std::to_string(dly);
            if (ev != KM_NO_EVENT) t += " on " + slot_name(ev);
            if (req) t += " del-req";
            return t;
        };
        // The padding keeps one-digit and two-digit priorities in line. The "timed out" mark is
        // printed for the model's side alone.
        d += "  task " + std::to_string(p) + (p < 10 ? "         " : "        ") +
             task(k.exists, m.expected_stat(p), k.delay, k.listed ? static_cast<std::uint32_t>(k.wait) : KM_NO_EVENT,
                  k.del_req) +
             (k.timed_out ? " (timed out)" : "") + " / " +
             task(v.err == NO_ERR, v.stat, v.dly, v.ev, v.delreq) + "\n";
    }
    for (std::size_t i = 0; i < KM_SEMS; ++i) {
        auto sem = [](bool live, std::uint32_t cnt, std::uint64_t w) {
            return live ? "count " + std::to_string(cnt) + " waiters " + hex64(w) : std::string("none");
        };
        std::uint64_t w = 0;
        for (unsigned y = 0; y < 8; ++y) w |= static_cast<std::uint64_t>(o.sem[i].tbl[y]) << (8 * y);
        d += "  sem" + std::to_string(i) + "           " + sem(s.sem[i].live, s.sem[i].count, m.waiters(i)) + " / " +
             sem(o.sem[i].live, o.sem[i].cnt, w) + "\n";
    }
    for (std::size_t i = 0; i < KM_MBOXES; ++i) {
        auto mb = [](bool live, std::uint32_t msg, std::uint64_t w) {
            return live ? "msg " + std::to_string(msg) + " waiters " + hex64(w) : std::string("none");
        };
        d += "  mbox" + std::to_string(i) + "          " +
             mb(s.mbox[i].live, s.mbox[i].msg, m.waiters(KM_MBOX0 + static_cast<std::uint32_t>(i))) + " / " +
             mb(o.mbox[i].live, o.mbox[i].msg, wait_bits(o.mbox[i].tbl)) + "\n";
    }
    for (std::size_t i = 0; i < KM_QS; ++i) {
        // The count comes from the image and may be wrong in the very state being reported, so it
        // is cut to KM_Q_SIZE before it is used to copy from the array.
        std::vector<std::uint32_t> got(o.q[i].msgs, o.q[i].msgs + std::min<std::uint32_t>(o.q[i].n, KM_Q_SIZE));
        auto qs = [](bool live, const std::vector<std::uint32_t>& v, std::uint64_t w) {
            return live ? "msgs " + msgs_str(v) + " waiters " + hex64(w) : std::string("none");
        };
        d += "  q" + std::to_string(i) + "             " +
             qs(s.q[i].live, s.q[i].msgs, m.waiters(KM_Q0 + static_cast<std::uint32_t>(i))) + " / " +
             qs(o.q[i].live, got, wait_bits(o.q[i].tbl)) + "\n";
    }
    std::string wl;
    // The list ends at 0xFF. The bound is tested first, so a list without that mark ends with the
    // array.
    for (unsigned i = 0; i <= KM_MAX_TASKS && o.flag.prios[i] != 0xFF; ++i) wl += " " + std::to_string(o.flag.prios[i]);
    d += "  flags          " + hex64(s.flags) + " waiters " + hex64(m.waiters(KM_FLAG0)) + " / " + hex64(o.flag.flags) +
         " waiters" + wl + "\n";
    const auto& f = s.mem.free;
    // The model's free list is shown whole; for the image there is the number of free blocks and
    // the one it would hand out next.
    d += "  partition      free " + msgs_str(f) + " / " + std::to_string(o.mem.nfree) + " free, next " +
         std::to_string(o.mem.next) + "\n";
    return d;
}

// The first difference between the model and what the image shows, or "".
std::string compare(Model& m, const Setup& setup, const Observed& o, std::uint32_t isrs, const Step* last) {
    const State& s = m.state();
    // Checks go from the general to the particular, because only the first difference is reported.
    // A missed or extra interrupt would upset nearly everything after it, so it is named first.
    if (o.isrs != isrs)
        return "interrupt handlers run: " + std::to_string(o.isrs) + ", expected " + std::to_string(isrs);
    if (o.cur != s.cur) return "running task differs";
    if (o.ready != m.ready_set()) return "ready set differs";
    if (o.time != s.time) return "OSTime differs";
    if (o.lock != s.lock) return "lock nesting differs";
    // The model has no such count to compare with. At a stop a task is running, so each interrupt
    // entered must have been left again.
    if (o.nesting != 0) return "OSIntNesting is not 0 at task level";
    for (std::size_t i = 0; i <= setup.prios.size(); ++i) {
        const std::uint32_t p = i < setup.prios.size() ? setup.prios[i] : kIdlePrio;
        const Task& k = s.task[p];
        const KM_TASK_VIEW& v = o.view[i];
        const std::string who = "task " + std::to_string(p) + ": ";
        // The view's error code tells whether the kernel found a task at this priority. If neither
        // side has one, the other fields mean nothing and are skipped.
        if ((v.err == NO_ERR) != k.exists) return who + "exists in one and not the other";
        if (!k.exists) continue;
        if (v.stat != m.expected_stat(p)) return who + "state differs";
        if (v.dly != k.delay) return who + "delay left differs";
        // The model's wait field counts only while the task is on a wait list; otherwise the
        // kernel must show no event.
        const std::uint32_t ev = k.listed ? static_cast<std::uint32_t>(k.wait) : KM_NO_EVENT;
        if (v.ev != ev) return who + "the event it waits on differs";
        if ((v.delreq != 0) != k.del_req) return who + "delete request differs";
    }
    for (std::size_t i = 0; i < KM_SEMS; ++i) {
        const std::string which = "sem" + std::to_string(i) + ": ";
        if ((o.sem[i].live != 0) != s.sem[i].live) return which + "exists in one and not the other";
        if (!s.sem[i].live) continue;
        if (o.sem[i].cnt != s.sem[i].count) return which + "count differs";
        std::uint64_t w = 0;
        for (unsigned y = 0; y < 8; ++y) w |= static_cast<std::uint64_t>(o.sem[i].tbl[y]) << (8 * y);
        if (w != m.waiters(static_cast<std::uint32_t>(i))) return which + "wait list differs";
    }
    for (std::size_t i = 0; i < KM_MBOXES; ++i) {
        const std::string which = "mbox" + std::to_string(i) + ": ";
        if ((o.mbox[i].live != 0) != s.mbox[i].live) return which + "exists in one and not the other";
        if (!s.mbox[i].live) continue;
        if (o.mbox[i].msg != s.mbox[i].msg) return which + "message differs";
        if (wait_bits(o.mbox[i].tbl) != m.waiters(KM_MBOX0 + static_cast<std::uint32_t>(i)))
            return which + "wait list differs";
    }
    for (std::size_t i = 0; i < KM_QS; ++i) {
        const std::string which = "q" + std::to_string(i) + ": ";
        if ((o.q[i].live != 0) != s.q[i].live) return which + "exists in one and not the other";
        if (!s.q[i].live) continue;
        // The lengths must agree before the messages are compared, as the loop below takes its end
        // from the model's queue and reads the image's array with it.
        if (o.q[i].n != s.q[i].msgs.size()) return which + "number of messages differs";
        for (std::size_t j = 0; j < s.q[i].msgs.size(); ++j)
            if (o.q[i].msgs[j] != s.q[i].msgs[j]) return which + "messages or their order differ";
        if (wait_bits(o.q[i].tbl) != m.waiters(KM_Q0 + static_cast<std::uint32_t>(i)))
            return which + "wait list differs";
    }
    if (o.flag.flags != s.flags) return "flag group: flags differ";
    std::uint64_t listed = 0;
    std::uint32_t before = 0;
    for (unsigned i = 0; i <= KM_MAX_TASKS && o.flag.prios[i] != 0xFF; ++i) {
        // Each priority must be higher than the one before, which finds a wrong order and a task
        // listed twice alike. The first entry has nothing before it to be compared with.
        if (i > 0 && o.flag.prios[i] <= before) return "flag group: wait list not by priority";
        before = o.flag.prios[i];
        // Masked so that the shift stays below 64 even for a corrupt entry: 200 would set bit 8,
        // and the set would then differ from the model's.
        listed |= std::uint64_t{1} << (o.flag.prios[i] & 63);
    }
    if (listed != m.waiters(KM_FLAG0)) return "flag group: wait list differs";
    const auto& f = s.mem.free;
    // Free and used are counted separately in the kernel, so both are checked; together they must
    // make up KM_MEM_BLKS.
    if (o.mem.nfree != f.size() || o.mem.nused != KM_MEM_BLKS - f.size()) return "partition: free blocks differ";
    // The image shows just the head of its free list. The order further down is checked as later
    // calls take blocks and bring the next ones to the front.
    if (o.mem.next != (f.empty() ? KM_MEM_NONE : f.front())) return "partition: the next block differs";
    // The handler's slot keeps an old result in other steps, so it is compared only when timer 2
    // fired in this one.
    if (last && last->irq && last->timer2) {
        const Result got{o.isr_res.r0, o.isr_res.r1, o.isr_res.r2, o.isr_res.r3};
        if (!(got == m.isr_result()))
            return "timer 2's " + Model::name(last->call) + " returned " + res_str(got) + ", expected " +
                   res_str(m.isr_result());
    }
    Result want;
    // The result is that of the task now running, which may have made its call many steps ago and
    // waited since. A call that blocked is therefore checked when its caller next comes to a stop,
    // and nothing is compared if the model has no result for this task.
    if (m.take_result(s.cur, &want)) {
        const Result got{o.res.r0, o.res.r1, o.res.r2, o.res.r3};
        if (!(got == want))
            return "task " + std::to_string(s.cur) + "'s last call returned " + res_str(got) + ", expected " +
                   res_str(want);
    }
    return "";
}

// One seed: "" if the kernel and the model agree all the way.
std::string run_seed(ModelBoard& board, std::uint64_t seed, bool verbose) {
    Setup setup;
    // Fills in setup, so it must come before the model is reset with it and before the board is
    // restarted.
    Generator gen(seed, setup);
    Model m;
    m.reset(setup);
    std::vector<Step> steps;
    // Interrupt handlers expected so far in this run, starting again at 0 with every fresh kernel.
    std::uint32_t isrs = 0;
    // Takes everything by reference, so it prints the steps up to the moment it is called. It is
    // given no observation when the board did not come to a stop, as the views in memory would
    // then belong to an earlier moment.
    auto report = [&](const std::string& what, const Observed* o) {
        std::string r = "seed " + std::to_string(seed) + ": " + what + " after " + std::to_string(steps.size()) +
                        " steps\n  tasks at";
        for (std::size_t i = 0; i < setup.prios.size(); ++i)
            r += " " + std::to_string(setup.prios[i]) + ((setup.created >> i) & 1 ? "" : "(not yet)");
        r += "; semaphores at the start:";
        for (std::size_t i = 0; i < KM_SEMS; ++i)
            r += " " + (setup.sems[i] < 0 ? std::string("-") : std::to_string(setup.sems[i]));
        r += "\n  calls:\n";
        for (std::size_t i = 0; i < steps.size(); ++i)
            r += "    " + std::to_string(i + 1) + ". " + describe(steps[i]) + "\n";
        if (o) r += states(m, setup, *o);
        r += "  replay: MERIDOX_MODEL_SEED=" + std::to_string(seed) + "\n";
        return r;
    };
    if (!board.restart(setup)) return report("the kernel did not start (the board is at " + board.where() + ")", nullptr);
    Observed o = board.observe();
    if (auto d = board.take_hook_fault(); !d.empty()) return report(d, &o);
    // The state before the first call is compared too, so a faulty start is not blamed on step 1.
    // There is no last step yet, hence nullptr.
    if (auto d = compare(m, setup, o, isrs, nullptr); !d.empty()) return report(d, &o);
    for (unsigned i = 0; i < kSteps; ++i) {
        Step s = gen.next(m);
        // Recorded before it is carried out, so the step that fails is the last one in the report.
        steps.push_back(s);
        if (verbose) std::printf("  %u. %s\n", i + 1, describe(s).c_str());
        bool back;
        if (s.irq) {
            back = board.interrupt(s.tick, s.timer2 ? &s.call : nullptr, isrs);
            // Counted after the board has run, because interrupt() wants the number before this
            // step, and before compare(), which wants the new one.
            isrs += (s.tick ? 1 : 0) + (s.timer2 ? 1 : 0);
            m.interrupt(s.tick, s.timer2 ? &s.call : nullptr);
        } else {
            back = board.task_call(s.call);
            m.task_call(s.call);
        }
        if (!back)
            return report("no task came back to its next call within " + std::to_string(kStepBudget) +
                              " cycles (the board is at " + board.where() + ")",
                          nullptr);
        o = board.observe();
        // Looked at before the states, since a hook that ran with interrupts open is a failure
        // even when both sides agree.
        if (auto d = board.take_hook_fault(); !d.empty()) return report(d, &o);
        if (auto d = compare(m, setup, o, isrs, &s); !d.empty()) return report(d, &o);
    }
    return "";
}

// An unset or empty variable gives the fallback. Base 0 accepts decimal and 0x numbers, but a
// leading 0 makes the number octal.
std::uint64_t env_u64(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

TEST(KernelModel, KernelAgreesWithTheModelCallByCall) {
    ModelBoard board;
    std::string error;
    // Ends the test here, as no seed can run without a booted image.
    ASSERT_TRUE(board.boot(&error)) << error;
    if (const char* one = std::getenv("MERIDOX_MODEL_SEED"); one && *one) {
        const std::uint64_t seed = std::strtoull(one, nullptr, 0);
        std::printf("  MERIDOX_MODEL_SEED=%" PRIu64 ":\n", seed);
        const std::string d = run_seed(board, seed, true);
        if (!d.empty()) ADD_FAILURE() << d;
        return;
    }
    // Each seed restarts the kernel on the one board booted above, so the seeds share no kernel
    // state and any of them can be replayed alone.
    const std::uint64_t seeds = env_u64("MERIDOX_MODEL_SEEDS", 2000);
    // MERIDOX_MODEL_BASE repeats a whole series from the same first seed. Without it the low 32
    // bits of the clock are used, which keeps the printed seeds short.
    const std::uint64_t base =
        env_u64("MERIDOX_MODEL_BASE", static_cast<std::uint64_t>(
                                          std::chrono::steady_clock::now().time_since_epoch().count()) & 0xFFFFFFFFull);
    std::printf("  seeds %" PRIu64 " to %" PRIu64 " (MERIDOX_MODEL_BASE=%" PRIu64 ")\n", base, base + seeds - 1, base);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < seeds; ++i) {
        const std::string d = run_seed(board, base + i, false);
        if (!d.empty()) {
            ADD_FAILURE() << d << "  (" << i << " seeds passed before it, "
                          << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s)";
            // Stops at the first seed that fails, because ADD_FAILURE records the failure but does
            // not leave the loop.
            return;
        }
    }
    std::printf("  %" PRIu64 " seeds of %u steps in %.2f s\n", seeds, kSteps,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace
