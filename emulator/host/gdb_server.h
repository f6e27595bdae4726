// GDB Remote Serial Protocol server for the emulated board, with awareness
// of the kernel's tasks (each task is a thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "board/board.h"

namespace ep7312::travel { class History; }

namespace emuhost {

class GdbServer {
public:
    explicit GdbServer(ep7312::Board& board);
    ~GdbServer();

    // Listen on 127.0.0.1:port (0 picks a free port, see port()).
    bool listen(std::uint16_t port, std::string& error);
    std::uint16_t port() const;

    // Serve the debugger between slices of emulation. Returns true while the
    // board must stay halted (no debugger continue yet, or stopped at a
    // breakpoint, a step, Ctrl-C). When halted it waits up to timeout_ms for
    // traffic. Single steps are executed here. `wait_attach` (--gdb-wait):
    // halted until a debugger has attached and continued.
    bool service(int timeout_ms);
    // The board stopped on its own in Board::run_*: report it to the debugger.
    void notify_stop(ep7312::RunResult why);
    // The image faulted: the board halts, and the debugger (now, or the
    // one that attaches next) is told `signal` (4 SIGILL, 11 SIGSEGV, 12
    // SIGSYS) in thread `thread` (0: the running task's).
    void notify_fault(int signal, std::uint32_t thread);

    void set_wait_for_attach(bool on);
    // Where "GDB: debugger attached" and the like go (nowhere if unset).
    void set_log(std::function<void(const std::string&)> log);
    // What `monitor COMMAND` runs: the text it answers goes to the debugger.
    using MonitorCommand = std::function<std::string(std::string_view command)>;
    void set_monitor(MonitorCommand monitor);
    // The recorded history that answers the debugger's reverse commands
    // (bs, bc); none by default. It must outlive the server's use of it.
    void set_history(ep7312::travel::History* history);
    bool attached() const;
    bool kill_requested() const;   // 'k' received: the program should exit

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace emuhost
