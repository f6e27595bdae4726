"""What the emulator sees of the kernel running on the board: its tasks,
and the fault reports (an exception a halt handler stops on, a stack
overflow, a failed task creation, a task returning from its body)."""
from dataclasses import dataclass
from typing import Optional

from . import _board


@dataclass(frozen=True)
class Task:
    """One task of the kernel's list, as GDB shows its thread."""
    prio: int
    name: str
    state: str              # "running", "ready", "delayed", "suspended", "waiting on a semaphore",
                            # "waiting on mailbox Readings" (the object by its name, where it has one)
    running: bool
    entry: int              # the task's body
    saved_sp: int           # its stack pointer while it does not run
    stack_bottom: int       # the stack is [stack_bottom, stack_end); both 0 when not known
    stack_end: int
    stack_used: Optional[int]    # words in use now
    stack_peak: Optional[int]    # the deepest it has been, in words
    cpu_percent: Optional[float]  # share of the cycles (see cpu_exact)
    cpu_exact: bool         # counted exactly, else the share of interrupts that found it running
    switches: Optional[int]  # switches into the task, when counted

    @property
    def stack_words(self):
        return (self.stack_end - self.stack_bottom) // 4


@dataclass(frozen=True)
class KernelObject:
    """One of the kernel's objects in use: a semaphore, mailbox, queue,
    mutex, event flag group or memory partition."""
    kind: str               # "semaphore", "mailbox", "queue", "mutex", "event flag group", "partition"
    name: str               # as the kernel keeps it; "" when it has none
    address: int            # its handle
    value: int              # a semaphore's count, a mailbox's message (0: empty), a queue's messages,
                            # a mutex owner's priority (255: free), a group's flags, a partition's free blocks
    size: int               # a queue's room, a mutex's inheritance priority, a partition's blocks; else 0
    waited_on: bool         # a task waits on it


_KINDS = (
    ("stack overflow", "stack overflow"),
    ("task creation failed", "task creation failed"),
    ("IRQ source ", "empty ISR slot"),
)


@dataclass(frozen=True)
class FaultReport:
    """A report of the probes, as the emulator prints it after "ep7312-emu: "."""
    cycles: int             # when it was made
    text: str

    @property
    def ms(self):
        return self.cycles * 1000 / _board.CLOCK_HZ

    @property
    def kind(self):
        """"stack overflow", "task creation failed", "task returned", or the
        exception ("data abort", "undefined instruction", ...)."""
        for prefix, kind in _KINDS:
            if self.text.startswith(prefix):
                return kind
        if " returned from its body" in self.text or self.text.startswith("the reset path runs again"):
            return "task returned"
        return self.text.split(" at ", 1)[0]

    def __str__(self):
        return f"{self.ms:.3f} ms: {self.text}"
