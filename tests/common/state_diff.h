// The whole state of a machine, as the tests that compare ways of running
// it (engines, the idle fast-forward, probes, snapshots) see it: every
// register of every bank, the status registers, CP15, the cycle and
// instruction counts, memory and the console. Two forms:
//   - live: two cores and their memory compared as they stand
//     (differences(a, mem_a, b, mem_b)), for the small machines of the
//     processor tests, compared after every run;
//   - kept: a board's Snapshot, taken at a stop and compared with another
//     one later (differences(want, got)).
// Both report "" when nothing differs, else one "  what: A vs B" line per
// difference (memory: the first few bytes, or the pages, that differ).
// How many instructions the fast-forward accounted (idle_skipped) is how
// the state was reached, not part of it, and is not compared.
#pragma once

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "cpu/cpu.h"

namespace statediff {

// "  what: 0xA vs 0xB\n" when the two differ.
inline void check(std::string& d, const std::string& what, std::uint64_t a, std::uint64_t b) {
    if (a == b) return;
    char line[64];
    std::snprintf(line, sizeof line, ": 0x%" PRIx64 " vs 0x%" PRIx64 "\n", a, b);
    d += "  " + what + line;
}

inline std::string cpu_differences(const armemu::CpuState& x, const armemu::CpuState& y) {
    static constexpr const char* kBankNames[] = {"usr", "fiq", "irq", "svc", "abt", "und"};
    static_assert(std::size(kBankNames) == armemu::kBanks);
    std::string d;
    for (unsigned n = 0; n < 16; ++n) check(d, "r" + std::to_string(n), x.r[n], y.r[n]);
    check(d, "cpsr", x.cpsr, y.cpsr);
    for (unsigned k = 0; k < armemu::kBanks; ++k) {
        const std::string bank = kBankNames[k];
        check(d, bank + " r13", x.r13[k], y.r13[k]);
        check(d, bank + " r14", x.r14[k], y.r14[k]);
        if (k != armemu::kBankUser) check(d, bank + " spsr", x.spsr[k], y.spsr[k]);
    }
    for (unsigned n = 0; n < 5; ++n) {
        check(d, "usr r" + std::to_string(n + 8), x.usr_r8_12[n], y.usr_r8_12[n]);
        check(d, "fiq r" + std::to_string(n + 8), x.fiq_r8_12[n], y.fiq_r8_12[n]);
    }
    for (unsigned n = 0; n < 16; ++n) check(d, "cp15 c" + std::to_string(n), x.cp15[n], y.cp15[n]);
    check(d, "cycles", x.cycles, y.cycles);
    check(d, "instructions", x.instructions, y.instructions);
    return d;
}

inline std::string cpu_differences(const armemu::Cpu& a, const armemu::Cpu& b) {
    return cpu_differences(a.state(), b.state());
}

// The first `shown` bytes that differ of two copies of `size` bytes that
// the program sees at `base`.
inline std::string memory_differences(std::uint32_t base, const std::uint8_t* a, const std::uint8_t* b,
                                      std::size_t size, unsigned shown = 4) {
    std::string d;
    if (std::memcmp(a, b, size) == 0) return d;
    char what[32];
    for (std::size_t off = 0; off < size && shown > 0; ++off) {
        if (a[off] == b[off]) continue;
        std::snprintf(what, sizeof what, "byte at 0x%08" PRIx64, static_cast<std::uint64_t>(base + off));
        check(d, what, a[off], b[off]);
        --shown;
    }
    return d;
}

// Two cores and the memory each runs on, compared as they stand.
inline std::string differences(const armemu::Cpu& a, const std::uint8_t* mem_a, const armemu::Cpu& b,
                               const std::uint8_t* mem_b, std::size_t size, std::uint32_t base = 0) {
    return cpu_differences(a, b) + memory_differences(base, mem_a, mem_b, size);
}

// ---- a board's state ------------------------------------------------------

// Memory is kept as a hash of each page of flash, SRAM and SDRAM: a
// difference names the page.
constexpr std::uint32_t kPageSize = 4096;

struct Snapshot {
    armemu::CpuState cpu;
    std::vector<std::uint64_t> pages;  // empty when memory was not taken
    std::string uart[2];               // empty when the console was not taken
};

struct Parts {
    bool memory = true, console = true;
};

struct Area {
    std::uint32_t base, size;
};
inline constexpr Area kAreas[] = {
    {ep7312::kFlashBase, ep7312::kFlashSize},
    {ep7312::kSramBase, ep7312::kSramSize},
    {ep7312::kSdramBase, ep7312::kSdramSize},
};

// Two boards compared as they stand (memory byte for byte).
inline std::string differences(ep7312::Board& a, ep7312::Board& b, Parts parts = {});

inline Snapshot snapshot(ep7312::Board& board, Parts parts = {}) {
    Snapshot s;
    s.cpu = board.cpu().state();
    if (parts.memory) {
        for (const Area& area : kAreas) {
            const std::uint8_t* bytes = board.memory_at(area.base, area.size);
            for (std::uint32_t off = 0; off < area.size; off += kPageSize) {
                const std::uint32_t n = std::min(kPageSize, area.size - off);
                s.pages.push_back(bytes ? std::hash<std::string_view>{}(std::string_view(
                                              reinterpret_cast<const char*>(bytes + off), n))
                                        : 0);
            }
        }
    }
    if (parts.console) {
        s.uart[0] = board.uart_output(1);
        s.uart[1] = board.uart_output(2);
    }
    return s;
}

// Where two texts first differ, line by line: its number and the line of
// each ("" when they do not).
inline std::string text_difference(const std::string& a, const std::string& b) {
    std::size_t line = 1, at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) line += a[at++] == '\n';
    if (at == a.size() && at == b.size()) return "";
    auto line_at = [at](const std::string& s) {
        const std::size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t start = from == std::string::npos || at == 0 ? 0 : from + 1;
        return s.substr(start, s.find('\n', start) - start);
    };
    return "line " + std::to_string(line) + ":\n  " + line_at(a) + "\n  " + line_at(b);
}

// The line of the first byte where two console outputs part, both ways.
inline std::string console_difference(int uart, const std::string& a, const std::string& b) {
    if (a == b) return "";
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    auto around = [at](const std::string& s) {
        const std::size_t from = at > 40 ? at - 40 : 0;
        std::string t;
        for (char c : s.substr(from, 80)) t += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        return "\"" + t + "\"";
    };
    return "  UART" + std::to_string(uart) + " output (" + std::to_string(a.size()) + " vs " +
           std::to_string(b.size()) + " bytes) parts at byte " + std::to_string(at) + ": " + around(a) + " vs " +
           around(b) + "\n";
}

inline std::string differences(const Snapshot& a, const Snapshot& b) {
    std::string d = cpu_differences(a.cpu, b.cpu);
    if (a.pages.size() != b.pages.size()) {
        d += "  memory taken in one of the two only\n";
    } else {
        unsigned shown = 0;
        std::size_t page = 0;
        for (const Area& area : kAreas)
            for (std::uint32_t off = 0; off < area.size && page < a.pages.size(); off += kPageSize, ++page)
                if (a.pages[page] != b.pages[page] && shown++ < 4) {
                    char line[64];
                    std::snprintf(line, sizeof line, "  memory page at 0x%08" PRIx32 " differs\n", area.base + off);
                    d += line;
                }
    }
    for (int u = 0; u < 2; ++u) d += console_difference(u + 1, a.uart[u], b.uart[u]);
    return d;
}

inline std::string differences(ep7312::Board& a, ep7312::Board& b, Parts parts) {
    std::string d = cpu_differences(a.cpu(), b.cpu());
    if (parts.memory)
        for (const Area& area : kAreas) {
            const std::uint8_t* pa = a.memory_at(area.base, area.size);
            const std::uint8_t* pb = b.memory_at(area.base, area.size);
            if (pa && pb) d += memory_differences(area.base, pa, pb, area.size);
            else if (pa || pb) d += "  memory at " + std::to_string(area.base) + " on one board only\n";
        }
    if (parts.console)
        for (int u = 1; u <= 2; ++u) d += console_difference(u, a.uart_output(u), b.uart_output(u));
    return d;
}

}  // namespace statediff
