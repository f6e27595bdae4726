// One small machine per engine of kEngineRows (or per way of running),
// each with its own copy of memory, run alike and compared with the first
// (the interpreter): the
// registers of every bank, the status registers, CP15, the counters, all
// of memory and whatever else the machine can tell (a device's window,
// its accesses, a watchpoint's hit).
//
// A Machine has a member `cpu` attached to its own bus, and
// `std::string differences(const Machine& other) const` ("" when none).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/state_diff.h"
#include "cpu/test_bus.h"
#include "engines.h"

namespace enginetest {

template <class Machine> class Cores {
public:
    // One machine per engine. The fast-forward is off unless asked for: a
    // program's "b ." would otherwise never reach a block.
    explicit Cores(bool idle_skip = false) {
        for (const EngineRow& row : kEngineRows) add({&row, idle_skip});
    }
    // One machine per way of running; the first is the reference.
    explicit Cores(const std::vector<Config>& configs) {
        for (const Config& c : configs) add(c);
    }
    Cores(const Cores&) = delete;
    Cores& operator=(const Cores&) = delete;

    // f(cpu, machine) on every machine alike.
    template <class F> void each(F&& f) {
        for (auto& m : machines_) f(m->cpu, *m);
    }
    // f(config, machine) on every machine.
    template <class F> void each_config(F&& f) {
        for (std::size_t i = 0; i < machines_.size(); ++i) f(configs_[i], *machines_[i]);
    }
    Machine& reference() { return *machines_[0]; }
    armemu::Cpu& interpreter() { return machines_[0]->cpu; }
    // The first machine of an engine, or null where that engine runs as another.
    Machine* of(armemu::Engine engine) {
        for (std::size_t i = 0; i < machines_.size(); ++i)
            if (configs_[i].row->engine == engine)
                return runs_itself(machines_[i]->cpu, *configs_[i].row) ? machines_[i].get() : nullptr;
        return nullptr;
    }
    // Every machine against the reference, "" when all are alike.
    std::string differences() const {
        std::string d;
        for (std::size_t i = 1; i < machines_.size(); ++i)
            if (std::string e = machines_[i]->differences(*machines_[0]); !e.empty())
                d += configs_[i].name() + " vs " + configs_[0].name() + ":\n" + e;
        return d;
    }
    // Every machine runs the budget; what differs afterwards, stop reasons too.
    std::string run(std::uint64_t budget) {
        std::vector<armemu::StopReason> stop;
        for (auto& m : machines_) stop.push_back(m->cpu.run(budget));
        std::string d = differences();
        for (std::size_t i = 1; i < machines_.size(); ++i)
            if (stop[i] != stop[0])
                d += configs_[i].name() + " stopped for reason " + std::to_string(int(stop[i])) + ", " +
                     configs_[0].name() + " for " + std::to_string(int(stop[0])) + "\n";
        return d;
    }

private:
    void add(const Config& c) {
        configs_.push_back(c);
        machines_.push_back(std::make_unique<Machine>());
        armemu::Cpu& cpu = machines_.back()->cpu;
        cpu.set_engine(c.row->engine);
        cpu.set_idle_skip(c.idle_skip);
        if (c.row->eager) c.row->eager(cpu);
    }
    std::vector<Config> configs_;
    std::vector<std::unique_ptr<Machine>> machines_;
};

// ---- machines ------------------------------------------------------------

// RAM on the fast path from 0, and behind it a small device only the bus
// reaches: reading it returns the cycle count (so a block must have the
// counters exact when it leaves for the bus), writing it lowers the end of
// the run, as a timer's new event would.
template <std::uint32_t RamSize, std::uint32_t DevSize>
class CountingBus final : public armemu::UniformBus<CountingBus<RamSize, DevSize>> {
    friend armemu::UniformBus<CountingBus>;

public:
    static constexpr std::uint32_t kRamSize = RamSize, kDevBase = RamSize, kDevSize = DevSize;
    CountingBus() : ram_(kRamSize) { region_ = {.base = 0, .size = kRamSize, .host = ram_.data(), .writable = true}; }
    std::uint8_t* ram() { return ram_.data(); }
    const std::uint8_t* ram() const { return ram_.data(); }
    void attach(armemu::Cpu& cpu) { cpu_ = &cpu; }

    const armemu::FastRegion* fast_regions(std::size_t& count) override {
        count = 1;
        return &region_;
    }

private:
    template <class T> bool get(std::uint32_t a, T& v) {
        if (a - kDevBase < kDevSize) {
            if (!cpu_) return false;
            v = static_cast<T>(cpu_->cycles() * 2654435761u + a);
            return true;
        }
        if (a > kRamSize - sizeof v) return false;
        std::memcpy(&v, &ram_[a], sizeof v);
        return true;
    }
    template <class T> bool put(std::uint32_t a, T v) {
        if (a - kDevBase < kDevSize) {
            if (!cpu_) return false;
            cpu_->set_deadline(cpu_->cycles() + (v & 7));
            return true;
        }
        if (a > kRamSize - sizeof v) return false;
        std::memcpy(&ram_[a], &v, sizeof v);
        return true;
    }
    std::vector<std::uint8_t> ram_;
    armemu::FastRegion region_;
    armemu::Cpu* cpu_ = nullptr;
};

// 16 KiB of RAM and the counting device at 0x4000.
struct CountingMachine {
    using Bus = CountingBus<0x4000, 0x100>;
    Bus bus;
    armemu::Cpu cpu{bus};
    CountingMachine() { bus.attach(cpu); }
    std::string differences(const CountingMachine& o) const {
        return statediff::differences(cpu, bus.ram(), o.cpu, o.bus.ram(), Bus::kRamSize);
    }
};

// Nothing but RAM, all of it on the fast path, from 0 to `RamEnd`.
template <std::uint32_t RamEnd> struct RamMachine {
    using Bus = CountingBus<RamEnd, 0>;
    Bus bus;
    armemu::Cpu cpu{bus};
    std::string differences(const RamMachine& o) const {
        return statediff::differences(cpu, bus.ram(), o.cpu, o.bus.ram(), RamEnd);
    }
};

// Where the small programs on the counting bus start.
constexpr std::uint32_t kProgramAt = 0x1000;

// A program on every machine: each vector a "b .", the code at
// kProgramAt, the status register `cpsr` (SVC, interrupts masked unless
// said), PC at the code.
template <class Machine>
void load_program(Cores<Machine>& cores, const void* code, std::size_t size, std::uint32_t cpsr = 0xD3) {
    cores.each([&](armemu::Cpu& cpu, Machine& m) {
        constexpr std::uint32_t kBranchSelf = 0xEAFFFFFE;  // b .
        for (std::uint32_t v = 0; v < 0x20; v += 4) std::memcpy(m.bus.ram() + v, &kBranchSelf, 4);
        std::memcpy(m.bus.ram() + kProgramAt, code, size);
        cpu.set_cpsr(cpsr);
        cpu.set_pc(kProgramAt);
    });
}

// The processor tests' bus: 1 MiB of RAM, a device window that is plain
// memory reached only through the bus and logs its accesses, aborts
// elsewhere.
struct TestBusMachine {
    cputest::TestBus bus;
    armemu::Cpu cpu;
    TestBusMachine() { cpu.attach(bus); }
    TestBusMachine(const TestBusMachine&) = delete;
    std::string differences(const TestBusMachine& o) const {
        std::string d = statediff::differences(cpu, bus.ram.data(), o.cpu, o.bus.ram.data(), cputest::kRamSize);
        d += statediff::memory_differences(cputest::kDevBase, bus.dev, o.bus.dev, cputest::kDevSize);
        statediff::check(d, "device accesses", bus.log.size(), o.bus.log.size());
        statediff::check(d, "watchpoint hit at", cpu.watch_hit().addr, o.cpu.watch_hit().addr);
        return d;
    }
};

// The same with its device wired to the core: a write of the window's
// first byte sets the IRQ line to bit 0 of the byte, a read of it ends the
// run three cycles later, a word written at +4 is copied into RAM at
// kDmaTarget (as a DMA would, behind the core's back).
struct WiredMachine : TestBusMachine {
    static constexpr std::uint32_t kDmaTarget = 0x2404;
    WiredMachine() {
        bus.on_dev = on_dev;
        bus.on_dev_ctx = this;
    }
    static void on_dev(void* ctx, std::uint32_t addr, bool write) {
        auto& m = *static_cast<WiredMachine*>(ctx);
        if (addr == cputest::kDevBase + 4 && write) std::memcpy(&m.bus.ram[kDmaTarget], &m.bus.dev[4], 4);
        if (addr != cputest::kDevBase) return;
        if (write) m.cpu.set_irq(m.bus.dev[0] & 1);
        else m.cpu.set_deadline(m.cpu.cycles() + 3);
    }
};

}  // namespace enginetest
