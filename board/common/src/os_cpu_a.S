@ Processor-level part of the kernel port for the ARM720T (ARM state):
@ critical sections, first start, task-level switch, IRQ entry and the
@ interrupt-level switch.
@
@ Task context frame, 17 words from the lowest address (OSTCBStkPtr):
@   +0 SPSR slot, +4 CPSR slot, +8..+56 R0..R12, +60 LR, +64 PC.

#include "os_cpu.h"

        .syntax unified
        .arm
        .text

@ OS_CPU_SR OSCPUSaveSR(void)
@ Mode: any privileged mode, left unchanged. Changes: R0 (result), R1, CPSR I and F.
@ Returns the CPSR from before the call and leaves IRQ and FIQ masked.
        .global OSCPUSaveSR
        .type   OSCPUSaveSR, %function
        .section .text.OSCPUSaveSR, "ax", %progbits
OSCPUSaveSR:
        mrs     r0, cpsr                @ read the CPSR: this is the result
        orr     r1, r0, #NOINT          @ set the I and F bits in a copy
        msr     cpsr_c, r1              @ write the control field only: same mode, flags untouched
        bx      lr                      @ return the value read
        .size   OSCPUSaveSR, . - OSCPUSaveSR

@ void OSCPURestoreSR(OS_CPU_SR cpu_sr)
@ Mode: any privileged mode, the one in the word (always the current one).
@ Changes: CPSR control field (I, F, T, mode); the condition flags stay.
        .global OSCPURestoreSR
        .type   OSCPURestoreSR, %function
        .section .text.OSCPURestoreSR, "ax", %progbits
OSCPURestoreSR:
        msr     cpsr_c, r0              @ control field from the saved word
        bx      lr                      @ return
        .size   OSCPURestoreSR, . - OSCPURestoreSR

@ void OSStartHighRdy(void)
@ Mode: SVC, on the start-up stack; never returns.
@ Changes: every register, SVC's SP and SPSR, the CPSR, OSRunning.
@ Starts the task OSTCBHighRdy names (OSTCBCur already names it too).
        .global OSStartHighRdy
        .type   OSStartHighRdy, %function
        .section .text.OSStartHighRdy, "ax", %progbits
OSStartHighRdy:
        bl      OSTaskSwHook            @ the switch hook, once for the first start
        ldr     r0, =OSRunning          @ the kernel is running from now on
        mov     r1, #1
        strb    r1, [r0]
        ldr     r0, =OSTCBHighRdy       @ SP = OSTCBHighRdy->OSTCBStkPtr
        ldr     r0, [r0]
        ldr     sp, [r0]
        ldmfd   sp!, {r0}               @ pop the SPSR slot into SVC's SPSR, all fields
        msr     spsr_cxsf, r0
        ldmfd   sp!, {r0}               @ pop the CPSR slot into the CPSR, all fields
        msr     cpsr_cxsf, r0
        ldmfd   sp!, {r0-r12, lr, pc}   @ pop R0..R12, LR and PC: the task runs
        .size   OSStartHighRdy, . - OSStartHighRdy
        .ltorg

@ void OSCtxSw(void)
@ Mode: SVC, IRQ and FIQ masked (called inside the kernel's critical section).
@ Changes: SVC's SP and SPSR, OSPrioCur, OSTCBCur, the outgoing task's
@ OSTCBStkPtr; returns only when the calling task is resumed, with every
@ register as at the call except LR, which reads 0xDEAD1EAF.
        .global OSCtxSw
        .type   OSCtxSw, %function
        .section .text.OSCtxSw, "ax", %progbits
OSCtxSw:
        stmfd   sp!, {lr}               @ PC slot: the return address into the kernel
        ldr     lr, =0xDEAD1EAF         @ LR slot gets a marker, then R0..R12 and LR
        stmfd   sp!, {r0-r12, lr}
        mrs     r4, spsr                @ SPSR slot and CPSR slot in one store: the
        mrs     r5, cpsr                @ frame is complete
        stmfd   sp!, {r4, r5}
        ldr     r4, =OSTCBCur           @ R4 = base of the switch variables
        ldrb    r5, [r4, #OS_SW_PRIO_HIGH_RDY]  @ OSPrioCur = OSPrioHighRdy
        strb    r5, [r4, #OS_SW_PRIO_CUR]
        ldr     r5, [r4]                @ OSTCBCur->OSTCBStkPtr = SP
        str     sp, [r5]
        bl      OSTaskSwHook            @ the switch hook, on the outgoing task's stack
        ldr     r5, [r4, #OS_SW_TCB_HIGH_RDY]   @ SP = OSTCBHighRdy->OSTCBStkPtr;
        ldr     sp, [r5]                @ OSTCBCur = OSTCBHighRdy
        str     r5, [r4]
        add     sp, sp, #4              @ skip the SPSR slot; CPSR slot into SVC's SPSR
        ldmfd   sp!, {r4}
        msr     spsr_cxsf, r4
        ldmfd   sp!, {r0-r12, lr, pc}^  @ R0..R12, LR, PC and CPSR = SPSR in one step
        .size   OSCtxSw, . - OSCtxSw
        .ltorg

@ UCOS_IRQHandler
@ Mode: IRQ, IRQ masked, entered from the IRQ veneer (never called).
@ Changes: nothing of the interrupted code (it returns to it), or, through
@ _IntCtxSw, resumes the task the kernel chose.
        .global UCOS_IRQHandler
        .type   UCOS_IRQHandler, %function
        .section .text.UCOS_IRQHandler, "ax", %progbits
UCOS_IRQHandler:
        stmfd   sp!, {r0-r3, r12, lr}   @ the IRQ record: what a called routine may change
        bl      OSIntEnter              @ tell the kernel an interrupt has begun
        bl      C_IRQHandler            @ serve every pending source
        bl      OSIntExit               @ tell the kernel it ends; it may ask for a switch
        ldr     r0, =OSIntCtxSwFlag     @ switch requested?
        ldr     r1, [r0]
        cmp     r1, #1
        beq     _IntCtxSw
        ldmfd   sp!, {r0-r3, r12, lr}   @ no: pop the record and return to the
        subs    pc, lr, #4              @ interrupted instruction, CPSR = SPSR

@ _IntCtxSw, the tail of UCOS_IRQHandler (R0 = &OSIntCtxSwFlag)
@ Mode: IRQ, passing through the interrupted task's mode; never returns.
@ Changes: every register, IRQ's SP back to its top, SPSR of the task's
@ mode, OSPrioCur, OSTCBCur, the outgoing task's OSTCBStkPtr.
        .global _IntCtxSw
_IntCtxSw:
        mov     r1, #0                  @ 1. the request is being served
        str     r1, [r0]
        mrs     r0, spsr                @ 2. enter the task's mode (from SPSR) with
        orr     r0, r0, #NOINT          @    IRQ and FIQ masked, ARM state
        bic     r0, r0, #TBIT
        msr     cpsr_c, r0
        mov     r2, sp                  @ 3. R2 = the task's SP, R3 = the task's LR
        mov     r3, lr
        bic     r0, r0, #MODEMASK       @ 4. back to IRQ mode, still masked
        orr     r0, r0, #IRQMODE
        msr     cpsr_c, r0
        mov     r1, sp                  @ 5. R1 = the record's R0; unwind the IRQ stack
        add     sp, sp, #16             @    past R0..R3, popping R12 and LR: it is empty
        ldmfd   sp!, {r12, lr}
        sub     lr, lr, #4              @ 6. the resume address
        stmfd   r2!, {r3, lr}           @ 7.1 PC slot and, below it, the task's LR
        stmfd   r2!, {r4-r12}           @ 7.2 R4..R12
        ldmia   r1, {r4-r7}             @ 7.3 R0..R3 from the record
        stmfd   r2!, {r4-r7}
        mrs     r4, spsr                @ 7.4 the task's CPSR into the CPSR slot and the
        stmfd   r2!, {r4}               @     SPSR slot; R2 is now the frame's address
        stmfd   r2!, {r4}
        ldr     r4, =OSTCBCur           @ 8. R4 = base of the switch variables;
        ldrb    r5, [r4, #OS_SW_PRIO_HIGH_RDY]  @    OSPrioCur = OSPrioHighRdy
        strb    r5, [r4, #OS_SW_PRIO_CUR]
        ldr     r5, [r4]                @ 9. OSTCBCur->OSTCBStkPtr = frame
        str     r2, [r5]
        bl      OSTaskSwHook            @ 10. the switch hook, on the empty IRQ stack
        ldr     r5, [r4, #OS_SW_TCB_HIGH_RDY]   @ 11. R0 = OSTCBHighRdy->OSTCBStkPtr;
        ldr     r0, [r5]                @     OSTCBCur = OSTCBHighRdy
        str     r5, [r4]
        add     r0, r0, #4              @ 12. skip the SPSR slot, R1 = the CPSR slot,
        ldr     r1, [r0], #4            @     R0 = the R0 slot
        orr     r2, r1, #NOINT          @ 13. enter the incoming task's mode, masked
        bic     r2, r2, #TBIT
        msr     cpsr_c, r2
        msr     spsr_cxsf, r1           @ 14. its SPSR = the CPSR slot, SP = the R0 slot
        mov     sp, r0
        ldmfd   sp!, {r0-r12, lr, pc}^  @ 15. R0..R12, LR, PC and CPSR = SPSR in one step
        .size   UCOS_IRQHandler, . - UCOS_IRQHandler
        .ltorg
