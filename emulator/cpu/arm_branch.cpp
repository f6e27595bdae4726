// Branches (B, BL, BX) and the software interrupt.
#include "core.h"

namespace armemu {

namespace {

template <bool Link>
std::uint32_t branch_imm(Core& c, std::uint32_t i) {
    std::uint32_t* r = Exec::regs(c);
    if constexpr (Link) r[14] = r[15] - 4;
    Exec::branch(c, r[15] + (sign_extend(i, 24) << 2));
    return kBranchCycles;
}

}  // namespace

Handler Exec::branch_handler(bool link) { return link ? branch_imm<true> : branch_imm<false>; }

// BX Rm: bit 0 of the target selects the Thumb state.
std::uint32_t Exec::bx(Core& c, std::uint32_t i) {
    const std::uint32_t target = c.st.r[i & 15];
    set_thumb(c, target & 1);
    branch(c, target);
    return kBranchCycles;
}

std::uint32_t Exec::swi(Core& c, std::uint32_t) {
    return raise(c, Exception::Swi, cur_pc(c) + (c.thumb_ ? 2 : 4));
}

}  // namespace armemu
