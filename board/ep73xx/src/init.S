@ Start-up of the MERIDOX image: the vector block, the exception veneers
@ that jump through the ISR table, the reset path and the mode stacks.
@ ARM state throughout. The boot environment enters the image at its first
@ word in SVC mode, with memory and the address map already set up.

#include "ep7312.h"
#include "os_cpu.h"

        .equ    DRAM_enabled, 1         @ SDRAM is set up by the boot environment
        .equ    MMU_enabled,  1         @ so are the MMU, the cache and the write buffer

        @ Initial stack pointers: the first address above each mode's stack.
        .equ    SVCStack, STK_SADDR + _SVC_STKSIZE
        .equ    UndefStack, SVCStack + _UND_STKSIZE
        .equ    AbortStack, UndefStack + _ABT_STKSIZE
        .equ    IRQStack, AbortStack + _IRQ_STKSIZE
        .equ    FIQStack, IRQStack + _FIQ_STKSIZE

        .syntax unified
        .arm

@ ---------------------------------------------------------------------------------
@ Vector block: the first eight words of the image, one branch each.
@ ---------------------------------------------------------------------------------
        .section .vectors, "ax"
        .global Vectors
Vectors:
        b       ResetHandler            @ 0x00 reset: straight to the reset path
        b       HandlerUndef            @ 0x04 undefined instruction
        b       HandlerSWI              @ 0x08 software interrupt
        b       HandlerPabort           @ 0x0C prefetch abort
        b       HandlerDabort           @ 0x10 data abort
        b       .                       @ 0x14 reserved: loops here
        b       HandlerIRQ              @ 0x18 IRQ
        b       HandlerFIQ              @ 0x1C FIQ, whose veneer follows at once

@ ---------------------------------------------------------------------------------
@ Veneers. Each runs in its exception's mode on that mode's stack and jumps to
@ the handler whose address is in its ISR table slot, with every register as
@ the exception left it. Changes no register; uses the two words below SP.
@ ---------------------------------------------------------------------------------
        .macro  VENEER name, slot
        .global \name
\name:
        sub     sp, sp, #4              @ leave a free word for the handler's address
        stmfd   sp!, {r0}               @ push R0
        ldr     r0, =ISR_BADDR + \slot  @ R0 = address of the slot
        ldr     r0, [r0]                @ R0 = the handler stored in it
        str     r0, [sp, #4]            @ put it into the free word
        ldmfd   sp!, {r0, pc}           @ restore R0 and jump; SP is back as on entry
        .endm

        VENEER  HandlerFIQ, 0x1C
        VENEER  HandlerIRQ, 0x18
        VENEER  HandlerUndef, 0x04
        VENEER  HandlerSWI, 0x08
        VENEER  HandlerPabort, 0x0C
        VENEER  HandlerDabort, 0x10
        .ltorg

@ ---------------------------------------------------------------------------------
@ ResetHandler: masks every interrupt source, sets the mode stacks, copies the
@ initialised data, clears the zero-initialised data and jumps to C_vMain.
@ SVC mode; changes R0 to R3, the banked stack pointers, LR and the CPSR's
@ control field. Never returns.
@ ---------------------------------------------------------------------------------
        .text
        .global ResetHandler
        .type   ResetHandler, %function
ResetHandler:
        mov     r1, #0                  @ mask every source of both mask registers
        ldr     r0, =rINTMR1
        str     r1, [r0]
        ldr     r0, =rINTMR2
        str     r1, [r0]

        ldr     sp, =SVCStack           @ SVC stack first: InitStacks returns to SVC mode
        bl      InitStacks              @ one stack per mode; IRQ and FIQ enabled

        ldr     r0, ="Image$$RO$$Limit" @ R0 = initial values in the load image
        ldr     r1, ="Image$$RW$$Base"  @ R1 = run-time place of the initialised data
        ldr     r3, ="Image$$ZI$$Base"  @ R3 = end of the initialised data
        cmp     r0, r1                  @ initial values already in place?
        beq     1f                      @ then nothing to copy
0:      cmp     r1, r3                  @ copy word by word while R1 is below R3
        ldrlo   r2, [r0], #4
        strlo   r2, [r1], #4
        blo     0b

1:      ldr     r1, ="Image$$ZI$$Limit" @ R1 = end of the zero-initialised data
        mov     r2, #0
2:      cmp     r3, r1                  @ clear word by word while R3 is below R1
        strlo   r2, [r3], #4
        blo     2b

        adr     lr, AppEnded            @ a return from C_vMain stops there
program:
        b       C_vMain                 @ the board main routine

@ C_vMain came back: the image stops here until reset, rather than running
@ the data initialisation again under a live application.
AppEnded:
        b       AppEnded                @ loop forever
        .size   ResetHandler, . - ResetHandler

@ ---------------------------------------------------------------------------------
@ InitStacks: loads the stack pointers of UND, ABT, IRQ and FIQ mode (those
@ modes with IRQ and FIQ masked), then of SVC mode, and returns in SVC mode
@ with IRQ and FIQ enabled. Called once from SVC mode; uses no stack; changes
@ R0, R1, the banked stack pointers and the CPSR's control field.
@ ---------------------------------------------------------------------------------
        .global InitStacks
        .type   InitStacks, %function
InitStacks:
        mrs     r0, cpsr                @ working value: the CPSR without its mode
        bic     r0, r0, #MODEMASK

        orr     r1, r0, #UNDEFMODE | NOINT   @ UND mode, interrupts masked
        msr     cpsr_c, r1
        ldr     sp, =UndefStack

        orr     r1, r0, #ABORTMODE | NOINT   @ ABT mode, interrupts masked
        msr     cpsr_c, r1
        ldr     sp, =AbortStack

        orr     r1, r0, #IRQMODE | NOINT     @ IRQ mode, interrupts masked
        msr     cpsr_c, r1
        ldr     sp, =IRQStack

        orr     r1, r0, #FIQMODE | NOINT     @ FIQ mode, interrupts masked
        msr     cpsr_c, r1
        ldr     sp, =FIQStack

        bic     r0, r0, #MODEMASK | NOINT    @ back to SVC mode, IRQ and FIQ enabled
        orr     r1, r0, #SVCMODE
        msr     cpsr_c, r1
        ldr     sp, =SVCStack

        mov     pc, lr                  @ return through SVC mode's link register
        .size   InitStacks, . - InitStacks
        .ltorg
