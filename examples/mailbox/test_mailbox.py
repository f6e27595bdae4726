"""mailbox on the emulated board: Sensor posts a reading every 250 ms,
Display takes each one from the mailbox and prints it.

Run it with
    PYTHONPATH=build/python /usr/bin/python3 -m pytest -p ep7312.pytest_plugin examples/mailbox
"""
import re

import pytest

pytestmark = pytest.mark.image("examples/mailbox.elf")

READING = re.compile(r"reading (\d+): (\d+\.\d\d) C\r\n")


def test_every_reading_arrives_once_in_order_with_its_float(board):
    board.run_ms(2100)
    out = board.output()
    readings = READING.findall(out)
    assert [int(n) for n, _ in readings] == list(range(1, 10))
    assert [t for _, t in readings] == [f"{20 + 0.25 * (n % 8):.2f}" for n in range(1, 10)]
    assert "dropped" not in out and "no reading" not in out


def test_display_prints_inside_the_post_every_250_ms(board):
    board.run_until_text("reading 1: 20.25 C\r\n", timeout_ms=100)
    first = board.ms
    board.run_until_text("reading 2: 20.50 C\r\n", timeout_ms=300)
    assert 249 <= board.ms - first <= 251


def test_display_waits_on_the_mailbox_by_its_name(board):
    board.run_until_text("reading 1: 20.25 C\r\n", timeout_ms=100)
    board.run_ms(10)
    display = board.task("Display")
    assert display.state == "waiting on mailbox Readings"
