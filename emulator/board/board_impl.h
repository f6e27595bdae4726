// Inside of the emulated board: the bus that joins the core to memory and
// registers, the loaded image, and the state of the run loop.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/serial_port.h"
#include "cpu/bus.h"
#include "cpu/cpu.h"
#include "ep7312/image.h"
#include "ep7312/memory.h"
#include "ep7312/sfr.h"

namespace ep7312 {

// `ms` as a time for `call`: a NaN or a negative time is a caller's error,
// thrown as std::invalid_argument that says which call and which value.
double checked_ms(const char* call, double ms);

struct Board::Impl final : armemu::UniformBus<Board::Impl> {
    explicit Impl(BoardOptions options);

    // ---- armemu::Bus: every width (T) through one pair (bus.cpp) ----
    template <class T> bool get(std::uint32_t addr, T& value);
    template <class T> bool put(std::uint32_t addr, T value);
    const armemu::FastRegion* fast_regions(std::size_t& count) override;
    bool steady_read32(std::uint32_t addr, std::uint32_t& value, std::uint64_t& until) override;

    static bool in_sfr(std::uint32_t addr) { return addr - kSfrBase < kSfrSize; }
    std::uint32_t sfr_read(std::uint32_t addr);
    void sfr_write(std::uint32_t addr, std::uint32_t value);
    // A register access may have moved a device's next event earlier.
    void after_sfr_access();

    // ---- loading ----
    LoadResult install(Image&& image);
    void power_on();
    void index_symbols();
    std::uint64_t identity = 0;   // of the loaded image, see image_identity()

    // ---- snapshots: the state without header and compression ----
    // Without memory for checkpoints; `checked` false for a state this
    // board saved itself (nothing to fall back to).
    void save_state(std::vector<std::uint8_t>& out, bool with_memory = true);
    bool restore_state(const std::uint8_t* data, std::size_t len, std::string& error, bool with_memory = true,
                       bool checked = true);

    // ---- running ----
    // Runs until `done` holds (checked after every device event, and at
    // least every kPollCycles when `poll`), the core reaches `stop_pc`, or
    // `max_cycles` have passed.
    static constexpr std::uint64_t kPollCycles = 1024;
    RunResult run(std::uint64_t max_cycles, const std::function<bool()>& done, bool poll,
                  std::optional<std::uint32_t> stop_pc);
    bool output_seen(int uart, std::string_view text);

    std::uint64_t now() const { return cpu.cycles(); }
    void report(const std::string& text) const;
    Uart* uart(int n) { return n == 1 || n == 2 ? &sfr.uart(n) : nullptr; }
    SerialPort* port(int n) { return n == 1 ? &port1 : n == 2 ? &port2 : nullptr; }

    BoardObserver* observer = nullptr;
    bool no_device(std::uint32_t addr, unsigned size, bool write) {
        if (observer) observer->no_device(addr, size, write);
        return false;
    }
    std::function<void(std::uint8_t)> uart_sinks[3];

    BoardOptions options;
    Memory memory;
    Sfr sfr;
    SerialPort port1{sfr.uart(1), 1}, port2{sfr.uart(2), 2};
    armemu::Cpu cpu;

    Image image;
    std::uint32_t entry = kDefaultLoadAddress;
    std::map<std::string, std::uint32_t, std::less<>> by_name;
    std::vector<std::size_t> functions;  // indices into image.symbols, by address

    std::uint64_t cycles_at_power_on = 0, instructions_at_power_on = 0;
    double host_seconds = 0;

    bool running = false;
    armemu::StopReason debug_stop = armemu::StopReason::Breakpoint;  // see Board::debug_stop()
    std::uint64_t deadline = 0;

    std::uint64_t match_from[3] = {};   // run_until_output: end of the last match
    std::uint64_t scan_from[3] = {};    // output already searched in this call
};

}  // namespace ep7312
