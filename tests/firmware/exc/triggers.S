@ Exception triggers of the exception test image. Each loads R0 to R12 with
@ a known pattern and the condition flags with N and C, then causes one
@ exception at a global label, so that the test can check the registers
@ a handler is entered with. ARM state, SVC mode; none returns.

        .syntax unified
        .arm
        .text

        .equ    UNMAPPED, 0x40000000    @ nothing answers at this address

        @ R0..R12 = 0x5A5A0000 + 4 * n; flags N and C set.
        .macro  LOADREGS
        ldr     r0, =0x5A5A0000         @ pattern base
        add     r1, r0, #0x04           @ one word apart each
        add     r2, r0, #0x08
        add     r3, r0, #0x0C
        add     r4, r0, #0x10
        add     r5, r0, #0x14
        add     r6, r0, #0x18
        add     r7, r0, #0x1C
        add     r8, r0, #0x20
        add     r9, r0, #0x24
        add     r10, r0, #0x28
        add     r11, r0, #0x2C
        add     r12, r0, #0x30
        msr     cpsr_f, #0xA0000000     @ N and C set, Z and V clear
        .endm

        .global TrigUndef, UndefAt
TrigUndef:
        LOADREGS                        @ known registers
UndefAt:
        .word   0xE7F000F0              @ permanently undefined instruction
        b       .

        .global TrigSwi, SwiAt
TrigSwi:
        LOADREGS                        @ known registers
SwiAt:
        swi     0x123456                @ any number halts the board
        b       .

        .global TrigSwiZero
TrigSwiZero:
        swi     0                       @ SWI 0 as well
        b       .

        .global TrigPabort
TrigPabort:
        LOADREGS                        @ known registers
        mov     pc, #UNMAPPED           @ fetch from an address nothing answers

        .global TrigDabort, DabortAt
TrigDabort:
        LOADREGS                        @ known registers
        mov     lr, #UNMAPPED
DabortAt:
        ldr     r0, [lr]                @ load from an address nothing answers
        b       .

        .global TrigSpin, SpinAt
TrigSpin:
        LOADREGS                        @ known registers
SpinAt:
        b       SpinAt                  @ wait here for an interrupt

        @ Undefined-instruction handler that ends the exception and returns
        @ behind the instruction; UND mode, changes no register.
        .global ReturnUndef
ReturnUndef:
        movs    pc, lr                  @ back to the instruction after, SPSR restored

        .global UndefInstr
        .type   UndefInstr, %function
UndefInstr:                             @ one undefined instruction, then return
        .word   0xE7F000F0
        bx      lr
        .ltorg
