// An example image on the emulated board: boot it past the banner and take
// what the application printed after it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "board/board.h"

namespace examples {

// The banner ends with its last line and a blank line.
inline constexpr std::string_view kBannerEnd = "https://meridox.dev\r\n\r\n";

class ExampleBoard {
public:
    explicit ExampleBoard(const std::string& path) {
        const auto loaded = board_.load_elf(path);
        if (!loaded.ok) ADD_FAILURE() << "cannot load " << path << ": " << loaded.error;
        loaded_ = loaded.ok;
    }

    ep7312::Board& board() { return board_; }

    // Runs for `ms` of emulated time from power-on and returns the output
    // after the banner ("" and a failure if the banner never ended).
    std::string run_ms(double ms) {
        if (!loaded_) return "";
        board_.run_ms(ms - board_.seconds() * 1000.0);
        const std::string& out = board_.uart_output(1);
        const auto end = out.find(kBannerEnd);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the banner did not end within " << ms << " ms";
            return "";
        }
        return out.substr(end + kBannerEnd.size());
    }

private:
    ep7312::Board board_;
    bool loaded_ = false;
};

inline std::string example_path(std::string_view name) {
    return std::string(MERIDOX_FIRMWARE_DIR) + "/examples/" + std::string(name) + ".elf";
}

}  // namespace examples
