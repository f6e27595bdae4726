// One instruction as text, through the Capstone disassembler (ARM and Thumb).
#pragma once

#include <cstdint>
#include <string>

namespace ep7312::probe {

class Disassembler {
public:
    Disassembler();
    ~Disassembler();
    Disassembler(const Disassembler&) = delete;
    Disassembler& operator=(const Disassembler&) = delete;

    bool ok() const { return arm_ != 0 && thumb_ != 0; }
    // "ldr r0, [pc, #0x10]"; for a word Capstone does not know, ".word 0x...".
    std::string text(std::uint32_t addr, std::uint32_t word, bool thumb);

private:
    std::size_t arm_ = 0, thumb_ = 0;  // Capstone handles
};

}  // namespace ep7312::probe
