// GDB server: the public interface, the service loop between slices of
// emulation, and packet acknowledgement.
#include "host/gdb_server.h"

#include <algorithm>

#include "host/gdb_session.h"
#include "probe/board_kernel.h"

namespace emuhost {

namespace {

// Reported for Ctrl-C and for a run that ended as RunResult::Stopped; the other reported stops,
// and a plain attach, use kSigTrap.
constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;

}  // namespace

GdbServer::Impl::Impl(Board& b)
    : board(b),
      kernel(probe::board_kernel_view(b)) {}

void GdbServer::Impl::log(const std::string& text) const {
    if (logger) logger(text);
}

// Clears what the previous connection left behind: a partial packet, no-ack mode, the reply kept
// for resending and the selected thread. The kernel view is rebound before stop_reply builds the
// answer to '?'.
void GdbServer::Impl::on_attach() {
    log("GDB: debugger attached");
    reader.reset();
    noack = false;
    last_sent.clear();
    g_thread = 0;
    probe::rebind(kernel, board);
    // A debugger that attaches finds the board stopped, wherever it was
    // (on a fault, with its signal).
    halted = true;
    last_stop = fault_stop.empty() ? stop_reply(kSigTrap, RunResult::Stopped) : fault_stop;
    // A fault is told to one debugger only; the next one to attach gets an ordinary trap stop.
    fault_stop.clear();
}

// Also reached when a send fails, so callers must expect the connection to be gone afterwards. The
// breakpoints go first, then the board is released to run without a debugger.
void GdbServer::Impl::on_detach() {
    remove_all_breakpoints();
    if (conn.connected()) log("GDB: debugger detached");
    conn.close_client();
    halted = false;
}

void GdbServer::Impl::send_packet(std::string_view payload) {
    // Kept in framed form before sending, so that a '-' can repeat exactly the same bytes.
    last_sent = gdb::frame_packet(payload);
    if (!conn.send(last_sent)) on_detach();
}

void GdbServer::Impl::handle(gdb::Incoming& in) {
    using Kind = gdb::Incoming::Kind;
    switch (in.kind) {
        case Kind::Ack:
            break;
        case Kind::Nack:
            if (!noack && !last_sent.empty() && !conn.send(last_sent)) on_detach();
            break;
        case Kind::Interrupt:
            if (!halted) halt_and_report(kSigInt, RunResult::Stopped);
            break;
        case Kind::BadChecksum:
            // The '-' asks the debugger to send the packet again. In no-ack mode the packet is
            // dropped without an answer.
            if (!noack && !conn.send("-")) on_detach();
            break;
        case Kind::Overlong:
            // The packet arrived intact, so it is acknowledged; a '-' would only bring the same
            // overlong packet again.
            if (!noack && !conn.send("+")) return on_detach();
            send_packet("E02");
            break;
        case Kind::Packet: {
            if (!noack && !conn.send("+")) return on_detach();
            const bool start_noack = in.payload == "QStartNoAckMode";
            // No value means nothing is sent now, while an empty string still goes out as the
            // empty packet "$#00".
            if (auto reply = dispatch(in.payload)) send_packet(*reply);
            // Set only after the reply, so this packet itself is still acknowledged with '+'.
            if (start_noack) noack = true;
            break;
        }
    }
}

void GdbServer::Impl::process_input(const std::string& bytes) {
    std::vector<gdb::Incoming> items;
    reader.feed(bytes.data(), bytes.size(), items);
    for (auto& in : items) {
        // An earlier item of the same batch may have closed the connection or killed the session;
        // the remaining items are then dropped.
        if (!conn.connected() || killed) break;
        handle(in);
    }
}

GdbServer::GdbServer(Board& board) : impl_(std::make_unique<Impl>(board)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the public header only
// declares that type.
GdbServer::~GdbServer() = default;

bool GdbServer::listen(std::uint16_t port, std::string& error) { return impl_->conn.listen(port, error); }

std::uint16_t GdbServer::port() const { return impl_->conn.port(); }

bool GdbServer::service(int timeout_ms) {
    Impl& s = *impl_;
    if (s.killed || !s.conn.listening()) return s.halted_now();
    // While the board runs, the wait is 0 so that polling does not hold up emulation. A negative
    // timeout counts as 0.
    int wait = s.halted_now() ? std::max(0, timeout_ms) : 0;
    if (!s.conn.connected()) {
        if (!s.conn.accept_client(wait)) return s.halted_now();
        s.on_attach();
        wait = 0;
    }
    std::string bytes;
    const bool alive = s.conn.receive(bytes, wait);
    if (!bytes.empty()) s.process_input(bytes);
    // Input is handled first, even if the connection has ended. Processing it may already have
    // detached, hence the second test of connected().
    if (!alive && s.conn.connected()) s.on_detach();
    if (s.conn.connected() && s.conn.refuse_others()) s.log("GDB: a second debugger was turned away");
    return s.halted_now();
}

void GdbServer::notify_stop(RunResult why) {
    Impl& s = *impl_;
    // The end of a slice is not a stop; neither is anything seen while no
    // debugger is attached or while the board is already halted.
    if (why == RunResult::Limit || !s.conn.connected() || s.halted) return;
    s.halt_and_report(why == RunResult::Stopped ? kSigInt : kSigTrap, why);
}

void GdbServer::notify_fault(int signal, std::uint32_t thread) {
    Impl& s = *impl_;
    if (s.killed) return;
    // The view is refreshed first, because stop_reply describes the threads as they are at the
    // fault.
    probe::rebind(s.kernel, s.board);
    const std::string reply = s.stop_reply(signal, RunResult::Stopped, thread);
    if (!s.conn.connected()) {
        s.halted = true;
        s.fault_stop = reply;
        s.log("GDB: the board stopped at the fault, waiting for a debugger");
        return;
    }
    // Stopped already (a step): that stop has been answered.
    const bool answered = s.halted;
    s.halted = true;
    s.last_stop = reply;
    if (!answered) s.send_packet(reply);
}

void GdbServer::set_log(std::function<void(const std::string&)> log) { impl_->logger = std::move(log); }
void GdbServer::set_history(travel::History* history) { impl_->history = history; }
void GdbServer::set_monitor(MonitorCommand monitor) { impl_->monitor = std::move(monitor); }

void GdbServer::set_wait_for_attach(bool on) {
    impl_->wait_for_attach = on;
    // With a debugger attached, the halt state belongs to its commands and stays as it is.
    if (!impl_->conn.connected()) impl_->halted = on;
}

bool GdbServer::attached() const { return impl_->conn.connected(); }

bool GdbServer::kill_requested() const { return impl_->killed; }

}  // namespace emuhost
