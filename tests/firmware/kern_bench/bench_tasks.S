@ The two tasks whose switches the kernel benchmark times. Each call the
@ host times has a global label on its BL and one after it.
@
@ W (priority 5): BENCH_SEM_ROUNDS waits on BenchpSem, then BENCH_DLY_ROUNDS
@ one-tick sleeps, then suspends itself.
@ P (priority 10): BENCH_SEM_ROUNDS posts to BenchpSem, then spins at BenchSpin.

#define BENCH_SEM_ROUNDS 40
#define BENCH_DLY_ROUNDS 40

        .syntax unified
        .arm
        .text

@ void BenchWaiter(void *pdata)
@ Mode: SVC, a task; never returns. Changes: R0..R4, R12, LR.
        .global BenchWaiter
        .global BenchPendCall
        .global BenchAfterPend
        .global BenchDlyCall
        .type   BenchWaiter, %function
BenchWaiter:
        mov     r4, #BENCH_SEM_ROUNDS   @ rounds of waiting
1:      ldr     r0, =BenchpSem          @ OSSemPend(BenchpSem, 0, &BenchbErr)
        ldr     r0, [r0]
        mov     r1, #0
        ldr     r2, =BenchbErr
BenchPendCall:
        bl      OSSemPend
BenchAfterPend:
        subs    r4, r4, #1              @ next round
        bne     1b
        mov     r4, #BENCH_DLY_ROUNDS   @ rounds of sleeping
2:      mov     r0, #1                  @ OSTimeDly(1)
BenchDlyCall:
        bl      OSTimeDly
        subs    r4, r4, #1              @ next round
        bne     2b
        mov     r0, #0xFF               @ OSTaskSuspend(OS_PRIO_SELF): P alone from now on
        bl      OSTaskSuspend
3:      b       3b
        .size   BenchWaiter, . - BenchWaiter
        .ltorg

@ void BenchPoster(void *pdata)
@ Mode: SVC, a task; never returns. Changes: R0..R4, R12, LR.
        .global BenchPoster
        .global BenchPostCall
        .global BenchSpin
        .type   BenchPoster, %function
BenchPoster:
        mov     r4, #BENCH_SEM_ROUNDS   @ rounds of posting
1:      ldr     r0, =BenchpSem          @ OSSemPost(BenchpSem)
        ldr     r0, [r0]
BenchPostCall:
        bl      OSSemPost
        subs    r4, r4, #1              @ next round
        bne     1b
BenchSpin:
        b       BenchSpin               @ spin: every tick interrupts here
        .size   BenchPoster, . - BenchPoster
        .ltorg
