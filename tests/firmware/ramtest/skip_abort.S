@ Data-abort handler of the RAM test image: counts the abort and resumes
@ behind the aborted instruction. ABT mode; changes no register of the
@ interrupted code.

        .syntax unified
        .arm
        .text

        .global SkipAbort
SkipAbort:
        stmfd   sp!, {r0, r1}           @ two working registers
        ldr     r0, =AbortCount         @ one more abort
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldmfd   sp!, {r0, r1}           @ registers back
        subs    pc, lr, #4              @ resume behind the aborted access, SPSR restored
        .ltorg
