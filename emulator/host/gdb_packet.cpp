// Packet framing and payload encodings of the GDB remote protocol.
#include "host/gdb_packet.h"

namespace emuhost::gdb {

namespace {

// Gives 0 to 15, or -1 for anything that is not a hex digit; callers test for the negative value
// before combining digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// Drops a half-read packet, so the bytes of a new connection start in Idle. check_hi_ needs no
// clearing, because Check1 writes it before Check2 reads it.
void PacketReader::reset() {
    state_ = State::Idle;
    payload_.clear();
    sum_ = 0;
    length_ = 0;
}

// Runs a state machine one byte at a time. The state lives in members, so a packet may be split
// anywhere between two calls, and one call may append several items to `out`, in order of arrival.
void PacketReader::feed(const char* data, std::size_t len, std::vector<Incoming>& out) {
    for (std::size_t i = 0; i < len; ++i) {
        const char c = data[i];
        switch (state_) {
            case State::Idle:
                if (c == '$') {
                    state_ = State::Payload;
                    payload_.clear();
                    sum_ = 0;
                    length_ = 0;
                } else if (c == '\x03') {
                    out.push_back({Incoming::Kind::Interrupt, {}});
                } else if (c == '+') {
                    out.push_back({Incoming::Kind::Ack, {}});
                } else if (c == '-') {
                    out.push_back({Incoming::Kind::Nack, {}});
                }
                // anything else between packets is line noise
                break;
            case State::Payload:
                // A bare '#' ends the payload, since the sender escapes one that belongs to the
                // data. 0x03, '+' and '-' count as payload here, unlike in Idle.
                if (c == '#') {
                    state_ = State::Check1;
                } else if (c == '$') {
                    // a new packet start inside a packet: the old one is lost
                    payload_.clear();
                    sum_ = 0;
                    length_ = 0;
                } else {
                    // The sum covers the bytes as sent, escapes included, and also those beyond
                    // kMaxPayload, so the checksum of an overlong packet can still be verified.
                    sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
                    // Byte 16385 is counted but not stored: the buffer stays bounded, and length_
                    // still tells an overlong packet from a full one.
                    if (++length_ <= kMaxPayload) payload_.push_back(c);
                }
                break;
            case State::Check1:
                check_hi_ = c;
                state_ = State::Check2;
                break;
            case State::Check2: {
                state_ = State::Idle;
                const int hi = hex_digit(check_hi_), lo = hex_digit(c);
                Incoming in;
                if (hi < 0 || lo < 0 || static_cast<std::uint8_t>(hi * 16 + lo) != sum_) {
                    in.kind = Incoming::Kind::BadChecksum;
                } else if (length_ > kMaxPayload) {
                    in.kind = Incoming::Kind::Overlong;
                } else {
                    in.kind = Incoming::Kind::Packet;
                    in.payload = std::move(payload_);
                }
                // After the move above, the string's content is unspecified; clearing it gives a
                // known state on every path.
                payload_.clear();
                out.push_back(std::move(in));
                break;
            }
        }
    }
}

std::string frame_packet(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    out.push_back('$');
    std::uint8_t sum = 0;
    for (char c : payload) {
        // The sum takes the escaped form, which is what the receiver adds up: '#' (0x23) goes out
        // as 0x7d 0x03, and both bytes count.
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            out.push_back('}');
            sum = static_cast<std::uint8_t>(sum + '}');
            c = static_cast<char>(c ^ 0x20);
        }
        out.push_back(c);
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
    // "OK" sums to 0x4f + 0x4b = 0x9a and becomes "$OK#9a".
    out.push_back('#');
    out.push_back(kHex[sum >> 4]);
    out.push_back(kHex[sum & 15]);
    return out;
}

bool parse_hex32(std::string_view text, std::uint32_t& value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        const int d = hex_digit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
        // Checked after each digit, so `v` has at most 36 bits and cannot wrap however long the
        // text is. Leading zeros do no harm, and `value` is untouched on failure.
        if (v > 0xFFFFFFFFu) return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

std::string hex_bytes(const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string out;
    out.reserve(len * 2);
    for (std::size_t i = 0; i < len; ++i) {
        out.push_back(kHex[p[i] >> 4]);
        out.push_back(kHex[p[i] & 15]);
    }
    return out;
}

// Empty input succeeds with no bytes. After a bad digit `bytes` holds the part decoded so far, so
// use it only when this returns true.
bool unhex_bytes(std::string_view hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

std::string hex_le32(std::uint32_t value) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return hex_bytes(b, 4);
}

bool unhex_le32(std::string_view hex, std::uint32_t& value) {
    std::string b;
    if (hex.size() != 8 || !unhex_bytes(hex, b)) return false;
    // The first byte is the lowest: "78563412" gives 0x12345678. Each char passes through uint8_t
    // first, because a signed char of 0x80 or more would otherwise spread its sign into the upper
    // bytes.
    value = static_cast<std::uint8_t>(b[0]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[1])) << 8 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[2])) << 16 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[3])) << 24;
    return true;
}

bool unescape_binary(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '}') {
            // An escape with nothing after it is an error; otherwise the next byte is flipped
            // back, so 0x7d 0x03 gives '#'.
            if (++i == in.size()) return false;
            out.push_back(static_cast<char>(in[i] ^ 0x20));
        } else {
            out.push_back(in[i]);
        }
    }
    return true;
}

}  // namespace emuhost::gdb
