// The fuzz targets: each takes arbitrary bytes and must neither crash nor
// hang, nor break what it promises (a loaded image within the board's
// memory, a server that keeps answering). The same functions are run by
// the tests in this build and by libFuzzer in the sanitized build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// The ELF and raw-image readers on the bytes as a file's contents.
int loader(const std::uint8_t* data, std::size_t size);
// The GDB packet reader on the bytes, then the server on a board with the
// demonstration loaded, the bytes arriving from a debugger.
int gdb(const std::uint8_t* data, std::size_t size);
// The bytes as a raw binary run on the board for a bounded time, the
// registers pointing at memory, devices and the ends of the address space.
int board(const std::uint8_t* data, std::size_t size);
// The bytes as the state inside a snapshot of the demonstration: refused
// with a message and the board unchanged, or taken and run.
int snapshot(const std::uint8_t* data, std::size_t size);
// A real state to start from.
std::vector<std::uint8_t> snapshot_seed();

}  // namespace fuzz
