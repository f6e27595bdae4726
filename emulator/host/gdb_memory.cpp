// Memory packets m, M, X. RAM and flash are read without side effects;
// device registers are read through the board's side-effect-free peek and
// written as the processor would write them.
#include "host/gdb_session.h"

namespace emuhost {

namespace {

using ep7312::kSfrBase;
using ep7312::kSfrSize;

bool in_sfr(std::uint32_t addr) { return addr >= kSfrBase && addr - kSfrBase < kSfrSize; }

// "addr,length" with both in hex; the range must not wrap past 4 GiB.
bool parse_range(std::string_view text, std::uint32_t& addr, std::uint32_t& len) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos || !gdb::parse_hex32(text.substr(0, comma), addr) ||
        !gdb::parse_hex32(text.substr(comma + 1), len))
        return false;
    return len == 0 || addr + (len - 1) >= addr;
}

}  // namespace

std::size_t GdbServer::Impl::read_memory(std::uint32_t addr, std::uint8_t* dst, std::size_t len) {
    if (len == 0) return 0;   // `dst` may be null then
    if (board.read_mem(addr, dst, len)) return len;
    // The range crosses a hole or device registers: byte by byte, up to the
    // first byte that nothing answers for.
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint32_t a = addr + static_cast<std::uint32_t>(i);
        if (board.read_mem(a, dst + i, 1)) continue;
        if (!in_sfr(a)) return i;
        const std::uint32_t word = board.sfr_peek((a & ~3u) - kSfrBase);
        dst[i] = static_cast<std::uint8_t>(word >> (8 * (a & 3)));
    }
    return len;
}

bool GdbServer::Impl::write_memory(std::uint32_t addr, const std::uint8_t* src, std::size_t len) {
    if (len == 0 || board.write_mem(addr, src, len)) return true;
    // Device registers take whole aligned words only.
    if ((addr & 3) != 0 || (len & 3) != 0 || !in_sfr(addr) || !in_sfr(addr + static_cast<std::uint32_t>(len) - 1))
        return false;
    for (std::size_t i = 0; i < len; i += 4) {
        const std::uint32_t value = src[i] | static_cast<std::uint32_t>(src[i + 1]) << 8 |
                                    static_cast<std::uint32_t>(src[i + 2]) << 16 |
                                    static_cast<std::uint32_t>(src[i + 3]) << 24;
        if (!board.write32(addr + static_cast<std::uint32_t>(i), value)) return false;
    }
    return true;
}

std::string GdbServer::Impl::cmd_read_memory(std::string_view args) {
    std::uint32_t addr = 0, len = 0;
    if (!parse_range(args, addr, len)) return "E02";
    // A shorter reply than asked is allowed; keep it within one packet.
    len = std::min<std::uint32_t>(len, gdb::kMaxPayload / 2);
    std::vector<std::uint8_t> buf(len);
    const std::size_t got = read_memory(addr, buf.data(), len);
    if (got == 0 && len != 0) return "E01";
    return gdb::hex_bytes(buf.data(), got);
}

std::string GdbServer::Impl::cmd_write_memory_hex(std::string_view args) {
    const auto colon = args.find(':');
    std::uint32_t addr = 0, len = 0;
    std::string bytes;
    if (colon == std::string_view::npos || !parse_range(args.substr(0, colon), addr, len) ||
        !gdb::unhex_bytes(args.substr(colon + 1), bytes) || bytes.size() != len)
        return "E02";
    return write_memory(addr, reinterpret_cast<const std::uint8_t*>(bytes.data()), len) ? "OK" : "E01";
}

std::string GdbServer::Impl::cmd_write_memory_binary(std::string_view args) {
    const auto colon = args.find(':');
    std::uint32_t addr = 0, len = 0;
    std::string bytes;
    if (colon == std::string_view::npos || !parse_range(args.substr(0, colon), addr, len) ||
        !gdb::unescape_binary(args.substr(colon + 1), bytes) || bytes.size() != len)
        return "E02";
    return write_memory(addr, reinterpret_cast<const std::uint8_t*>(bytes.data()), len) ? "OK" : "E01";
}

}  // namespace emuhost
