@ Halt handlers: the answer to every exception the system does not expect.
@ Each prints one fixed line and stops the board with IRQ still disabled.
@ They run on the stack of the exception's mode (0x100 bytes for UND, ABT
@ and FIQ), so the line goes out unformatted (CONSOL_SendString).
@
@ First, each handler keeps the context that the exception interrupted in a
@ frame of 17 words at its stack pointer, word n at SP + 4n:
@   0..12  R0..R12 of the faulted mode
@   13, 14 SP and LR of the faulted mode
@   15     the address of the faulting instruction (for IRQ and FIQ, of the
@          instruction that was about to run)
@   16     the faulted status, the SPSR
@ Nothing reads the frame on the board. The unwind information (.debug_frame)
@ describes it, so that a debugger's backtrace leads from the handler
@ through the exception into the function that faulted and its callers, as
@ it does for a signal frame on a host.

#include "os_cpu.h"

        .equ    SYSMODE, 0x1F           @ system mode: user mode's registers, privileged

        .equ    CTX_R8, 8 * 4           @ frame offsets, from the handler's SP
        .equ    CTX_SP, 13 * 4
        .equ    CTX_PC, 15 * 4
        .equ    CTX_PSR, 16 * 4
        .equ    CTX_SIZE, 17 * 4

        .syntax unified
        .arm
        .cfi_sections .debug_frame

@ Unwind rule: register `reg` of the faulted context is in frame word `slot`
@ (DW_CFA_expression reg, [DW_OP_breg13 slot*4]).
        .macro  CFI_IN_FRAME reg, slot
        .cfi_escape 0x10, \reg, 0x02, 0x7d, (\slot) * 4
        .endm

@ ---------------------------------------------------------------------------------
@ __HaltContext: where a debugger's unwinding enters the faulted context. A
@ halt handler names this address as its own return address, with its frame
@ at the SP; the rules here then take every register of the faulted context
@ from that frame, and the faulting instruction as the return address. It is
@ a signal frame, so the faulting instruction is looked up as it is and not
@ as a call's return address. Never executed; changes nothing.
@ ---------------------------------------------------------------------------------
        .section .text.__HaltContext, "ax", %progbits
        .cfi_startproc
        .cfi_signal_frame
        .cfi_return_column 15
        .cfi_escape 0x0f, 0x03, 0x7d, CTX_SP, 0x06   @ CFA: the faulted SP, word 13 (DW_OP_breg13, DW_OP_deref)
        CFI_IN_FRAME 0, 0
        CFI_IN_FRAME 1, 1
        CFI_IN_FRAME 2, 2
        CFI_IN_FRAME 3, 3
        CFI_IN_FRAME 4, 4
        CFI_IN_FRAME 5, 5
        CFI_IN_FRAME 6, 6
        CFI_IN_FRAME 7, 7
        CFI_IN_FRAME 8, 8
        CFI_IN_FRAME 9, 9
        CFI_IN_FRAME 10, 10
        CFI_IN_FRAME 11, 11
        CFI_IN_FRAME 12, 12
        CFI_IN_FRAME 14, 14
        CFI_IN_FRAME 15, 15
        nop                             @ a caller's lookup one byte before the entry finds these rules too
        .global __HaltContext
        .type   __HaltContext, %function
__HaltContext:
        b       __HaltContext           @ never reached
        .size   __HaltContext, . - __HaltContext
        .cfi_endproc

@ ---------------------------------------------------------------------------------
@ One halt handler. Entered through its veneer in the exception's mode, with
@ every register as the exception left it; never returns.
@   back     how far the exception's LR lies past the faulting instruction
@   thumb    the same, if the faulted code ran in Thumb state
@   message  its line for the console
@ Runs in the exception's mode; changes R0 to R7, R12 (the console output
@ may), SP (lowered by the frame), LR and the flags, and for a moment the
@ CPSR's control field. IRQ stays disabled, and FIQ as the exception left it.
@ ---------------------------------------------------------------------------------
        .macro  HALT_HANDLER name, back, thumb, message
        .section .text.\name, "ax", %progbits
        .global \name
        .type   \name, %function
\name:
        .cfi_startproc
        .cfi_undefined lr               @ no caller to show until the frame is whole
        sub     sp, sp, #CTX_SIZE       @ room for the frame below this mode's SP
        stmia   sp, {r0-r12}            @ R0..R12 as the exception left them
        mrs     r1, spsr                @ R1 = the faulted status
        sub     r0, lr, #\back          @ R0 = the faulting instruction in ARM state
        .if \thumb != \back
        tst     r1, #TBIT               @ faulted in Thumb state?
        subne   r0, lr, #\thumb         @ then R0 = its Thumb address
        .endif
        add     r2, sp, #CTX_SIZE       @ R2 = this mode's SP at the exception
        add     r3, sp, #CTX_SP         @ R3 = the frame's SP slot
        stmia   r3, {r2, lr}            @ SP and LR of this mode, right if it is the faulted one
        str     r0, [sp, #CTX_PC]       @ the faulting instruction
        str     r1, [sp, #CTX_PSR]      @ the faulted status
        mrs     r5, cpsr                @ R5 = this mode's status, to come back to
        and     r6, r1, #MODEMASK       @ R6 = the faulted mode
        cmp     r6, #USERMODE           @ user mode's registers
        moveq   r6, #SYSMODE            @   are reached through system mode
        and     r7, r5, #MODEMASK       @ R7 = this mode
        cmp     r6, r7                  @ did another mode fault?
        add     r3, sp, #CTX_R8         @ R3 = the frame's R8 slot
        orrne   r6, r6, #NOINT          @ then, with IRQ and FIQ masked,
        msrne   cpsr_c, r6              @   enter that mode,
        stmiane r3, {r8-r14}            @   keep its R8..R12, SP and LR
        msrne   cpsr_c, r5              @   and come back here
        ldr     r4, =__HaltContext      @ R4 = the return address a debugger sees
        .cfi_register lr, r4            @ from here on, unwinding enters the faulted context
        ldr     r0, =\message           @ R0 = the line
        bl      CONSOL_SendString       @ send it, polling the UART
1:      b       1b                      @ stop here until reset
        .cfi_endproc
        .size   \name, . - \name
        .ltorg
        .endm

        HALT_HANDLER __HaltUndef, 4, 2, MsgUndef
        HALT_HANDLER __HaltSwi, 4, 2, MsgSwi
        HALT_HANDLER __HaltPabort, 4, 4, MsgPabort
        HALT_HANDLER __HaltDabort, 8, 8, MsgDabort
        HALT_HANDLER __HaltIrq, 4, 4, MsgIrq
        HALT_HANDLER __HaltFiq, 4, 4, MsgFiq

        .section .rodata.HaltMessages, "a", %progbits
MsgUndef:
        .asciz  "Undefined instruction exception!!!\n"
MsgSwi:
        .asciz  "SWI exception!!!\n"
MsgPabort:
        .asciz  "Pabort exception!!!\n"
MsgDabort:
        .asciz  "Dabort exception !!!\n"
MsgIrq:
        .asciz  "IRQ exception!!!\n"
MsgFiq:
        .asciz  "FIQ exception!!!\n"
