"""hello on the emulated board: a line once a second, with the elapsed
time in seconds and, printed as a float, in minutes.

Run it with
    PYTHONPATH=build/python /usr/bin/python3 -m pytest -p ep7312.pytest_plugin examples/hello
"""
import re

import pytest

pytestmark = pytest.mark.image("examples/hello.elf")

LINE = re.compile(r"Hello from MERIDOX: (\d+) s, (\d+\.\d{3}) min\r\n")


def test_prints_once_a_second_with_a_float(board):
    times = []
    for _ in range(5):
        board.run_until_text(" min\r\n", timeout_ms=1100)  # at most a second apart
        times.append(board.ms)
    # The task sleeps a second after each line, so the line's own sending
    # time adds to the period.
    for earlier, later in zip(times, times[1:]):
        assert 1000 <= later - earlier < 1010
    lines = LINE.findall(board.output())
    assert [int(s) for s, _ in lines] == [0, 1, 2, 3, 4]
    for seconds, minutes in lines:
        assert float(minutes) == pytest.approx(int(seconds) / 60, abs=0.0005)
