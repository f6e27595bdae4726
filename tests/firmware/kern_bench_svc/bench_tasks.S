@ The two tasks whose switches the kernel benchmark times for the services.
@ Each call the host times has a global label on its BL or after it.
@
@ W (priority 5): BENCH_ROUNDS waits on the mailbox, the queue and the flag
@ group; then BENCH_ROUNDS times: wait on the kick semaphore, take the
@ mutex (P owns it), give it back; then it suspends itself.
@ P (priority 10): BENCH_ROUNDS posts to each of the three; then BENCH_ROUNDS
@ times: take the mutex, kick W, give the mutex back; then it spins.

#define BENCH_ROUNDS 20
#define FLAG_SET_ANY_CONSUME 0x83       @ OS_FLAG_WAIT_SET_ANY | OS_FLAG_CONSUME

        .syntax unified
        .arm
        .text

@ void BenchWaiter(void *pdata)
@ Mode: SVC, a task; never returns. Changes: R0..R4, R12, LR.
        .global BenchWaiter
        .global BenchAfterMboxPend
        .global BenchAfterQPend
        .global BenchAfterFlagPend
        .global BenchMutexPendCall
        .global BenchAfterMutexPend
        .type   BenchWaiter, %function
BenchWaiter:
        mov     r4, #BENCH_ROUNDS       @ rounds on the mailbox
1:      ldr     r0, =BenchpMbox         @ OSMboxPend(BenchpMbox, 0, &BenchbErr)
        ldr     r0, [r0]
        mov     r1, #0
        ldr     r2, =BenchbErr
        bl      OSMboxPend
BenchAfterMboxPend:
        subs    r4, r4, #1              @ next round
        bne     1b
        mov     r4, #BENCH_ROUNDS       @ rounds on the queue
2:      ldr     r0, =BenchpQ            @ OSQPend(BenchpQ, 0, &BenchbErr)
        ldr     r0, [r0]
        mov     r1, #0
        ldr     r2, =BenchbErr
        bl      OSQPend
BenchAfterQPend:
        subs    r4, r4, #1              @ next round
        bne     2b
        mov     r4, #BENCH_ROUNDS       @ rounds on the flag group
3:      ldr     r0, =BenchpGrp          @ OSFlagPend(BenchpGrp, 1, SET_ANY | CONSUME, 0, &BenchbErr)
        ldr     r0, [r0]
        mov     r1, #1
        mov     r2, #FLAG_SET_ANY_CONSUME
        mov     r3, #0
        ldr     r12, =BenchbErr         @ the fifth argument on the stack, kept 8-byte aligned
        sub     sp, sp, #8
        str     r12, [sp]
        bl      OSFlagPend
BenchAfterFlagPend:
        add     sp, sp, #8              @ drop the argument
        subs    r4, r4, #1              @ next round
        bne     3b
        mov     r4, #BENCH_ROUNDS       @ rounds on the mutex
4:      ldr     r0, =BenchpKick         @ OSSemPend(BenchpKick, 0, &BenchbErr): P owns the mutex then
        ldr     r0, [r0]
        mov     r1, #0
        ldr     r2, =BenchbErr
        bl      OSSemPend
        ldr     r0, =BenchpMutex        @ OSMutexPend(BenchpMutex, 0, &BenchbErr): P is raised
        ldr     r0, [r0]
        mov     r1, #0
        ldr     r2, =BenchbErr
BenchMutexPendCall:
        bl      OSMutexPend
BenchAfterMutexPend:
        ldr     r0, =BenchpMutex        @ OSMutexPost(BenchpMutex): nobody waits
        ldr     r0, [r0]
        bl      OSMutexPost
        subs    r4, r4, #1              @ next round
        bne     4b
        mov     r0, #0xFF               @ OSTaskSuspend(OS_PRIO_SELF): P alone from now on
        bl      OSTaskSuspend
5:      b       5b
        .size   BenchWaiter, . - BenchWaiter
        .ltorg

@ void BenchPoster(void *pdata)
@ Mode: SVC, a task; never returns. Changes: R0..R4, R12, LR.
        .global BenchPoster
        .global BenchMboxPostCall
        .global BenchQPostCall
        .global BenchFlagPostCall
        .global BenchAfterKick
        .global BenchMutexPostCall
        .global BenchSpin
        .type   BenchPoster, %function
BenchPoster:
        mov     r4, #BENCH_ROUNDS       @ rounds on the mailbox
1:      ldr     r0, =BenchpMbox         @ OSMboxPost(BenchpMbox, (void *)1)
        ldr     r0, [r0]
        mov     r1, #1
BenchMboxPostCall:
        bl      OSMboxPost
        subs    r4, r4, #1              @ next round
        bne     1b
        mov     r4, #BENCH_ROUNDS       @ rounds on the queue
2:      ldr     r0, =BenchpQ            @ OSQPost(BenchpQ, (void *)1)
        ldr     r0, [r0]
        mov     r1, #1
BenchQPostCall:
        bl      OSQPost
        subs    r4, r4, #1              @ next round
        bne     2b
        mov     r4, #BENCH_ROUNDS       @ rounds on the flag group
3:      ldr     r0, =BenchpGrp          @ OSFlagPost(BenchpGrp, 1, OS_FLAG_SET, &BenchbErr)
        ldr     r0, [r0]
        mov     r1, #1
        mov     r2, #1
        ldr     r3, =BenchbErr
BenchFlagPostCall:
        bl      OSFlagPost
        subs    r4, r4, #1              @ next round
        bne     3b
        mov     r4, #BENCH_ROUNDS       @ rounds on the mutex
4:      ldr     r0, =BenchpMutex        @ OSMutexPend(BenchpMutex, 0, &BenchbErr): free, taken
        ldr     r0, [r0]
        mov     r1, #0
        ldr     r2, =BenchbErr
        bl      OSMutexPend
        ldr     r0, =BenchpKick         @ OSSemPost(BenchpKick): W runs and waits for the mutex
        ldr     r0, [r0]
        bl      OSSemPost
BenchAfterKick:
        ldr     r0, =BenchpMutex        @ OSMutexPost(BenchpMutex): back to priority 10, W owns it
        ldr     r0, [r0]
BenchMutexPostCall:
        bl      OSMutexPost
        subs    r4, r4, #1              @ next round
        bne     4b
BenchSpin:
        b       BenchSpin               @ spin: every tick interrupts here
        .size   BenchPoster, . - BenchPoster
        .ltorg
