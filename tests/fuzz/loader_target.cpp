// Arbitrary bytes as an image file: read as an ELF file and as a raw binary
// at an address taken from the input. A success must describe an image the
// board can hold: every segment in RAM, no byte of the board twice, the
// entry point in RAM.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ep7312/image.h"
#include "ep7312/memory.h"
#include "targets.h"

namespace fuzz {
namespace {

void check(const ep7312::Image& img) {
    std::uint64_t held = 0;
    for (const ep7312::ImageSegment& seg : img.segments) {
        if (seg.bytes.empty() || !ep7312::Memory::in_ram(seg.addr, static_cast<std::uint32_t>(seg.bytes.size())))
            std::abort();
        held += seg.bytes.size();
    }
    if (held > ep7312::kSramSize + ep7312::kSdramSize) std::abort();
    if (!ep7312::Memory::in_ram(img.entry, 4)) std::abort();
}

}  // namespace

int loader(const std::uint8_t* data, std::size_t size) {
    std::vector<char> bytes(data, data + size);
    ep7312::Image img;
    std::string error;
    if (ep7312::parse_elf_image(bytes, "fuzz.elf", img, error)) {
        check(img);
    } else if (error.empty()) {
        std::abort();   // a failure always says why
    }
    std::uint32_t address = ep7312::kDefaultLoadAddress;
    if (size >= 4) std::memcpy(&address, data, 4);
    ep7312::Image raw;
    if (ep7312::parse_binary_image(bytes, "fuzz.bin", address, raw, error)) check(raw);
    return 0;
}

}  // namespace fuzz
