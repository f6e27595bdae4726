/*
 * Turns the command line into an Options, or into an exit status with a message to print. CLI11
 * first fills the plain options directly and the rest into local strings; these strings are then
 * decoded and range-checked one option after another. The first check that fails ends the work
 * through bad(), so a run names one error at a time. The order matters: some options imply others
 * or depend on them, and a check on a combination has to come after the options it looks at are
 * settled.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>

#include "escapes.h"
#include "output_paths.h"
#include "probe/probes.h"
#include "probe/sink.h"

namespace emuhost {
namespace {

// The engines' names as a choice: "a, b or c", from the core's list.
std::string engine_names() {
    std::string out;
    for (std::size_t n = 0; n < std::size(armemu::kEngines); ++n) {
        // The separator goes before each name but the first, and the last name gets " or ": three
        // names come out as "a, b or c", two as "a or b".
        if (n) out += n + 1 == std::size(armemu::kEngines) ? " or " : ", ";
        out += armemu::engine_name(armemu::kEngines[n]);
    }
    return out;
}

const char* const kProgram = "ep7312-emu";

// Printed after the option list by --help. The defaults and exit statuses are written out as text,
// here and in the option descriptions, so a change to the code behind them has to be made here by
// hand too.
const char* const kFooter = R"(SPEC is one of:
  stdio       this program's standard input and output (the default for UART1;
              on a terminal it goes raw, see the keys below)
  pty         a new pseudo-terminal; its path is printed on standard error,
              for picocom, screen or minicom
  tcp:PORT    a TCP port on 127.0.0.1 only, one client at a time (0 picks a port)
  file:PATH   output written to PATH, no input (a FIFO needs its reader first)
  none        nothing attached (the default for UART2)
With pty or tcp:PORT the board starts once a client has opened the pty or
connected to the port (GDB is served meanwhile), so the client sees every
byte from power-on; pty,nowait and tcp:PORT,nowait start the board at once.

TEXT takes C escapes: \r \n \t \e (ESC) \\ \0 and \xHH.

Keys on the terminal: Ctrl-A x quit, Ctrl-A Ctrl-A (or Ctrl-A a) send Ctrl-A,
Ctrl-A h help.

Exit status:
  0    stopped by --time-limit, --exit-when, Ctrl-A x or GDB's kill (and --help)
  1    a host failure: a pty, a port or a file cannot be opened, ...
  2    a bad option or value, or no IMAGE
  3    IMAGE cannot be loaded (missing, not an ELF file, ...), or the
       --restore snapshot cannot be (another image, damaged, ...)
  4    the image halted on a fault: an exception that a halt handler stops on,
       a task stack overflow, a task that returns from its body, an interrupt
       source with an empty ISR slot, an exception vector with no handler
       (with --on-fault stay the run goes on, and still ends with 4)
  128+N  stopped by signal N (SIGINT, SIGTERM, SIGHUP)
)";

// Strict unsigned 32-bit number: decimal, 0x hex or 0 octal, all of it.
bool parse_word(const std::string& text, std::uint32_t& value) {
    // strtoull would skip leading blanks and take a sign, turning "-1" into a huge value, so these
    // are refused before it runs.
    if (text.empty() || text[0] == '-' || text[0] == '+' ||
        std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    // strtoull sets errno on a range error but does not clear it on success, so an old value has
    // to go first.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Anything left over refuses the text: "12x" stops at the x, and "08" stops at the 8, which is
    // no octal digit. The value is read in 64 bits or more, so 0x100000000 is seen as too large
    // and not cut to 0.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

// A finite number, all of it. A value too small for a double (5e-324 is
// still one) is taken as it rounds; one too large is refused.
bool parse_number(const std::string& text, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // ERANGE is reported for overflow as well as underflow, and the size tells them apart: "1e999"
    // gives a huge value and is refused, "1e-400" gives about 0 and is taken. isfinite is needed
    // as well, since strtod reads "inf" and "nan" without any error.
    return (errno == 0 || (errno == ERANGE && std::fabs(value) <= 1.0)) && *end == '\0' &&
           std::isfinite(value);
}

// One error line naming the option.
std::optional<int> bad(std::string& message, const std::string& option, const std::string& what) {
    // Returning the status lets a check set the message and leave parse_options in one statement.
    message = std::string(kProgram) + ": " + option + ": " + what;
    return kExitUsage;
}

}  // namespace

// Without a value in the result the run can go on; otherwise it is the exit status, and main
// prints the message, on standard output for kExitOk and on standard error for the rest. When an
// error is returned, options may be partly filled and must not be used.
std::optional<int> parse_options(int argc, const char* const* argv, Options& options,
                                 std::string& message) {
    CLI::App app{"ep7312-emu: the emulated EP7312 board (ARM720T, 74 MHz) that runs a "
                 "MERIDOX image.\nUART1 is the console; the image runs until a limit, "
                 "--exit-when or Ctrl-A x."};
    app.name(kProgram);
    app.footer(kFooter);
    app.get_formatter()->column_width(28);

    // These locals hold values that need more than CLI11's own conversion. A text set here is the
    // option's default and goes through the same parser as a typed one; where the local starts
    // empty, the default is the one in Options, and app.count() tells below whether the option was
    // given.
    std::string serial1 = "stdio", serial2 = "none", input, exit_when, time_limit;
    std::string ram_fill, load_address, gdb_port, trace, timeline_window, trace_limit, timeline_limit;
    std::string on_fault = "stop";
    // The default engine is turned into its name, so that the check further down treats it and a
    // typed name alike.
    std::string engine = armemu::engine_name(armemu::Cpu::default_engine());
    std::vector<std::string> input_at, snapshot_at;
    std::string record_budget;
    bool realtime = false, fast = false, no_idle_skip = false;

    app.add_option("IMAGE", options.image, "the image to run: an ELF file, or a raw binary "
                                           "with --binary")
        ->required()
        ->option_text(" ");
    app.add_flag("--binary", options.binary, "IMAGE is a raw binary, loaded at --load-address");
    app.add_option("--load-address", load_address,
                   "where the raw binary goes (implies --binary); default 0x0909C200")
        ->option_text("ADDR");
    app.add_option("--serial1", serial1, "UART1's line: SPEC as below; default stdio")
        ->option_text("SPEC");
    app.add_option("--serial2", serial2, "UART2's line: SPEC as below; default none")
        ->option_text("SPEC");
    app.add_option("--input", input, "bytes typed into UART1 at power-on")->option_text("TEXT");
    // A vector option would by itself also take the words after its first value, IMAGE among them.
    // expected(1) limits each use to one value, and take_all keeps the values of repeated uses.
    app.add_option("--input-at", input_at,
                   "bytes typed into UART1 at emulated time MS milliseconds (repeatable)")
        ->option_text("MS:TEXT")
        ->expected(1)
        ->take_all();
    app.add_option("--time-limit", time_limit, "stop after SECONDS of emulated time")
        ->option_text("SECONDS");
    app.add_option("--exit-when", exit_when, "stop once UART1 has sent TEXT")->option_text("TEXT");
    app.add_flag("--realtime", realtime,
                 "pace emulated time to the wall clock (the default when UART1 is a terminal)");
    app.add_flag("--fast", fast, "run as fast as the host can (the default otherwise)");
    app.add_option("--ram-fill", ram_fill,
                   "power-on content of every RAM word; default 0xE7FFDEFE")
        ->option_text("WORD");
    app.add_flag("--log-unimplemented", options.log_unimplemented,
                 "report each access to an unmodelled device register once");
    app.add_option("--engine", engine,
                   "how the processor runs: interpreter (the reference), blocks, or jit (the "
                   "default on x86-64 hosts; elsewhere it runs as blocks); every engine gives the "
                   "same result")
        ->option_text("NAME");
    app.add_flag("--stats", options.stats,
                 "at the end, print instructions, cycles, emulated and host seconds, MIPS "
                 "and the real-time factor on standard error");
    app.add_flag("--perf-map", options.perf_map,
                 "name the jit's host code for perf: write /tmp/perf-PID.map (each translated "
                 "block and link by its guest address and the image's function there)");
    app.add_flag("--no-idle-skip", no_idle_skip,
                 "execute idle loops pass by pass instead of skipping their passes "
                 "(same results, slower; for measurements)");
    app.add_option("--gdb", gdb_port, "serve GDB on 127.0.0.1:PORT (0 picks a port)")
        ->option_text("PORT");
    app.add_flag("--gdb-wait", options.gdb_wait,
                 "start halted until a debugger attaches and continues (needs --gdb)");
    app.add_flag("--quiet", options.quiet,
                 "no reports on standard error of halting exceptions, task stack overflows, "
                 "failed task creations and tasks that return");
    app.add_option("--on-fault", on_fault,
                   "stop (the default): a fault ends the run once it is reported (exit status 4), "
                   "or with --gdb stops the board at the faulting instruction for the debugger; "
                   "stay: the board runs on in its halt loop (to attach GDB later)")
        ->option_text("stop|stay");
    app.add_option("--trace", trace,
                   "trace CATEGORIES (comma-separated: int, guest, switch, in_asm, uart, all) "
                   "to FILE or standard error, each line after the emulated time in cycles")
        ->option_text("CATEGORIES[:FILE]");
    app.add_option("--timeline", options.timeline_file,
                   "write the tasks over time to FILE.json (Chrome trace events, for Perfetto) "
                   "or FILE.svg (a picture)")
        ->option_text("FILE");
    app.add_option("--trace-limit", trace_limit,
                   "cut the trace at SIZE bytes (K, M or G for KiB, MiB, GiB), said once; default 256M")
        ->option_text("SIZE");
    app.add_option("--timeline-window", timeline_window,
                   "the timeline holds only emulated time FROM to TO milliseconds")
        ->option_text("FROM:TO");
    app.add_option("--timeline-limit", timeline_limit,
                   "cut the timeline's file at about SIZE bytes, still a whole file, said once; default 256M")
        ->option_text("SIZE");
    app.add_option("--profile", options.profile_file,
                   "write a cycle profile per function in the callgrind format to FILE")
        ->option_text("FILE");
    app.add_option("--coverage", options.coverage_file,
                   "write the line, function and branch coverage of the run to FILE.info "
                   "(an lcov tracefile, for genhtml; needs an ELF image built with -g)")
        ->option_text("FILE.info");

    // As with --input-at, one value for each use, and all uses are kept.
    app.add_option("--snapshot-at", snapshot_at,
                   "write a snapshot of the whole board to FILE at emulated time MS milliseconds "
                   "(repeatable)")
        ->option_text("MS:FILE")
        ->expected(1)
        ->take_all();
    app.add_option("--restore", options.restore,
                   "start the board from the snapshot in FILE instead of power-on (taken of "
                   "IMAGE; time goes on from the snapshot's)")
        ->option_text("FILE");
    app.add_flag("--record", options.record,
                 "record the run for reverse debugging in GDB (needs --gdb): the outside input "
                 "and a ring of snapshots within --record-budget");
    app.add_option("--record-budget", record_budget,
                   "host memory the recording may take, in MiB; default 256 (implies --record)")
        ->option_text("MIB");

    try {
        // CLI11 reports --help by an exception as well. CallForHelp derives from ParseError, so
        // its handler has to come first, or a request for help would end as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        message = app.help();
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        message = std::string(kProgram) + ": " + e.what() + " (see --help)";
        return kExitUsage;
    }

    // Every option given with a value needs one: an empty value is an
    // error, never the default.
    for (const CLI::Option* opt : app.get_options()) {
        // This runs before the values are looked at, so an empty timeline_file or coverage_file
        // further down can only mean that the option was not given.
        if (opt->get_type_size() == 0 || opt->count() == 0) continue;
        for (const std::string& value : opt->results())
            if (value.empty()) return bad(message, opt->get_name(), "the value is empty");
    }

    std::string error;
    if (!parse_serial_spec(serial1, options.serial1, error)) return bad(message, "--serial1", error);
    if (!parse_serial_spec(serial2, options.serial2, error)) return bad(message, "--serial2", error);
    // One standard input cannot feed two lines. As UART1 starts out as stdio, --serial2 stdio
    // works only together with a --serial1 that names something else.
    if (options.serial1.kind == SerialSpec::Kind::Stdio &&
        options.serial2.kind == SerialSpec::Kind::Stdio)
        return bad(message, "--serial2", "stdio is already UART1's line");

    if (!decode_escapes(input, options.input, error)) return bad(message, "--input", error);
    for (const std::string& item : input_at) {
        // Only the first colon separates, so the text may hold more of them: "250:a:b" types "a:b"
        // at 250 ms.
        std::size_t colon = item.find(':');
        TimedInput timed;
        // The test for a missing colon has to come first, as npos would make substr hand the whole
        // item to parse_number as a time.
        if (colon == std::string::npos || !parse_number(item.substr(0, colon), timed.ms) ||
            timed.ms < 0)
            return bad(message, "--input-at", "expected MS:TEXT with MS a time in milliseconds "
                                               "(0 or more), got '" + item + "'");
        if (!decode_escapes(std::string_view(item).substr(colon + 1), timed.bytes, error))
            return bad(message, "--input-at", error);
        options.input_at.push_back(std::move(timed));
    }

    for (const std::string& item : snapshot_at) {
        const std::size_t colon = item.find(':');
        TimedSnapshot s;
        // "250:" is refused here, since a snapshot needs a file name; further colons belong to the
        // name.
        if (colon == std::string::npos || !parse_number(item.substr(0, colon), s.ms) || s.ms < 0 ||
            colon + 1 == item.size())
            return bad(message, "--snapshot-at", "expected MS:FILE with MS a time in milliseconds "
                                                  "(0 or more) and a file name, got '" + item + "'");
        s.file = item.substr(colon + 1);
        options.snapshot_at.push_back(std::move(s));
    }
    if (app.count("--record-budget")) {
        // Fractions such as 1.5 are accepted. The upper bound of 1048576 MiB is 1 TiB, or 2^40
        // bytes, which bounds the product that main casts to size_t.
        if (!parse_number(record_budget, options.record_budget_mib) || options.record_budget_mib < 1 ||
            options.record_budget_mib > 1048576)
            return bad(message, "--record-budget", "expected a number of MiB from 1 to 1048576, got '" +
                                                       record_budget + "'");
        // Set before the check that --record needs --gdb, so that a budget given alone is held to
        // the same rule.
        options.record = true;
    }

    if (app.count("--time-limit")) {
        double seconds = 0;
        // A value too small for a double may arrive as 0 from parse_number and is refused here, so
        // "1e-400" is no limit.
        if (!parse_number(time_limit, seconds) || seconds <= 0)
            return bad(message, "--time-limit", "expected a number of seconds above 0, got '" +
                                                    time_limit + "'");
        options.time_limit = seconds;
    }
    if (app.count("--exit-when")) {
        std::string text;
        if (!decode_escapes(exit_when, text, error)) return bad(message, "--exit-when", error);
        if (text.empty()) return bad(message, "--exit-when", "the text is empty");
        options.exit_when = std::move(text);
    }

    // The flag switches the skipping off, while the option kept for the board says whether it is
    // on.
    options.idle_skip = !no_idle_skip;
    if (realtime && fast) return bad(message, "--fast", "cannot be combined with --realtime");
    // Auto stays undecided here: main settles it once UART1's line is open, taking real time if
    // that line is a terminal.
    options.pace = realtime ? Options::Pace::Realtime
                 : fast     ? Options::Pace::Fast
                            : Options::Pace::Auto;

    if (!armemu::engine_from_name(engine, options.engine))
        return bad(message, "--engine", "expected " + engine_names() + ", got '" + engine + "'");

    // The local is empty unless the option was given, and parse_word refuses an empty text, so it
    // is parsed only then; otherwise the value already in Options stays.
    if (app.count("--ram-fill") && !parse_word(ram_fill, options.ram_fill))
        return bad(message, "--ram-fill", "expected a 32-bit word such as 0xE7FFDEFE, got '" +
                                              ram_fill + "'");
    if (app.count("--load-address")) {
        if (!parse_word(load_address, options.load_address))
            return bad(message, "--load-address", "expected a 32-bit address such as "
                                                  "0x0909C200, got '" + load_address + "'");
        // An address makes sense only for a raw binary, so it implies --binary. The --coverage
        // check below relies on this being set by then.
        options.binary = true;
    }

    if (app.count("--gdb")) {
        std::uint16_t port = 0;
        if (!parse_port(gdb_port, port))
            return bad(message, "--gdb", "expected a TCP port from 0 to 65535, got '" +
                                             gdb_port + "'");
        // Port 0 is stored too and asks for a free port. What the later checks test is whether the
        // optional holds a value, not whether the port is above 0.
        options.gdb_port = port;
    }
    // gdb_port has its final value only from here on, so this check and the one for --record come
    // after --gdb.
    if (options.gdb_wait && !options.gdb_port) return bad(message, "--gdb-wait", "needs --gdb PORT");
    if (on_fault != "stop" && on_fault != "stay")
        return bad(message, "--on-fault", "expected stop or stay, got '" + on_fault + "'");
    options.on_fault_stay = on_fault == "stay";
    if (options.record && !options.gdb_port)
        return bad(message, "--record", "needs --gdb PORT (the recording serves the debugger's reverse commands)");

    if (app.count("--trace")) {
        // "int,switch:run.txt" gives the categories "int,switch" and the file "run.txt". Without a
        // colon the whole text is categories and trace_file is left as it is.
        const std::size_t colon = trace.find(':');
        if (colon != std::string::npos) {
            options.trace_file = trace.substr(colon + 1);
            // "int:" passes the general check for empty values, as the value as a whole is not
            // empty, so the part after the colon needs its own.
            if (options.trace_file.empty()) return bad(message, "--trace", "the file name after ':' is empty");
        }
        if (!ep7312::probe::parse_trace_categories(trace.substr(0, colon), options.trace, error))
            return bad(message, "--trace", error);
    }
    if (app.count("--timeline")) {
        const std::string& f = options.timeline_file;
        // The name must be longer than the ending, so ".json" alone is refused. The comparison is
        // exact, and "run.JSON" is refused as well.
        auto ends = [&f](const char* ext) { return f.size() > std::strlen(ext) && f.compare(f.size() - std::strlen(ext), std::strlen(ext), ext) == 0; };
        if (!ends(".json") && !ends(".svg"))
            return bad(message, "--timeline", "expected a file name ending in .json or .svg, got '" + f + "'");
    }
    if (app.count("--timeline-window")) {
        const std::size_t colon = timeline_window.find(':');
        // Both sides are required, as parse_number refuses an empty text: "0:500" is accepted,
        // while "100:" and "500:500" are not.
        if (colon == std::string::npos || !parse_number(timeline_window.substr(0, colon), options.timeline_from_ms) ||
            !parse_number(timeline_window.substr(colon + 1), options.timeline_to_ms) || options.timeline_from_ms < 0 ||
            options.timeline_to_ms <= options.timeline_from_ms)
            return bad(message, "--timeline-window", "expected FROM:TO in milliseconds with FROM below TO, got '" +
                                                         timeline_window + "'");
        if (options.timeline_file.empty()) return bad(message, "--timeline-window", "needs --timeline FILE");
    }
    // Both limits share one check. The tuples hold pointers, so parse_size writes straight into
    // options, and an option that was not given keeps its value there.
    for (const auto& [name, text, bytes] : {std::tuple{"--trace-limit", &trace_limit, &options.trace_limit},
                                            std::tuple{"--timeline-limit", &timeline_limit, &options.timeline_limit}}) {
        if (app.count(name) && !ep7312::probe::Sink::parse_size(*text, *bytes))
            return bad(message, name, "expected a size in bytes above 0 such as 4096, 64K, 256M or 1G, got '" + *text +
                                          "'");
    }
    // The whole of options is passed, so this has to wait until the trace, timeline, profile,
    // coverage and snapshot file names are in it.
    if (auto clash = output_path_clash(options)) return bad(message, clash->first, clash->second);
    // options.binary may come from --load-address alone, so this also refuses --coverage with that
    // option.
    if (!options.coverage_file.empty() && options.binary)
        return bad(message, "--coverage", "needs an ELF image with line information, not a raw binary");
    // Two tests are needed: jit can be named on a host that has none, where it runs as blocks, and
    // a host that has it may have been told to use another engine.
    if (options.perf_map && (options.engine != armemu::Engine::Jit || !armemu::Cpu::jit_available()))
        return bad(message, "--perf-map", "only the jit engine makes host code (on an x86-64 host); use --engine jit");
    return std::nullopt;
}

}  // namespace emuhost
