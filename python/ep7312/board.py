"""The board: load an image, run it for a while or until something
happens, type on its UARTs, look at its memory, registers and output."""
import math
import os
from collections import namedtuple

from . import _board
from .console import tail_report, visible
from .coverage import Tracefile
from .errors import BoardError, BoardFault, BusError, LoadError, SnapshotError, UnknownSymbol, WaitTimeout
from .interrupts import source_number
from .kernel import FaultReport, KernelObject, Task
from .registers import Registers

CLOCK_HZ = _board.CLOCK_HZ
DEFAULT_LOAD_ADDRESS = _board.DEFAULT_LOAD_ADDRESS
DEFAULT_RAM_FILL = _board.DEFAULT_RAM_FILL
ENGINES = _board.ENGINES  # the names Board(engine=...) takes, the reference interpreter first
DEFAULT_TIMEOUT_MS = 1000.0

_CYCLES_PER_MS = CLOCK_HZ / 1000
_MAX_CYCLES = 2**64 - 1
_LARGEST_MEMORY = 0x01000000

Symbol = namedtuple("Symbol", "name value size is_function")

# Methods that raise for their caller's mistake or wait set
# __tracebackhide__: pytest then shows the test's line, not the board's.


def _ms(value, what):
    """`value` checked as a time in milliseconds."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} is a number of milliseconds, not {type(value).__name__}")
    if math.isnan(value) or value < 0:
        raise ValueError(f"{what} must be 0 or more milliseconds, not {value}")
    return float(value)


def _ms_to_cycles(ms):
    return _MAX_CYCLES if ms * _CYCLES_PER_MS >= _MAX_CYCLES else int(ms * _CYCLES_PER_MS)


def _u32(value, what):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} is an integer, not {type(value).__name__}")
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"{what} {value:#x} does not fit in 32 bits")
    return value


def _uart(n):
    if isinstance(n, bool) or n not in (1, 2):
        raise ValueError(f"the board has UART1 and UART2; there is no UART {n!r}")
    return n


def _as_bytes(data, what):
    """Bytes as given, or a str with one byte per character (Latin-1, the
    way output() reads them back)."""
    if isinstance(data, (bytes, bytearray, memoryview)):
        return bytes(data)
    if isinstance(data, str):
        try:
            return data.encode("latin-1")
        except UnicodeEncodeError as e:
            raise ValueError(f"{what} {visible(data)!r} has a character beyond one byte "
                             f"({data[e.start]!r}); pass bytes for other encodings") from None
    raise TypeError(f"{what} is a str or bytes, not {type(data).__name__}")


class Board:
    """One emulated EP7312 board. Board(image) loads the image and powers
    the board on; Board() is a powered-on board with empty memory."""

    def __init__(self, image=None, *, address=None, binary=False, ram_fill=DEFAULT_RAM_FILL,
                 log_unimplemented=False, engine=None, idle_skip=True, on_fault="stop", coverage=False):
        if engine is not None and not isinstance(engine, str):
            raise TypeError(f"engine is a str (one of {', '.join(map(repr, ENGINES))}), not {type(engine).__name__}")
        if on_fault not in ("stop", "stay"):
            raise ValueError(f"on_fault: expected 'stop' or 'stay', not {on_fault!r}")
        self._b = _board.Board(_u32(ram_fill, "ram_fill"), bool(log_unimplemented), engine or "",
                               bool(idle_skip))
        # "stop": a run call that faults ends there and raises BoardFault;
        # "stay": the board runs on (in its halt loop), the fault is in
        # `faults` and the pytest plugin fails the test.
        self.on_fault = on_fault
        self._b.set_on_fault_stay(on_fault == "stay")
        self._faults = []
        self._seen_faults = 0   # raised as BoardFault or read from `faults`
        self._symbols = None
        self._coverage = bool(coverage)
        self._coverage_before = Tracefile()  # of the images loaded before this one
        if self._coverage:
            self._b.set_coverage(None)
        self._messages = []
        self._reports = []
        self.image = None
        self.regs = Registers(self._b)
        if image is not None:
            self.load(image, address=address, binary=binary)

    def __repr__(self):
        return f"<ep7312.Board {self.image or 'without image'} at {self.ms:.3f} ms>"

    # A board is one running machine: a copy would drive the same board.
    def __copy__(self):
        raise TypeError("an ep7312.Board cannot be copied (a copy would drive the same board); "
                        "make another Board(image) instead")

    def __deepcopy__(self, memo):
        raise TypeError("an ep7312.Board cannot be copied; make another Board(image) instead")

    def __reduce_ex__(self, protocol):
        raise TypeError("an ep7312.Board cannot be pickled; make another Board(image) instead")

    # ---- loading and booting -------------------------------------------------

    def load(self, path, address=None, binary=False):
        """Loads an ELF executable, or with `binary` or `address` a raw
        binary at `address` (the default load address if not given), and
        powers the board on. Returns the entry address. Raises LoadError;
        the board is then unchanged."""
        __tracebackhide__ = True
        if binary or address is not None:
            return self.load_binary(path, DEFAULT_LOAD_ADDRESS if address is None else address)
        return self.load_elf(path)

    def load_elf(self, path):
        __tracebackhide__ = True
        path = os.fspath(path)
        before = self._b.coverage_tracefile("") if self._coverage else ""
        return self._loaded(path, self._b.load_elf(path), before)

    def load_binary(self, path, address=DEFAULT_LOAD_ADDRESS):
        __tracebackhide__ = True
        path = os.fspath(path)
        address = _u32(address, "the load address")
        before = self._b.coverage_tracefile("") if self._coverage else ""
        return self._loaded(path, self._b.load_binary(path, address), before)

    def _loaded(self, path, result, coverage_before=""):
        __tracebackhide__ = True
        ok, error, entry = result
        if ok and coverage_before:
            self._coverage_before.add_text(coverage_before)  # the counts of the image it replaced
        if not ok:
            if error.endswith(": not an ELF file"):
                error += "; a raw binary loads with binary=True or address="
            raise LoadError(error)
        self.image = path
        self._symbols = None
        self._b.take_reports()
        self._b.set_on_fault_stay(self.on_fault == "stay")
        self._b.take_faults()
        self._reports = []
        self._faults = []
        self._seen_faults = 0
        self._seen_faults = 0
        return entry

    def power_on(self):
        """Resets the board: memory refilled, the image loaded again, the
        counters and the UART output back to nothing, the processor at the
        entry in SVC mode. The fault reports start again too."""
        self._b.power_on()
        self._b.take_reports()
        self._b.take_faults()
        self._reports = []
        self._faults = []
        self._seen_faults = 0

    # ---- snapshots -------------------------------------------------------------

    def snapshot(self):
        """The whole board as it is now (processor, memory, devices with
        their pending events, the UARTs' input still to come, emulated
        time) as bytes: picklable, and taken back by restore() of a board
        with the same image loaded. Not the output printed so far."""
        return self._b.snapshot()

    def restore(self, snap):
        """Puts the board into the state of `snap` (from snapshot(), of
        this image). Time and the counters go on from the snapshot's; the
        output starts empty. Raises SnapshotError for a snapshot of another
        image or version, or a damaged one; the board is then unchanged."""
        __tracebackhide__ = True
        if isinstance(snap, (bytearray, memoryview)):
            snap = bytes(snap)
        if not isinstance(snap, bytes):
            raise TypeError(f"a snapshot is bytes from Board.snapshot(), not {type(snap).__name__}")
        error = self._b.restore(snap)
        if error:
            raise SnapshotError(f"restore: {error}")
        self._b.take_reports()
        self._reports = []

    # ---- running ---------------------------------------------------------------

    def run_cycles(self, cycles):
        """Runs for `cycles` processor cycles (the last instruction may end
        a few cycles later)."""
        __tracebackhide__ = True
        if isinstance(cycles, bool) or not isinstance(cycles, int):
            raise TypeError(f"cycles is an integer, not {type(cycles).__name__}")
        if not 0 <= cycles <= _MAX_CYCLES:
            raise ValueError(f"cycles must be from 0 to 2**64 - 1, not {cycles}")
        self._expect(self._b.run_cycles(cycles), f"{cycles} cycles")

    def run_ms(self, ms):
        """Runs for `ms` milliseconds of emulated time."""
        __tracebackhide__ = True
        self._expect(self._b.run_cycles(_ms_to_cycles(_ms(ms, "the run time"))), f"{ms} ms")

    def run_until_pc(self, address, timeout_ms=DEFAULT_TIMEOUT_MS):
        """Runs until the processor is about to execute `address` (a number
        or a symbol's name); if it stands there already, until it comes back.
        Raises WaitTimeout when `timeout_ms` of emulated time pass first."""
        __tracebackhide__ = True
        addr = self._address(address)
        name = address if isinstance(address, str) else self._b.describe(addr)
        awaited = f"PC {addr:#010x} ({name})" if name != f"{addr:#010x}" else f"PC {addr:#010x}"
        timeout = _ms(timeout_ms, "timeout_ms")
        result = self._b.run_until_pc(addr, _ms_to_cycles(timeout))
        self._expect(result, awaited, timeout, f"the processor is at {self._b.describe(self.regs.pc)}")

    def run_until_symbol(self, name, timeout_ms=DEFAULT_TIMEOUT_MS):
        """run_until_pc() for the address of the symbol `name`."""
        __tracebackhide__ = True
        if not isinstance(name, str):
            raise TypeError(f"a symbol is named by a str, not {type(name).__name__}")
        self.run_until_pc(name, timeout_ms)

    def run_until_text(self, text, uart=1, timeout_ms=DEFAULT_TIMEOUT_MS):
        """Runs until `uart` has sent `text` (str or bytes). Each call finds
        the next occurrence: output that an earlier call matched is not
        matched again. Raises WaitTimeout when `timeout_ms` pass first."""
        __tracebackhide__ = True
        data = _as_bytes(text, "the text")
        if not data:
            raise ValueError("the text to wait for is empty")
        timeout = _ms(timeout_ms, "timeout_ms")
        result = self._b.run_until_output(_uart(uart), data, _ms_to_cycles(timeout))
        self._expect(result, f'"{visible(data.decode("latin-1"))}" on UART{uart}', timeout)

    def run_until_sent(self, uart=1, timeout_ms=DEFAULT_TIMEOUT_MS):
        """Runs until `uart` has sent everything its transmitter holds."""
        __tracebackhide__ = True
        timeout = _ms(timeout_ms, "timeout_ms")
        result = self._b.run_until_sent(_uart(uart), _ms_to_cycles(timeout))
        self._expect(result, f"UART{uart} to finish sending", timeout)

    def _expect(self, result, awaited, timeout_ms=None, where=None):
        __tracebackhide__ = True
        new = self._take_faults()
        if new and self.on_fault == "stop":
            first = new[0]
            self._seen_faults = len(self._faults)
            # The halt handler's message reaches the console, as on the command line.
            self._b.run_into_halt_loop(50.0 if first[8] else 0.0)
            raise self._fault_error(first)
        if result == _board.RunResult.Reached:
            return
        if result == _board.RunResult.Limit and timeout_ms is not None:
            message = [f"waited {timeout_ms:g} ms for {awaited}; it did not come "
                       f"(the board is at {self.ms:.3f} ms{', ' + where if where else ''})."]
            message.append(tail_report("UART1", self.output(1)))
            if self.output(2):
                message.append(tail_report("UART2", self.output(2)))
            raise WaitTimeout("\n".join(message), awaited, timeout_ms)
        raise BoardError(f"the run for {awaited} ended early ({result.name}) at {self.ms:.3f} ms")

    # ---- coverage --------------------------------------------------------------

    @property
    def coverage(self):
        """With Board(coverage=True): the line, function and branch coverage
        of every image this board ran, as an ep7312.Tracefile; None without."""
        if not self._coverage:
            return None
        counts = Tracefile().add(self._coverage_before)
        return counts.add_text(self._b.coverage_tracefile(""))

    def write_coverage(self, path):
        """Writes the coverage (Board(coverage=True)) as an lcov tracefile,
        for genhtml and lcov (see the README's "Coverage of your tests")."""
        __tracebackhide__ = True
        if not self._coverage:
            raise BoardError("the board counts no coverage: make it with Board(..., coverage=True)")
        self.coverage.write(os.fspath(path))

    def _take_faults(self):
        new = self._b.take_faults()
        self._faults.extend(new)
        return new

    @staticmethod
    def _fault_error(f):
        cycles, kind, text, pc, function, file, line, task, _ = f
        return BoardFault(text, kind, pc, function or None, file or None, line or None, task or None,
                          cycles * 1000 / CLOCK_HZ)

    @property
    def faults(self):
        """Every fault since the image was loaded (or powered on), as
        ep7312.BoardFault, in order; with on_fault="stay" the board ran on
        after each."""
        self._take_faults()
        self._seen_faults = len(self._faults)
        return [self._fault_error(f) for f in self._faults]

    def unseen_faults(self):
        """The faults that no BoardFault raised and no read of `faults`
        showed to the test: the pytest plugin fails a test that leaves any."""
        self._take_faults()
        return [self._fault_error(f) for f in self._faults[self._seen_faults:]]

    # ---- counters --------------------------------------------------------------

    @property
    def cycles(self):
        """Processor cycles since power-on."""
        return self._b.cycles

    @property
    def instructions(self):
        """Instructions executed since power-on."""
        return self._b.instructions

    @property
    def ms(self):
        """Emulated milliseconds since power-on."""
        return self._b.cycles / _CYCLES_PER_MS

    @property
    def seconds(self):
        return self._b.cycles / CLOCK_HZ

    # ---- UARTs -----------------------------------------------------------------

    def type(self, text, uart=1, at_ms=None):
        """Types `text` (str or bytes) into `uart`'s receiver: now, or at
        `at_ms` milliseconds after power-on (now if that has passed). The
        bytes enter the receive FIFO at the line rate while it has room;
        none is lost: text that would not fit beside what is still waiting
        (UART_INPUT_LIMIT bytes at most) raises ValueError, and nothing of
        it is typed."""
        data = _as_bytes(text, "the text")
        waiting = self._b.uart_pending_input(_uart(uart))
        if len(data) + waiting > _board.UART_INPUT_LIMIT:
            raise ValueError(f"the text has {len(data)} bytes and {waiting} are still waiting to be received; "
                             f"UART{uart} holds at most {_board.UART_INPUT_LIMIT} bytes: type the rest "
                             f"once the board has taken some (run it)")
        if at_ms is None:
            self._b.uart_input(_uart(uart), data)
        else:
            self._b.uart_input_at(_uart(uart), _ms(at_ms, "at_ms"), data)

    def pending_input(self, uart=1):
        """Typed bytes that have not yet entered the receive FIFO."""
        return self._b.uart_pending_input(_uart(uart))

    def output(self, uart=1):
        """What `uart` has sent since power-on (or clear_output()), one
        character per byte."""
        return self._b.uart_output(_uart(uart)).decode("latin-1")

    def output_bytes(self, uart=1):
        return self._b.uart_output(_uart(uart))

    def clear_output(self, uart=1):
        """Forgets `uart`'s output so far; run_until_text() starts afresh."""
        self._b.clear_uart_output(_uart(uart))

    # ---- interrupts --------------------------------------------------------------

    def set_interrupt(self, source, level):
        """Drives an interrupt source (a name of ep7312.SOURCES or its
        number) high or low, as a device outside the processor would."""
        self._b.set_interrupt_source(source_number(source), bool(level))

    def raise_interrupt(self, source):
        self.set_interrupt(source, True)

    def lower_interrupt(self, source):
        self.set_interrupt(source, False)

    # ---- memory ------------------------------------------------------------------

    def read32(self, address):
        """The word at `address` (a number or a symbol's name), read as the
        processor would: device registers answer, with their side effects."""
        __tracebackhide__ = True
        addr = self._address(address)
        value = self._b.read32(addr)
        if value is None:
            raise BusError(f"nothing answers a read at {addr:#010x}")
        return value

    def write32(self, address, value):
        """Writes a word as the processor would (devices included)."""
        __tracebackhide__ = True
        addr = self._address(address)
        if not self._b.write32(addr, _u32(value, "the value")):
            raise BusError(f"nothing takes a write at {addr:#010x}")

    def read(self, address, length):
        """`length` bytes of RAM or flash from `address`, without touching a
        device."""
        __tracebackhide__ = True
        addr = self._address(address)
        if isinstance(length, bool) or not isinstance(length, int) or length < 0:
            raise ValueError(f"length must be an integer of 0 or more, not {length!r}")
        # No memory of the board is larger than the SDRAM's 16 MiB.
        data = self._b.read_mem(addr, length) if length <= _LARGEST_MEMORY else None
        if data is None:
            raise BusError(f"{addr:#010x}..+{length:#x} is not all RAM or flash")
        return data

    def write(self, address, data):
        """Writes bytes into RAM or flash; nothing is written unless all of
        them fit."""
        __tracebackhide__ = True
        addr = self._address(address)
        data = _as_bytes(data, "the data")
        if addr + len(data) > 2**32 or not self._b.write_mem(addr, data):
            raise BusError(f"{addr:#010x}..+{len(data):#x} is not all RAM or flash")

    def _address(self, address):
        return self.symbol(address) if isinstance(address, str) else _u32(address, "the address")

    # ---- symbols -------------------------------------------------------------------

    def symbol(self, name):
        """The value (address) of the symbol `name` of the loaded image."""
        value = self._b.symbol(name)
        if value is None:
            raise UnknownSymbol(f"no symbol {name!r} in {self.image or 'the board (no image loaded)'}")
        return value

    @property
    def symbols(self):
        """The image's symbols by name (the first of equal names)."""
        if self._symbols is None:
            self._symbols = {}
            for s in self._b.symbols():
                self._symbols.setdefault(s[0], Symbol(*s))
        return self._symbols

    def describe(self, address):
        """`address` as the reports name code: "ConsumerTask(void*) at
        msgs.cpp:60" (the function demangled, the file and line from the
        image's debug information); "function+0x10" where the image has no
        line for it, the address in hex where no function holds it."""
        return self._b.describe(_u32(address, "the address"))

    # ---- the kernel's view and the fault reports -----------------------------------

    @property
    def has_kernel(self):
        """Whether the image exports the kernel's table for debuggers."""
        return self._b.has_kernel()

    def tasks(self):
        """The kernel's tasks now, as ep7312.Task, in the order of its task
        list (newest first); [] before the kernel runs or without one."""
        return [Task(*row) for row in self._b.tasks()]

    def task(self, name):
        """The task of that name (or priority). Raises LookupError naming
        the tasks there are."""
        __tracebackhide__ = True
        tasks = self.tasks()
        for t in tasks:
            if t.name == name or t.prio == name:
                return t
        there = ", ".join(f"{t.name} (prio {t.prio})" for t in tasks) or "none: the kernel does not run yet"
        raise LookupError(f"no task {name!r}; the tasks are {there}")

    def objects(self):
        """The kernel's objects in use now, as ep7312.KernelObject: its
        event blocks (semaphores, mailboxes, queues, mutexes), then flag
        groups and memory partitions; [] without a kernel."""
        return [KernelObject(*row) for row in self._b.objects()]

    @property
    def fault_reports(self):
        """The fault reports since the image was loaded, as
        ep7312.FaultReport, in order. Each fault is reported once."""
        self._reports.extend(FaultReport(c, t) for c, t in self._b.take_reports())
        return list(self._reports)

    # ---- what a failing test shows -------------------------------------------------

    @property
    def messages(self):
        """What the board reported (an unmodelled register, ...), in order."""
        self._messages.extend(self._b.take_messages())
        return list(self._messages)

    def report_sections(self, max_bytes=16384):
        """(title, text) pairs for a failing test's report: each UART's
        output (its last `max_bytes`), the board's messages, the fault
        reports and the kernel's tasks."""
        sections = []
        for uart in (1, 2):
            text = self.output(uart)
            if uart == 2 and not text:
                continue
            head = f"UART{uart} at {self.ms:.3f} ms"
            if len(text) > max_bytes:
                head += f", first {len(text) - max_bytes} bytes left out"
                text = text[-max_bytes:]
            sections.append((head, text.replace("\r\n", "\n")))
        if self.messages:
            sections.append(("board messages", "\n".join(self.messages)))
        if self.fault_reports:
            sections.append(("fault reports", "\n".join(str(r) for r in self.fault_reports)))
        tasks = self.tasks()
        if tasks:
            lines = [f"{'prio':>4}  {'name':<16} {'state':<24} {'stack used/size':>15} {'peak':>6}"]
            for t in tasks:
                used = f"{t.stack_used}/{t.stack_words}" if t.stack_used is not None else "-"
                peak = "-" if t.stack_peak is None else str(t.stack_peak)
                lines.append(f"{t.prio:>4}  {t.name:<16} {t.state:<24} {used:>15} {peak:>6}")
            sections.append((f"tasks at {self.ms:.3f} ms", "\n".join(lines)))
        return sections
