// The board: construction, loading, power-on, symbols, memory and device
// access for the harness.
#include "board/board.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "board/board_impl.h"
#include "board/snapshot.h"
#include "ep7312/boot_rom.h"
#include "ep7312/registers.h"

namespace ep7312 {

// ---- Impl ------------------------------------------------------------------

Board::Impl::Impl(BoardOptions opts) : options(std::move(opts)) {
    // The interrupt controller pushes its line levels straight into the core through this
    // callback. It captures this, so the Impl must stay at one address; Board holds it by
    // unique_ptr.
    sfr.interrupts().set_line_sink([this](bool irq, bool fiq) {
        cpu.set_irq(irq);
        cpu.set_fiq(fiq);
    });
    sfr.set_reporting(options.log_unimplemented, options.log);
    // UARTs are numbered from 1; port() returns null for other numbers, so these bounds keep the
    // dereferences valid.
    for (int n = 1; n <= 2; ++n) {
        port(n)->set_output_limit(options.uart_output_kept);
        port(n)->set_reporter([this](const std::string& text) { report(text); });
    }
    // The Impl is itself the core's bus. Attaching it in the constructor body means the memory,
    // device and port members already exist.
    cpu.attach(*this);
    cpu.set_engine(options.engine);
    cpu.set_idle_skip(options.idle_skip);
}

// The log callback gets the text without a line end; the stderr fallback adds one.
void Board::Impl::report(const std::string& text) const {
    if (options.log) options.log(text);
    else std::fprintf(stderr, "%s\n", text.c_str());
}

// The order matters: RAM is filled and devices are reset before the UART set-up writes, and the
// image goes in after the fill, which would otherwise overwrite it.
void Board::Impl::power_on() {
    memory.power_on(options.ram_fill);
    const std::uint64_t t = cpu.cycles();
    // Device events are timed on the core's cycle counter, so the devices restart from its current
    // value rather than from 0.
    sfr.reset(t);
    port1.reset();
    port2.reset();
    // The UARTs as a boot monitor talking at 115200 bit/s 8N1 leaves them.
    sfr.write(reg::UBRLCR1, 0x00070001, t);
    sfr.write(reg::UBRLCR2, 0x00070001, t);
    sfr.write(reg::SYSCON1, reg::SYSCON_UARTEN, t);
    sfr.write(reg::SYSCON2, reg::SYSCON_UARTEN, t);
    // Drops the UART set-up writes above, so the log starts with what the firmware writes.
    sfr.clear_write_log();
    // Written before the image segments, so a segment overlapping the boot code is the later
    // write.
    build_boot_code(memory.host(kFlashBase, kBootCodeSize), entry);
    for (const ImageSegment& seg : image.segments) {
        memory.write_any(seg.addr, seg.bytes.data(), seg.bytes.size());
    }
    // Enter the image as after a processor reset: SVC mode, IRQ and FIQ masked.
    cpu.reset();
    cpu.set_cpsr(static_cast<std::uint32_t>(armemu::Mode::Svc) | armemu::psr::I | armemu::psr::F);
    cpu.set_pc(entry);
    // The counters of the core are not assumed to be 0 here. Their values become the base that
    // cycles() and instructions() subtract.
    cycles_at_power_on = cpu.cycles();
    host_seconds = 0;
    instructions_at_power_on = cpu.instructions();
    // Output positions start again from 0. Slot 0 exists only so that UART numbers 1 and 2 can
    // index the arrays directly.
    for (int n = 0; n < 3; ++n) match_from[n] = scan_from[n] = 0;
}

// The image, entry and symbol index must be in place before power_on(), which copies the segments
// and starts the core at entry.
LoadResult Board::Impl::install(Image&& img) {
    image = std::move(img);
    entry = image.entry;
    identity = identity_of(image);
    index_symbols();
    power_on();
    LoadResult r;
    r.ok = true;
    r.entry = entry;
    return r;
}

// Rebuilds both lookups from nothing, so no symbol of an earlier image remains. functions holds
// indices into image.symbols and is valid only until that vector changes.
void Board::Impl::index_symbols() {
    by_name.clear();
    functions.clear();
    for (std::size_t i = 0; i < image.symbols.size(); ++i) {
        const Symbol& s = image.symbols[i];
        by_name.emplace(s.name, s.value);  // the first of equal names wins
        if (s.is_function) functions.push_back(i);
    }
    // describe() does a binary search over this order. The stable sort keeps functions at one
    // address in image order, and describe() then names the last of them.
    std::stable_sort(functions.begin(), functions.end(), [this](std::size_t a, std::size_t b) {
        return image.symbols[a].value < image.symbols[b].value;
    });
}

// ---- Board -----------------------------------------------------------------

Board::Board(BoardOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    // With no image loaded there are no segments to copy, and entry is still kDefaultLoadAddress.
    impl_->power_on();
}

Board::~Board() = default;

namespace {

// What the host cannot allocate for an image is an error like any other
// bad file; the board keeps what it had.
template <typename Read>
bool read_image(const std::string& path, Image& img, std::string& error, Read read) {
    // Only a failed allocation is turned into an error text; other exceptions pass through. The
    // reader fills the caller's local Image, so the board's own image is untouched until
    // install().
    try {
        return read(img, error);
    } catch (const std::bad_alloc&) {
        error = path + ": not enough host memory to load the image";
        return false;
    }
}

}  // namespace

LoadResult Board::load_elf(const std::string& path) {
    Image img;
    LoadResult r;
    if (!read_image(path, img, r.error,
                    [&](Image& i, std::string& e) { return read_elf_image(path, i, e); }))
        return r;
    return impl_->install(std::move(img));
}

LoadResult Board::load_binary(const std::string& path, std::uint32_t address) {
    Image img;
    LoadResult r;
    if (!read_image(path, img, r.error,
                    [&](Image& i, std::string& e) { return read_binary_image(path, address, i, e); }))
        return r;
    return impl_->install(std::move(img));
}

void Board::power_on() { impl_->power_on(); }

std::optional<std::uint32_t> Board::symbol(std::string_view name) const {
    // The map's transparent comparison accepts the string_view directly, without building a
    // std::string.
    const auto it = impl_->by_name.find(name);
    if (it == impl_->by_name.end()) return std::nullopt;
    return it->second;
}

const std::vector<Symbol>& Board::symbols() const { return impl_->image.symbols; }

std::string Board::describe(std::uint32_t addr) const {
    const auto& syms = impl_->image.symbols;
    const auto& fns = impl_->functions;
    // Finds the first function above addr, so the one before it is the nearest at or below. With
    // functions at 0x8000 and 0x8100, address 0x8010 stops at 0x8100 and gives the first one's
    // name followed by +0x10.
    auto it = std::upper_bound(fns.begin(), fns.end(), addr,
                               [&](std::uint32_t a, std::size_t i) { return a < syms[i].value; });
    char buf[32];
    // No function lies at or below addr, which includes the case of no symbols at all: the bare
    // address is the answer.
    if (it == fns.begin()) {
        std::snprintf(buf, sizeof buf, "0x%08x", addr);
        return buf;
    }
    // Symbol sizes are not considered, so an address far past the last function is still described
    // relative to it.
    const Symbol& s = syms[*(it - 1)];
    if (s.value == addr) return s.name;
    std::snprintf(buf, sizeof buf, "+0x%x", addr - s.value);
    return s.name + buf;
}

std::uint64_t Board::cycles() const { return impl_->cpu.cycles() - impl_->cycles_at_power_on; }
double Board::seconds() const { return static_cast<double>(cycles()) / armemu::Cpu::kClockHz; }
std::uint64_t Board::instructions() const {
    return impl_->cpu.instructions() - impl_->instructions_at_power_on;
}

// ---- UARTs -----------------------------------------------------------------

void Board::uart_input(int uart, std::string_view bytes) {
    if (SerialPort* u = impl_->port(uart)) {
        // Brings the devices up to the present cycle before the bytes are handed over with that
        // same time.
        impl_->sfr.advance(impl_->now());
        u->input(impl_->now(), bytes);
    }
}

double checked_ms(const char* call, double ms) {
    // A NaN fails this comparison too, so it reaches the throw along with negative values.
    if (ms >= 0) return ms;
    char text[64];
    std::snprintf(text, sizeof text, "%g", ms);
    throw std::invalid_argument(std::string(call) + ": the time must be 0 or more milliseconds, not " + text);
}

void Board::uart_input_at(int uart, double ms, std::string_view bytes) {
    // The time is checked before the UART number, so a bad time throws even for a UART that does
    // not exist.
    const std::uint64_t delay = ms_to_cycles(checked_ms("Board::uart_input_at", ms));
    SerialPort* u = impl_->port(uart);
    if (!u) return;
    if (delay > ~std::uint64_t{0} - impl_->cycles_at_power_on) return;   // never reached
    // Turns time since power-on into the core's own count: with power-on at cycle 500, 2 ms is
    // 148000 cycles and the input is due at 148500. The test above keeps this sum from
    // overflowing.
    const std::uint64_t at = impl_->cycles_at_power_on + delay;
    if (at <= impl_->now()) uart_input(uart, bytes);
    else u->input_at(at, bytes);
}

void Board::uart_input_at_cycle(int uart, std::uint64_t cycle, std::string_view bytes) {
    // The cycle is the core's raw count, so no power-on base is added, unlike in uart_input_at().
    if (SerialPort* u = impl_->port(uart)) u->input_at(cycle, bytes);
}

void Board::uart_line_input(int uart, std::string_view bytes) {
    if (SerialPort* u = impl_->port(uart)) {
        impl_->sfr.advance(impl_->now());
        u->line_input(impl_->now(), bytes);
    }
}

// Queries bring the devices to the present first (time may have been moved
// on with Cpu::add_cycles); that changes nothing the firmware could see.
const std::string& Board::uart_output(int uart) const {
    // Gives the returned reference something lasting to refer to when the UART number is invalid.
    static const std::string none;
    if (uart != 1 && uart != 2) return none;
    impl_->sfr.advance(impl_->now());
    return impl_->port(uart)->output();
}

void Board::clear_uart_output(int uart) {
    if (SerialPort* u = impl_->port(uart)) {
        u->clear_output();
        // Moves the search positions of run_until_output() to the start of the output now kept, so
        // a later search does not begin from a stale match.
        impl_->match_from[uart] = impl_->scan_from[uart] = u->output_start();
    }
}

void Board::set_uart_sink(int uart, std::function<void(std::uint8_t)> sink) {
    SerialPort* u = impl_->port(uart);
    if (!u) return;
    // The sink is stored even when an observer is present, because set_observer() installs the
    // hook again from this slot.
    impl_->uart_sinks[uart] = std::move(sink);
    if (!impl_->observer && !impl_->uart_sinks[uart]) {
        u->set_sink(nullptr);
        return;
    }
    // One hook serves both listeners and looks them up for each byte, the observer first.
    u->set_sink([impl = impl_.get(), uart](std::uint8_t byte) {
        if (impl->observer) impl->observer->uart_sent(uart, byte);
        if (impl->uart_sinks[uart]) impl->uart_sinks[uart](byte);
    });
}

void Board::set_observer(BoardObserver* observer) {
    impl_->observer = observer;
    // Reapplies each stored sink so that the hook is added or removed to suit the new observer.
    // The sink is passed by value, so the slot is refilled from a copy.
    for (int uart = 1; uart <= 2; ++uart) set_uart_sink(uart, impl_->uart_sinks[uart]);
}

std::size_t Board::uart_pending_input(int uart) const {
    if (uart != 1 && uart != 2) return 0;
    impl_->sfr.advance(impl_->now());
    return impl_->port(uart)->pending_input();
}

// ---- interrupts, memory, registers -----------------------------------------

void Board::set_interrupt_source(int source, bool level) {
    // Device events already due are handled before the level changes.
    impl_->sfr.advance(impl_->now());
    impl_->sfr.interrupts().set_external_source(source, level);
}

// The address is rounded down to its word, 0x1003 to 0x1000, and the access goes over the board's
// bus, device registers included.
bool Board::read32(std::uint32_t addr, std::uint32_t& value) { return impl_->read32(addr & ~3u, value); }
bool Board::write32(std::uint32_t addr, std::uint32_t value) { return impl_->write32(addr & ~3u, value); }

bool Board::read_mem(std::uint32_t addr, void* dst, std::size_t len) {
    return impl_->memory.read_any(addr, dst, len);
}

const std::uint8_t* Board::memory_at(std::uint32_t addr, std::size_t len) {
    return impl_->memory.host(addr, static_cast<std::uint32_t>(len));
}

bool Board::write_mem(std::uint32_t addr, const void* src, std::size_t len) {
    return impl_->memory.write_any(addr, src, len);
}

std::uint32_t Board::read32_or(std::uint32_t addr, std::uint32_t fallback) {
    std::uint32_t v;
    // A word that really holds the fallback value looks the same as a failed read; use read32()
    // where that matters.
    return read32(addr, v) ? v : fallback;
}

std::uint32_t Board::sfr_peek(std::uint32_t offset) const {
    impl_->sfr.advance(impl_->now());
    return impl_->sfr.peek(offset & ~3u, impl_->now());
}

void Board::set_sfr_write_log(bool on) { impl_->sfr.set_write_log(on); }

const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Board::sfr_write_log() const {
    return impl_->sfr.write_log();
}

bool Board::has_ram_faults() const { return impl_->memory.has_faults(); }

void Board::add_ram_fault(const RamFault& fault) {
    // An address that is not RAM is reported and otherwise ignored; the caller gets no error.
    if (!impl_->memory.add_fault(fault)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "ep7312-emu: RAM fault at 0x%08x ignored: not a RAM address",
                      fault.addr);
        impl_->report(buf);
        return;
    }
    // The core's fast regions are refreshed once the fault is in place, since what it must read
    // has changed.
    impl_->cpu.refresh_fast_regions();
}

armemu::Cpu& Board::cpu() { return impl_->cpu; }
const armemu::Cpu& Board::cpu() const { return impl_->cpu; }

Board::Stats Board::stats() const {
    Stats s;
    s.instructions = instructions();
    s.cycles = cycles();
    s.emulated_seconds = seconds();
    // Summed by run() and zeroed at power-on; it stays 0 when host_time is off.
    s.host_seconds = impl_->host_seconds;
    return s;
}

}  // namespace ep7312
