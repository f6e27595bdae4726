/*
 * Works out which instruction an exception came from and puts a code address into words for the
 * probes' messages, with its function and processor mode.
 */
#include "probe/exception_site.h"

#include <cstdio>

#include "probe/source_lines.h"

namespace ep7312::probe {

// The link register's offset depends on the exception: a data abort leaves it 8 past the
// instruction, while a Thumb SWI at 0x100 leaves 0x102, hence 2 back.
std::uint32_t exception_pc(armemu::Exception e, std::uint32_t lr, std::uint32_t spsr) {
    using armemu::Exception;
    if (e == Exception::DataAbort) return lr - 8;
    // A Thumb instruction is two bytes back from where it returns.
    if ((e == Exception::Undefined || e == Exception::Swi) && (spsr & armemu::psr::T)) return lr - 2;
    return lr - 4;
}

const char* mode_name(std::uint32_t psr) {
    switch (psr & armemu::psr::ModeMask) {
        case 0x10: return "User";
        case 0x11: return "FIQ";
        case 0x12: return "IRQ";
        case 0x13: return "SVC";
        case 0x17: return "Abort";
        case 0x1B: return "Undefined";
        case 0x1F: return "System";
    }
    return "unknown";
}

std::string where(const SourceLines& lines, std::uint32_t pc, std::uint32_t psr) {
    char at[16];
    std::snprintf(at, sizeof at, "0x%08x", pc);
    const std::string name = lines.describe(pc);
    // "no symbol" must match the text describe() returns when no function holds the address.
    return at + (name == "no symbol" ? "" : " in " + name) + " (" + mode_name(psr) + " mode)";
}

}  // namespace ep7312::probe
