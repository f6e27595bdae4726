// The emulated EP7312 board: processor, memory map, peripherals, boot
// environment. The ep7312-emu program and the tests drive the same class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/checkpoint.h"
#include "cpu/cpu.h"
#include "ep7312/image.h"
#include "ep7312/memory_map.h"

namespace ep7312 {

struct BoardOptions {
    std::uint32_t ram_fill = kDefaultRamFill;  // power-on content of SRAM and SDRAM words
    bool log_unimplemented = false;            // report each unmodelled register once
    bool idle_skip = true;                     // skip idle loops' passes (exact; off for measurements)
    // Whether the runs add up the host's time they take (stats().host_seconds;
    // two clock reads a run): off for a caller that times the runs itself.
    bool host_time = true;
    std::function<void(const std::string&)> log;  // where such reports go (stderr if empty)
    armemu::Engine engine = armemu::Cpu::default_engine();  // how the processor runs (all alike but for speed)
    // How much of each UART's output uart_output() keeps: at least the
    // newest this many bytes, at most twice as many (0: none). The sinks
    // see every byte either way; run_until_output() finds text within
    // what is kept.
    std::size_t uart_output_kept = SIZE_MAX;
};

// Result of loading: empty error means success. Exit status for the
// program's loader errors is 3 (see ep7312-emu --help).
struct LoadResult {
    bool ok = false;
    std::string error;          // "PATH: not an ELF file", ...
    std::uint32_t entry = 0;
};

enum class RunResult : std::uint8_t {
    Reached,      // the condition asked for was met
    Limit,        // the cycle/time limit of the call ran out first
    Breakpoint,   // a debugger breakpoint or watchpoint stopped the core
    Stopped,      // request_stop()
};

// What a probe sees of the board besides the core: accesses that find no
// device, register accesses and the bytes the UARTs send. Called on the
// slow paths only (plain memory never calls it); none is set by default.
class BoardObserver {
public:
    virtual ~BoardObserver() = default;
    // An access to an address with no device (the core then aborts).
    virtual void no_device(std::uint32_t addr, unsigned size, bool write) = 0;
    // A device register read or written; `modelled` false for an offset
    // the board does not model.
    virtual void register_access(std::uint32_t offset, std::uint32_t value, bool write, bool modelled) = 0;
    // Whether register_access() must see every read of the modelled
    // register at `offset`; where it need not, a loop that only polls the
    // register may be fast-forwarded to the next device event.
    virtual bool sees_read(std::uint32_t offset) const {
        (void)offset;
        return true;
    }
    virtual void uart_sent(int uart, std::uint8_t byte) = 0;
};

class Board {
public:
    explicit Board(BoardOptions options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // ---- loading and booting ------------------------------------------
    // Load an ELF32 LE ARM executable: every PT_LOAD segment's file bytes at
    // its physical address; symbols kept. Nothing is written on failure.
    LoadResult load_elf(const std::string& path);
    LoadResult load_binary(const std::string& path, std::uint32_t address = kDefaultLoadAddress);
    // Power-on: RAM filled, devices reset, boot code in flash, UARTs as a
    // 115200 bit/s boot monitor leaves them, CPU entering `entry` in SVC mode
    // with IRQ and FIQ masked. load_*() calls it; call again to reset.
    void power_on();

    // ---- symbols --------------------------------------------------------
    std::optional<std::uint32_t> symbol(std::string_view name) const;
    const std::vector<Symbol>& symbols() const;
    // Nearest function symbol at or below addr ("name+0x10"), for messages.
    std::string describe(std::uint32_t addr) const;

    // ---- running ----------------------------------------------------------
    // All limits are relative to now. Emulated time is cycles / 74 MHz.
    RunResult run_cycles(std::uint64_t cycles);
    // Throws std::invalid_argument for a NaN or a negative time.
    RunResult run_ms(double ms);
    RunResult run_until_pc(std::uint32_t addr, std::uint64_t max_cycles);
    RunResult run_until_symbol(std::string_view name, std::uint64_t max_cycles);
    // Until UART n (1 or 2) has sent `text` (anywhere in its output since power-on
    // that has not been matched before by this call).
    RunResult run_until_output(int uart, std::string_view text, std::uint64_t max_cycles);
    RunResult run_until(const std::function<bool()>& done, std::uint64_t max_cycles);
    // Until UART n has nothing left to send: its transmit FIFO is empty and
    // the last byte has left the line (at once if it is idle already).
    RunResult run_until_sent(int uart, std::uint64_t max_cycles);
    void request_stop();  // thread-safe; ends the current run with Stopped
    // What stopped the core in the last run that returned
    // RunResult::Breakpoint: StopReason::Breakpoint (the core stands at
    // it) or StopReason::Watchpoint (cpu().watch_hit() tells the access
    // and the watchpoint).
    armemu::StopReason debug_stop() const;

    std::uint64_t cycles() const;
    double seconds() const;           // emulated
    std::uint64_t instructions() const;
    // Saturates: a time beyond the 64-bit cycle counter is never reached;
    // a NaN or a negative time is 0.
    static constexpr std::uint64_t ms_to_cycles(double ms) {
        if (!(ms > 0)) return 0;
        return ms * 74000.0 >= 18446744073709549568.0 ? ~std::uint64_t{0}
                                                       : static_cast<std::uint64_t>(ms * 74000.0);
    }

    // ---- UARTs ------------------------------------------------------------
    // Bytes typed into UART n's receiver; they enter the receive FIFO at the
    // line rate while it has room (nothing is dropped on the host side).
    void uart_input(int uart, std::string_view bytes);
    // Input scheduled at an emulated time (ms since power-on; now if that
    // has passed). Throws std::invalid_argument for a NaN or a negative time.
    void uart_input_at(int uart, double ms, std::string_view bytes);
    // Everything UART n has sent since power-on (bytes as sent), or its
    // newest part with BoardOptions::uart_output_kept.
    const std::string& uart_output(int uart) const;
    void clear_uart_output(int uart);
    // Called for each byte as it leaves UART n's transmitter.
    void set_uart_sink(int uart, std::function<void(std::uint8_t)> sink);
    // Host-side bytes still waiting to enter the receive FIFO.
    std::size_t uart_pending_input(int uart) const;
    // Bytes arriving on UART n's line without flow control: one per
    // character time whether the receive FIFO has room or not; a byte that
    // finds it full is lost and flags an overrun (bit 10 of the newest entry).
    void uart_line_input(int uart, std::string_view bytes);

    // ---- interrupts -------------------------------------------------------
    // Raise or lower an interrupt source by its bit in INTSR1 (n 0..15) or
    // INTSR2 (16 + bit) / INTSR3 (32 + bit); e.g. EINT3 = 7, the FIQ sources
    // 0..3 (external FIQ 0) of INTSR1 drive the FIQ line.
    void set_interrupt_source(int source, bool level);

    // ---- memory, registers, devices --------------------------------------
    bool read32(std::uint32_t addr, std::uint32_t& value);   // as the CPU would (devices too)
    bool write32(std::uint32_t addr, std::uint32_t value);
    bool read_mem(std::uint32_t addr, void* dst, std::size_t len);   // RAM/flash only, no device side effects
    bool write_mem(std::uint32_t addr, const void* src, std::size_t len);
    // Where len bytes of RAM or flash at addr live in the host, for a probe
    // that reads them at every instruction; null elsewhere. Injected RAM
    // faults are not applied. Valid as long as the board.
    const std::uint8_t* memory_at(std::uint32_t addr, std::size_t len);
    std::uint32_t read32_or(std::uint32_t addr, std::uint32_t fallback = 0xFFFFFFFF);
    // Device register offset from SFR base, without side effects where possible.
    std::uint32_t sfr_peek(std::uint32_t offset) const;
    // Log of writes to device registers, in order (offset, value), when enabled.
    void set_sfr_write_log(bool on);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sfr_write_log() const;
    void add_ram_fault(const RamFault& fault);
    // Whether any was added (memory_at() then is not what the core reads).
    bool has_ram_faults() const;

    // ---- snapshots (board/snapshot.cpp) -------------------------------
    // The whole board as it is now: processor, memory, every device with
    // its pending events, the UARTs' bytes still to come in, emulated time;
    // compressed, behind a header with the format's version and the
    // loaded image's identity. Nothing of the host side (sinks, observer,
    // breakpoints, the output kept).
    std::vector<std::uint8_t> snapshot();
    // Back to the state of a snapshot of the loaded image. On an error
    // (another image, another version, a damaged or foreign file) returns
    // false with a message that says so, and the board is as it was.
    // uart_output() starts empty and counts on from the snapshot.
    bool restore(const void* data, std::size_t len, std::string& error);
    bool save_snapshot(const std::string& path, std::string& error);
    bool load_snapshot(const std::string& path, std::string& error);
    // A hash of the loaded image's bytes, addresses and entry point.
    std::uint64_t image_identity() const;
    // The same state kept in the host's memory (board/checkpoint.h): pages
    // equal to those of `previous` are shared with it. resume() takes a
    // checkpoint of this board as it is, without checks.
    void capture(Checkpoint& into, const Checkpoint* previous, const PageBytes& bytes);
    void resume(const Checkpoint& from);
    // Input for UART n at the processor's cycle `cycle` (cpu().cycles()),
    // entering as uart_input() would at that time; for replays of input.
    void uart_input_at_cycle(int uart, std::uint64_t cycle, std::string_view bytes);

    armemu::Cpu& cpu();
    const armemu::Cpu& cpu() const;

    // One observer at a time; null to remove it. It must outlive its use.
    void set_observer(BoardObserver* observer);

    struct Stats {
        std::uint64_t instructions = 0, cycles = 0;
        double emulated_seconds = 0, host_seconds = 0;
    };
    Stats stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ep7312
