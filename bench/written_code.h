// Two programs whose code is written and then run, for the benchmark and
// the JIT's tests (ARM words, loaded at any address; both run for ever):
// kCodeCopier copies a five-word loop to one of four places 256 bytes
// apart in turn (kCopyTarget on), with its immediate changed, and calls it
// for 50 passes, as a loader or a guest's own translator would; kCodeRewriter
// rewrites the immediate of its own loop's first instruction on every pass.
// The results in r5 and r7 depend on every word run.
#pragma once

#include <cstdint>

namespace written_code {

constexpr std::uint32_t kCopyTarget = 0x3000, kCopyBytes = 0x400;

// start:    mov r8, #0 / mov r9, #0x3000
// outer:    and r0, r8, #3 / add r10, r9, r0, lsl #8 / adr r1, template /
//           mov r2, r10 / mov r3, #5
// copy:     ldr r4, [r1], #4 / str r4, [r2], #4 / subs r3, r3, #1 / bne copy
//           ldr r4, [r10] / bic r4, r4, #0xFF / and r0, r8, #0xFF /
//           orr r4, r4, r0 / str r4, [r10]        (the immediate: the pass)
//           mov r6, #50 / mov lr, pc / mov pc, r10 / add r8, r8, #1 / b outer
// template: add r5, r5, #0 / eor r7, r7, r5, ror #3 / subs r6, r6, #1 /
//           bne template / mov pc, lr
constexpr std::uint32_t kCodeCopier[] = {
    0xE3A08000, 0xE3A09A03, 0xE2080003, 0xE089A400, 0xE28F103C, 0xE1A0200A, 0xE3A03005,
    0xE4914004, 0xE4824004, 0xE2533001, 0x1AFFFFFB, 0xE59A4000, 0xE3C440FF, 0xE20800FF,
    0xE1844000, 0xE58A4000, 0xE3A06032, 0xE1A0E00F, 0xE1A0F00A, 0xE2888001, 0xEAFFFFEC,
    0xE2855000, 0xE02771E5, 0xE2566001, 0x1AFFFFFB, 0xE1A0F00E,
};

// start: adr r1, inc
// inc:   add r5, r5, #0 / ldr r0, [r1] / add r0, r0, #1 / bic r0, r0, #0x100 /
//        str r0, [r1] / eor r7, r7, r5, ror #3 / b inc
constexpr std::uint32_t kCodeRewriter[] = {
    0xE24F1004, 0xE2855000, 0xE5910000, 0xE2800001, 0xE3C00C01, 0xE5810000, 0xE02771E5, 0xEAFFFFF8,
};

}  // namespace written_code
