// A firmware test image on the emulated board: boot it to its "ready" mark,
// type a command on UART1 and take what the command printed. The test
// images end every command with EOT and frame a result that follows typed
// input with STX and ETX.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "board/board.h"
#include "common/coverage_env.h"

namespace fwtest {

inline constexpr char kStx = 2, kEtx = 3, kEot = 4;

// Bounds of the images' memory and stacks.
inline constexpr std::uint32_t kIsrBase = 0x06000000, kRwBase = 0x06000200;
inline constexpr std::uint32_t kSvcTop = 0x0600B900, kUndTop = 0x0600BA00, kAbtTop = 0x0600BB00,
                               kIrqTop = 0x0600BF00, kFiqTop = 0x0600C000;

// Offsets of the registers the tests look at.
inline constexpr std::uint32_t kSYSCON1 = 0x100, kSYSCON2 = 0x1100, kINTMR1 = 0x280, kINTMR2 = 0x1280,
                               kTC1D = 0x300, kTC1EOI = 0x6C0, kTC2EOI = 0x700, kUARTDR1 = 0x480,
                               kUBRLCR1 = 0x4C0, kUBRLCR2 = 0x14C0;

// Cycle budgets: a character at 115200 bit/s takes about 6400 cycles.
inline constexpr std::uint64_t kBootBudget = ep7312::Board::ms_to_cycles(400);
inline constexpr std::uint64_t kCommandBudget = ep7312::Board::ms_to_cycles(300);

inline std::string image_path(std::string_view name) {
    return std::string(MERIDOX_FIRMWARE_DIR) + "/tests/" + std::string(name) + ".elf";
}

// Bytes with their control characters spelt out, for messages.
inline std::string visible(std::string_view s) {
    std::string r;
    for (unsigned char c : s) {
        if (c == '\r') r += "\\r";
        else if (c == '\n') r += "\\n";
        else if (c == '\b') r += "\\b";
        else if (c < 32 || c > 126) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            r += b;
        } else r += static_cast<char>(c);
    }
    return r;
}

// The text between the first STX and the ETX after it ("" if not framed).
inline std::string framed(std::string_view out) {
    const auto a = out.find(kStx);
    if (a == std::string_view::npos) return "";
    const auto b = out.find(kEtx, a + 1);
    if (b == std::string_view::npos) return "";
    return std::string(out.substr(a + 1, b - a - 1));
}

class Image {
public:
    explicit Image(std::string_view name, ep7312::BoardOptions options = {}) : board_(std::move(options)) {
        const auto path = image_path(name);
        const auto loaded = board_.load_elf(path);
        loaded_ = loaded.ok;
        if (!loaded_) ADD_FAILURE() << "cannot load " << path << ": " << loaded.error;
        else coverage_ = std::make_unique<testcov::CoverageIfAsked>(board_, path);
    }

    // Runs until the image has said "ready" (after the banner).
    bool boot() {
        if (!loaded_) return false;
        const bool ok = board_.run_until_output(1, std::string("ready") + kEot, kBootBudget) ==
                        ep7312::RunResult::Reached;
        seen_ = board_.uart_output(1).size();
        return ok;
    }

    // Types `keys` and runs until the command's EOT; returns the UART1
    // output of the command, EOT excluded. Fails the test on no EOT.
    std::string command(std::string_view keys, std::uint64_t budget = kCommandBudget) {
        board_.uart_input(1, keys);
        const bool ok = board_.run_until_output(1, std::string(1, kEot), budget) == ep7312::RunResult::Reached;
        const std::string& out = board_.uart_output(1);
        std::string text = out.substr(seen_);
        seen_ = out.size();
        if (!ok) {
            ADD_FAILURE() << "no end of command after typing " << visible(keys) << "; output: " << visible(text);
            return text;
        }
        if (!text.empty() && text.back() == kEot) text.pop_back();
        return text;
    }

    // Output of UART1 since the last command or boot, without running.
    std::string pending_output() const { return board_.uart_output(1).substr(seen_); }

    std::uint32_t sym(std::string_view name) const {
        const auto v = board_.symbol(name);
        if (!v) ADD_FAILURE() << "no symbol " << name;
        return v.value_or(0);
    }
    std::uint32_t word(std::uint32_t addr) {
        std::uint32_t v = 0;
        if (!board_.read_mem(addr, &v, 4)) ADD_FAILURE() << "cannot read memory at " << std::hex << addr;
        return v;
    }

    ep7312::Board& board() { return board_; }
    armemu::Cpu& cpu() { return board_.cpu(); }

private:
    ep7312::Board board_;
    bool loaded_ = false;
    std::unique_ptr<testcov::CoverageIfAsked> coverage_;  // make coverage
    std::size_t seen_ = 0;
};

}  // namespace fwtest
