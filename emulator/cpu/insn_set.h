// The two instruction sets as the run loops see them: what differs between
// ARM and Thumb state, so that each loop is written once for both.
#pragma once

#include <cstdint>

namespace armemu {

template <bool Thumb>
struct InsnSet;

template <>
struct InsnSet<false> {
    using Word = std::uint32_t;
    static constexpr bool kThumb = false;
    static constexpr std::uint32_t kSize = 4;   // bytes of an instruction
    static constexpr std::uint32_t kAhead = 8;  // R15 reads as the instruction's address + kAhead
};

template <>
struct InsnSet<true> {
    using Word = std::uint16_t;
    static constexpr bool kThumb = true;
    static constexpr std::uint32_t kSize = 2;
    static constexpr std::uint32_t kAhead = 4;
};

using ArmSet = InsnSet<false>;
using ThumbSet = InsnSet<true>;

}  // namespace armemu
