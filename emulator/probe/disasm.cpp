/*
 * Turns instruction words into text through two Capstone handles, one for ARM and one for Thumb,
 * held for the object's lifetime. text() answers from a cache by address and calls decode() only
 * when the word there is new or has changed.
 */
#include "probe/disasm.h"

#include <capstone/capstone.h>

#include <cstdio>

namespace ep7312::probe {

Disassembler::Disassembler() {
    csh h = 0;
    if (cs_open(CS_ARCH_ARM, CS_MODE_ARM, &h) == CS_ERR_OK) arm_ = h;
    // A handle that fails to open stays 0, and decode() then prints the raw word instead.
    if (cs_open(CS_ARCH_ARM, CS_MODE_THUMB, &h) == CS_ERR_OK) thumb_ = h;
}

Disassembler::~Disassembler() {
    csh h = arm_;
    if (h) cs_close(&h);
    h = thumb_;
    if (h) cs_close(&h);
}

std::string Disassembler::text(std::uint32_t addr, std::uint32_t word, bool thumb) {
    auto [it, fresh] = cache_.try_emplace(addr | (thumb ? 1 : 0));
    // A fresh entry holds word 0, so `fresh` must be tested too, or a real word of 0 would get
    // empty text.
    if (fresh || it->second.word != word) it->second = {word, decode(addr, word, thumb)};
    return it->second.text;
}

std::string Disassembler::decode(std::uint32_t addr, std::uint32_t word, bool thumb) {
    // Capstone takes bytes in memory order, here little-endian whatever the host's own order.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    cs_insn* insn = nullptr;
    const csh h = thumb ? thumb_ : arm_;
    // A Thumb BL is two halfwords; Capstone takes both at once.
    const std::size_t n = h ? cs_disasm(h, bytes, 4, addr, 1, &insn) : 0;
    std::string out;
    if (n > 0) {
        out = insn[0].mnemonic;
        if (insn[0].op_str[0]) out += std::string(" ") + insn[0].op_str;
        cs_free(insn, n);
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, thumb ? ".short 0x%04x" : ".word 0x%08x", thumb ? word & 0xFFFF : word);
        out = buf;
    }
    return out;
}

}  // namespace ep7312::probe
