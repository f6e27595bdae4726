// Where the processor was when something happened, as the probes say it:
// the instruction an exception came from, the instruction a device access
// is made by, and that place as text.
#pragma once

#include <cstdint>
#include <string>

#include "cpu/cpu.h"

namespace ep7312::probe {

class SourceLines;

// At an exception's entry, from the mode's LR and SPSR: the instruction
// that caused it (an abort, an undefined instruction, a SWI) or the one
// it interrupted and returns to (IRQ, FIQ).
std::uint32_t exception_pc(armemu::Exception e, std::uint32_t lr, std::uint32_t spsr);
// The instruction making a memory or device access, from inside it (the
// PC reads two instructions ahead).
inline std::uint32_t executing_pc(const armemu::Cpu& cpu) { return cpu.pc() - (cpu.thumb() ? 4 : 8); }

// "User", "SVC", ... for the mode bits of a PSR; "unknown" for others.
const char* mode_name(std::uint32_t psr);
// "0x00001234 in Task+0x8 (SVC mode)": the address, the function holding
// it (left out when none) and the mode of `psr`.
std::string where(const SourceLines& lines, std::uint32_t pc, std::uint32_t psr);

}  // namespace ep7312::probe
