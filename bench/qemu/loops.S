@ The benchmark loops of bench_cpu_bench as images for QEMU's versatilepb
@ board (-cpu ti925t): the same instructions, run for an outer count read
@ from kCount (QEMU's loader device writes it), then an exit through
@ semihosting. LOOP selects the loop: 1 the ALU loop, 2 the critical
@ section, 3 the Thumb loop. Runs in SVC mode, as QEMU starts the image.
@ Changes every register; nothing returns.

        .syntax unified
        .equ    kCount, 0x20000         @ outer passes, written by QEMU
        .equ    kData, 0x30000          @ the loops' data word at +4

        .text
        .arm
        .global _start
_start:
        ldr     r0, =kData              @ r0, r4: the data the loops use
        mov     r4, r0
        ldr     r2, =0x9E3779B9         @ r2: the ALU loops' addend
        ldr     r7, =kCount
        ldr     r7, [r7]                @ r7: outer passes left
        cmp     r7, #0                  @ none: exit at once
        beq     done
.if LOOP == 3
        adr     r8, thumb_loop + 1      @ enter the Thumb loop
        bx      r8
.endif
outer:
        mov     r6, #1000               @ r6: inner passes
.if LOOP == 1
loop:   add     r1, r1, r2              @ the ALU loop
        eor     r3, r1, r1, lsl #3
        mov     r4, r3, lsr #5
        ldr     r5, [r0, #4]
        add     r5, r5, r4
        str     r5, [r0, #4]
        subs    r6, r6, #1
        bne     loop
.endif
.if LOOP == 2
loop:   bl      enter                   @ the critical section, as a call
        subs    r6, r6, #1
        bne     loop
.endif
        subs    r7, r7, #1              @ next outer pass
        bne     outer
done:
        mov     r0, #0x18               @ semihosting SYS_EXIT
        ldr     r1, =0x20026            @ ADP_Stopped_ApplicationExit
        svc     0x123456
        b       .

.if LOOP == 2
enter:  mrs     r0, cpsr                @ save the status, mask IRQ and FIQ
        orr     r1, r0, #0xC0
        msr     cpsr_c, r1
        ldr     r2, [r4]                @ count
        add     r2, r2, #1
        str     r2, [r4]
        msr     cpsr_c, r0              @ restore
        bx      lr
.endif

.if LOOP == 3
        .thumb
        .align  2
thumb_loop:
        movs    r6, #255                @ r6: inner passes
tloop:  adds    r1, r1, r2
        lsls    r3, r1, #3
        eors    r3, r1
        lsrs    r4, r3, #5
        ldr     r5, [r0, #4]
        adds    r5, r5, r4
        str     r5, [r0, #4]
        subs    r6, #1
        bne     tloop
        subs    r7, #1                  @ next outer pass
        bne     thumb_loop
        adr     r1, done_arm            @ back to ARM state for the exit
        bx      r1
        .align  2
        .arm
done_arm:
        b       done
.endif
        .ltorg
