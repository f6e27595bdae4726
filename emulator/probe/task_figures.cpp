/*
 * Makes one record per task by joining the kernel's task list with stack words read from guest
 * memory and the probes' processor counts.
 */
#include "probe/task_figures.h"

namespace ep7312::probe {

std::vector<TaskFigures> task_figures(Board& board, Probes& probes) {
    std::vector<TaskFigures> out;
    KernelView& view = probes.kernel();
    if (!view.has_kernel() || !view.kernel_running()) return out;
    const bool exact = probes.tracking_tasks();
    std::uint64_t samples = 0;
    for (const auto& [tcb, n] : probes.interrupt_samples()) samples += n;
    const std::uint64_t tracked = board.cycles() - probes.tracked_since();
    for (const Task& t : view.tasks()) {
        TaskFigures f;
        f.task = t;
        if (t.has_stack()) {
            // A running task's stack pointer is live in the processor; its block holds the one
            // saved earlier.
            const std::uint32_t sp = t.running ? board.cpu().r(armemu::Mode::Svc, 13) : t.stk_ptr;
            f.used_words = (static_cast<std::int64_t>(t.stack_end) - sp) / 4;
            // Climbs from the bottom past words still zero. With bottom 0x1000, end 0x1100 and the
            // first nonzero word at 0x10C0, the peak is 0x40 / 4 = 16 words.
            std::uint32_t addr = t.stack_bottom, word = 0;
            while (addr < t.stack_end && board.read_mem(addr, &word, 4) && word == 0) addr += 4;
            f.peak_words = (t.stack_end - addr) / 4;
        }
        if (exact) {
            // task_use() first charges the running task up to now, so its cycles cover the same
            // stretch as tracked.
            const auto& use = probes.task_use();
            auto it = use.find(t.tcb);
            const TaskUse u = it == use.end() ? TaskUse{} : it->second;
            f.cpu_percent = tracked ? 100.0 * static_cast<double>(u.cycles) / static_cast<double>(tracked) : 0.0;
            f.cpu_exact = true;
            f.switches = u.switches_in;
        } else if (samples) {
            auto it = probes.interrupt_samples().find(t.tcb);
            const std::uint64_t n = it == probes.interrupt_samples().end() ? 0 : it->second;
            f.cpu_percent = 100.0 * static_cast<double>(n) / static_cast<double>(samples);
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace ep7312::probe
