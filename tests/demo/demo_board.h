// The demonstration image on the emulated board: boot it, type keys, run it
// for emulated time, and read its console and its kernel's variables.
#pragma once

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace demo {

inline const std::string kImage = MERIDOX_FIRMWARE_DIR "/meridox.elf";

inline constexpr std::string_view kLegendEnd = "<-PRESS 'ESC' TO QUIT->\r\n";
inline constexpr char kEsc = 27;

// Stacks of the processor modes that the demonstration uses.
inline constexpr std::uint32_t kIrqStackLow = 0x0600BB00, kIrqStackTop = 0x0600BF00;
inline constexpr std::uint32_t kTaskStackWords = 256, kSystemStackWords = 512;

// Bytes shown with their control characters spelt out, for messages.
inline std::string visible(std::string_view s, std::size_t max = 400) {
    std::string r;
    for (unsigned char c : s.substr(0, max)) {
        if (c == '\r') r += "\\r";
        else if (c == '\n') r += "\\n";
        else if (c < 32 || c > 126) { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", c); r += b; }
        else r += static_cast<char>(c);
    }
    if (s.size() > max) r += "...";
    return r;
}

// One statistics line: the digits the workers sent since the previous one,
// then the task count, the CPU usage and the task switches.
struct StatLine {
    std::string digits;
    long tasks = 0, cpu = 0, switches = 0;
};

// The complete statistics lines in `text`, the console output that follows
// the legend. A line that is not of that form is reported and skipped.
inline std::vector<StatLine> parse_stat_lines(std::string_view text) {
    static const std::regex form(R"(([0-9]*) (-?[0-9]+) (-?[0-9]+) (-?[0-9]+))");
    std::vector<StatLine> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = text.find("\r\n", pos)) != std::string_view::npos; pos = end + 2) {
        std::string line(text.substr(pos, end - pos));
        std::smatch m;
        if (!std::regex_match(line, m, form)) {
            ADD_FAILURE() << "statistics line " << lines.size() + 1 << " malformed: " << visible(line);
            continue;
        }
        lines.push_back({m[1], std::stol(m[2]), std::stol(m[3]), std::stol(m[4])});
    }
    return lines;
}

// True if `digits` continue the workers' stream: '0' to '9' over and over,
// `next` being the digit due first (updated). Workers that wake on the same
// tick print in priority order, and every worker once per 5 ticks, so
// however the ten are spread over the ticks the stream keeps this order.
inline bool continues_rounds(std::string_view digits, char& next) {
    for (char d : digits) {
        if (d != next) return false;
        next = next == '9' ? '0' : static_cast<char>(next + 1);
    }
    return true;
}

// Checks that hold for every statistics line after the first: about 2000
// digits, 13 tasks, a usage in percent, and a switch count that fits the
// digits: each digit is a worker that ran and then slept, one switch; each
// round of ten begins with at least one switch from an interrupt, and at
// most one per worker; the start and statistics tasks add a few.
inline void expect_steady_line(const StatLine& l, std::size_t index) {
    SCOPED_TRACE("statistics line " + std::to_string(index + 1) + ": " +
                 std::to_string(l.digits.size()) + " digits " + std::to_string(l.tasks) + " " +
                 std::to_string(l.cpu) + " " + std::to_string(l.switches));
    const long digits = static_cast<long>(l.digits.size());
    EXPECT_GE(digits, 1990);
    EXPECT_LE(digits, 2010);
    EXPECT_EQ(l.tasks, 13);
    EXPECT_GE(l.cpu, 0);
    EXPECT_LE(l.cpu, 100);
    EXPECT_GE(l.switches, digits + digits / 10);
    EXPECT_LE(l.switches, 2 * digits + 8);
}

class DemoBoard {
public:
    static constexpr std::uint64_t kBootBudget = ep7312::Board::ms_to_cycles(3000);

    DemoBoard() {
        auto r = board_.load_elf(kImage);
        ok_ = r.ok;
        if (!ok_) ADD_FAILURE() << "cannot load " << kImage << ": " << r.error;
    }

    bool loaded() const { return ok_; }
    ep7312::Board& board() { return board_; }
    const std::string& out() const { return board_.uart_output(1); }
    double now_ms() const { return board_.seconds() * 1000.0; }

    // Address of a symbol, by its plain name or as the demangled name of a
    // function ("OSStart" for _Z7OSStartv).
    std::optional<std::uint32_t> find(std::string_view name) const {
        if (auto v = board_.symbol(name)) return v;
        for (const auto& s : board_.symbols()) {
            int status = 0;
            char* d = abi::__cxa_demangle(s.name.c_str(), nullptr, nullptr, &status);
            bool same = status == 0 && std::strncmp(d, name.data(), name.size()) == 0 &&
                        d[name.size()] == '(';
            std::free(d);
            if (same) return s.value;
        }
        return std::nullopt;
    }
    std::uint32_t sym(std::string_view name) {
        auto v = find(name);
        if (!v) ADD_FAILURE() << "symbol " << name << " missing from " << kImage;
        return v.value_or(0);
    }

    std::uint32_t word(std::uint32_t addr) {
        std::uint32_t v = 0;
        if (!board_.read_mem(addr, &v, 4)) ADD_FAILURE() << "cannot read " << std::hex << addr;
        return v;
    }
    std::uint32_t os_time() { return word(sym("OSTime")); }

    // Runs until the kernel starts; the tick was started just before, so
    // this is where the tick count begins.
    bool run_to_kernel_start() {
        bool r = board_.run_until_pc(sym("OSStart"), kBootBudget) == ep7312::RunResult::Reached;
        tick_start_ms_ = now_ms();
        return r;
    }
    // Ticks that the timer should have given since the kernel started.
    double ticks_expected() const { return now_ms() - tick_start_ms_; }

    bool run_until_text(std::string_view text, double max_ms) {
        return board_.run_until_output(1, text, ep7312::Board::ms_to_cycles(max_ms)) ==
               ep7312::RunResult::Reached;
    }
    void run_ms(double ms) { board_.run_ms(ms); }

    // Console output after the legend (empty if the legend has not come).
    std::string after_legend() const {
        auto p = out().find(kLegendEnd);
        return p == std::string::npos ? std::string() : out().substr(p + kLegendEnd.size());
    }

    // Words from `low` upwards that still hold `pattern`: the part of a
    // descending stack that has never been written.
    std::uint32_t untouched_words(std::uint32_t low, std::uint32_t words, std::uint32_t pattern) {
        std::vector<std::uint32_t> w(words);
        if (!board_.read_mem(low, w.data(), words * 4)) {
            ADD_FAILURE() << "cannot read stack at " << std::hex << low;
            return 0;
        }
        std::uint32_t n = 0;
        while (n < words && w[n] == pattern) ++n;
        return n;
    }

private:
    ep7312::Board board_;
    bool ok_ = false;
    double tick_start_ms_ = 0;
};

// Emulated seconds of a long run, from the environment or the default.
inline double seconds_from_env(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    double s = std::strtod(v, &end);
    return (end && *end == 0 && s > 0) ? s : fallback;
}

}  // namespace demo
