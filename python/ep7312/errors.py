"""What the board raises. Every message says what failed and where."""


class BoardError(Exception):
    """Base of the board's own errors."""


class LoadError(BoardError):
    """The image could not be loaded ("PATH: not an ELF file", ...)."""


class SnapshotError(BoardError):
    """A snapshot the board cannot take: of another image, another format
    version, or damaged. The board is then unchanged."""


class BusError(BoardError):
    """An address that no memory or register of the board answers."""


class UnknownSymbol(BoardError, LookupError):
    """A name that the loaded image's symbol table does not have."""


class WaitTimeout(BoardError):
    """A run_until_* call ran out of time before what it waited for came.

    `awaited` names it, `timeout_ms` is the emulated time allowed, and the
    message ends with the last lines the board printed.
    """

    def __init__(self, message, awaited, timeout_ms):
        super().__init__(message)
        self.awaited = awaited
        self.timeout_ms = timeout_ms


class BoardFault(BoardError):
    """The image faulted during a run call: an exception that a halt handler
    stops on, a task stack overflow, a task that returned from its body, an
    interrupt source with an empty ISR slot, or an exception with no
    handler. The message is the emulator's report.

    `kind` ("data abort", "undefined instruction", "SWI", "prefetch abort",
    "stack overflow", "task returned", "empty ISR slot", ...), `pc` the
    faulting instruction (the interrupted one for a fault seen at an
    interrupt), `function`, `file` and `line` where it is (None when not
    known), `task` the task's name (None before the kernel runs) and `ms`
    the emulated time it was found at.
    """

    def __init__(self, message, kind, pc, function, file, line, task, ms):
        super().__init__(message)
        self.kind = kind
        self.pc = pc
        self.function = function
        self.file = file
        self.line = line
        self.task = task
        self.ms = ms
