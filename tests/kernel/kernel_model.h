// A reference model of the kernel's scheduling, written from the kernel's
// contract (what each service promises its caller), not from its code: a
// task per priority, the ready set, delays and time-outs counted in ticks,
// semaphores with their counts and wait lists, the scheduler lock and the
// interrupt level. The model test (model_test.cpp) makes the same random
// calls on the real kernel on the emulated board and here, and compares
// the two after every call.
//
// What the model holds for a task: whether it exists, is suspended, how
// many ticks of a delay or time-out are left, the semaphore its wait is on
// (and whether it is still on that semaphore's wait list), whether that
// wait's time-out has ended, the delete request flag, and the result that
// its call in progress will return. A task is ready when it exists, is not
// suspended, has no delay left and either waits on nothing or its wait's
// time-out has ended. With the scheduler unlocked, the highest-priority
// ready task runs after every call at task level and at the end of every
// interrupt.
//
// How to add a call kind (a mailbox post, a mutex pend, a change of
// priority, ...):
//   1. Give it a number in tests/firmware/kern_model/km_calls.h, with its
//      arguments and result words, and carry it out in KM_Exec of
//      tests/firmware/kern_model/kern_model.cpp.
//   2. Give it a case in Model::call(), which sees whether it is made at
//      interrupt level (in_isr_): check the arguments in the kernel's order
//      of errors, change the state, set the result with done() (or leave
//      the caller blocked with block(), to be given its result later), and
//      call schedule() where the service may switch tasks.
//   3. Let the generator make it (Generator::task_call / isr_call in
//      model_test.cpp), with its weight and only where it is legal for the
//      caller (the observer task must never block).
//   4. New state (a mailbox's message, a mutex's owner) goes into State,
//      into the image's views (KM_Look) and into compare() in
//      model_test.cpp; a new way to wait is a new value of Task::wait_kind
//      beside the semaphore's, and readiness (ready()) and the task view
//      (expected_stat()) learn it.
//   5. name() gives it a readable form for the reports.
//
// Mailboxes, queues and the flag group are there so: a wait's slot
// (Task::wait) is a semaphore slot, KM_MBOX0 + a mailbox slot, KM_Q0 + a
// queue slot or KM_FLAG0, and a wait ended by a post returns the message
// (or the flags got) in r1. The one memory partition is its free blocks in
// the order they are given. Mutexes and the change of priority, which move
// tasks between priorities, are not in the model: the image kern_opt tests
// them case by case.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/kern_model/km_calls.h"

namespace kmodel {

// Error codes and values of the kernel's contract.
enum : std::uint32_t {
    NO_ERR = 0,
    ERR_PEND_ISR = 2,
    ERR_INVALID_OPT = 7,
    ERR_TASK_WAITING = 8,
    TIMEOUT = 10,
    TASK_NOT_EXIST = 11,
    ERR_TASK_CREATE_ISR = 16,
    PRIO_EXIST = 40,
    PRIO_ERR = 41,
    PRIO_INVALID = 42,
    MBOX_FULL = 20,
    Q_FULL = 30,
    SEM_OVF = 50,
    FLAG_ERR_NOT_RDY = 152,
    MEM_NO_FREE_BLKS = 113,
    MEM_FULL = 114,
    TASK_DEL_ERR = 60,
    TASK_DEL_IDLE = 61,
    TASK_DEL_REQ = 62,
    TASK_DEL_ISR = 63,
    TIME_NOT_DLY = 80,
    TIME_INVALID_MINUTES = 81,
    TIME_INVALID_SECONDS = 82,
    TIME_INVALID_MILLI = 83,
    TIME_ZERO_DLY = 84,
    TASK_SUSPEND_PRIO = 90,
    TASK_SUSPEND_IDLE = 91,
    TASK_RESUME_PRIO = 100,
    TASK_NOT_SUSPENDED = 101,
    ERR_DEL_ISR = 140,
};
constexpr std::uint32_t kPrioSelf = 0xFF, kIdlePrio = 63, kLowestPrio = 63;
constexpr std::uint32_t kStatSem = 0x01, kStatMbox = 0x02, kStatQ = 0x04, kStatSuspend = 0x08;
constexpr std::uint32_t kPostBroadcast = 0x01, kPostFront = 0x02;
constexpr std::uint32_t kStatFlag = 0x20;
constexpr std::uint32_t kFlagClrAll = 0, kFlagClrAny = 1, kFlagSetAll = 2, kFlagSetAny = 3, kFlagConsume = 0x80;
constexpr std::uint32_t kFlagClr = 0, kFlagSet = 1;
constexpr std::uint32_t kSemMax = 65535, kLockMax = 254;   // the last level of 255 is the kernel's
constexpr std::uint32_t kDelNoPend = 0, kDelAlways = 1;

struct Call {
    std::uint32_t kind = KM_NONE, a = 0, b = 0, c = 0;
};
struct Result {
    std::uint32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    bool operator==(const Result&) const = default;
};

// A run's start: its priorities (the observer among them), those created
// at the start, and its semaphores (count, or none).
struct Setup {
    std::vector<std::uint32_t> prios;
    std::uint32_t created = 0;                 // bit i: prios[i] exists at the start
    std::array<int, KM_SEMS> sems{};           // initial count, -1 for no semaphore
};

struct Task {
    bool exists = false;
    bool suspended = false;
    std::uint32_t delay = 0;      // ticks left of a delay or time-out, 0 for none
    int wait = -1;                // slot of the wait in progress (semaphore, KM_MBOX0 + mailbox,
                                  // KM_Q0 + queue), -1 for none
    bool listed = false;          // on that semaphore's wait list
    bool timed_out = false;       // the wait's time-out has ended; it returns OS_TIMEOUT
    bool del_req = false;
    std::uint32_t flag_want = 0, flag_type = 0;   // a wait on the flag group: the flags, the wait type
    bool busy = false;            // a call of the task has not returned yet
    bool fresh = true;            // created, has made no call yet
    Result result;                // what that call returns
};

struct Sem {
    bool live = false;
    std::uint32_t count = 0;
};

struct Mbox {
    bool live = false;
    std::uint32_t msg = 0;        // 0: empty
};

struct Queue {
    bool live = false;
    std::vector<std::uint32_t> msgs;   // the next one taken first
};

// The one partition: its free blocks, the next one taken first.
struct Partition {
    std::vector<std::uint32_t> free;
};

struct State {
    std::array<Task, 64> task{};
    std::array<Sem, KM_SEMS> sem{};
    std::array<Mbox, KM_MBOXES> mbox{};
    std::array<Queue, KM_QS> q{};
    Partition mem;
    std::uint32_t flags = 0;         // the one flag group's
    std::uint32_t cur = kIdlePrio;   // the running task
    std::uint32_t lock = 0;          // scheduler lock nesting
    std::uint32_t time = 0;          // OSTime
};

class Model {
public:
    void reset(const Setup& setup);

    // The running task makes a call.
    void task_call(const Call& c);
    // One interrupt: the tick, then timer 2's call (either may be absent),
    // then the switch at its end.
    void interrupt(bool tick, const Call* timer2);

    // The result of timer 2's last call.
    const Result& isr_result() const { return isr_result_; }
    const State& state() const { return s_; }

    bool ready(std::uint32_t prio) const;
    std::uint64_t ready_set() const;
    std::uint32_t highest_ready() const;
    // The task state word OSTaskQuery shows, and the wait list of a slot
    // (bit p for priority p).
    std::uint32_t expected_stat(std::uint32_t prio) const;
    std::uint64_t waiters(std::uint32_t slot) const;

    // The running task's call has returned; the result to check, once.
    bool take_result(std::uint32_t prio, Result* r);

    static std::string name(const Call& c);

private:
    void call(const Call& c);
    void tick();
    void schedule();
    void done(Result r);
    void block();
    void run(std::uint32_t prio);
    void hand_over(std::uint32_t prio, std::uint32_t err, std::uint32_t msg = 0);
    void wait_on(std::uint32_t slot, std::uint32_t timeout);
    void del_event(std::uint32_t slot, std::uint32_t opt);
    void post_msg(std::uint32_t slot, std::uint32_t msg, bool broadcast);
    // The flags of the group that meet a wait (0: not met), and taking
    // them away for a consuming wait.
    std::uint32_t flags_met(std::uint32_t want, std::uint32_t type) const;
    void consume(std::uint32_t got, std::uint32_t type);
    void remove(std::uint32_t prio);
    std::uint32_t resolve(std::uint32_t prio) const { return prio == kPrioSelf ? s_.cur : prio; }
    Task& t(std::uint32_t prio) { return s_.task[prio]; }

    State s_;
    bool in_isr_ = false;
    Result isr_result_;
    std::array<bool, 64> to_check_{};
};

}  // namespace kmodel
