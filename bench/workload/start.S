@ Entry of the workload image (bench/workload/workload.c), the same for our
@ engines and for QEMU's versatilepb board: the iterations are read from
@ kCount (QEMU's loader device writes it; the benchmark pokes it), the result
@ is stored at kResult and compared with kExpect when that is not 0, and the
@ image ends with a semihosting exit: status 0 when the result is as
@ expected, 1 when not. Our benchmark stops at the SWI vector instead.
@ Runs in SVC mode, ARM state (the workload may be Thumb code); changes
@ every register; nothing returns.

        .syntax unified
        .equ    kCount, 0x20000         @ iterations, written by the host
        .equ    kExpect, 0x20004        @ the result expected, or 0
        .equ    kResult, 0x20008        @ the result, written here
        .equ    kStack, 0x80000         @ top of the stack

        .text
        .arm
        .global _start
_start:
        ldr     sp, =kStack             @ a stack below 512 KiB
        ldr     r0, =kCount
        ldr     r0, [r0]                @ r0: the iterations
        ldr     r1, =workload
        mov     lr, pc                  @ call it, in its own state
        bx      r1
        ldr     r1, =kResult
        str     r0, [r1]                @ the result for the host
        ldr     r1, =kExpect
        ldr     r1, [r1]
        cmp     r1, #0                  @ nothing expected, or as expected:
        cmpne   r1, r0
        ldreq   r1, =0x20026            @ ADP_Stopped_ApplicationExit (status 0)
        ldrne   r1, =0x20023            @ ADP_Stopped_RunTimeErrorUnknown (status 1)
        mov     r0, #0x18               @ semihosting SYS_EXIT
        svc     0x123456
        b       .
        .ltorg
