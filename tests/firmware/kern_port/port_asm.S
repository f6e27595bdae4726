@ Probes of the port that need exact control of modes, flags and registers.

#include "os_cpu.h"

        .syntax unified
        .arm
        .text

@ void KT_vIrqModeSection(INT32U *pwOut)
@ Mode: called in SVC, runs a critical section in IRQ mode as a handler
@ would see it (I set, F clear), returns in SVC. Changes: R0..R3, R12.
@ pwOut[0] status in IRQ mode, [1] the saved word, [2] inside, [3] after.
        .global KT_vIrqModeSection
        .type   KT_vIrqModeSection, %function
KT_vIrqModeSection:
        stmfd   sp!, {r4-r6, lr}        @ keep the caller's registers
        mov     r4, r0                  @ R4 = where the results go
        mrs     r5, cpsr                @ R5 = the SVC status to come back to
        msr     cpsr_c, #(IRQMODE | 0x80) @ IRQ mode, IRQ masked, FIQ enabled
        mrs     r0, cpsr                @ [0] the status on entry
        str     r0, [r4]
        bl      OSCPUSaveSR             @ [1] the saved word
        str     r0, [r4, #4]
        mov     r6, r0
        mrs     r0, cpsr                @ [2] the status inside the section
        str     r0, [r4, #8]
        mov     r0, r6                  @ end the section
        bl      OSCPURestoreSR
        mrs     r0, cpsr                @ [3] the status after it
        str     r0, [r4, #12]
        msr     cpsr_c, r5              @ back to SVC mode
        ldmfd   sp!, {r4-r6, lr}        @ return
        bx      lr
        .size   KT_vIrqModeSection, . - KT_vIrqModeSection

@ INT32U KT_wFlagsAfterRestore(INT32U wSaved, INT32U wFlags)
@ Mode: SVC. Changes: R0..R3, R12, the condition flags.
@ Sets the condition flags to wFlags (bits 31..28), ends a section with
@ wSaved and returns the CPSR as it is then.
        .global KT_wFlagsAfterRestore
        .type   KT_wFlagsAfterRestore, %function
KT_wFlagsAfterRestore:
        stmfd   sp!, {lr}               @ keep the return address
        msr     cpsr_f, r1              @ the flags current at the call
        bl      OSCPURestoreSR          @ restore the saved word
        mrs     r0, cpsr                @ the status now
        ldmfd   sp!, {lr}               @ return it
        bx      lr
        .size   KT_wFlagsAfterRestore, . - KT_wFlagsAfterRestore

@ void KT_vFlagsAroundSave(INT32U wFlags, INT32U *pwOut)
@ Mode: SVC. Changes: R0..R3, R12, the condition flags.
@ Sets the flags to wFlags, begins a section: pwOut[0] the saved word,
@ [1] the status inside; ends it again.
        .global KT_vFlagsAroundSave
        .type   KT_vFlagsAroundSave, %function
KT_vFlagsAroundSave:
        stmfd   sp!, {r4, lr}           @ keep the caller's registers
        mov     r4, r1                  @ R4 = where the results go
        msr     cpsr_f, r0              @ the flags before the section
        bl      OSCPUSaveSR             @ [0] the saved word
        str     r0, [r4]
        mrs     r1, cpsr                @ [1] the status inside
        str     r1, [r4, #4]
        bl      OSCPURestoreSR          @ end the section (R0 still the saved word)
        ldmfd   sp!, {r4, lr}           @ return
        bx      lr
        .size   KT_vFlagsAroundSave, . - KT_vFlagsAroundSave

@ void PortTaskL(void *pdata)
@ Mode: SVC, a task. Fills every register with a pattern the host knows
@ and spins at PortSpin for ever, so that any damage by a switch shows.
        .global PortTaskL
        .global PortSpin
        .type   PortTaskL, %function
PortTaskL:
        ldr     r0, =0x10000000         @ R0..R12 and LR: distinct patterns
        ldr     r1, =0x10000001
        ldr     r2, =0x10000002
        ldr     r3, =0x10000003
        ldr     r4, =0x10000004
        ldr     r5, =0x10000005
        ldr     r6, =0x10000006
        ldr     r7, =0x10000007
        ldr     r8, =0x10000008
        ldr     r9, =0x10000009
        ldr     r10, =0x1000000A
        ldr     r11, =0x1000000B
        ldr     r12, =0x1000000C
        ldr     lr, =0x1000000E
        msr     cpsr_f, #0x90000000     @ flags N and V set
PortSpin:
        b       PortSpin                @ spin for ever
        .size   PortTaskL, . - PortTaskL
        .ltorg
