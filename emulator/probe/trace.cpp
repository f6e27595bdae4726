// --trace: one line per event, each starting with the emulated time in cycles.
#include <cinttypes>
#include <cstdio>
#include <algorithm>

#include "probe/disasm.h"
#include "probe/probes.h"

namespace ep7312::probe {

namespace {

constexpr struct {
    const char* name;
    unsigned bit;
} kCategories[] = {
    {"int", kTraceInt}, {"guest", kTraceGuest}, {"switch", kTraceSwitch}, {"in_asm", kTraceInAsm}, {"uart", kTraceUart},
};

// Interrupt sources by their bit in INTSR1 (and INTSR2 for 16 + bit).
const char* source_name(unsigned n) {
    static const char* const k1[16] = {"EXTFIQ", "BLINT", "WEINT", "MCINT", "CSINT",  "EINT1",  "EINT2",  "EINT3",
                                       "TC1OI",  "TC2OI", "RTCMI", "TINT",  "UTXINT1", "URXINT1", "UMSINT", "SSEOTI"};
    if (n < 16) return k1[n];
    switch (n - 16) {
        case 0: return "KBDINT";
        case 1: return "SS2RX";
        case 2: return "SS2TX";
        case 12: return "UTXINT2";
        case 13: return "URXINT2";
    }
    return nullptr;
}

}  // namespace

bool parse_trace_categories(const std::string& text, unsigned& bits, std::string& error) {
    bits = 0;
    if (text == "none") return true;
    const std::string names = "(int, guest, switch, in_asm, uart, all or none)";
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

void Probes::trace_line(const std::string& text) {
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%12" PRIu64 " ", board_.cycles());
    trace_text_.assign(stamp);
    trace_text_ += text;
    trace_text_ += '\n';
    trace_out_.write(trace_text_);
}

void Probes::trace_interrupt(armemu::Exception e) {
    using armemu::Exception;
    static const char* const kNames[] = {"reset", "undefined instruction", "SWI", "prefetch abort",
                                         "data abort", "IRQ", "FIQ"};
    const std::uint32_t lr = cpu_.r(14);
    std::uint32_t pc = e == Exception::DataAbort ? lr - 8 : lr - 4;
    if ((e == Exception::Undefined || e == Exception::Swi) && (cpu_.spsr(cpu_.mode()) & armemu::psr::T)) pc = lr - 2;
    std::string line = std::string("int: ") + kNames[static_cast<int>(e)];
    if (e == Exception::Irq || e == Exception::Fiq) {
        // The sources the interrupt controller shows raised and unmasked.
        const std::uint32_t s1 = board_.sfr_peek(0x0240) & board_.sfr_peek(0x0280);
        const std::uint32_t s2 = board_.sfr_peek(0x1240) & board_.sfr_peek(0x1280);
        std::string sources;
        for (unsigned n = 0; n < 32; ++n) {
            const bool up = n < 16 ? (s1 >> n) & 1 : (s2 >> (n - 16)) & 1;
            const bool fiq_source = n < 4;
            if (!up || fiq_source != (e == Exception::Fiq)) continue;
            const char* name = source_name(n);
            sources += (sources.empty() ? "" : ",") + (name ? std::string(name) : "source " + std::to_string(n));
        }
        line += " from " + (sources.empty() ? std::string("no source") : sources);
    }
    line += " at " + where(pc);
    trace_line(line);
}

void Probes::trace_instruction(std::uint32_t pc) {
    if (trace_out_.cut() || trace_out_.failed()) return;  // nothing more would be written
    const bool thumb = cpu_.thumb();
    std::uint32_t word = 0;
    char buf[64];
    if (!board_.read_mem(pc, &word, 4) && !board_.read_mem(pc, &word, 2)) {
        std::snprintf(buf, sizeof buf, "in_asm: 0x%08x: (no memory)", pc);
        trace_line(buf);
        return;
    }
    std::snprintf(buf, sizeof buf, thumb ? "in_asm: 0x%08x %04x     " : "in_asm: 0x%08x %08x ", pc,
                  thumb ? word & 0xFFFF : word);
    trace_line(buf + disasm_->text(pc, word, thumb) + "  <" + symbol(pc) + ">");
}

}  // namespace ep7312::probe
