// A fault of the image, as the probes found it: what the run's end, the
// debugger's stop and the Python exception are made of.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"

namespace ep7312::probe {

enum class FaultKind : std::uint8_t {
    Halt,           // an exception that a halt handler stops on
    StackOverflow,  // a task's stack pointer or lowest stack word out of bounds
    TaskReturned,   // a task returned from its body into address 0
    EmptyIsrSlot,   // the IRQ dispatcher is about to call a slot with no code in it
    UnhandledVector,// an exception whose vector leads to a loop, or a slot with no code
};

// "exception", "stack overflow", "task returned", "empty ISR slot", "unhandled exception".
const char* fault_kind_name(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::Halt;
    std::string text;          // the report, without the program's name
    std::string exception;     // "data abort", "undefined instruction", ... for Halt and UnhandledVector
    std::uint32_t pc = 0;      // the faulting instruction (the interrupted one for a fault seen at an IRQ)
    std::string function;      // the function holding pc, "" if none
    std::string file;          // its source file (last component), "" if not known
    std::uint32_t line = 0;    // 0 if not known
    std::string task;          // the task it concerns (the running one), "" before the kernel runs
    int task_prio = -1;        // that task's priority, -1 if none
    int signal = 11;           // what a debugger is told: 4 SIGILL, 11 SIGSEGV, 12 SIGSYS
    // Where the core is when the probes see it, and how to take it back to pc.
    bool halts = false;        // the board goes on into a halt handler's loop
    bool at_exception = false; // seen at an exception's entry: the mode's SPSR holds the status at pc
    std::uint32_t vector = 0;  // that exception's vector, where the core goes next
};

// Run the board until its halt handler loops (a branch to itself) and
// UART1 has sent its last byte, for at most `ms` of emulated time: the
// message of the halt handler reaches the console.
void run_into_halt_loop(Board& board, double ms);

}  // namespace ep7312::probe
