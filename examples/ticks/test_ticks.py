"""ticks on the emulated board: once a second the Meter task reports how
late after the tick it woke, at least and at most; the Busy task above it
makes the difference.

Run it with
    PYTHONPATH=build/python /usr/bin/python3 -m pytest -p ep7312.pytest_plugin examples/ticks
"""
import re

import pytest

pytestmark = pytest.mark.image("examples/ticks.elf")

REPORT = re.compile(r"wake-up after the tick: min (\d+) us, max (\d+) us, "
                    r"jitter (\d+) us, missed ticks (\d+)\r\n")


def test_jitter_stays_within_the_tick(board):
    for _ in range(3):
        board.run_until_text("missed ticks", timeout_ms=1100)  # one report a second
    board.run_until_text("\r\n", timeout_ms=10)
    reports = [tuple(map(int, r)) for r in REPORT.findall(board.output())]
    assert len(reports) == 3
    for low, high, jitter, missed in reports:
        assert low < 50            # woken on an idle tick: a few microseconds
        assert 300 < high < 1000   # behind Busy's 0.45 ms of work, within the tick
        assert jitter == high - low
        assert missed == 0
