// The board's state kept in the host's memory, for a history of many of
// them (time travel): memory as pages shared with the checkpoint taken
// before wherever they have not changed, the rest as in a snapshot. Taken
// and put back by Board::capture() and Board::resume(); never written to
// a file, so it carries no header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ep7312 {

struct Checkpoint {
    static constexpr std::size_t kPageSize = 0x1000;
    struct Page {
        std::uint8_t bytes[kPageSize];
    };
    std::uint64_t cycle = 0;              // the processor's cycle count when taken
    std::vector<std::uint8_t> state;      // processor, devices, board (no memory)
    std::vector<std::shared_ptr<const Page>> pages;   // flash, SRAM, SDRAM in order
};

// Counts the bytes of the pages that checkpoints made with it hold (a page
// shared by many counts once).
struct PageBytes {
    std::shared_ptr<std::size_t> live = std::make_shared<std::size_t>(0);
};

}  // namespace ep7312
