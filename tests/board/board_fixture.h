// A board whose core idles on `b .` at the load address with IRQ and FIQ
// masked, so that the devices can be driven through their registers and
// time moved on exactly with skip().
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board/board.h"
#include "ep7312/registers.h"

namespace boardtest {

using namespace ep7312;

constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;  // b .

class IdleBoard : public ::testing::Test {
protected:
    explicit IdleBoard(BoardOptions options = {}) : board(std::move(options)) {
        board.write_mem(kDefaultLoadAddress, &kBranchToSelf, 4);
    }

    std::uint32_t reg(std::uint32_t offset) {
        std::uint32_t v = 0;
        EXPECT_TRUE(board.read32(kSfrBase + offset, v));
        return v;
    }
    void set_reg(std::uint32_t offset, std::uint32_t value) { board.write32(kSfrBase + offset, value); }
    std::uint32_t peek(std::uint32_t offset) { return board.sfr_peek(offset); }
    // Emulated time passes without the core executing anything.
    void skip(std::uint64_t cycles) { board.cpu().add_cycles(cycles); }

    Board board;
};

}  // namespace boardtest
