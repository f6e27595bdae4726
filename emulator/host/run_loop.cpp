#include "run_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "fd_io.h"
#include "terminal.h"

namespace emuhost {
namespace {

using Clock = std::chrono::steady_clock;

// How long one call of the debugger's service() may wait while the board
// is halted: the loop sleeps there instead of spinning.
constexpr int kHaltedWaitMs = 20;
// After a fault that a halt handler stops on: the emulated time its
// message gets to reach the console.
constexpr double kHaltDrainMs = 50;
// Typed bytes are taken from a back-end only while the board has fewer
// than this many waiting, so a flood of input stays on the host side of
// the pipe instead of in memory.
constexpr std::size_t kInputHighWater = 4096;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Keeps emulated time in step with the wall clock.
class Pacer {
public:
    void restart(double emulated) {
        emulated0_ = emulated;
        wall0_ = Clock::now();
    }
    void pace(double emulated) {
        double ahead = (emulated - emulated0_) - seconds_since(wall0_);
        if (ahead > kMinSleep) {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(ahead, kMaxSleep)));
        } else if (ahead < -kMaxLag) {
            restart(emulated);   // the host fell behind: go on from here, no burst
        }
    }

private:
    static constexpr double kMinSleep = 0.002, kMaxSleep = 0.05, kMaxLag = 0.2;
    double emulated0_ = 0;
    Clock::time_point wall0_;
};

}  // namespace

RunLoop::RunLoop(ep7312::Board& board, SerialBackend& uart1, SerialBackend& uart2,
                 emuhost::GdbServer* gdb, RunLoopConfig config)
    : board_(board), uart1_(uart1), uart2_(uart2), gdb_(gdb), config_(std::move(config)) {
    if (config_.exit_when) watch_.emplace(*config_.exit_when);
    board_.set_uart_sink(1, [this](std::uint8_t byte) {
        uart1_.send(byte);
        if (watch_ && !text_seen_ && watch_->feed(byte)) {
            text_seen_ = true;
            board_.request_stop();
        }
    });
    board_.set_uart_sink(2, [this](std::uint8_t byte) { uart2_.send(byte); });
}

RunLoop::~RunLoop() {
    board_.set_uart_sink(1, nullptr);
    board_.set_uart_sink(2, nullptr);
}

void RunLoop::exchange(int uart, SerialBackend& backend) {
    backend.flush();
    std::size_t waiting = board_.uart_pending_input(uart);
    if (waiting >= kInputHighWater) return;
    input_.clear();
    backend.poll_input(input_, kInputHighWater - waiting);
    if (input_.empty()) return;
    if (config_.input) config_.input(uart, input_);
    else board_.uart_input(uart, input_);
}

void RunLoop::exchange_serial() {
    exchange(1, uart1_);
    exchange(2, uart2_);
    std::string command;
    while (uart1_.take_monitor_command(command)) {
        const std::string answer = config_.monitor ? config_.monitor(command) : "no monitor\n";
        write_all(STDERR_FILENO, raw_lines(answer));
    }
}

void RunLoop::take_due_snapshots() {
    const auto& due = config_.snapshots;
    while (next_snapshot_ < due.size() && due[next_snapshot_].first <= board_.cycles()) {
        if (config_.snapshot) config_.snapshot(due[next_snapshot_].second);
        ++next_snapshot_;
    }
}

void RunLoop::release_output() {
    uart1_.release();
    uart2_.release();
}

bool RunLoop::lines_awaiting_clients() {
    // Both are asked, so both notice their clients in the same round.
    bool one = uart1_.awaiting_client();
    bool two = uart2_.awaiting_client();
    return one || two;
}

bool RunLoop::fault_ends_run() {
    if (!config_.faults) return false;
    std::optional<ep7312::probe::Fault> f = config_.faults->take();
    if (!f) return false;
    if (gdb_) {
        FaultCatch::rewind(board_.cpu(), *f);
        gdb_->notify_fault(f->signal, f->task_prio >= 0 ? static_cast<std::uint32_t>(f->task_prio) + 1 : 0);
        return false;
    }
    // A halt handler has its message to send before it loops.
    if (f->halts) ep7312::probe::run_into_halt_loop(board_, kHaltDrainMs);
    exchange_serial();
    return true;
}

double RunLoop::host_seconds_so_far() const {
    return started_ ? seconds_since(start_) : 0;
}

StopCause RunLoop::run() {
    Clock::time_point& start = start_;
    start = Clock::now();
    bool awaiting_clients = lines_awaiting_clients();
    bool& started = started_;   // the first slice has begun
    started = false;
    std::optional<std::uint64_t> limit;
    if (config_.time_limit) {
        double cycles = std::round(*config_.time_limit * armemu::Cpu::kClockHz);
        // Beyond the 64-bit cycle counter a limit is no limit.
        if (cycles < 1.8e19) limit = static_cast<std::uint64_t>(cycles);
    }
    Pacer pacer;
    pacer.restart(board_.seconds());

    StopCause cause;
    for (;;) {
        if (stop_signal() != 0) {
            cause = StopCause::Signal;
            break;
        }
        if (gdb_) {
            release_output();   // the debugger's user sees what the board sent before each wait
            bool halted = gdb_->service(kHaltedWaitMs);
            if (gdb_->kill_requested()) {
                cause = StopCause::DebuggerKill;
                break;
            }
            fault_ends_run();  // a step that faulted
            if (halted) {
                exchange_serial();
                if (uart1_.quit_requested() || uart2_.quit_requested()) {
                    cause = StopCause::UserQuit;
                    break;
                }
                if (awaiting_clients) awaiting_clients = lines_awaiting_clients();
                pacer.restart(board_.seconds());
                continue;
            }
        }
        if (awaiting_clients) {
            // The board has not started yet; this is no emulated time.
            exchange_serial();
            if (uart1_.quit_requested() || uart2_.quit_requested()) {
                cause = StopCause::UserQuit;
                break;
            }
            awaiting_clients = lines_awaiting_clients();
            if (awaiting_clients) {
                release_output();
                poll(nullptr, 0, kHaltedWaitMs);   // a signal cuts the nap short
                continue;
            }
        }
        if (!started) {
            started = true;
            start = Clock::now();
            pacer.restart(board_.seconds());
        }
        std::uint64_t slice = kSliceCycles;
        take_due_snapshots();
        if (next_snapshot_ < config_.snapshots.size())
            slice = std::min(slice, config_.snapshots[next_snapshot_].first - board_.cycles());
        if (limit) {
            std::uint64_t now = board_.cycles();
            if (now >= *limit) {
                cause = StopCause::TimeLimit;
                break;
            }
            slice = std::min(slice, *limit - now);
        }
        ep7312::RunResult result = board_.run_cycles(slice);
        if (fault_ends_run()) {
            cause = StopCause::Fault;
            break;
        }
        if (result == ep7312::RunResult::Breakpoint && gdb_) gdb_->notify_stop(result);
        take_due_snapshots();
        if (config_.after_slice) config_.after_slice();
        exchange_serial();
        if (text_seen_) {
            cause = StopCause::ExitText;
            break;
        }
        if (uart1_.quit_requested() || uart2_.quit_requested()) {
            cause = StopCause::UserQuit;
            break;
        }
        if (config_.realtime) {
            release_output();
            pacer.pace(board_.seconds());
        }
    }
    uart1_.flush();
    uart2_.flush();
    release_output();
    host_seconds_ = started ? seconds_since(start) : 0;
    return cause;
}

}  // namespace emuhost
