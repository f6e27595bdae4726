// State of the GDB server shared by its parts: the connection, the
// protocol state, the debugger's breakpoints and the kernel view. Private
// to the server's own source files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/gdb_connection.h"
#include "host/gdb_packet.h"
#include "host/gdb_server.h"
#include "host/gdb_threads.h"

namespace emuhost {

// The board's names the server's parts use throughout.
using ep7312::Board;
using ep7312::RunResult;
namespace probe = ep7312::probe;
namespace travel = ep7312::travel;

struct GdbServer::Impl {
    explicit Impl(Board& b);

    // ---- connection and packets (gdb_server.cpp) ----
    void on_attach();
    void on_detach();
    void log(const std::string& text) const;
    void process_input(const std::string& bytes);
    void handle(gdb::Incoming& in);
    void send_packet(std::string_view payload);
    bool halted_now() const { return killed || halted; }

    // ---- command dispatch and queries (gdb_commands.cpp) ----
    // Returns the reply, or nothing when the command answers later (c)
    // or never (k).
    std::optional<std::string> dispatch(std::string_view packet);
    std::optional<std::string> answer(std::string_view packet);
    std::string query(std::string_view packet);
    std::string query_set(std::string_view packet);
    std::optional<std::string> v_packet(std::string_view packet);
    std::string set_thread(std::string_view packet);
    std::string thread_alive(std::string_view packet);

    // ---- registers (gdb_registers.cpp) ----
    bool read_registers(gdb::RegisterSet& regs, std::string& error);
    std::string cmd_read_registers();
    std::string cmd_write_registers(std::string_view hex);
    std::string cmd_read_register(std::string_view args);
    std::string cmd_write_register(std::string_view args);
    bool write_register(unsigned reg, std::uint32_t value);

    // ---- memory (gdb_memory.cpp) ----
    std::size_t read_memory(std::uint32_t addr, std::uint8_t* dst, std::size_t len);
    bool write_memory(std::uint32_t addr, const std::uint8_t* src, std::size_t len);
    std::string cmd_read_memory(std::string_view args);
    std::string cmd_write_memory_hex(std::string_view args);
    std::string cmd_write_memory_binary(std::string_view args);

    // ---- execution, breakpoints, stop replies (gdb_execution.cpp) ----
    std::optional<std::string> cmd_continue(std::string_view args, bool with_signal);
    std::optional<std::string> cmd_step(std::string_view args, bool with_signal);
    std::optional<std::string> cmd_vcont(std::string_view actions);
    std::string cmd_breakpoint(std::string_view args, bool insert);
    std::string cmd_reverse(std::string_view args);
    // `thread`: the thread the debugger asked to step (0: none named).
    std::string step_one(std::uint32_t thread = 0);
    void resume();
    void remove_all_breakpoints();
    // A stop with RunResult::Breakpoint names the watchpoint `watch`, or
    // the one the board's last debug stop hit.
    std::string stop_reply(int signal, RunResult why, std::uint32_t thread = 0,
                           const armemu::WatchHit* watch = nullptr);
    void halt_and_report(int signal, RunResult why);

    Board& board;
    travel::History* history = nullptr;
    GdbServer::MonitorCommand monitor;
    gdb::Connection conn;
    gdb::PacketReader reader;
    gdb::KernelView kernel;

    std::function<void(const std::string&)> logger;
    bool wait_for_attach = false;
    bool halted = false;       // the board must not run
    bool killed = false;
    bool noack = false;
    std::string last_sent;     // framed, resent on '-'
    std::string last_stop;     // answer to '?'
    std::string fault_stop;    // a fault's stop, for the debugger that attaches next
    std::uint32_t g_thread = 0;  // Hg: 0 means the running task
    // A monitor command replaced the board's state (reset) since the last
    // stop: the threads GDB knows belong to the old run.
    bool state_replaced = false;
    // Stopped on a watchpoint, the access done. GDB takes an ARM watchpoint
    // as reported before the access and steps once to complete it: that
    // step, from this very state, runs nothing (so a breakpoint on the next
    // instruction is still ahead).
    struct AccessDone {
        std::uint32_t pc;
        std::uint64_t instructions;
    };
    std::optional<AccessDone> watch_access_done;

    struct Watch {
        std::uint32_t addr, len;
        armemu::WatchKind kind;
    };
    std::map<std::uint32_t, int> breakpoints;  // address -> insertions (Z0 and Z1 may share one)
    std::vector<Watch> watches;
};

}  // namespace emuhost
