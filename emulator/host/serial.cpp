/*
 * Turns the text that names a serial line into a SerialSpec, and that spec into an open back-end.
 * parse_serial_spec() checks the syntax only, leaving port numbers to parse_port(); files, ports
 * and terminals are touched later, when open_serial() hands the spec's fields to the opener for
 * its kind. Failures come back as text in `error`. The back-end that discards output is defined
 * here too.
 */
#include "serial.h"

#include <charconv>

namespace emuhost {
namespace {

// No line attached: output vanishes, input never comes.
class NoneSerial final : public SerialBackend {
public:
    // send() appends every byte to pending_, so without this clear the buffer would grow for the
    // whole run.
    void flush() override { pending_.clear(); }
    void poll_input(std::string&, std::size_t) override {}
};

constexpr std::string_view kNoWait = ",nowait";

}  // namespace

bool parse_port(std::string_view text, std::uint16_t& port) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must reach the end of the text: "80x" stops at the x and is refused. `port` is
    // written only on success.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool parse_serial_spec(std::string_view text, SerialSpec& spec, std::string& error) {
    // A file's path may hold any characters, ",nowait" included.
    if (text.substr(0, 5) != "file:" && text.size() > kNoWait.size() &&
        text.substr(text.size() - kNoWait.size()) == kNoWait) {
        std::string_view line = text.substr(0, text.size() - kNoWait.size());
        if (!parse_serial_spec(line, spec, error)) return false;
        // The inner call has already filled `spec`. With "pty,nowait,nowait" it has also cleared
        // `wait`, which is how the repeated suffix is caught here.
        if ((spec.kind != SerialSpec::Kind::Pty && spec.kind != SerialSpec::Kind::Tcp) ||
            !spec.wait) {
            error = "',nowait' applies once to pty or tcp:PORT, not to '" + std::string(line) + "'";
            return false;
        }
        spec.wait = false;
        return true;
    }
    // Start from the defaults, so a reused `spec` keeps no old port or path and `wait` is true
    // again.
    spec = SerialSpec{};
    if (text == "stdio") {
        spec.kind = SerialSpec::Kind::Stdio;
        return true;
    }
    if (text == "pty") {
        spec.kind = SerialSpec::Kind::Pty;
        return true;
    }
    if (text == "none") {
        spec.kind = SerialSpec::Kind::None;
        return true;
    }
    if (text.substr(0, 4) == "tcp:") {
        std::string_view digits = text.substr(4);
        if (!parse_port(digits, spec.port)) {
            error = "bad TCP port '" + std::string(digits) + "' (use tcp:PORT, PORT 0 to 65535)";
            return false;
        }
        spec.kind = SerialSpec::Kind::Tcp;
        return true;
    }
    if (text.substr(0, 5) == "file:") {
        if (text.size() == 5) {
            error = "file: needs a path (use file:PATH)";
            return false;
        }
        spec.kind = SerialSpec::Kind::File;
        spec.path = std::string(text.substr(5));
        return true;
    }
    error = "unknown serial back-end '" + std::string(text) +
            "' (use stdio, pty, tcp:PORT, file:PATH or none)";
    return false;
}

std::unique_ptr<SerialBackend> open_none_serial() { return std::make_unique<NoneSerial>(); }

std::unique_ptr<SerialBackend> open_serial(const SerialSpec& spec, int uart, std::string& error) {
    switch (spec.kind) {
        case SerialSpec::Kind::Stdio: return open_stdio_serial(uart, error);
        case SerialSpec::Kind::Pty: return open_pty_serial(uart, spec.wait, error);
        case SerialSpec::Kind::Tcp: return open_tcp_serial(uart, spec.port, spec.wait, error);
        case SerialSpec::Kind::File: return open_file_serial(uart, spec.path, error);
        case SerialSpec::Kind::None: return open_none_serial();
    }
    // Reached only if `kind` holds a value outside the enumerators.
    return open_none_serial();
}

}  // namespace emuhost
