// ep7312-emu: loads an image into the emulated EP7312 board and runs it,
// with its UARTs on the host's terminal, pseudo-terminals, TCP ports or
// files, and optionally a GDB server. See --help.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "board/board.h"
#include "host/fault_catch.h"
#include "host/gdb_server.h"
#include "probe/probes.h"
#include "travel/history.h"
#include "coverage_file.h"
#include "perf_map.h"
#include "monitor.h"
#include "options.h"
#include "probe_messages.h"
#include "run_loop.h"
#include "serial.h"
#include "stats.h"
#include "terminal.h"

using namespace emuhost;

namespace {

std::unique_ptr<SerialBackend> open_line(const SerialSpec& spec, int uart) {
    std::string error;
    std::unique_ptr<SerialBackend> backend = open_serial(spec, uart, error);
    if (!backend) note("--serial" + std::to_string(uart) + ": " + error);
    return backend;
}

// With standard input, output or error closed, the first pty or socket
// would take its number; /dev/null stands in for it instead.
void ensure_standard_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

// The board's messages name the program already; note() names it too.
void board_log(const std::string& text) {
    std::string_view line = text;
    if (line.substr(0, 12) == "ep7312-emu: ") line.remove_prefix(12);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    note(line);
}

// A signal that came while the program was setting up ends it as a signal
// does, whatever failed meanwhile.
int failed(int status) { return stop_signal() != 0 ? 128 + stop_signal() : status; }

}  // namespace

int main(int argc, char** argv) {
    ensure_standard_fds();
    install_signal_handlers();

    Options options;
    std::string message;
    if (std::optional<int> status = parse_options(argc, argv, options, message)) {
        if (*status == kExitOk) {
            std::fputs(message.c_str(), stdout);
        } else {
            std::fprintf(stderr, "%s\n", message.c_str());
        }
        return *status;
    }

    ep7312::BoardOptions board_options;
    board_options.ram_fill = options.ram_fill;
    board_options.log_unimplemented = options.log_unimplemented;
    board_options.engine = options.engine;
    board_options.idle_skip = options.idle_skip;
    board_options.host_time = false;   // the run loop times the run (--stats, the monitor's stats)
    board_options.log = board_log;
    // The run's output goes to the lines as it is sent; --exit-when watches
    // it on the way. Nothing of it stays in memory.
    board_options.uart_output_kept = 0;
    ep7312::Board board(board_options);

    ep7312::LoadResult loaded = options.binary
                                    ? board.load_binary(options.image, options.load_address)
                                    : board.load_elf(options.image);
    if (!loaded.ok) {
        note(loaded.error);
        return failed(kExitImage);
    }
    if (!options.restore.empty()) {
        std::string error;
        if (!board.load_snapshot(options.restore, error)) {
            note("--restore: " + error);
            return failed(kExitImage);
        }
    }
    std::vector<std::pair<std::uint64_t, std::string>> snapshots;
    for (const TimedSnapshot& s : options.snapshot_at) {
        const std::uint64_t at = ep7312::Board::ms_to_cycles(s.ms);
        if (at < board.cycles()) {
            note("--snapshot-at: " + std::to_string(s.ms) + " ms has passed: the restored board is at " +
                 std::to_string(board.seconds() * 1000) + " ms");
            return failed(kExitUsage);
        }
        snapshots.emplace_back(at, s.file);
    }
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool snapshot_failed = false;
    ep7312::probe::ProbeOptions probe_options;
    probe_options.reports = !options.quiet;
    // Reports as the program's own notes: on a raw terminal each on a line of its own.
    probe_options.report_to = [](const std::string& text) { note(text); };
    probe_options.trace = options.trace;
    probe_options.trace_file = options.trace_file;
    probe_options.timeline_file = options.timeline_file;
    probe_options.timeline_from_ms = options.timeline_from_ms;
    probe_options.timeline_to_ms = options.timeline_to_ms;
    probe_options.profile_file = options.profile_file;
    probe_options.trace_limit = options.trace_limit;
    probe_options.timeline_limit = options.timeline_limit;
    probe_options.image = options.image;
    // A trouble with an output, said with the option that asked for it.
    probe_options.output_note = [](ep7312::probe::ProbeOutput output, ep7312::probe::Sink::Trouble trouble,
                                   const std::string& text) { note(probe_output_message(output, trouble, text)); };
    FaultCatch faults(board, options.on_fault_stay);
    probe_options.on_fault = [&faults](const ep7312::probe::Fault& f) { faults.fault(f); };
    // A wait for a slow reader of a probe's FIFO gives up when a signal
    // asks the program to stop.
    ep7312::probe::Sink::set_stop_check([] { return stop_signal() != 0; });
    // A trace on standard error keeps to the terminal's lines as the notes do.
    ep7312::probe::Sink::set_standard_error_text(own_lines);
    ep7312::probe::Probes probes(board, probe_options);
    {
        std::string error;
        ep7312::probe::ProbeOutput output{};
        if (!probes.open(error, &output)) {
            note(probe_open_message(output, error));
            return failed(kExitRuntime);
        }
    }
    probes.attach();
    std::unique_ptr<ep7312::probe::Coverage> coverage;
    if (!options.coverage_file.empty()) {
        std::string error;
        coverage = open_coverage(board, options.image, options.coverage_file, error);
        if (!coverage) {
            note("--coverage: " + error);
            return failed(kExitRuntime);
        }
    }

    PerfMap perf_map;
    if (options.perf_map) {
        std::string error;
        if (!perf_map.open(board, error)) {
            note("--perf-map: " + error);
            return failed(kExitRuntime);
        }
    }

    if (!options.input.empty()) board.uart_input(1, options.input);
    for (const TimedInput& timed : options.input_at) board.uart_input_at(1, timed.ms, timed.bytes);

    Monitor monitor(board, probes, [&board, &options](std::string& error) {
        ep7312::LoadResult r = options.binary ? board.load_binary(options.image, options.load_address)
                                              : board.load_elf(options.image);
        error = r.error;
        return r.ok;
    });

    // The recording starts from the board as it is now, the input given on
    // the command line already in it.
    std::unique_ptr<ep7312::travel::History> history;
    if (options.record) {
        ep7312::travel::HistoryOptions ho;
        ho.budget_bytes = static_cast<std::size_t>(options.record_budget_mib * 1048576.0);
        history = std::make_unique<ep7312::travel::History>(board, ho);
        monitor.set_state_changed([&history](bool loaded) {
            if (loaded) history->start_over();
            else history->changed();
        });
    }

    std::unique_ptr<emuhost::GdbServer> gdb;
    if (options.gdb_port) {
        gdb = std::make_unique<emuhost::GdbServer>(board);
        gdb->set_monitor([&monitor](std::string_view command) { return monitor.execute(command); });
        gdb->set_wait_for_attach(options.gdb_wait);
        gdb->set_history(history.get());
        gdb->set_log([](const std::string& text) { note(text); });
        std::string error;
        if (!gdb->listen(*options.gdb_port, error)) {
            note("--gdb: " + error);
            return failed(kExitRuntime);
        }
        note("GDB server on 127.0.0.1:" + std::to_string(gdb->port()) +
             (options.gdb_wait ? ", waiting for a debugger to attach and continue" : ""));
    }

    std::unique_ptr<SerialBackend> uart1 = open_line(options.serial1, 1);
    if (!uart1) return failed(kExitRuntime);
    std::unique_ptr<SerialBackend> uart2 = open_line(options.serial2, 2);
    if (!uart2) return failed(kExitRuntime);

    RunLoopConfig config;
    config.time_limit = options.time_limit;
    config.exit_when = options.exit_when;
    config.monitor = [&monitor](std::string_view command) { return monitor.execute(command); };
    if (history) {
        config.after_slice = [&history] { history->tick(); };
        config.input = [&history](int uart, std::string_view bytes) { history->input(uart, bytes); };
    }
    config.faults = &faults;
    config.snapshots = std::move(snapshots);
    config.snapshot = [&board, &snapshot_failed](const std::string& file) {
        std::string error;
        if (!board.save_snapshot(file, error)) {
            note("--snapshot-at: " + error);
            snapshot_failed = true;
        }
    };
    config.realtime = options.pace == Options::Pace::Realtime ||
                      (options.pace == Options::Pace::Auto && uart1->is_terminal());

    StopCause cause;
    double host_seconds;
    {
        RunLoop loop(board, *uart1, *uart2, gdb.get(), config);
        monitor.set_host_clock([&loop] { return loop.host_seconds_so_far(); });
        cause = loop.run();
        monitor.set_host_clock(nullptr);
        host_seconds = loop.host_seconds();
    }
    // No signal cuts what is written from here on.
    begin_closing();
    // The terminal gets its own settings back before the last words.
    uart1.reset();
    uart2.reset();
    restore_terminal();
    probes.detach();
    {
        std::string error;
        if (!probes.finish(error)) {
            if (!error.empty()) note(error);
            return failed(kExitRuntime);
        }
        if (coverage && !finish_coverage(board, *coverage, options.coverage_file, error)) {
            note("--coverage: " + error);
            return kExitRuntime;
        }
        std::string map_note;
        const bool map_ok = perf_map.finish(map_note);
        if (!map_note.empty()) note("--perf-map: " + map_note);
        if (!map_ok) return kExitRuntime;
    }

    if (options.stats) {
        ep7312::Board::Stats s = board.stats();
        std::fputs(format_stats({s.instructions, s.cycles, board.seconds(), host_seconds}).c_str(),
                   stderr);
    }
    if (cause == StopCause::Signal || stop_signal() != 0) return 128 + stop_signal();
    if (snapshot_failed) return kExitRuntime;
    return faults.faulted() ? kExitFault : kExitOk;
}
