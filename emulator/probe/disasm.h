// One instruction as text, through the Capstone disassembler (ARM and Thumb).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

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
    std::string decode(std::uint32_t addr, std::uint32_t word, bool thumb);

    std::size_t arm_ = 0, thumb_ = 0;  // Capstone handles
    // Text by address (bit 0: Thumb), used while the word there is the same.
    struct Entry {
        std::uint32_t word;
        std::string text;
    };
    std::unordered_map<std::uint32_t, Entry> cache_;
};

}  // namespace ep7312::probe
