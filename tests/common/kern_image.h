// A kernel test image on the emulated board: load it, run it to symbols
// or addresses, read its results table (tests/firmware/kern_record.h), its
// kernel's variables and the registers of any mode.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "board/board.h"
#include "common/coverage_env.h"

namespace kern {

using ep7312::RunResult;
using armemu::Mode;

inline constexpr std::uint32_t kIrqStackTop = 0x0600BF00;
inline constexpr std::uint32_t kFrameWords = 17;
inline constexpr std::uint32_t kLrMarker = 0xDEAD1EAF;
inline constexpr int kEint3 = 7;  // interrupt source of external interrupt 3

inline std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Registers of a task as it runs: R0..R12, its SP and LR (SVC's), its PC
// and its status word.
struct TaskRegs {
    std::array<std::uint32_t, 13> r{};
    std::uint32_t sp = 0, lr = 0, pc = 0, cpsr = 0;
};

class KernImage {
public:
    static constexpr std::uint64_t kBudget = ep7312::Board::ms_to_cycles(2000);

    explicit KernImage(const std::string& name)
        : path_(std::string(MERIDOX_FIRMWARE_DIR) + "/tests/" + name + ".elf") {
        auto r = board_.load_elf(path_);
        ok_ = r.ok;
        if (!ok_) ADD_FAILURE() << "cannot load " << path_ << ": " << r.error;
        else coverage_ = std::make_unique<testcov::CoverageIfAsked>(board_, path_);
    }

    bool loaded() const { return ok_; }
    ep7312::Board& board() { return board_; }
    armemu::Cpu& cpu() { return board_.cpu(); }

    std::uint32_t sym(std::string_view name) {
        auto v = board_.symbol(name);
        if (!v) ADD_FAILURE() << "symbol " << name << " missing from " << path_;
        return v.value_or(0);
    }
    std::uint32_t word(std::uint32_t addr) {
        std::uint32_t v = 0;
        if (!board_.read_mem(addr, &v, 4)) ADD_FAILURE() << "cannot read " << hex(addr);
        return v;
    }
    std::uint8_t byte(std::uint32_t addr) {
        std::uint8_t v = 0;
        if (!board_.read_mem(addr, &v, 1)) ADD_FAILURE() << "cannot read " << hex(addr);
        return v;
    }
    std::uint32_t var(std::string_view name) { return word(sym(name)); }
    std::uint8_t var8(std::string_view name) { return byte(sym(name)); }
    void set_var(std::string_view name, std::uint32_t v) {
        if (!board_.write_mem(sym(name), &v, 4)) ADD_FAILURE() << "cannot write " << name;
    }

    // The task block of a priority (OSTCBPrioTbl[prio]) and its saved frame.
    std::uint32_t tcb(unsigned prio) { return word(sym("OSTCBPrioTbl") + 4 * prio); }
    std::uint32_t stk_ptr(unsigned prio) { return word(tcb(prio)); }

    bool run_to(std::string_view symbol, std::uint64_t budget = kBudget) {
        return board_.run_until_symbol(symbol, budget) == RunResult::Reached;
    }
    bool run_to_pc(std::uint32_t pc, std::uint64_t budget = kBudget) {
        return board_.run_until_pc(pc, budget) == RunResult::Reached;
    }
    // Runs until the first of several addresses; returns it, or 0.
    std::uint32_t run_to_first(std::initializer_list<std::uint32_t> pcs, std::uint64_t budget = kBudget) {
        auto& c = cpu();
        for (auto pc : pcs) c.add_breakpoint(pc);
        std::uint32_t hit = 0;
        if (board_.run_cycles(budget) == RunResult::Breakpoint) hit = c.pc();
        for (auto pc : pcs) c.remove_breakpoint(pc);
        return hit;
    }
    // Runs until `pc` is reached while `prio`'s task is the current one.
    bool run_to_pc_in(std::uint32_t pc, unsigned prio, std::uint64_t budget = kBudget) {
        const std::uint64_t end = board_.cycles() + budget;
        while (board_.cycles() < end) {
            if (!run_to_pc(pc, end - board_.cycles())) return false;
            if (var("OSTCBCur") == tcb(prio)) return true;
        }
        return false;
    }

    // The running task's registers (the core in SVC mode, as in a task).
    TaskRegs task_regs() {
        auto& c = cpu();
        TaskRegs t;
        for (unsigned i = 0; i < 13; ++i) t.r[i] = c.r(i);
        t.sp = c.r(Mode::Svc, 13);
        t.lr = c.r(Mode::Svc, 14);
        t.pc = c.pc();
        t.cpsr = c.cpsr();
        return t;
    }
    // The interrupted task's registers at the first instruction of the IRQ
    // entry: R0..R12 untouched, SVC's SP and LR, the resume address from
    // IRQ's LR and the status word from IRQ's SPSR.
    TaskRegs interrupted_regs() {
        auto& c = cpu();
        TaskRegs t = task_regs();
        t.pc = c.r(Mode::Irq, 14) - 4;
        t.cpsr = c.spsr(Mode::Irq);
        return t;
    }

    // Compares a saved 17-word frame with the registers it must hold.
    void expect_frame(std::uint32_t frame, const TaskRegs& t, std::uint32_t lr_slot) {
        std::array<std::uint32_t, kFrameWords> w{};
        ASSERT_TRUE(board_.read_mem(frame, w.data(), sizeof w)) << "frame at " << hex(frame);
        EXPECT_EQ(hex(w[1]), hex(t.cpsr)) << "CPSR slot";
        for (unsigned i = 0; i < 13; ++i) EXPECT_EQ(hex(w[2 + i]), hex(t.r[i])) << "R" << i << " slot";
        EXPECT_EQ(hex(w[15]), hex(lr_slot)) << "LR slot";
        EXPECT_EQ(hex(w[16]), hex(t.pc)) << "PC slot";
    }

    // Results recorded by the image with KT_vRecord, by name.
    std::map<std::string, std::uint32_t> results() {
        std::map<std::string, std::uint32_t> m;
        const std::uint32_t n = var("KT_nRec"), table = sym("KT_aRec");
        for (std::uint32_t i = 0; i < n; ++i) {
            std::string name;
            for (std::uint32_t a = word(table + 8 * i); name.size() < 80; ++a) {
                char ch = static_cast<char>(byte(a));
                if (ch == 0) break;
                name += ch;
            }
            if (m.count(name)) ADD_FAILURE() << "result " << name << " recorded twice";
            m[name] = word(table + 8 * i + 4);
        }
        return m;
    }

private:
    std::string path_;
    ep7312::Board board_;
    bool ok_ = false;
    std::unique_ptr<testcov::CoverageIfAsked> coverage_;  // make coverage
};

// One expected result of an image: its name, the value, what it shows.
struct Expect {
    const char* name;
    std::uint32_t value;
    const char* what;
};

inline void expect_results(const std::map<std::string, std::uint32_t>& got,
                           std::initializer_list<Expect> table) {
    if (got.empty()) {
        ADD_FAILURE() << "the image recorded no results";
        return;
    }
    for (const auto& e : table) {
        auto it = got.find(e.name);
        if (it == got.end()) {
            ADD_FAILURE() << e.name << " (" << e.what << "): not recorded";
            continue;
        }
        EXPECT_EQ(it->second, e.value) << e.name << ": " << e.what;
    }
}

}  // namespace kern
