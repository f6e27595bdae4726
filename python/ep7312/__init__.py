"""The emulated EP7312 board of MERIDOX, for tests written in Python.

    import ep7312
    board = ep7312.Board("build/firmware/meridox.elf")
    board.run_until_text(" 13 0 5\\r\\n", timeout_ms=3000)
    board.type("\\x1b")

Emulated time passes only inside the run_* calls; between them the board
stands still, so a test gives the same result on every run. The pytest
fixtures `board`, `make_board` and `ready_board` are in ep7312.pytest_plugin.
"""
try:
    from . import _board  # noqa: F401 (the compiled part)
except ImportError as e:
    raise ImportError(f"the ep7312 module's compiled part is missing ({e}): run `make python` in the source tree") from e
from .board import Board, Symbol, CLOCK_HZ, DEFAULT_LOAD_ADDRESS, DEFAULT_RAM_FILL, ENGINES
from .coverage import Tracefile
from .errors import BoardError, BoardFault, BusError, LoadError, SnapshotError, UnknownSymbol, WaitTimeout
from .interrupts import SOURCES
from .kernel import FaultReport, KernelObject, Task

__all__ = [
    "Board", "Symbol", "CLOCK_HZ", "DEFAULT_LOAD_ADDRESS", "DEFAULT_RAM_FILL", "ENGINES",
    "BoardError", "BoardFault", "BusError", "LoadError", "SnapshotError", "UnknownSymbol", "WaitTimeout", "SOURCES",
    "Task", "KernelObject", "FaultReport", "Tracefile",
]
