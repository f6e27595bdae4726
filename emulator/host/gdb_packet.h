// Framing of the GDB Remote Serial Protocol: "$payload#cc" packets with a
// modulo-256 checksum, '+'/'-' acknowledgements, the 0x03 interrupt byte,
// and the hex and binary encodings used inside payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emuhost::gdb {

// Largest payload accepted from the debugger, and advertised to it as
// PacketSize (so replies to 'm' stay below it as well).
constexpr std::size_t kMaxPayload = 0x4000;

struct Incoming {
    enum class Kind {
        Packet,       // a complete packet with a good checksum (payload still escaped)
        Interrupt,    // 0x03 outside a packet: the user pressed Ctrl-C
        Ack,          // '+'
        Nack,         // '-': resend the last reply
        BadChecksum,  // complete packet, checksum wrong or not hex
        Overlong,     // complete packet with a good checksum, payload above kMaxPayload
    };
    Kind kind = Kind::Packet;
    std::string payload;
};

// Splits the byte stream from the debugger into packets and control bytes.
// Any byte sequence is accepted; garbage between packets is skipped.
class PacketReader {
public:
    void feed(const char* data, std::size_t len, std::vector<Incoming>& out);
    void reset();

private:
    enum class State { Idle, Payload, Check1, Check2 };
    State state_ = State::Idle;
    std::string payload_;
    std::uint8_t sum_ = 0;
    std::size_t length_ = 0;  // payload bytes seen, including those not kept
    char check_hi_ = 0;
};

// "$payload#cc", with '$', '#', '}' and '*' in the payload escaped.
std::string frame_packet(std::string_view payload);

// Hex helpers. Parsing is strict: at least one digit, nothing else, no
// overflow of 32 bits.
bool parse_hex32(std::string_view text, std::uint32_t& value);
std::string hex_bytes(const void* data, std::size_t len);
bool unhex_bytes(std::string_view hex, std::string& bytes);
// A register value as GDB wants it: 4 bytes, target (little-endian) order.
std::string hex_le32(std::uint32_t value);
bool unhex_le32(std::string_view hex, std::uint32_t& value);
// Undo the '}' escaping of binary data (X packets).
bool unescape_binary(std::string_view in, std::string& out);

}  // namespace emuhost::gdb
