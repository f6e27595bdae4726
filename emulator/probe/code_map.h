// Which bytes of an image are ARM code, Thumb code or data (literal pools,
// tables), from the mapping symbols ($a, $t, $d) that the assembler puts
// into every ELF object for ARM. Coverage decodes the code that never ran
// with it, so that a literal word is never taken for an instruction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ep7312::probe {

class CodeMap {
public:
    enum class Kind : std::uint8_t { Arm, Thumb, Data };

    CodeMap() = default;
    // The mapping symbols of the ELF file at `path`. A file without them
    // (or one that cannot be read) is taken for ARM code throughout.
    static CodeMap read(const std::string& path);

    // What the byte at addr is, and where that stretch ends (the next
    // mapping symbol, 0 for "the end of the address space").
    Kind at(std::uint32_t addr, std::uint32_t& until) const;

private:
    struct Mark {
        std::uint32_t addr;
        Kind kind;
    };
    std::vector<Mark> marks_;  // sorted by address
};

}  // namespace ep7312::probe
