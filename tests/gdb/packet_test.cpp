// Framing of the remote protocol: what the reader makes of a byte stream,
// and what the writer puts on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/gdb_packet.h"

namespace {

using emuhost::gdb::Incoming;
using Kind = Incoming::Kind;

// Cuts the bytes into pieces of chunk bytes, 0 meaning all in one piece, and feeds them to a
// single reader, so a packet split between two calls has to be carried over inside it. An empty
// string leaves chunk at 0, but the loop then never runs.
std::vector<Incoming> read_all(const std::string& bytes, std::size_t chunk = 0) {
    emuhost::gdb::PacketReader reader;
    std::vector<Incoming> out;
    if (chunk == 0) chunk = bytes.size();
    for (std::size_t i = 0; i < bytes.size(); i += chunk)
        reader.feed(bytes.data() + i, std::min(chunk, bytes.size() - i), out);
    return out;
}

struct StreamCase {
    const char* what;
    std::string bytes;
    std::vector<std::pair<Kind, std::string>> expect;
};

TEST(GdbPacket, ReaderSplitsTheStream) {
    // One byte over the limit. The sum skips the leading '$' and the closing '#', so the checksum
    // is right and only the length can be the reason for rejection.
    const std::string overlong = "$" + std::string(emuhost::gdb::kMaxPayload + 1, 'a') + "#";
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < overlong.size() - 1; ++i) sum = static_cast<std::uint8_t>(sum + 'a');
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", sum);
    const std::string limit(emuhost::gdb::kMaxPayload, 'g');
    // Equal bytes add up to count times value, and the cast keeps the low eight bits, the same
    // modulo 256 sum as the loop above.
    std::uint8_t lsum = static_cast<std::uint8_t>(emuhost::gdb::kMaxPayload * 'g');
    char lhex[3];
    std::snprintf(lhex, sizeof lhex, "%02x", lsum);

    const StreamCase cases[] = {
        {"plain packet", "$g#67", {{Kind::Packet, "g"}}},
        {"upper-case checksum", "$qC#B4", {{Kind::Packet, "qC"}}},
        {"empty packet", "$#00", {{Kind::Packet, ""}}},
        {"acks and interrupt", "+-\x03", {{Kind::Ack, ""}, {Kind::Nack, ""}, {Kind::Interrupt, ""}}},
        {"wrong checksum", "$g#68", {{Kind::BadChecksum, ""}}},
        {"checksum not hex", "$g#zz", {{Kind::BadChecksum, ""}}},
        {"noise between packets is skipped", "xyz\r\n$g#67 junk", {{Kind::Packet, "g"}}},
        {"0x03 inside a packet is data", "$\x03#03", {{Kind::Packet, "\x03"}}},
        {"a new start abandons the old packet", "$m0,4$g#67", {{Kind::Packet, "g"}}},
        {"escapes stay in the payload", "$X0,1:}]#f9", {{Kind::Packet, "X0,1:}]"}}},
        {"largest payload accepted", "$" + limit + "#" + lhex, {{Kind::Packet, limit}}},
        {"overlong payload", overlong + hex + "$g#67", {{Kind::Overlong, ""}, {Kind::Packet, "g"}}},
    };
    for (const auto& c : cases) {
        // Once as a whole and once byte by byte, so that every boundary, even between the two
        // checksum digits, falls between two feeds.
        for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
            const auto got = read_all(c.bytes, chunk);
            ASSERT_EQ(got.size(), c.expect.size()) << c.what << " chunk " << chunk;
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].kind, c.expect[i].first) << c.what;
                EXPECT_EQ(got[i].payload, c.expect[i].second) << c.what;
            }
        }
    }
}

// An escaped byte becomes '}' followed by the byte XOR 0x20: '#' (0x23) gives 0x03, '*' (0x2a)
// gives 0x0a. The expected literal is split after \x03 because the 'b' would otherwise be read as
// another hex digit.
TEST(GdbPacket, WriterChecksumsAndEscapes) {
    EXPECT_EQ(emuhost::gdb::frame_packet("OK"), "$OK#9a");
    EXPECT_EQ(emuhost::gdb::frame_packet(""), "$#00");
    // '$', '#', '}' and '*' never appear raw; the checksum covers the escapes.
    EXPECT_EQ(emuhost::gdb::frame_packet("a#b*}$"), "$a}\x03" "b}\x0a}]}\x04#25");
    // What the writer frames, the reader gets back, escapes undone by unescape_binary.
    std::string all;
    // An int counter, since an eight-bit one would wrap before reaching 256.
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    const auto got = read_all(emuhost::gdb::frame_packet(all));
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].kind, Kind::Packet);
    std::string back;
    ASSERT_TRUE(emuhost::gdb::unescape_binary(got[0].payload, back));
    EXPECT_EQ(back, all);
}

TEST(GdbPacket, HexFields) {
    std::uint32_t v = 0;
    EXPECT_TRUE(emuhost::gdb::parse_hex32("0909c200", v));
    EXPECT_EQ(v, 0x0909C200u);
    EXPECT_TRUE(emuhost::gdb::parse_hex32("FFFFFFFF", v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    // In turn: no digits, nine digits that overflow 32 bits, a trailing non-digit, and the sign
    // and leading space that strtoul would let through.
    for (const char* bad : {"", "100000000", "12g", "-1", " 1"}) EXPECT_FALSE(emuhost::gdb::parse_hex32(bad, v)) << bad;

    // Lowest byte first, two digits each: 0x78 leads and 0x12 comes last.
    EXPECT_EQ(emuhost::gdb::hex_le32(0x12345678), "78563412");
    EXPECT_TRUE(emuhost::gdb::unhex_le32("78563412", v));
    EXPECT_EQ(v, 0x12345678u);
    // Six digits make only three bytes, too few for a word.
    EXPECT_FALSE(emuhost::gdb::unhex_le32("785634", v));
    std::string bytes;
    EXPECT_FALSE(emuhost::gdb::unhex_bytes("abc", bytes));
    EXPECT_FALSE(emuhost::gdb::unhex_bytes("zz", bytes));
    EXPECT_FALSE(emuhost::gdb::unescape_binary("ab}", bytes));  // escape at the very end
}

}  // namespace
