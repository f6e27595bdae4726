/*
 * Runs text commands against the board and its probes and gives the answer back as a string,
 * errors included. execute() trims the line, splits off the first word, refuses stray arguments
 * and then answers itself or through a helper. The board and the probes are held by reference and
 * must outlive the monitor. A reset and a snapshot load both replace the board's state, so each
 * then tells the probes and the state-change callback, in that order; when the load fails, neither
 * is told.
 */
#include "monitor.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "probe/task_figures.h"
#include "stats.h"

namespace emuhost {

namespace {

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Line ends are dropped only at the back, where a terminal or a debugger may leave them.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

Monitor::Monitor(ep7312::Board& board, ep7312::probe::Probes& probes, Reload reload)
    : board_(board), probes_(probes), reload_(std::move(reload)) {}

const char* Monitor::help() {
    return "help                 this list\n"
           "reset                power on again with the image reloaded\n"
           "tasks                the kernel's tasks: priority, name, state, stack used/size and peak in\n"
           "                     words, CPU share, switches, entry function\n"
           "stats                cycles, instructions, emulated time, real-time factor\n"
           "trace [CATEGORIES]   show or set the trace: int, guest, switch, in_asm, uart, all, none\n"
           "snapshot save FILE   write the whole board's state to FILE\n"
           "snapshot load FILE   put the board into the state saved in FILE (of this image)\n";
}

std::string Monitor::execute(std::string_view line) {
    const std::string text = trim(line);
    // Without a blank find_first_of gives npos and the whole text is the command, which leaves
    // args empty.
    const std::string command = text.substr(0, text.find_first_of(" \t"));
    const std::string args = text.size() > command.size() ? trim(std::string_view(text).substr(command.size())) : "";
    // One rule for every command: an argument it does not take is an
    // error that shows its usage, and nothing runs.
    static constexpr struct {
        const char* name;
        bool takes_argument;
        const char* usage;
    } kCommands[] = {
        {"help", false, "help"}, {"reset", false, "reset"}, {"tasks", false, "tasks"},
        {"stats", false, "stats"}, {"trace", true, "trace [CATEGORIES]"},
    };
    // A command missing from the table, such as snapshot or an unknown one, passes through and is
    // dealt with below; snapshot checks its own arguments.
    for (const auto& c : kCommands) {
        if (command != c.name || c.takes_argument || args.empty()) continue;
        return command + ": unexpected argument '" + args + "'; usage: " + c.usage + "\n";
    }
    // An empty line counts as a request for help.
    if (command.empty() || command == "help") return help();
    if (command == "reset") {
        std::string error;
        // The image must be in place before the probes restart; on an error the function returns
        // here, so neither they nor the recording take a failed reset for a new start.
        if (!reload_ || !reload_(error)) return "reset failed: " + error + "\n";
        probes_.restarted();
        // False says that time goes on, so main's callback marks the history as changed instead of
        // starting it over.
        if (changed_) changed_(false);
        return "the board is powered on again, the image reloaded\n";
    }
    if (command == "snapshot") return snapshot(args);
    if (command == "tasks") return tasks();
    if (command == "stats") return stats();
    if (command == "trace") {
        if (args.empty()) return "trace: " + ep7312::probe::trace_category_names(probes_.trace()) + "\n";
        unsigned bits = 0;
        std::string error;
        // The categories are parsed into a local first, so a bad list leaves the current trace as
        // it was.
        if (!ep7312::probe::parse_trace_categories(args, bits, error))
            return "trace: " + error + "; usage: trace [CATEGORIES]\n";
        probes_.set_trace(bits);
        return "trace: " + ep7312::probe::trace_category_names(bits) + "\n";
    }
    return "unknown command '" + command + "'; try help\n";
}

std::string Monitor::snapshot(const std::string& args) {
    const std::string verb = args.substr(0, args.find(' '));
    // Only the ends are trimmed, so a file name may hold blanks: "save my run" writes to "my run".
    const std::string file = args.size() > verb.size() ? trim(std::string_view(args).substr(verb.size())) : "";
    if ((verb != "save" && verb != "load") || file.empty()) return "snapshot: expected save FILE or load FILE\n";
    std::string error;
    char when[64];
    if (verb == "save") {
        // Saving leaves the board's state alone, so no one is told of a change.
        if (!board_.save_snapshot(file, error)) return "snapshot: " + error + "\n";
        std::snprintf(when, sizeof when, "%.3f ms", board_.seconds() * 1000);
        return "snapshot of the board at " + std::string(when) + " written to " + file + "\n";
    }
    if (!board_.load_snapshot(file, error)) return "snapshot: " + error + "; the board is as it was\n";
    probes_.restarted();
    // True says that the board now has another past, and main's callback starts the recording
    // over.
    if (changed_) changed_(true);
    std::snprintf(when, sizeof when, "%.3f ms", board_.seconds() * 1000);
    return "the board is at " + std::string(when) + " as saved in " + file + "\n";
}

std::string Monitor::tasks() {
    ep7312::probe::KernelView& view = probes_.kernel();
    if (!view.has_kernel()) return "no kernel in this image\n";
    if (!view.kernel_running()) return "the kernel is not running yet\n";
    std::ostringstream out;
    char buf[200];
    std::snprintf(buf, sizeof buf, "%4s  %-16s %-24s %15s %6s %7s %9s  %s\n", "prio", "name", "state",
                  "stack used/size", "peak", "cpu", "switches", "entry");
    out << buf;
    const ep7312::probe::SourceLines& lines = probes_.source_lines();
    for (const auto& f : ep7312::probe::task_figures(board_, probes_)) {
        const ep7312::probe::Task& t = f.task;
        // A dash stands for each figure that could not be had; the optionals below replace it one
        // by one.
        std::string used = "-", peak = "-", cpu = "-", switches = "-";
        if (f.used_words) used = std::to_string(*f.used_words) + "/" + std::to_string(t.stack_words());
        if (f.peak_words) peak = std::to_string(*f.peak_words);
        if (f.cpu_percent) {
            // The tilde marks a share that is an estimate, as in "~12.5%", against "12.5%" for a
            // counted one.
            std::snprintf(buf, sizeof buf, "%s%.1f%%", f.cpu_exact ? "" : "~", *f.cpu_percent);
            cpu = buf;
        }
        if (f.switches) switches = std::to_string(*f.switches);
        // Where its body is: "Task(void*) at ex1.cpp:80", "Task" without lines.
        const std::uint32_t entry = t.entry & ~1u;
        // Bit 0 of an ARM code address selects Thumb state and is no part of the address, so the
        // lookup uses the entry with that bit cleared.
        const std::string body = t.entry && lines.function_at(entry) ? lines.describe(entry) : "-";
        std::snprintf(buf, sizeof buf, "%4u  %-16s %-24s %15s %6s %7s %9s  ", t.prio, t.name.c_str(),
                      t.state.c_str(), used.c_str(), peak.c_str(), cpu.c_str(), switches.c_str());
        // The body goes to the stream directly and not through buf, so a long function name is not
        // cut at the buffer's size.
        out << buf << body << "\n";
    }
    out << (probes_.tracking_tasks()
                ? "cpu and switches counted exactly since the task tracker started\n"
                : "cpu: share of the interrupts that found the task running; switches with `trace switch`\n");
    return out.str();
}

std::string Monitor::stats() {
    const ep7312::Board::Stats s = board_.stats();
    // The wall clock is used while one is set; main sets it only while the run loop exists, since
    // the callback refers to that loop.
    return format_stats({s.instructions, s.cycles, board_.seconds(), host_clock_ ? host_clock_() : s.host_seconds});
}

}  // namespace emuhost
