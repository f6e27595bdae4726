// The Board class of ep7312._board: loading, running, UARTs, interrupt
// sources, memory, registers and symbols.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "board/board.h"
#include "py_board.h"
#include "stop_on_interrupt.h"

namespace py = pybind11;
using ep7312::RunResult;

namespace ep7312py {

namespace {

// Carries each run_* method: it claims the board, runs it with the interpreter lock released, and
// turns a Ctrl-C seen by the guard into KeyboardInterrupt. The callable must not touch Python
// objects, as it executes without the lock.
template <class Run>
RunResult run_released(PyBoard& b, Run&& run) {
    RunResult r;
    // Must come before the flag is set: if another thread's run is under way this throws here, and
    // that run's flag stays true. Any later, the destructor below would clear it.
    b.idle();
    {
        // Clears the flag on every way out, exceptions included. Declared before the guard, it is
        // destroyed after it, so the board counts as running until the guard is gone.
        struct Running {
            bool& flag;
            explicit Running(bool& f) : flag(f) { flag = true; }
            ~Running() { flag = false; }
        } running(b.running);
        StopOnInterrupt guard(b.board);
        // A Ctrl-C that came before the guard took over is Python's to raise.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        {
            // The inner scope ends before the guard is asked, so the lock is held again for the
            // Python error calls below and for clearing the flag, even when the run throws.
            py::gil_scoped_release release;
            r = run();
        }
        if (guard.interrupted()) {
            // A Ctrl-C as the run was ending leaves its stop request for the
            // next run; a run of no cycles takes it, executing nothing.
            if (r != RunResult::Stopped) b.board.cpu().run(0);
            // The error has to be set first, because error_already_set picks up the pending Python
            // error when it is constructed. The run's result is dropped in this case.
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }
    }
    return r;
}

// A failed load comes back as (False, error, entry) and raises nothing at this layer, so the
// caller has to look at the first item.
std::tuple<bool, std::string, std::uint32_t> as_tuple(const ep7312::LoadResult& r) {
    return {r.ok, r.error, r.entry};
}

// Keeps the five mode bits of a status register, so a whole CPSR value serves as well as a bare
// mode: 0x600000D3 gives 0x13, supervisor mode.
armemu::Mode as_mode(std::uint32_t bits) { return static_cast<armemu::Mode>(bits & 0x1F); }

// Built from pointer and length, so NULs survive. A plain std::string result would be decoded as
// UTF-8 and raise on bytes that are not valid UTF-8.
py::bytes as_bytes(const std::string& s) { return py::bytes(s.data(), s.size()); }

}  // namespace

// The engine by its command-line name; empty for the host's default.
static armemu::Engine engine_named(const std::string& name) {
    armemu::Engine engine = armemu::Cpu::default_engine();
    // An empty name ends the test before the lookup, leaving the default in place; a known name
    // overwrites it.
    if (name.empty() || armemu::engine_from_name(name, engine)) return engine;
    std::string names;  // 'interpreter', 'blocks' or 'jit'
    for (std::size_t i = 0; i < std::size(armemu::kEngines); ++i) {
        // With three names, i = 1 adds a comma (2 < 3) and i = 2 adds " or " (3 is not below 3);
        // the first name gets no separator.
        if (i > 0) names += i + 1 < std::size(armemu::kEngines) ? ", " : " or ";
        names += std::string("'") + armemu::engine_name(armemu::kEngines[i]) + "'";
    }
    throw py::value_error("engine: expected " + names + ", not '" + name + "'");
}

// Every method bound here goes through idle() or run_released before it uses the board, so a call
// from another thread during a run raises instead of racing with it. A new binding must do the
// same.
void bind_board(py::module_& m) {
    py::enum_<RunResult>(m, "RunResult")
        .value("Reached", RunResult::Reached)
        .value("Limit", RunResult::Limit)
        .value("Breakpoint", RunResult::Breakpoint)
        .value("Stopped", RunResult::Stopped);

    py::class_<PyBoard>(m, "Board")
        .def(py::init([](std::uint32_t ram_fill, bool log_unimplemented, const std::string& engine, bool idle_skip) {
                 // The object is built in its final place on the heap: the board's log callback
                 // captures its address, so it must not move.
                 return std::make_unique<PyBoard>(ram_fill, log_unimplemented, engine_named(engine), idle_skip);
             }),
             py::arg("ram_fill") = ep7312::kDefaultRamFill, py::arg("log_unimplemented") = false,
             py::arg("engine") = "", py::arg("idle_skip") = true)

        // ---- loading --------------------------------------------------------
        .def("load_elf", [](PyBoard& b, const std::string& path) {
            const ep7312::LoadResult r = b.idle().load_elf(path);
            // Only a successful load replaces the probes; after a failed one the previous image's
            // probes stay.
            if (r.ok) b.loaded(path);
            return as_tuple(r);
        })
        .def("load_binary", [](PyBoard& b, const std::string& path, std::uint32_t address) {
            const ep7312::LoadResult r = b.idle().load_binary(path, address);
            if (r.ok) b.loaded(path);
            return as_tuple(r);
        })
        // ---- coverage -------------------------------------------------------------
        .def("set_coverage", [](PyBoard& b, const std::optional<std::string>& image) {
            b.idle();
            b.coverage_on = true;
            // The flag alone makes later loads start counting. The path is for an image that is
            // loaded already; counts under way are kept, not restarted.
            if (image && !b.coverage) b.start_coverage(*image);
        })
        .def("coverage_tracefile", [](PyBoard& b, const std::string& test) {
            b.idle();
            return b.tracefile(test);
        })
        .def("power_on", [](PyBoard& b) {
            b.idle().power_on();
            b.powered_on();
        })

        // ---- snapshots ----------------------------------------------------------
        .def("snapshot", [](PyBoard& b) {
            const std::vector<std::uint8_t> s = b.idle().snapshot();
            // The bytes object takes its own copy, as the vector ends with this call.
            return py::bytes(reinterpret_cast<const char*>(s.data()), s.size());
        })
        // The error, or "" when the board took the snapshot.
        .def("restore", [](PyBoard& b, const py::bytes& snap) {
            const std::string_view bytes = snap;
            std::string error;
            // A refused snapshot returns before the probes are told of a restart.
            if (!b.idle().restore(bytes.data(), bytes.size(), error)) return error;
            b.powered_on();
            return std::string();
        })
        .def_property_readonly("image_identity", [](const PyBoard& b) { return b.idle().image_identity(); })

        // ---- running ----------------------------------------------------------
        .def("run_cycles", [](PyBoard& b, std::uint64_t n) {
            // Uses b.board directly: the running flag is set by now, so idle() would throw.
            // Capturing by reference is fine because the lambda is called before run_released
            // returns.
            return run_released(b, [&] { return b.board.run_cycles(n); });
        })
        .def("run_until_pc", [](PyBoard& b, std::uint32_t addr, std::uint64_t max_cycles) {
            return run_released(b, [&] { return b.board.run_until_pc(addr, max_cycles); });
        })
        .def("run_until_output", [](PyBoard& b, int uart, const std::string& text, std::uint64_t max_cycles) {
            // The text is already a C++ string here, so comparing it needs no interpreter lock.
            return run_released(b, [&] { return b.board.run_until_output(uart, text, max_cycles); });
        })
        .def("run_until_sent", [](PyBoard& b, int uart, std::uint64_t max_cycles) {
            return run_released(b, [&] { return b.board.run_until_sent(uart, max_cycles); });
        })
        .def_property_readonly("cycles", [](const PyBoard& b) { return b.idle().cycles(); })
        .def_property_readonly("instructions", [](const PyBoard& b) { return b.idle().instructions(); })
        .def_property_readonly("host_seconds", [](const PyBoard& b) { return b.idle().stats().host_seconds; })

        // ---- UARTs ------------------------------------------------------------
        .def("uart_input", [](PyBoard& b, int uart, const std::string& bytes) { b.idle().uart_input(uart, bytes); })
        .def("uart_input_at", [](PyBoard& b, int uart, double ms, const std::string& bytes) {
            b.idle().uart_input_at(uart, ms, bytes);
        })
        .def("uart_output", [](const PyBoard& b, int uart) { return as_bytes(b.idle().uart_output(uart)); })
        .def("clear_uart_output", [](PyBoard& b, int uart) { b.idle().clear_uart_output(uart); })
        .def("uart_pending_input", [](const PyBoard& b, int uart) { return b.idle().uart_pending_input(uart); })

        // ---- interrupts, memory, registers -------------------------------------
        .def("set_interrupt_source", [](PyBoard& b, int source, bool level) {
            b.idle().set_interrupt_source(source, level);
        })
        .def("read32", [](PyBoard& b, std::uint32_t addr) -> std::optional<std::uint32_t> {
            std::uint32_t v = 0;
            // None marks a failed read, which keeps it distinct from a word that holds 0.
            if (!b.idle().read32(addr, v)) return std::nullopt;
            return v;
        })
        .def("write32", [](PyBoard& b, std::uint32_t addr, std::uint32_t v) { return b.idle().write32(addr, v); })
        .def("read_mem", [](PyBoard& b, std::uint32_t addr, std::size_t len) -> std::optional<py::bytes> {
            std::string buf(len, '\0');
            // On failure the whole buffer is dropped, so the caller never gets a partial read.
            if (!b.idle().read_mem(addr, buf.data(), len)) return std::nullopt;
            return as_bytes(buf);
        })
        .def("write_mem", [](PyBoard& b, std::uint32_t addr, const std::string& bytes) {
            return b.idle().write_mem(addr, bytes.data(), bytes.size());
        })
        .def("reg", [](const PyBoard& b, unsigned n) { return b.idle().cpu().r(n); })
        .def("set_reg", [](PyBoard& b, unsigned n, std::uint32_t v) { b.idle().cpu().set_r(n, v); })
        .def("banked_reg", [](const PyBoard& b, std::uint32_t mode, unsigned n) {
            // For example, mode 0x12 with n = 13 reads the IRQ mode's own stack pointer, whatever
            // mode the processor is in.
            return b.idle().cpu().r(as_mode(mode), n);
        })
        .def("set_banked_reg", [](PyBoard& b, std::uint32_t mode, unsigned n, std::uint32_t v) {
            b.idle().cpu().set_r(as_mode(mode), n, v);
        })
        .def("cpsr", [](const PyBoard& b) { return b.idle().cpu().cpsr(); })
        .def("set_cpsr", [](PyBoard& b, std::uint32_t v) { b.idle().cpu().set_cpsr(v); })
        .def("spsr", [](const PyBoard& b, std::uint32_t mode) { return b.idle().cpu().spsr(as_mode(mode)); })
        .def("set_spsr", [](PyBoard& b, std::uint32_t mode, std::uint32_t v) {
            b.idle().cpu().set_spsr(as_mode(mode), v);
        })

        // ---- symbols and messages -----------------------------------------------
        .def("symbols", [](const PyBoard& b) {
            std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, bool>> out;
            for (const auto& s : b.idle().symbols()) out.emplace_back(s.name, s.value, s.size, s.is_function);
            return out;
        })
        .def("symbol", [](const PyBoard& b, const std::string& name) { return b.idle().symbol(name); })
        .def("describe", [](const PyBoard& b, std::uint32_t addr) {
            // As the reports name code: demangled, with the line where the
            // image has one, else the function and offset; the bare address
            // where no function holds it.
            const ep7312::Board& board = b.idle();
            // Probes exist once an image has loaded; before that the board's own description is
            // used.
            if (!b.probes) return board.describe(addr);
            const auto& lines = b.probes->source_lines();
            if (lines.lookup(addr).found()) return lines.describe(addr);
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%08x", addr);
            return std::string(buf);
        })
        .def("take_messages", [](PyBoard& b) {
            b.idle();
            std::vector<std::string> out;
            // Swapping with an empty vector hands over each message once. The idle check above
            // matters here, since a run appends to this list without the interpreter lock.
            out.swap(b.messages);
            return out;
        });
}

}  // namespace ep7312py
