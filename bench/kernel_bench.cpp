// The kernel's timing on the emulated board, in ARM7TDMI cycles at zero
// wait states (the emulator's cycle count; 74 cycles are 1 us at 74 MHz):
//   - a semaphore post that switches to the higher-priority waiter, from the
//     post's call to the waiter's first instruction after its wait;
//   - OSTimeDly(1), from its call to the next task's first instruction;
//   - a tick that switches nothing, from the timer's underflow to the first
//     instruction of the interrupted code, with 4 tasks and with 60;
//   - the interrupt latency, from the underflow to OSTimeTick's first
//     instruction;
//   - the costliest tick, on which the delays of OS_MAX_TASKS tasks end,
//     and the fastest tick rate at which it leaves more than half of the
//     processor to the tasks (mrdx.h's MRDX_MAX_TICK_RATE);
//   - the longest stretch with IRQ masked, stepping the images instruction
//     by instruction, and the longest with no task switch inside;
//   - with the mailboxes, queues, flags and mutexes on: a post to each that
//     switches to the higher-priority waiter, a mutex given back to its
//     waiter, a mutex pend that raises the owner, from the call to the
//     first instruction of the task that runs next; and the tick there;
//   - each service's call in the services' test image (argument checks on),
//     from the call to its return, over the calls that switched no task
//     and met no interrupt.
// It prints each figure beside its target and asserts nothing.
//
//   bench_kernel_bench
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"

namespace {

using ep7312::RunResult;

constexpr std::uint64_t kTickCycles = 74000;  // 512 periods of 512 kHz
constexpr std::uint64_t kBudget = ep7312::Board::ms_to_cycles(3000);

struct Stats {
    std::vector<std::uint64_t> v;
    void add(std::uint64_t x) { v.push_back(x); }
    std::uint64_t min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    std::uint64_t max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
    std::uint64_t median() const {
        if (v.empty()) return 0;
        auto w = v;
        std::nth_element(w.begin(), w.begin() + w.size() / 2, w.end());
        return w[w.size() / 2];
    }
};

// A figure beside its target, with "over" where it misses it.
void print(const char* what, const Stats& s, std::uint64_t target) {
    std::printf("%-52s %5llu cycles (target %llu%s; min %llu, max %llu, %zu samples)\n", what,
                static_cast<unsigned long long>(s.median()), static_cast<unsigned long long>(target),
                s.median() > target ? ", over" : "", static_cast<unsigned long long>(s.min()),
                static_cast<unsigned long long>(s.max()), s.v.size());
}

// IRQ entries, counted and timed by the core's exception hook.
struct IrqLog {
    armemu::Cpu* cpu = nullptr;
    std::uint64_t count = 0, last_entry = 0;
    static void hook(void* ctx, armemu::Exception e) {
        auto* self = static_cast<IrqLog*>(ctx);
        if (e != armemu::Exception::Irq) return;
        ++self->count;
        self->last_entry = self->cpu->cycles();
    }
};

class Image {
public:
    explicit Image(const std::string& name)
        : path_(std::string(MERIDOX_FIRMWARE_DIR) + "/tests/" + name + ".elf") {
        auto r = board_.load_elf(path_);
        if (!r.ok) std::fprintf(stderr, "bench_kernel_bench: %s\n", r.error.c_str());
        ok_ = r.ok;
        irqs_.cpu = &board_.cpu();
        board_.cpu().set_exception_hook(&IrqLog::hook, &irqs_);
    }
    bool ok() const { return ok_; }
    ep7312::Board& board() { return board_; }
    const IrqLog& irqs() const { return irqs_; }

    std::uint32_t sym(const char* name) {
        auto v = board_.symbol(name);
        if (!v) {
            std::fprintf(stderr, "bench_kernel_bench: %s: no symbol %s\n", path_.c_str(), name);
            ok_ = false;
        }
        return v.value_or(0);
    }
    bool to(std::uint32_t pc) { return ok_ && board_.run_until_pc(pc, kBudget) == RunResult::Reached; }
    std::uint64_t now() const { return board_.cycles(); }

    // Address of the first instruction word `insn` at or after `from`.
    std::uint32_t find_insn(std::uint32_t from, std::uint32_t insn) {
        for (std::uint32_t a = from; a < from + 0x400; a += 4) {
            std::uint32_t w = 0;
            if (board_.read_mem(a, &w, 4) && w == insn) return a;
        }
        ok_ = false;
        return 0;
    }

private:
    std::string path_;
    ep7312::Board board_;
    IrqLog irqs_;
    bool ok_ = false;
};

// Longest stretch with IRQ masked, stepping one instruction at a time from
// the current point until `stop` or for `cycles`: once counting every stretch, once only
// those in SVC mode (the tasks' critical sections, the kernel's included), and of those
// once more only the ones that end in the task that began them (no task switch inside;
// `cur` is the address of OSTCBCur).
struct Masked {
    std::uint64_t any = 0, svc = 0, own = 0;
    std::uint32_t any_at = 0, svc_at = 0, own_at = 0;
};

Masked longest_masked(ep7312::Board& b, std::uint32_t stop, std::uint64_t cycles, std::uint32_t cur) {
    auto& c = b.cpu();
    Masked m;
    const std::uint64_t end = b.cycles() + cycles;
    bool any = false, svc = false;
    std::uint64_t any_from = 0, svc_from = 0;
    std::uint32_t any_pc = 0, svc_pc = 0, svc_task = 0;
    auto task = [&] {
        std::uint32_t t = 0;
        b.read_mem(cur, &t, sizeof t);
        return t;
    };
    while (b.cycles() < end && c.pc() != stop) {
        const std::uint32_t pc = c.pc();
        b.run_cycles(1);
        const std::uint32_t psr = c.cpsr();
        const bool masked = (psr & armemu::psr::I) != 0;
        const bool in_svc = masked && (psr & armemu::psr::ModeMask) == 0x13;
        const std::uint64_t t = b.cycles();
        // A section begun by OSCPUSaveSR is named by its caller.
        const std::uint32_t where = b.describe(pc).rfind("OSCPUSaveSR", 0) == 0 ? c.r(14) - 4 : pc;
        if (masked && !any) { any = true; any_from = t; any_pc = where; }
        if (!masked && any) {
            any = false;
            if (t - any_from > m.any) { m.any = t - any_from; m.any_at = any_pc; }
        }
        if (in_svc && !svc) { svc = true; svc_from = t; svc_pc = where; svc_task = task(); }
        if (!in_svc && svc) {
            svc = false;
            if (t - svc_from > m.svc) { m.svc = t - svc_from; m.svc_at = svc_pc; }
            if (t - svc_from > m.own && task() == svc_task) { m.own = t - svc_from; m.own_at = svc_pc; }
        }
    }
    return m;
}

constexpr std::uint64_t kCriticalTarget = 150;

void print_critical(const char* what, const char* image, ep7312::Board& b, std::uint64_t cycles,
                    std::uint32_t at) {
    std::printf("%-52s %5llu cycles (target %llu%s; from %s)\n", (std::string(what) + " (" + image + ")").c_str(),
                static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(kCriticalTarget),
                cycles > kCriticalTarget ? ", over" : "", b.describe(at).c_str());
}

void print_masked(const char* image, ep7312::Board& b, const Masked& m) {
    print_critical("longest critical section, task level", image, b, m.svc, m.svc_at);
    print_critical("  of those without a task switch inside", image, b, m.own, m.own_at);
    std::printf("%-52s %5llu cycles (from %s)\n",
                (std::string("longest IRQ-masked stretch, IRQs included (") + image + ")").c_str(),
                static_cast<unsigned long long>(m.any), b.describe(m.any_at).c_str());
}

bool ticks_that_switch_nothing(Image& img, std::uint32_t spin, Stats& latency, Stats& no_switch) {
    const std::uint32_t tick = img.sym("OSTimeTick"), irq_entry = img.sym("UCOS_IRQHandler");
    if (!img.ok()) return false;
    // The plain return of the IRQ entry: subs pc, lr, #4.
    const std::uint32_t irq_return = img.find_insn(irq_entry, 0xE25EF004);
    std::vector<std::uint64_t> entry, at_tick, back;
    for (int i = 0; i < 40; ++i) {
        if (!img.to(tick)) return false;
        entry.push_back(img.irqs().last_entry);
        at_tick.push_back(img.now());
        if (!img.to(irq_return)) return false;
        img.board().run_cycles(1);
        if (img.board().cpu().pc() != spin) {
            std::fprintf(stderr, "bench_kernel_bench: the tick did not return to the spinning task\n");
            return false;
        }
        back.push_back(img.now());
    }
    std::uint64_t phase = kTickCycles;
    for (auto e : entry) phase = std::min(phase, e % kTickCycles);
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const std::uint64_t underflow = entry[i] - (entry[i] - phase) % kTickCycles;
        latency.add(at_tick[i] - underflow);
        no_switch.add(back[i] - underflow);
    }
    return true;
}

bool bench_switches() {
    Image img("kern_bench");
    const std::uint32_t post = img.sym("BenchPostCall"), after_pend = img.sym("BenchAfterPend");
    const std::uint32_t dly = img.sym("BenchDlyCall"), spin = img.sym("BenchSpin");
    if (!img.ok()) return false;
    if (!img.to(img.sym("OSStart"))) return false;

    // Semaphore hand-over, rounds without a tick in between.
    Stats sem;
    for (int i = 0; i < 39; ++i) {
        if (!img.to(post)) return false;
        const std::uint64_t t0 = img.now(), n0 = img.irqs().count;
        if (!img.to(after_pend)) return false;
        if (img.irqs().count == n0) sem.add(img.now() - t0);
    }

    // One-tick sleeps; the first round resumes P inside its last post.
    Stats sleep;
    if (!img.to(dly)) return false;
    for (int i = 0; i < 38; ++i) {
        if (!img.to(dly)) return false;
        const std::uint64_t t0 = img.now(), n0 = img.irqs().count;
        if (!img.to(spin)) return false;
        if (img.irqs().count == n0) sleep.add(img.now() - t0);
    }

    // Ticks that switch nothing: P spins alone.
    if (!img.to(img.sym("OSTaskSuspend"))) return false;
    Stats latency, no_switch;
    if (!ticks_that_switch_nothing(img, spin, latency, no_switch)) return false;

    print("task switch: OSSemPost to the waiter after its wait", sem, 220);
    print("task switch: OSTimeDly(1) to the next task", sleep, 170);
    print("tick IRQ, no switch: underflow to the interrupted code", no_switch, 260);
    print("IRQ latency: underflow to OSTimeTick", latency, 84);
    return true;
}

// Rounds from a call at `from` to `to` without a tick in between.
bool rounds(Image& img, std::uint32_t from, std::uint32_t to, int n, Stats& s) {
    for (int i = 0; i < n; ++i) {
        if (!img.to(from)) return false;
        const std::uint64_t t0 = img.now(), n0 = img.irqs().count;
        if (!img.to(to)) return false;
        if (img.irqs().count == n0) s.add(img.now() - t0);
    }
    return true;
}

bool bench_services() {
    Image img("kern_bench_svc");
    if (!img.ok() || !img.to(img.sym("OSStart"))) return false;
    Stats mbox, q, flag, release, inherit;
    if (!rounds(img, img.sym("BenchMboxPostCall"), img.sym("BenchAfterMboxPend"), 19, mbox) ||
        !rounds(img, img.sym("BenchQPostCall"), img.sym("BenchAfterQPend"), 19, q) ||
        !rounds(img, img.sym("BenchFlagPostCall"), img.sym("BenchAfterFlagPend"), 19, flag))
        return false;
    // Each mutex round: W's pend raises P, which runs on; P's post hands
    // the mutex to W.
    const std::uint32_t pend = img.sym("BenchMutexPendCall"), kicked = img.sym("BenchAfterKick");
    const std::uint32_t post = img.sym("BenchMutexPostCall"), taken = img.sym("BenchAfterMutexPend");
    for (int i = 0; i < 19; ++i) {
        Stats* pair[] = {&inherit, &release};
        const std::uint32_t from[] = {pend, post}, to[] = {kicked, taken};
        for (int k = 0; k < 2; ++k)
            if (!rounds(img, from[k], to[k], 1, *pair[k])) return false;
    }
    if (!img.to(img.sym("OSTaskSuspend"))) return false;
    Stats latency, no_switch;
    if (!ticks_that_switch_nothing(img, img.sym("BenchSpin"), latency, no_switch)) return false;
    print("task switch: OSMboxPost to the waiter after its wait", mbox, 220);
    print("task switch: OSQPost to the waiter after its wait", q, 220);
    print("task switch: OSFlagPost to the waiter after its wait", flag, 220);
    print("task switch: OSMutexPost to the waiter after its wait", release, 220);
    print("task switch: OSMutexPend raising the owner, to it", inherit, 220);
    print("tick IRQ, no switch, with these services", no_switch, 260);
    return true;
}

// Every call of each service in kern_opt, timed from its first instruction
// to its return address, without the calls inside which a task switched or
// an interrupt came.
bool bench_calls() {
    static const char* const kServices[] = {
        "OSMboxCreate", "OSMboxPend", "OSMboxPost", "OSMboxPostOpt", "OSMboxAccept", "OSMboxQuery", "OSMboxDel",
        "OSQCreate", "OSQPend", "OSQPost", "OSQPostFront", "OSQPostOpt", "OSQAccept", "OSQFlush", "OSQQuery",
        "OSQDel", "OSMutexCreate", "OSMutexPend", "OSMutexPost", "OSMutexAccept", "OSMutexQuery", "OSMutexDel",
        "OSFlagCreate", "OSFlagPend", "OSFlagPost", "OSFlagAccept", "OSFlagQuery", "OSFlagDel",
        "OSMemCreate", "OSMemGet", "OSMemPut", "OSMemQuery", "OSTaskChangePrio",
        "OSSemPend", "OSSemPost",
    };
    Image img("kern_opt");
    const std::uint32_t done = img.sym("KT_vDone"), ctxsw = img.sym("OSCtxSwCtr");
    if (!img.ok()) return false;
    // A service the image never calls is not linked in: 0, never reached.
    std::vector<std::uint32_t> entries;
    for (const char* name : kServices) entries.push_back(img.board().symbol(name).value_or(0) & ~1u);
    auto& b = img.board();
    auto& cpu = b.cpu();
    auto switches = [&] {
        std::uint32_t n = 0;
        b.read_mem(ctxsw, &n, 4);
        return n;
    };
    std::vector<Stats> stats(std::size(kServices));
    for (;;) {
        for (auto e : entries) cpu.add_breakpoint(e);
        cpu.add_breakpoint(done);
        const RunResult r = b.run_cycles(kBudget);
        for (auto e : entries) cpu.remove_breakpoint(e);
        cpu.remove_breakpoint(done);
        if (r != RunResult::Breakpoint || cpu.pc() == done) break;
        const std::size_t which = std::find(entries.begin(), entries.end(), cpu.pc()) - entries.begin();
        const std::uint64_t t0 = img.now(), n0 = img.irqs().count;
        const std::uint32_t s0 = switches(), ret = cpu.r(14) & ~1u;
        // A waiter deleted while it waits never returns: the run ends first.
        cpu.add_breakpoint(ret);
        cpu.add_breakpoint(done);
        b.run_cycles(kBudget);
        cpu.remove_breakpoint(ret);
        cpu.remove_breakpoint(done);
        if (cpu.pc() != ret) break;
        if (which < stats.size() && img.irqs().count == n0 && switches() == s0) stats[which].add(img.now() - t0);
    }
    std::printf("service calls that switch no task (kern_opt, argument checks on): median, min-max cycles\n");
    for (std::size_t i = 0; i < stats.size(); ++i) {
        if (stats[i].v.empty()) continue;
        std::printf("  %-18s %5llu  (%llu-%llu, %zu calls)\n", kServices[i],
                    static_cast<unsigned long long>(stats[i].median()), static_cast<unsigned long long>(stats[i].min()),
                    static_cast<unsigned long long>(stats[i].max()), stats[i].v.size());
    }
    return true;
}

// The tick with 60 tasks, 57 of them asleep: it costs what it costs with a
// few tasks, as no delay ends.
bool bench_sixty_tasks() {
    Image img("kern_bench60");
    const std::uint32_t spin = img.sym("Bench60Spin");
    if (!img.ok() || !img.to(spin)) return false;
    Stats latency, no_switch;
    if (!ticks_that_switch_nothing(img, spin, latency, no_switch)) return false;
    print("tick IRQ, no switch, 60 tasks (57 asleep)", no_switch, 260);
    return true;
}

// The costliest tick: the delays of all OS_MAX_TASKS application tasks end
// on it, from the underflow to the first of them running again. The
// fastest tick rate the board serves is the highest at which that tick
// still leaves more than half of the processor to the tasks: its period of
// whole 512 kHz clocks is more than twice the tick's cost.
bool bench_costliest_tick() {
    Image img("kern_tick");
    const std::uint32_t woke = img.sym("TickWoke");
    if (!img.ok() || !img.to(woke)) return false;
    std::vector<std::uint64_t> entry, back;
    for (int i = 0; i < 20; ++i) {
        if (!img.to(woke)) return false;
        entry.push_back(img.irqs().last_entry);
        back.push_back(img.now());
    }
    std::uint64_t phase = kTickCycles;
    for (auto e : entry) phase = std::min(phase, e % kTickCycles);
    Stats cost;
    for (std::size_t i = 0; i < entry.size(); ++i)
        cost.add(back[i] - (entry[i] - (entry[i] - phase) % kTickCycles));
    // 74 MHz / 512 kHz = 4625/32 cycles per clock.
    const std::uint64_t c = cost.max(), clocks = 2 * c * 32 / 4625 + 1;
    const std::uint64_t rate = 512000 / clocks;
    std::printf("%-52s %5llu cycles (median %llu, min %llu, %zu samples)\n",
                "costliest tick: 11 delays end, to the first task", static_cast<unsigned long long>(c),
                static_cast<unsigned long long>(cost.median()), static_cast<unsigned long long>(cost.min()),
                cost.v.size());
    std::printf("%-52s %5llu ticks/s (%llu periods of 512 kHz; mrdx.h's MRDX_MAX_TICK_RATE)\n",
                "fastest tick leaving over half to the tasks", static_cast<unsigned long long>(rate),
                static_cast<unsigned long long>(clocks));
    return true;
}

bool bench_masked(const char* name, const char* until) {
    Image img(name);
    if (!img.ok() || !img.to(img.sym("OSStart"))) return false;
    const std::uint32_t stop = img.sym(until), cur = img.sym("OSTCBCur");
    if (!img.ok()) return false;
    auto& b = img.board();
    const Masked total = longest_masked(b, stop, ep7312::Board::ms_to_cycles(400), cur);
    if (b.cpu().pc() != stop) {
        std::fprintf(stderr, "bench_kernel_bench: %s did not reach %s\n", name, until);
        return false;
    }
    print_masked(name, b, total);
    return true;
}

}  // namespace

int main() {
    std::printf("MERIDOX kernel, emulated ARM7TDMI cycles at zero wait states (74 cycles = 1 us)\n");
    bool ok = bench_switches();
    ok = bench_sixty_tasks() && ok;
    ok = bench_costliest_tick() && ok;
    ok = bench_services() && ok;
    ok = bench_calls() && ok;
    ok = bench_masked("kern_bench", "OSTaskSuspend") && ok;
    ok = bench_masked("kern_svc", "KT_vDone") && ok;
    return ok ? 0 : 1;
}
