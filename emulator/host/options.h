// The command line of ep7312-emu: parsed, checked and turned into Options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "serial.h"

namespace emuhost {

// Exit statuses of the program (also listed by --help).
constexpr int kExitOk = 0;        // a limit, --exit-when, Ctrl-A x, GDB's kill, --help
constexpr int kExitRuntime = 1;   // the host failed us: no pty, port in use, ...
constexpr int kExitUsage = 2;     // bad option or value
constexpr int kExitImage = 3;     // the image cannot be loaded
constexpr int kExitFault = 4;     // the image halted on a fault
// Stopped by signal N: 128 + N, as shells report it.

struct TimedInput {
    double ms = 0;        // emulated time since power-on
    std::string bytes;
};

struct TimedSnapshot {
    double ms = 0;        // emulated time since power-on
    std::string file;
};

struct Options {
    enum class Pace : std::uint8_t { Auto, Realtime, Fast };

    std::string image;
    bool binary = false;
    std::uint32_t load_address = ep7312::kDefaultLoadAddress;
    SerialSpec serial1{SerialSpec::Kind::Stdio, 0, {}};
    SerialSpec serial2{SerialSpec::Kind::None, 0, {}};
    std::string input;                    // decoded, fed at power-on
    std::vector<TimedInput> input_at;     // decoded
    std::optional<double> time_limit;     // emulated seconds
    std::optional<std::string> exit_when; // decoded, never empty
    Pace pace = Pace::Auto;
    std::uint32_t ram_fill = ep7312::kDefaultRamFill;
    bool log_unimplemented = false;
    armemu::Engine engine = armemu::Cpu::default_engine();
    bool stats = false;
    bool perf_map = false;                // /tmp/perf-<pid>.map of the translated code
    bool idle_skip = true;
    std::optional<std::uint16_t> gdb_port;
    bool gdb_wait = false;
    // Probes.
    bool quiet = false;                   // no default reports
    bool on_fault_stay = false;           // a fault does not end the run (nor stop it for GDB)
    unsigned trace = 0;                   // probe::TraceCategory bits
    std::string trace_file;               // empty: standard error
    std::string timeline_file;            // .json or .svg
    double timeline_from_ms = 0, timeline_to_ms = 0;
    std::string profile_file;
    std::uint64_t trace_limit = 256ull << 20;     // bytes
    std::uint64_t timeline_limit = 256ull << 20;  // bytes
    // Snapshots and time travel.
    std::vector<TimedSnapshot> snapshot_at;   // in the order given
    std::string restore;                      // start from this snapshot
    bool record = false;                      // keep a history for reverse debugging
    double record_budget_mib = 256;           // memory it may take
    std::string coverage_file;                // lcov tracefile
};

// Parse argv into `options`. Returns nothing when the program is to run;
// otherwise the exit status, with `message` to print: the help text (status
// 0, for standard output) or one error line without the trailing newline
// (status 2, for standard error).
std::optional<int> parse_options(int argc, const char* const* argv, Options& options,
                                 std::string& message);

}  // namespace emuhost
