// The board as the Python module holds it, shared by the files that bind
// its parts: the board itself (bind_board.cpp) and, in files of their own,
// further views of it (the kernel's tasks, fault reports), each a
// bind_*(module) function called from module.cpp.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "probe/coverage.h"
#include "probe/probes.h"

namespace ep7312py {

// A fault report of the probes, and the cycle it was made at.
struct Report {
    std::uint64_t cycles = 0;
    std::string text;
};

// A fault of the image, and the cycle it was found at.
struct FaultSeen {
    std::uint64_t cycles = 0;
    ep7312::probe::Fault fault;
};

// The board, the messages it reports (an unknown symbol, an unmodelled
// register) and its probes' fault reports, kept for the caller instead of
// going to standard error.
struct PyBoard {
    std::vector<std::string> messages;
    std::vector<Report> reports;
    std::vector<FaultSeen> faults;   // since the last take_faults()
    bool on_fault_stay = false;      // a fault does not end the run call
    ep7312::Board board;
    // The default reports and the kernel's view of the loaded image.
    std::unique_ptr<ep7312::probe::Probes> probes;
    // With coverage on, the counts of the loaded image (null without one,
    // or when it has no line information: then a message says so).
    bool coverage_on = false;
    std::unique_ptr<ep7312::probe::Coverage> coverage;
    // A run lets other Python threads go on; none of them may touch the
    // board meanwhile. Read and written with the interpreter held.
    bool running = false;

    PyBoard(std::uint32_t ram_fill, bool log_unimplemented, armemu::Engine engine, bool idle_skip)
        : board(options(ram_fill, log_unimplemented, engine, idle_skip)) {}

    // A new image: probes that know its symbols and its kernel.
    void loaded(const std::string& path) {
        probes.reset();
        ep7312::probe::ProbeOptions options;
        options.image = path;
        options.report_to = [this](const std::string& text) { reports.push_back({board.cycles(), text}); };
        options.on_fault = [this](const ep7312::probe::Fault& f) {
            if (!on_fault_stay && faults.empty()) board.request_stop();
            faults.push_back({board.cycles(), f});
        };
        probes = std::make_unique<ep7312::probe::Probes>(board, std::move(options));
        std::string error;
        probes->open(error);  // no output files: nothing to fail
        probes->attach();
        if (coverage_on) start_coverage(path);
    }
    // Counts for the image at path from now on.
    void start_coverage(const std::string& path) {
        board.cpu().set_execution_observer(nullptr);
        std::string error;
        coverage = ep7312::probe::Coverage::for_image(path, board.symbols(), error);
        if (coverage) board.cpu().set_execution_observer(coverage.get());
        else messages.push_back("coverage: " + error);
    }
    // The tracefile of what ran so far, "" without counts.
    std::string tracefile(const std::string& test) {
        if (!coverage) return "";
        board.cpu().flush_execution_counts();
        return coverage->tracefile(test, [this](std::uint32_t a, void* out, std::uint32_t n) {
            return board.read_mem(a, out, n);
        });
    }
    ~PyBoard() { board.cpu().set_execution_observer(nullptr); }
    // Powered on again: the image is the same, what was seen of it is not.
    void powered_on() {
        if (probes) probes->restarted();
    }

    // The board, for a call that is not made during a run of it.
    ep7312::Board& idle() {
        check_idle();
        return board;
    }
    const ep7312::Board& idle() const {
        check_idle();
        return board;
    }

private:
    ep7312::BoardOptions options(std::uint32_t ram_fill, bool log_unimplemented, armemu::Engine engine,
                                 bool idle_skip) {
        ep7312::BoardOptions o;
        o.ram_fill = ram_fill;
        o.log_unimplemented = log_unimplemented;
        o.engine = engine;
        o.idle_skip = idle_skip;
        o.log = [this](const std::string& m) { messages.push_back(m); };
        return o;
    }
    void check_idle() const {
        if (running) throw std::runtime_error("the board is running in another thread; use it from there");
    }
};

void bind_board(pybind11::module_& m);
void bind_kernel(pybind11::module_& m);  // after bind_board

}  // namespace ep7312py
