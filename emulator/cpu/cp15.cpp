// Coprocessor register transfers (MRC, MCR). Only the system control
// coprocessor 15 is present: register 0 reads the identity of the ARM720T,
// the control registers keep what is written to them (no MMU or cache is
// modelled). Anything else, and any access from User mode, is Undefined.
#include "core.h"

namespace armemu {

namespace {

constexpr bool cp15_register_exists(unsigned crn) {
    return crn == 0 || crn == 1 || crn == 2 || crn == 3 || crn == 5 || crn == 6 || crn == 7 || crn == 8 ||
           crn == 13;
}

}  // namespace

std::uint32_t Exec::coprocessor_transfer(Core& c, std::uint32_t i) {
    const unsigned cp = (i >> 8) & 15, crn = (i >> 16) & 15, rd = (i >> 12) & 15;
    if (cp != 15 || !privileged(c) || !cp15_register_exists(crn)) return undefined(c);
    if (i & (1u << 20)) {  // MRC: coprocessor to ARM register
        const std::uint32_t v = crn == 0 ? Cpu::kArm720tId : c.st.cp15[crn];
        if (rd == 15) c.st.cpsr = (c.st.cpsr & 0x0FFFFFFF) | (v & 0xF0000000);  // to the flags
        else c.st.r[rd] = v;
    } else if (crn != 0) {  // MCR; the ID register ignores writes
        c.st.cp15[crn] = reg_plus12(c, rd);
    }
    return 2;  // 1S + 1C
}

}  // namespace armemu
