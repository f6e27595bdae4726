// Dispatch of the debugger's packets, and the query packets (q, Q, v, H, T).
#include <cstdio>

#include "host/gdb_session.h"
#include "host/gdb_xml.h"
#include "probe/board_kernel.h"
#include "travel/history.h"

namespace emuhost {

namespace {

// PacketSize is in hex: 0x4000 is 16384 bytes. The qXfer reads below ask for at most 0x3F00 bytes
// a time, which stays under it.
constexpr const char* kSupported =
    "PacketSize=4000;qXfer:features:read+;qXfer:threads:read+;QStartNoAckMode+;vContSupported+";

// substr() clamps to the end, so a packet shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string hex_id(std::uint32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", id);
    return buf;
}

// "offset,length" of a qXfer read.
bool parse_offset_length(std::string_view text, std::uint32_t& offset, std::uint32_t& length) {
    const auto comma = text.find(',');
    return comma != std::string_view::npos && gdb::parse_hex32(text.substr(0, comma), offset) &&
           gdb::parse_hex32(text.substr(comma + 1), length);
}

// A thread id: "-1" (all), "0" (any) or a hex number. Any and all give 0.
bool parse_thread_id(std::string_view text, std::uint32_t& id) {
    // "-1" is the one id that is not plain hex, so it is taken before the parser sees it.
    if (text == "-1") {
        id = 0;
        return true;
    }
    return gdb::parse_hex32(text, id);
}

}  // namespace

// An empty string is a reply too, the protocol's "not supported"; nullopt means that the caller
// has no reply to send now, as after a continue or a detach.
std::optional<std::string> GdbServer::Impl::dispatch(std::string_view packet) {
    if (packet.empty()) return std::string();
    // The debugger's writes change the board from outside: the recorded
    // history takes them as a new future from here.
    const bool writes = packet[0] == 'M' || packet[0] == 'X' || packet[0] == 'G' || packet[0] == 'P';
    // step_one() compares only the pc and the instruction count with this record. Left set after a
    // memory write, it would still match, and the next step would be reported without running
    // anything.
    if (writes) watch_access_done.reset();  // the state is no longer the one stopped in
    if (history && writes) {
        std::optional<std::string> reply = answer(packet);
        // Called after answer(), when the write is already in the board, and also when the packet
        // was refused with an error.
        history->changed();
        return reply;
    }
    return answer(packet);
}

std::optional<std::string> GdbServer::Impl::answer(std::string_view packet) {
    // Needs a packet of at least one character; dispatch() has already answered the empty one.
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
        case '?': return last_stop;
        case 'q': return query(packet);
        case 'Q': return query_set(packet);
        case 'v': return v_packet(packet);
        case 'H': return set_thread(args);
        case 'T': return thread_alive(args);
        case 'g': return args.empty() ? cmd_read_registers() : "E02";
        case 'G': return cmd_write_registers(args);
        case 'p': return cmd_read_register(args);
        case 'P': return cmd_write_register(args);
        case 'm': return cmd_read_memory(args);
        case 'M': return cmd_write_memory_hex(args);
        case 'X': return cmd_write_memory_binary(args);
        case 'c': return cmd_continue(args, false);
        case 'C': return cmd_continue(args, true);
        case 's': return cmd_step(args, false);
        case 'S': return cmd_step(args, true);
        case 'b': return cmd_reverse(args);
        case 'Z': return cmd_breakpoint(args, true);
        case 'z': return cmd_breakpoint(args, false);
        case 'D': {
            // Reply first, then let go: the board runs on.
            send_packet("OK");
            on_detach();
            return std::nullopt;
        }
        case 'k':
            // A kill packet gets no reply. The breakpoints and watchpoints go with the debugger,
            // so that the core does not stop at them with nobody attached.
            killed = true;
            remove_all_breakpoints();
            conn.close_client();
            return std::nullopt;
        default: return std::string();  // not supported: the empty reply
    }
}

std::string GdbServer::Impl::query(std::string_view packet) {
    // Reverse execution is offered only with a recorded history, in step with cmd_reverse(), which
    // gives the empty reply without one.
    if (starts_with(packet, "qSupported"))
        return history ? std::string(kSupported) + ";ReverseStep+;ReverseContinue+" : std::string(kSupported);
    if (packet == "qAttached") return "1";
    if (packet == "qC") return "QC" + hex_id(kernel.current_id());
    // Zero offsets tell GDB to use the addresses of its symbol file as they are.
    if (packet == "qOffsets") return "Text=0;Data=0;Bss=0";
    if (packet == "qSymbol::") return "OK";
    if (starts_with(packet, "qRcmd,")) {
        std::string command;
        if (!gdb::unhex_bytes(packet.substr(6), command)) return "E02";
        if (!monitor) return "";  // no monitor: not supported
        // Taken before the command runs: if either value differs afterwards, the command has moved
        // the core, and step_one() must report the next step in the thread that GDB asked to step.
        const std::uint64_t count = board.cpu().instructions();
        const std::uint32_t pc = board.cpu().pc();
        const std::string output = monitor(command);
        if (board.cpu().instructions() != count || board.cpu().pc() != pc) state_replaced = true;
        probe::rebind(kernel, board);  // after a reset the image is a new one
        // The text goes out in an O packet of its own, ahead of the OK that ends the command.
        if (!output.empty()) send_packet("O" + gdb::hex_bytes(output.data(), output.size()));
        return "OK";
    }
    if (packet == "qfThreadInfo") {
        // The whole list goes into one reply, so qsThreadInfo has only the end mark "l" to give.
        // Tasks 1 and 0x1f make "m1,1f"; the size test keeps a comma from following the "m".
        std::string reply = "m";
        for (const auto& task : kernel.tasks()) {
            if (reply.size() > 1) reply += ',';
            reply += hex_id(task.id);
        }
        return reply;
    }
    if (packet == "qsThreadInfo") return "l";
    if (starts_with(packet, "qThreadExtraInfo,")) {
        std::uint32_t id = 0;
        // 17 is the length of "qThreadExtraInfo,"; the thread id is all that follows.
        if (!gdb::parse_hex32(packet.substr(17), id)) return "E02";
        auto task = kernel.find(id);
        if (!task) return "E01";
        const std::string text = gdb::describe_task(*task);
        return gdb::hex_bytes(text.data(), text.size());
    }
    if (starts_with(packet, "qXfer:")) {
        // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH
        std::uint32_t offset = 0, length = 0;
        if (starts_with(packet, "qXfer:features:read:")) {
            // After the 20 characters of the prefix comes the annex, then a colon and the range:
            // in "target.xml:0,100" the range is offset 0, length 0x100.
            const std::string_view rest = packet.substr(20);
            const auto colon = rest.find(':');
            if (colon == std::string_view::npos || !parse_offset_length(rest.substr(colon + 1), offset, length))
                return "E02";
            if (rest.substr(0, colon) != "target.xml") return "E00";
            return gdb::xfer_chunk(gdb::target_description(), offset, std::min<std::uint32_t>(length, 0x3F00));
        }
        if (starts_with(packet, "qXfer:threads:read::")) {
            // The prefix ends in two colons because this object has an empty annex, so the range
            // follows directly.
            if (!parse_offset_length(packet.substr(20), offset, length)) return "E02";
            return gdb::xfer_chunk(gdb::threads_document(kernel.tasks()), offset,
                                   std::min<std::uint32_t>(length, 0x3F00));
        }
        return std::string();
    }
    return std::string();
}

std::string GdbServer::Impl::query_set(std::string_view packet) {
    if (packet == "QStartNoAckMode") return "OK";
    return std::string();
}

std::optional<std::string> GdbServer::Impl::v_packet(std::string_view packet) {
    if (packet == "vCont?") return "vCont;c;C;s;S";
    if (starts_with(packet, "vCont;")) return cmd_vcont(packet.substr(6));
    if (starts_with(packet, "vKill")) {
        // Unlike k, vKill expects an answer, which has to leave before the connection is closed.
        send_packet("OK");
        killed = true;
        remove_all_breakpoints();
        conn.close_client();
        return std::nullopt;
    }
    return std::string();
}

std::string GdbServer::Impl::set_thread(std::string_view args) {
    // The shortest valid form is an operation letter and one digit, such as "g0".
    if (args.size() < 2) return "E02";
    std::uint32_t id = 0;
    if (!parse_thread_id(args.substr(1), id)) return "E02";
    // Id 0 stands for any or all threads and names no task, so it is not looked up.
    if (id != 0 && !kernel.find(id)) return "E01";
    if (args[0] == 'g') g_thread = id;
    // 'c' (and the others): the board has one processor, every thread
    // resumes together, so there is nothing to select.
    return "OK";
}

std::string GdbServer::Impl::thread_alive(std::string_view args) {
    std::uint32_t id = 0;
    if (!parse_thread_id(args, id)) return "E02";
    // Any or all counts as alive even when the kernel has no tasks yet.
    return id == 0 || kernel.find(id) ? "OK" : "E01";
}

}  // namespace emuhost
