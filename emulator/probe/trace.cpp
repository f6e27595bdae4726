// --trace: the categories by name, and each line's text.
#include "probe/trace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "probe/disasm.h"
#include "probe/exception_site.h"
#include "probe/irq_sources.h"

namespace ep7312::probe {

namespace {

// Both directions use this table, and its order is the order names are printed in, so "uart,int"
// comes back as "int,uart". The list in the parser's error text is written out separately and has
// to be kept in step.
constexpr struct {
    const char* name;
    unsigned bit;
} kCategories[] = {
    {"int", kTraceInt}, {"guest", kTraceGuest}, {"switch", kTraceSwitch}, {"in_asm", kTraceInAsm}, {"uart", kTraceUart},
};

}  // namespace

// On failure `bits` keeps what was accepted before the bad name: "int,foo" returns false with
// kTraceInt set. "none" counts only as the whole text; "int,none" is an unknown category.
bool parse_trace_categories(const std::string& text, unsigned& bits, std::string& error) {
    bits = 0;
    if (text == "none") return true;
    const std::string names = "(int, guest, switch, in_asm, uart, all or none)";
    // `<=` gives the text after a last comma its turn: for "int," the second pass starts at 4, the
    // size, and finds an empty item, which is refused. Empty text gets one pass for the same
    // reason.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        if (item.empty()) {
            error = text.empty() ? "no category given " + names
                                 : "an empty category in '" + text + "' " + names;
            return false;
        }
        bool found = false;
        for (const auto& c : kCategories)
            if (item == c.name) {
                bits |= c.bit;
                found = true;
            }
        if (item == "all") {
            for (const auto& c : kCategories) bits |= c.bit;
            found = true;
        }
        if (!found) {
            error = "unknown category '" + item + "' " + names;
            return false;
        }
    }
    return true;
}

std::string trace_category_names(unsigned bits) {
    std::string out;
    for (const auto& c : kCategories)
        if (bits & c.bit) out += (out.empty() ? "" : ",") + std::string(c.name);
    return out.empty() ? "none" : out;
}

Trace::Trace(Board& board, const SourceLines& lines, Sink& out, unsigned categories)
    : board_(board), cpu_(board.cpu()), lines_(lines), out_(out) {
    set_categories(categories);
}

Trace::~Trace() = default;

void Trace::set_categories(unsigned bits) {
    bits_ = bits;
    // Made when in_asm is first switched on and kept after that; instruction() uses it without a
    // check, so in_asm must have been on before that is called.
    if ((bits_ & kTraceInAsm) && !disasm_) disasm_ = std::make_unique<Disassembler>();
}

// Writes whatever the category bits say: the caller has to check on() first.
void Trace::line(const std::string& text) {
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%12" PRIu64 " ", board_.cycles());
    text_.assign(stamp);
    text_ += text;
    text_ += '\n';
    out_.write(text_);
}

void Trace::exception(armemu::Exception e, std::uint32_t pc) {
    using armemu::Exception;
    // Indexed by the exception's numeric value, so the order must match armemu::Exception.
    static const char* const kNames[] = {"reset", "undefined instruction", "SWI", "prefetch abort",
                                         "data abort", "IRQ", "FIQ"};
    std::string text = std::string("int: ") + kNames[static_cast<int>(e)];
    if (e == Exception::Irq || e == Exception::Fiq) {
        // The sources the interrupt controller shows raised and unmasked.
        const std::uint32_t s1 = board_.sfr_peek(reg::INTSR1) & board_.sfr_peek(reg::INTMR1);
        const std::uint32_t s2 = board_.sfr_peek(reg::INTSR2) & board_.sfr_peek(reg::INTMR2);
        std::string sources;
        // Numbers 0 to 15 are looked up in the first register pair, 16 to 31 in the second.
        for (int n = 0; n < 32; ++n) {
            const bool up = ((n < 16 ? s1 : s2) & source_bit(n)) != 0;
            const bool fiq_source = (irq::kFiqSources1 & (n < 16 ? source_bit(n) : 0)) != 0;
            // A raised source that belongs to the other interrupt line is left out; from 16 up,
            // sources count as IRQ only.
            if (!up || fiq_source != (e == Exception::Fiq)) continue;
            const char* name = source_name(n);
            sources += (sources.empty() ? "" : ",") + (name ? std::string(name) : "source " + std::to_string(n));
        }
        text += " from " + (sources.empty() ? std::string("no source") : sources);
    }
    // The SPSR is that of the mode the processor is in now, so it describes the interrupted code
    // only once the exception's mode has been entered.
    text += " at " + where(lines_, pc, cpu_.spsr(cpu_.mode()));
    line(text);
}

void Trace::instruction(std::uint32_t pc) {
    if (out_.cut() || out_.failed()) return;  // nothing more would be written
    const bool thumb = cpu_.thumb();
    std::uint32_t word = 0;
    char buf[64];
    // The 2-byte retry lets a Thumb instruction in the last halfword of a memory area still be
    // shown.
    if (!board_.read_mem(pc, &word, 4) && !board_.read_mem(pc, &word, 2)) {
        std::snprintf(buf, sizeof buf, "in_asm: 0x%08x: (no memory)", pc);
        line(buf);
        return;
    }
    // Both formats fill nine columns after the address (4 digits and 5 spaces, or 8 and 1), so the
    // disassembly lines up.
    std::snprintf(buf, sizeof buf, thumb ? "in_asm: 0x%08x %04x     " : "in_asm: 0x%08x %08x ", pc,
                  thumb ? word & 0xFFFF : word);
    line(buf + disasm_->text(pc, word, thumb) + "  <" + lines_.describe(pc) + ">");
}

void Trace::no_device(std::uint32_t addr, unsigned size, bool write) {
    if (!on(kTraceGuest)) return;
    char buf[128];
    std::snprintf(buf, sizeof buf, "guest: %s of %u byte%s %s 0x%08x: no device there (near PC 0x%08x)",
                  write ? "store" : "load", size, size == 1 ? "" : "s", write ? "to" : "from", addr,
                  executing_pc(cpu_));
    line(buf);
}

void Trace::register_access(std::uint32_t offset, std::uint32_t value, bool write, bool modelled) {
    if (!modelled && on(kTraceGuest)) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "guest: unmodelled register 0x%08x %s 0x%08x", kSfrBase + offset,
                      write ? "written with" : "read as", value);
        line(buf);
    }
    // Independent of the check above, so one read may give two lines. Writes are left out here;
    // uart_sent() reports the bytes sent.
    if (!write && (offset == reg::UARTDR1 || offset == reg::UARTDR2) && on(kTraceUart)) {
        const unsigned byte = value & 0xFF;
        const bool printable = byte >= 0x20 && byte < 0x7F;
        char buf[64];
        // %c always takes an argument, so an unprintable byte passes a space without quotes: 0x41
        // ends in 'A', 0x0a in a blank.
        std::snprintf(buf, sizeof buf, "uart: uart%d received 0x%02x%s%c%s", offset == reg::UARTDR1 ? 1 : 2, byte,
                      printable ? " '" : "", printable ? static_cast<char>(byte) : ' ', printable ? "'" : "");
        line(buf);
    }
}

void Trace::uart_sent(int uart, std::uint8_t byte) {
    if (!on(kTraceUart)) return;
    char buf[64];
    // Control bytes appear in hex only; a raw newline would split the event over two lines.
    if (byte >= 0x20 && byte < 0x7F)
        std::snprintf(buf, sizeof buf, "uart: uart%d sent 0x%02x '%c'", uart, byte, byte);
    else
        std::snprintf(buf, sizeof buf, "uart: uart%d sent 0x%02x", uart, byte);
    line(buf);
}

}  // namespace ep7312::probe
