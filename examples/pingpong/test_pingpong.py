"""pingpong on the emulated board: Ping gives the semaphore every 200 ms
but skips every fourth round; Pong waits for it at most 300 ms.

Run it with
    PYTHONPATH=build/python /usr/bin/python3 -m pytest -p ep7312.pytest_plugin examples/pingpong
"""
import re

import pytest

pytestmark = pytest.mark.image("examples/pingpong.elf")

ROUND = re.compile(r"ping (\d+)(: skipped)?\r\n  pong(: time-out)? after (\d+) ms\r\n")


def test_every_fourth_round_pong_times_out(board):
    board.run_ms(2400)
    rounds = ROUND.findall(board.output())
    assert [int(r[0]) for r in rounds] == list(range(1, 13))
    for number, skipped, timed_out, waited in rounds:
        if int(number) % 4 == 0:
            assert skipped and timed_out and int(waited) == 300
        else:
            assert not skipped and not timed_out and int(waited) < 300


def test_the_time_out_is_300_ms_of_emulated_time(board):
    board.run_until_text("ping 3\r\n  pong after 200 ms\r\n", timeout_ms=1000)
    wait_began = board.ms  # Pong prints, then waits again at once
    board.run_until_text("ping 4: skipped\r\n", timeout_ms=300)
    board.run_until_text("  pong: time-out after 300 ms\r\n", timeout_ms=400)
    assert 300 <= board.ms - wait_began < 305
