// The kernel-aware view and the fault reports on ep7312._board.Board: the
// tasks as tuples, the reports since the last call.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "probe/task_figures.h"
#include "py_board.h"

namespace py = pybind11;

namespace ep7312py {

void bind_kernel(py::module_& m) {
    auto board = py::reinterpret_borrow<py::class_<PyBoard>>(m.attr("Board"));
    // (prio, name, state, running, entry, saved SP, stack bottom, stack end,
    //  used words, peak words, cpu percent, cpu exact, switches)
    board.def("tasks", [](PyBoard& b) {
        using Row = std::tuple<std::uint32_t, std::string, std::string, bool, std::uint32_t, std::uint32_t,
                               std::uint32_t, std::uint32_t, std::optional<std::int64_t>,
                               std::optional<std::uint32_t>, std::optional<double>, bool,
                               std::optional<std::uint64_t>>;
        std::vector<Row> out;
        if (!b.probes) return out;
        for (const auto& f : ep7312::probe::task_figures(b.idle(), *b.probes)) {
            const ep7312::probe::Task& t = f.task;
            out.emplace_back(t.prio, t.name, t.state, t.running, t.entry, t.stk_ptr, t.stack_bottom, t.stack_end,
                             f.used_words, f.peak_words, f.cpu_percent, f.cpu_exact, f.switches);
        }
        return out;
    });
    // (kind, name, address, value, size, waited on)
    board.def("objects", [](PyBoard& b) {
        std::vector<std::tuple<std::string, std::string, std::uint32_t, std::uint32_t, std::uint32_t, bool>> out;
        b.idle();
        if (!b.probes) return out;
        for (const auto& o : b.probes->kernel().objects().objects())
            out.emplace_back(o.kind, o.name, o.addr, o.value, o.size, o.waited_on);
        return out;
    });
    board.def("has_kernel", [](PyBoard& b) {
        b.idle();
        return b.probes && b.probes->kernel().has_kernel();
    });
    board.def("take_reports", [](PyBoard& b) {
        b.idle();
        std::vector<std::tuple<std::uint64_t, std::string>> out;
        for (const Report& r : b.reports) out.emplace_back(r.cycles, r.text);
        b.reports.clear();
        return out;
    });
    // (cycles, kind, text, pc, function, file, line, task, halts) of each
    // fault since the last call; kind is the exception's name for one that
    // a halt handler stops on or that has no handler.
    board.def("take_faults", [](PyBoard& b) {
        b.idle();
        std::vector<std::tuple<std::uint64_t, std::string, std::string, std::uint32_t, std::string, std::string,
                               std::uint32_t, std::string, bool>>
            out;
        for (const FaultSeen& s : b.faults) {
            const ep7312::probe::Fault& f = s.fault;
            out.emplace_back(s.cycles, f.exception.empty() ? ep7312::probe::fault_kind_name(f.kind) : f.exception,
                             f.text, f.pc, f.function, f.file, f.line, f.task, f.halts);
        }
        b.faults.clear();
        return out;
    });
    board.def("set_on_fault_stay", [](PyBoard& b, bool stay) { b.idle().cpu(); b.on_fault_stay = stay; });
    // The halt handler's message out, as the command line lets it.
    board.def("run_into_halt_loop", [](PyBoard& b, double ms) {
        ep7312::Board& board = b.idle();
        b.running = true;
        {
            py::gil_scoped_release release;
            ep7312::probe::run_into_halt_loop(board, ms);
        }
        b.running = false;
    });
}

}  // namespace ep7312py
