@ Start-up of the bare UART image: vector block, reset path, IRQ entry.
@ The boot code forwards every exception to the entry of the same offset
@ in this block.

    .syntax unified
    .arm

    .equ MODE_IRQ, 0x12
    .equ MODE_SVC, 0x13
    .equ NOINT,    0xC0
    .equ IRQ_STACK_TOP, 0x0600C000
    .equ SVC_STACK_TOP, 0x0600BC00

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
    b       bare_irq                @ 0x18 IRQ
    b       bare_halt               @ 0x1C FIQ

    .text

@ bare_start: reset path, entered in SVC mode with IRQ and FIQ masked.
@ Changes r0-r3 and the IRQ and SVC stack pointers; ends in bare_main.
    .type bare_start, %function
bare_start:
    msr     cpsr_c, #(MODE_IRQ | NOINT)     @ IRQ mode: give it its stack
    ldr     sp, =IRQ_STACK_TOP
    msr     cpsr_c, #(MODE_SVC | NOINT)     @ back to SVC mode: its stack
    ldr     sp, =SVC_STACK_TOP
    ldr     r0, =bare_data_load             @ copy the initial values of the data
    ldr     r1, =bare_data_start
    ldr     r2, =bare_data_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b
    ldr     r1, =bare_bss_start             @ clear the zero-initialised data
    ldr     r2, =bare_bss_end
    mov     r3, #0
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b
    bl      bare_main                       @ run the program
    b       bare_halt                       @ it does not return; stop if it does

@ bare_irq: IRQ entry, in IRQ mode with IRQ masked. Saves the registers a C
@ routine may change, calls bare_tick and returns to the interrupted code.
    .type bare_irq, %function
bare_irq:
    sub     lr, lr, #4                      @ return address of the interrupted instruction
    stmfd   sp!, {r0-r3, r12, lr}           @ save what the call may change
    bl      bare_tick                       @ serve the timer
    ldmfd   sp!, {r0-r3, r12, pc}^          @ restore and return, CPSR from SPSR

@ bare_halt: the end of the program and of every unexpected exception.
@ Loops forever; changes nothing.
    .global bare_halt
    .type bare_halt, %function
bare_halt:
    b       bare_halt

@ bare_enable_irq: clears the I bit of the CPSR. Changes r0; SVC mode.
    .global bare_enable_irq
    .type bare_enable_irq, %function
bare_enable_irq:
    mrs     r0, cpsr                        @ current status
    bic     r0, r0, #0x80                   @ accept IRQ
    msr     cpsr_c, r0
    bx      lr

@ bare_disable_irq: sets the I bit of the CPSR. Changes r0; SVC mode.
    .global bare_disable_irq
    .type bare_disable_irq, %function
bare_disable_irq:
    mrs     r0, cpsr                        @ current status
    orr     r0, r0, #0x80                   @ refuse IRQ
    msr     cpsr_c, r0
    bx      lr
