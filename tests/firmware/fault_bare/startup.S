@ Start-up of the bare fault image: the vector block and the reset path.
@ Every exception but reset ends in bare_halt, which has no handler.

    .syntax unified
    .arm

    .equ MODE_SVC, 0x13
    .equ NOINT,    0xC0
    .equ SVC_STACK_TOP, 0x0600C000

    .section .vectors, "ax"
    .global bare_reset
    .type bare_reset, %function
bare_reset:
    b       bare_start              @ 0x00 reset
    b       bare_halt               @ 0x04 undefined instruction
    b       bare_halt               @ 0x08 SWI
    b       bare_halt               @ 0x0C prefetch abort
    b       bare_halt               @ 0x10 data abort
    b       bare_halt               @ 0x14 reserved
    b       bare_halt               @ 0x18 IRQ
    b       bare_halt               @ 0x1C FIQ

    .text

@ bare_start: reset path, entered in SVC mode. Changes the SVC stack
@ pointer and the CPSR control bits; ends in bare_main.
    .type bare_start, %function
bare_start:
    msr     cpsr_c, #(MODE_SVC | NOINT)     @ SVC mode, IRQ and FIQ masked
    ldr     sp, =SVC_STACK_TOP              @ the stack at the top of the on-chip SRAM
    bl      bare_main                       @ run the program
    b       bare_halt                       @ it does not return; stop if it does

@ bare_halt: every exception ends here. Loops forever; changes nothing;
@ any mode.
    .global bare_halt
    .type bare_halt, %function
bare_halt:
    b       bare_halt
