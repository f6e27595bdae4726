// The run loop: the core runs in slices that end at the devices' next
// event, so devices cost nothing between events and every condition is
// looked at the moment something can have changed it.
#include <algorithm>
#include <chrono>
#include <limits>

#include "board/board.h"
#include "board/board_impl.h"
#include "ep7312/registers.h"

namespace ep7312 {

RunResult Board::Impl::run(std::uint64_t max_cycles, const std::function<bool()>& done, bool poll,
                           std::optional<std::uint32_t> stop_pc) {
    const auto host_start = options.host_time ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const std::uint64_t start = cpu.cycles();
    const std::uint64_t end =
        max_cycles > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                       : start + max_cycles;
    bool own_breakpoint = false;
    if (stop_pc) {
        // Standing on the address already: look for the next arrival.
        if (cpu.pc() == *stop_pc) {
            sfr.advance(cpu.cycles());
            cpu.step();
        }
        // One use of the breakpoint there (a debugger's stays after the run).
        own_breakpoint = cpu.add_breakpoint(*stop_pc);
    }

    RunResult result = RunResult::Limit;
    for (;;) {
        const std::uint64_t t = cpu.cycles();
        sfr.advance(t);
        if (stop_pc && cpu.pc() == *stop_pc) {
            result = RunResult::Reached;
            break;
        }
        if (done && done()) {
            result = RunResult::Reached;
            break;
        }
        if (t >= end) break;
        std::uint64_t until = std::min(end, sfr.next_event());
        if (poll) until = std::min(until, t + kPollCycles);
        if (until <= t) until = t + 1;
        deadline = until;
        running = true;
        const armemu::StopReason why = cpu.run(until - t);
        running = false;
        if (why == armemu::StopReason::Budget) continue;
        sfr.advance(cpu.cycles());
        if (why == armemu::StopReason::Requested) {
            result = RunResult::Stopped;
            break;
        }
        if (why == armemu::StopReason::Breakpoint && stop_pc && cpu.pc() == *stop_pc) {
            result = RunResult::Reached;
            break;
        }
        result = RunResult::Breakpoint;  // a debugger's breakpoint or watchpoint
        debug_stop = why;
        break;
    }
    if (own_breakpoint) cpu.remove_breakpoint(*stop_pc);
    if (options.host_time)
        host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
    return result;
}

bool Board::Impl::output_seen(int n, std::string_view text) {
    const SerialPort& u = *port(n);
    const std::string& out = u.output();
    // Positions count every byte sent since power-on; the output kept
    // begins at `base`. Only output that may complete a match is searched
    // again.
    const std::uint64_t base = u.output_start();
    std::uint64_t from = std::max<std::uint64_t>(match_from[n], base);
    if (scan_from[n] > from + text.size()) from = scan_from[n] - text.size();
    const std::size_t pos = out.find(text, static_cast<std::size_t>(from - base));
    if (pos == std::string::npos) {
        scan_from[n] = base + out.size();
        return false;
    }
    match_from[n] = scan_from[n] = base + pos + text.size();
    return true;
}

RunResult Board::run_cycles(std::uint64_t cycles) {
    const RunResult r = impl_->run(cycles, nullptr, false, std::nullopt);
    return r == RunResult::Limit ? RunResult::Reached : r;
}

RunResult Board::run_ms(double ms) { return run_cycles(ms_to_cycles(checked_ms("Board::run_ms", ms))); }

RunResult Board::run_until_pc(std::uint32_t addr, std::uint64_t max_cycles) {
    return impl_->run(max_cycles, nullptr, false, addr);
}

RunResult Board::run_until_symbol(std::string_view name, std::uint64_t max_cycles) {
    const auto addr = symbol(name);
    if (!addr) {
        impl_->report("ep7312-emu: no symbol '" + std::string(name) + "' in the loaded image");
        return RunResult::Limit;
    }
    return run_until_pc(*addr, max_cycles);
}

RunResult Board::run_until_output(int uart, std::string_view text, std::uint64_t max_cycles) {
    if (uart != 1 && uart != 2) return RunResult::Limit;
    impl_->scan_from[uart] = impl_->match_from[uart];
    const std::string wanted(text);
    return impl_->run(max_cycles, [this, uart, &wanted] { return impl_->output_seen(uart, wanted); },
                      false, std::nullopt);
}

RunResult Board::run_until(const std::function<bool()>& done, std::uint64_t max_cycles) {
    return impl_->run(max_cycles, done, true, std::nullopt);
}

// The request waits in the core until a run takes it, so one made between
// two runs ends the next one at once.
RunResult Board::run_until_sent(int uart, std::uint64_t max_cycles) {
    Uart* u = impl_->uart(uart);
    if (!u) return RunResult::Limit;
    return impl_->run(max_cycles, [u] { return !(u->flags() & reg::SYSFLG_UBUSY); }, false, std::nullopt);
}

void Board::request_stop() { impl_->cpu.request_stop(); }
armemu::StopReason Board::debug_stop() const { return impl_->debug_stop; }

}  // namespace ep7312
