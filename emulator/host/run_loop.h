// The emulation loop: the board runs in slices of about 1 ms of emulated
// time; between slices the serial back-ends and the debugger are served,
// the stop conditions are checked and, with real-time pacing, the loop
// sleeps until the wall clock has caught up with emulated time. Before the
// first slice the loop waits, serving the debugger and watching for
// signals, until every serial line that waits for a client has one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board.h"
#include "host/fault_catch.h"
#include "host/gdb_server.h"
#include "serial.h"
#include "text_watch.h"

namespace emuhost {

struct RunLoopConfig {
    std::optional<double> time_limit;       // emulated seconds since power-on
    std::optional<std::string> exit_when;   // stop once UART1 has sent this
    bool realtime = false;
    // Runs a command typed at the terminal's monitor prompt; its answer
    // goes to standard error.
    std::function<std::string(std::string_view)> monitor;
    // The image's faults (null: none looked for): they end the run, or stop
    // it for the debugger.
    FaultCatch* faults = nullptr;
    // Snapshots to take when emulated time reaches each cycle (since power-on,
    // ascending): the slices end there and `snapshot` is called with the file.
    std::vector<std::pair<std::uint64_t, std::string>> snapshots;
    std::function<void(const std::string& file)> snapshot;
    // Called after every slice (the recording takes its snapshots there).
    std::function<void()> after_slice;
    // Where the bytes typed on a line go instead of straight to the UART
    // (the recording, which notes when they came).
    std::function<void(int uart, std::string_view bytes)> input;
};

enum class StopCause : std::uint8_t {
    TimeLimit,
    ExitText,       // --exit-when
    UserQuit,       // Ctrl-A x
    Signal,         // see stop_signal()
    DebuggerKill,   // GDB's kill
    Fault,          // the image faulted (see FaultCatch)
};

class RunLoop {
public:
    // `gdb` may be null. The loop takes over the board's UART sinks until
    // it is destroyed.
    RunLoop(ep7312::Board& board, SerialBackend& uart1, SerialBackend& uart2,
            emuhost::GdbServer* gdb, RunLoopConfig config);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    StopCause run();
    // Host time from the board's start (after the wait for the serial
    // lines' clients) to the stop.
    double host_seconds() const { return host_seconds_; }
    // The same while the loop runs (for the monitor's stats).
    double host_seconds_so_far() const;

    // Cycles per slice: 1 ms of emulated time.
    static constexpr std::uint64_t kSliceCycles = ep7312::Board::ms_to_cycles(1.0);

private:
    void exchange_serial();
    // What the lines held back goes out: the loop is about to wait, or ends.
    void release_output();
    bool lines_awaiting_clients();
    void exchange(int uart, SerialBackend& backend);
    // A fault the probes found: true when it ends the run.
    bool fault_ends_run();

    ep7312::Board& board_;
    SerialBackend& uart1_;
    SerialBackend& uart2_;
    emuhost::GdbServer* gdb_;
    RunLoopConfig config_;
    std::optional<TextWatch> watch_;
    bool text_seen_ = false;
    void take_due_snapshots();

    std::string input_;   // reused between slices
    std::size_t next_snapshot_ = 0;
    double host_seconds_ = 0;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace emuhost
