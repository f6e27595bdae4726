@ The coverage test's program. Each line that the test checks ends in a
@ comment "ran: N" (how often its instruction runs; a conditional one only
@ when its condition holds) and, for a conditional instruction,
@ "held: H of N" (its condition held H times of the N it was reached).
@ Runs in SVC mode with interrupts masked, as the reset leaves it.

    .syntax unified
    .arm

    .equ SVC_STACK_TOP, 0x0600BC00

    .section .vectors, "ax"
    .global cover_reset
    .type cover_reset, %function
cover_reset:
    b       cover_start             @ ran: 1
    b       cover_halt              @ ran: 0
    b       cover_halt              @ ran: 0
    b       cover_halt              @ ran: 0
    b       cover_halt              @ ran: 0
    b       cover_halt              @ ran: 0
    b       cover_halt              @ ran: 0
    b       cover_halt              @ ran: 0

    .text

@ cover_start: counts r4 from 1 to 3, adding 10 to r5 when r4 is odd and 100
@ when it is even, calls cover_twice twice, says it is done and stops in
@ cover_halt. Changes r0-r3, r4, r5, r12, lr and the SVC stack pointer.
    .type cover_start, %function
cover_start:
    ldr     sp, =SVC_STACK_TOP      @ ran: 1
    mov     r4, #0                  @ ran: 1
    mov     r5, #0                  @ ran: 1
1:  add     r4, r4, #1              @ ran: 3
    tst     r4, #1                  @ ran: 3
    addne   r5, r5, #10             @ ran: 2 held: 2 of 3
    addeq   r5, r5, #100            @ ran: 1 held: 1 of 3
    cmp     r4, #3                  @ ran: 3
    blo     1b                      @ ran: 2 held: 2 of 3
    cmp     r5, #0                  @ ran: 1
    movmi   r0, #1                  @ ran: 0 held: 0 of 1
    bl      cover_twice             @ ran: 1
    bl      cover_twice             @ ran: 1
    bl      cover_say               @ ran: 1
    ldr     r0, =0x12345678         @ ran: 1
    b       cover_halt              @ ran: 1

@ cover_unused: never called. Its literal pool follows it (the word there,
@ 0x12345678, would read as a conditional instruction). Changes r0.
    .type cover_unused, %function
cover_unused:
    movne   r0, #0                  @ ran: 0 held: 0 of 0
    bx      lr                      @ ran: 0
    .ltorg

@ cover_halt: the end. Loops forever; changes nothing.
    .global cover_halt
    .type cover_halt, %function
cover_halt:
    b       cover_halt
