// Executable images as the boot environment loads them: the bytes of each
// loadable piece with its address, the entry point and the symbols.
// Reading validates everything; nothing reaches the board's memory here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ep7312 {

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    bool is_function = false;
};

struct ImageSegment {
    std::uint32_t addr = 0;
    std::vector<std::uint8_t> bytes;
};

struct Image {
    std::vector<ImageSegment> segments;
    std::uint32_t entry = 0;
    std::vector<Symbol> symbols;
};

// ELF32 little-endian ARM executable: each PT_LOAD segment's file bytes at
// its physical address (bytes beyond the file size are left alone), a later
// segment over an earlier one where they overlap. The entry point must be
// one of those bytes, in RAM. On failure returns false with `error` as
// "PATH: what is wrong". Only regular files are read, none over 256 MiB.
bool read_elf_image(const std::string& path, Image& image, std::string& error);
// Raw binary loaded at `address`, entry at `address`.
bool read_binary_image(const std::string& path, std::uint32_t address, Image& image, std::string& error);

// The same from the file's contents; `path` only names it in errors.
bool parse_elf_image(std::vector<char>& data, const std::string& path, Image& image, std::string& error);
bool parse_binary_image(const std::vector<char>& data, const std::string& path, std::uint32_t address,
                        Image& image, std::string& error);

}  // namespace ep7312
