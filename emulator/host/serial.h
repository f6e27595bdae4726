// Where a UART's line goes on the host: the back-ends behind --serial1 and
// --serial2. The run loop hands every byte the UART sends to send(), pushes
// them out with flush() after each slice and collects typed bytes with
// poll_input(). Input never waits. Output to standard output and to a file
// waits for the host to take it, so nothing is lost; output to a pty or a
// TCP client never waits: while nobody reads, the newest 64 KiB are kept.
// A pty or TCP line holds the board back until its first client has
// connected, unless it was given as "pty,nowait" or "tcp:PORT,nowait".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace emuhost {

struct SerialSpec {
    enum class Kind : std::uint8_t { Stdio, Pty, Tcp, File, None };
    Kind kind = Kind::None;
    std::uint16_t port = 0;   // Tcp; 0 picks a free port
    std::string path;         // File
    bool wait = true;         // Pty, Tcp: the board waits for the first client
};

// A TCP port: decimal digits only (a leading 0 is no octal), 0 to 65535.
bool parse_port(std::string_view text, std::uint16_t& port);

// Parses "stdio", "pty", "tcp:PORT", "file:PATH" or "none", the pty and
// TCP lines optionally followed by ",nowait"; on failure
// `error` says what is wrong (without the option's name).
bool parse_serial_spec(std::string_view text, SerialSpec& spec, std::string& error);

class SerialBackend {
public:
    virtual ~SerialBackend() = default;

    // A byte the UART sent; kept until flush(). Called from the board's
    // transmitter, so it only appends.
    void send(std::uint8_t byte) { pending_.push_back(static_cast<char>(byte)); }
    // Push the bytes sent so far to the host side, as far as it takes them
    // without waiting. Standard output that is no terminal holds them back
    // instead (a few writes a second rather than one per slice) until
    // release(), anything written to standard error, 64 KiB or 20 ms.
    virtual void flush() = 0;
    // Write out what flush() held back: the program waits or ends.
    virtual void release() {}
    // Append at most `max` received bytes to `input`, without waiting.
    virtual void poll_input(std::string& input, std::size_t max) = 0;
    // The user asked to leave (Ctrl-A x on the terminal).
    virtual bool quit_requested() const { return false; }
    // A command line typed at the monitor's prompt (Ctrl-A c), one per call.
    virtual bool take_monitor_command(std::string&) { return false; }
    // The back-end is the user's interactive terminal (or a pseudo-terminal).
    virtual bool is_terminal() const { return false; }
    // True while the line still waits for its first client, so the board
    // must not start yet. Looks for the client without waiting; once one
    // has come, stays false.
    virtual bool awaiting_client() { return false; }

protected:
    std::string pending_;   // sent by the UART, not yet flushed
};

// Opens the back-end for UART `uart` (1 or 2). On failure returns null and
// `error` says what failed and why (without the option's name).
std::unique_ptr<SerialBackend> open_serial(const SerialSpec& spec, int uart, std::string& error);

// The back-ends, for open_serial().
std::unique_ptr<SerialBackend> open_stdio_serial(int uart, std::string& error);
std::unique_ptr<SerialBackend> open_pty_serial(int uart, bool wait, std::string& error);
std::unique_ptr<SerialBackend> open_tcp_serial(int uart, std::uint16_t port, bool wait,
                                               std::string& error);
std::unique_ptr<SerialBackend> open_file_serial(int uart, const std::string& path, std::string& error);
std::unique_ptr<SerialBackend> open_none_serial();

}  // namespace emuhost
