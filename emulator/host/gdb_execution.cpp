// Running the board for the debugger: continue, single step, vCont,
// breakpoints and watchpoints, and the stop replies.
#include <cstdio>

#include "host/gdb_session.h"
#include "travel/history.h"

namespace emuhost {

namespace {

constexpr int kSigTrap = 5;
constexpr std::uint32_t kMaxWatchLength = 0x10000;

std::string hex_number(std::uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", value);
    return buf;
}

// Optional resume address of c/s, or "sig[;addr]" of C/S.
bool parse_resume_args(std::string_view args, bool with_signal, std::optional<std::uint32_t>& addr) {
    if (with_signal) {
        const auto semi = args.find(';');
        std::uint32_t sig = 0;
        if (!gdb::parse_hex32(args.substr(0, semi), sig)) return false;
        args = semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1);
        // The signal has no meaning for the board and is dropped.
    }
    if (args.empty()) return true;
    std::uint32_t a = 0;
    if (!gdb::parse_hex32(args, a)) return false;
    addr = a;
    return true;
}

}  // namespace

std::string GdbServer::Impl::stop_reply(int signal, RunResult why, std::uint32_t thread,
                                        const armemu::WatchHit* watch) {
    armemu::Cpu& cpu = board.cpu();
    char head[8];
    std::snprintf(head, sizeof head, "T%02x", signal);
    std::string reply = head;
    reply += "thread:" + hex_number(thread ? thread : kernel.current_id()) + ";";

    // A watchpoint's stop names it, as the core reported the hit.
    const armemu::WatchHit board_hit = cpu.watch_hit();
    if (!watch && why == RunResult::Breakpoint && board.debug_stop() == armemu::StopReason::Watchpoint)
        watch = &board_hit;
    if (watch) {
        const armemu::WatchHit& hit = *watch;
        const char* name = hit.kind == armemu::WatchKind::Write  ? "watch"
                           : hit.kind == armemu::WatchKind::Read ? "rwatch"
                                                                 : "awatch";
        reply += std::string(name) + ":" + hex_number(hit.addr) + ";";
    }
    // The registers GDB needs first, so that it does not ask for them.
    const std::pair<unsigned, std::uint32_t> expedite[] = {
        {gdb::kRegSp, cpu.r(13)}, {gdb::kRegLr, cpu.r(14)}, {gdb::kRegPc, cpu.pc()}, {gdb::kRegCpsr, cpu.cpsr()}};
    for (const auto& [reg, value] : expedite) {
        char num[8];
        std::snprintf(num, sizeof num, "%02x:", reg);
        reply += num + gdb::hex_le32(value) + ";";
    }
    return reply;
}

void GdbServer::Impl::halt_and_report(int signal, RunResult why) {
    halted = true;
    state_replaced = false;
    watch_access_done.reset();
    if (why == RunResult::Breakpoint && board.debug_stop() == armemu::StopReason::Watchpoint)
        watch_access_done = AccessDone{board.cpu().pc(), board.cpu().instructions()};
    last_stop = stop_reply(signal, why);
    send_packet(last_stop);
}

void GdbServer::Impl::resume() {
    halted = false;
    watch_access_done.reset();
}

std::string GdbServer::Impl::step_one(std::uint32_t thread) {
    armemu::Cpu& cpu = board.cpu();
    const std::optional<AccessDone> done = watch_access_done;
    watch_access_done.reset();
    if (done && done->pc == cpu.pc() && done->instructions == cpu.instructions()) {
        state_replaced = false;
        last_stop = stop_reply(kSigTrap, RunResult::Reached);
        return last_stop;
    }
    RunResult why = RunResult::Limit;
    bool moved = false;
    // One cycle of the board runs exactly one instruction, or takes one
    // exception; the devices keep their time. A core that stopped on a
    // breakpoint at the current address first reports it and runs nothing.
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        const std::uint64_t count = cpu.instructions();
        const std::uint32_t pc = cpu.pc(), cpsr = cpu.cpsr();
        why = board.run_cycles(1);
        moved = cpu.instructions() != count || cpu.pc() != pc || cpu.cpsr() != cpsr;
    }
    if (!moved) {
        cpu.step();
        why = RunResult::Reached;
    }
    // GDB steps a thread over its breakpoint and accepts the stop of that
    // thread alone. After a reset that thread belongs to the old run: the
    // step is reported in it, then the continue that follows reports the
    // threads of the new run.
    const std::uint32_t reported = state_replaced && thread != 0 ? thread : 0;
    state_replaced = false;
    last_stop = stop_reply(kSigTrap, why == RunResult::Breakpoint ? why : RunResult::Reached, reported);
    return last_stop;
}

std::optional<std::string> GdbServer::Impl::cmd_continue(std::string_view args, bool with_signal) {
    std::optional<std::uint32_t> addr;
    if (!parse_resume_args(args, with_signal, addr)) return std::string("E02");
    if (addr) board.cpu().set_pc(*addr);
    resume();
    return std::nullopt;  // the stop reply comes when the board stops
}

std::optional<std::string> GdbServer::Impl::cmd_step(std::string_view args, bool with_signal) {
    std::optional<std::uint32_t> addr;
    if (!parse_resume_args(args, with_signal, addr)) return std::string("E02");
    if (addr) {
        board.cpu().set_pc(*addr);
        watch_access_done.reset();
    }
    return step_one();
}

std::optional<std::string> GdbServer::Impl::cmd_vcont(std::string_view actions) {
    // vCont;ACTION[:TID];... The board has one processor: a step of any
    // thread steps it, otherwise a continue runs it.
    bool step = false, cont = false;
    std::uint32_t step_thread = 0;
    while (!actions.empty()) {
        const auto semi = actions.find(';');
        std::string_view action = actions.substr(0, semi);
        actions = semi == std::string_view::npos ? std::string_view() : actions.substr(semi + 1);
        const auto colon = action.find(':');
        std::uint32_t id = 0;
        if (colon != std::string_view::npos) {
            const std::string_view tid = action.substr(colon + 1);
            if (tid != "-1" && !gdb::parse_hex32(tid, id)) return std::string("E02");
            action = action.substr(0, colon);
        }
        if (action.empty()) return std::string("E02");
        std::uint32_t sig = 0;
        switch (action[0]) {
            case 'c':
            case 's':
                if (action.size() != 1) return std::string("E02");
                break;
            case 'C':
            case 'S':
                if (!gdb::parse_hex32(action.substr(1), sig)) return std::string("E02");
                break;
            default: return std::string("E02");
        }
        if (action[0] == 's' || action[0] == 'S') {
            step = true;
            if (!step_thread) step_thread = id;
        } else {
            cont = true;
        }
    }
    if (step) return step_one(step_thread);
    if (!cont) return std::string("E02");   // no action at all
    resume();
    return std::nullopt;
}

std::string GdbServer::Impl::cmd_breakpoint(std::string_view args, bool insert) {
    // TYPE,ADDR,KIND[;conditions]: conditions are not evaluated here.
    args = args.substr(0, args.find(';'));
    const auto c1 = args.find(',');
    const auto c2 = c1 == std::string_view::npos ? c1 : args.find(',', c1 + 1);
    std::uint32_t type = 0, addr = 0, kind = 0;
    if (c2 == std::string_view::npos || !gdb::parse_hex32(args.substr(0, c1), type) ||
        !gdb::parse_hex32(args.substr(c1 + 1, c2 - c1 - 1), addr) || !gdb::parse_hex32(args.substr(c2 + 1), kind))
        return "E02";
    armemu::Cpu& cpu = board.cpu();
    if (type <= 1) {
        // Software and hardware breakpoints are the same to the core: it
        // stops before the instruction, memory is never patched.
        if (kind != 2 && kind != 3 && kind != 4) return "E02";
        // The debugger holds one use of the core's breakpoint per address
        // (Z0 and Z1 may share it).
        if (insert) {
            if (breakpoints[addr]++ == 0 && !cpu.add_breakpoint(addr)) {
                breakpoints.erase(addr);
                return "E01";
            }
        } else {
            auto it = breakpoints.find(addr);
            if (it != breakpoints.end() && --it->second == 0) {
                cpu.remove_breakpoint(addr);
                breakpoints.erase(it);
            }
        }
        return "OK";
    }
    if (type <= 4) {
        const auto wkind = static_cast<armemu::WatchKind>(type);
        if (kind == 0 || kind > kMaxWatchLength || addr + (kind - 1) < addr) return "E02";
        if (insert) {
            if (!cpu.add_watchpoint(addr, kind, wkind)) return "E01";
            watches.push_back({addr, kind, wkind});
        } else {
            for (auto it = watches.begin(); it != watches.end(); ++it) {
                if (it->addr == addr && it->len == kind && it->kind == wkind) {
                    cpu.remove_watchpoint(addr, kind, wkind);
                    watches.erase(it);
                    break;
                }
            }
        }
        return "OK";
    }
    return std::string();  // an unknown type is not supported
}

// bs and bc: one instruction back, or back to the last breakpoint or
// watchpoint stop before now. The replies are those of s and c, with
// replaylog:begin where the recorded history begins.
std::string GdbServer::Impl::cmd_reverse(std::string_view args) {
    if (!history || (args != "s" && args != "c")) return std::string();
    travel::History::Stops stops;
    for (const auto& bp : breakpoints) stops.breakpoints.push_back(bp.first);
    stops.watchpoints = !watches.empty();
    const travel::ReverseStop stop = args == "s" ? history->step_back() : history->continue_back(stops);
    halted = true;
    using Kind = travel::ReverseStop::Kind;
    last_stop = stop.kind == Kind::Watchpoint ? stop_reply(kSigTrap, RunResult::Breakpoint, 0, &stop.watch)
                                              : stop_reply(kSigTrap, RunResult::Reached);
    if (stop.kind == Kind::Begin) last_stop.insert(3, "replaylog:begin;");
    return last_stop;
}

void GdbServer::Impl::remove_all_breakpoints() {
    armemu::Cpu& cpu = board.cpu();
    for (const auto& bp : breakpoints) cpu.remove_breakpoint(bp.first);
    breakpoints.clear();
    for (const Watch& w : watches) cpu.remove_watchpoint(w.addr, w.len, w.kind);
    watches.clear();
}

}  // namespace emuhost
