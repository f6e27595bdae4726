// Formatted output needs no heap and little stack: the image links no
// allocator, its initialised data are the console channel alone, and every
// conversion, floats and the widest texts included, from a task with 256
// words of stack leaves at least a quarter of it untouched (image
// console_stack).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "common/fw_image.h"

namespace {

TEST(FormatMemory, EveryConversionLeavesAQuarterOfA256WordStack) {
    constexpr std::uint32_t kWords = 256, kMark = 0x5A5A5A5A;
    fwtest::Image img("console_stack");
    ASSERT_EQ(img.board().run_until_symbol("KT_vDone", ep7312::Board::ms_to_cycles(20000)),
              ep7312::RunResult::Reached);
    const std::uint32_t base = img.sym("FmtStk");
    std::uint32_t untouched = 0;
    while (untouched < kWords && img.word(base + 4 * untouched) == kMark) ++untouched;
    const std::uint32_t used = 4 * (kWords - untouched);
    RecordProperty("stack_bytes_used", static_cast<int>(used));
    std::printf("console_stack: %u of %u stack bytes used\n", used, 4 * kWords);
    EXPECT_LE(used, 4 * kWords * 3 / 4);
}

TEST(FormatMemory, TheImageLinksNoAllocatorAndOneWordOfData) {
    std::ifstream in(std::string(MERIDOX_FIRMWARE_DIR) + "/meridox.map");
    ASSERT_TRUE(in) << "no map file beside the image";
    std::stringstream map;
    map << in.rdbuf();
    for (const char* name : {"malloc", "_sbrk", "_free_r", "_dtoa_r", "_printf_float"})
        EXPECT_EQ(map.str().find(name), std::string::npos) << name << " is linked";
    fwtest::Image img("../meridox");
    // the channel word, padded to the 8-byte alignment of the zero-initialised data
    EXPECT_EQ(img.sym("Image$$ZI$$Base") - img.sym("Image$$RW$$Base"), 8u);
    EXPECT_EQ(img.sym("__wChannel"), fwtest::kRwBase);
}

}  // namespace
