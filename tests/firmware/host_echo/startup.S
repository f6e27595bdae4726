@ Start-up of the echo image: the vector block and the reset path. Every
@ exception but reset ends in echo_halt.

    .syntax unified
    .arm

    .equ MODE_SVC, 0x13
    .equ NOINT,    0xC0
    .equ SVC_STACK_TOP, 0x0600C000

    .section .vectors, "ax"
    .global echo_reset
    .type echo_reset, %function
echo_reset:
    b       echo_start              @ 0x00 reset
    b       echo_halt               @ 0x04 undefined instruction
    b       echo_halt               @ 0x08 SWI
    b       echo_halt               @ 0x0C prefetch abort
    b       echo_halt               @ 0x10 data abort
    b       echo_halt               @ 0x14 reserved
    b       echo_halt               @ 0x18 IRQ
    b       echo_halt               @ 0x1C FIQ

    .text

@ echo_start: reset path, entered in SVC mode. Changes the SVC stack
@ pointer and the CPSR control bits; ends in echo_main.
    .type echo_start, %function
echo_start:
    msr     cpsr_c, #(MODE_SVC | NOINT)     @ SVC mode, IRQ and FIQ masked
    ldr     sp, =SVC_STACK_TOP              @ the stack at the top of the on-chip SRAM
    bl      echo_main                       @ run the program
    b       echo_halt                       @ it does not return; stop if it does

@ echo_halt: every unexpected exception ends here. Loops forever; changes
@ nothing; any mode.
    .global echo_halt
    .type echo_halt, %function
echo_halt:
    b       echo_halt
