"""Snapshots from Python: bytes that pickle, a restore that runs on as one
run would, refusals that leave the board alone, and the `ready_board`
fixture that boots once per session."""
import pickle

import pytest

import ep7312
from ep7312 import SnapshotError


def test_a_restored_board_runs_on_as_the_board_it_was_taken_of(make_board):
    one = make_board()
    one.run_ms(300)
    snap = pickle.loads(pickle.dumps(one.snapshot()))
    before = one.output()
    other = make_board()
    other.restore(snap)
    assert (other.cycles, other.instructions) == (one.cycles, one.instructions)
    one.run_ms(500)
    other.run_ms(500)
    assert before + other.output() == one.output()
    assert (other.cycles, other.instructions, other.regs.pc) == (one.cycles, one.instructions, one.regs.pc)
    assert other.read(0x06000000, 0xC000) == one.read(0x06000000, 0xC000)
    # Back in time on the same board.
    one.restore(bytearray(snap))
    assert one.ms == pytest.approx(300, abs=0.01)


@pytest.mark.parametrize("damage, says", [
    (lambda s: s[:-1], "damaged"),
    (lambda s: s[:20] + bytes([s[20] ^ 1]) + s[21:], "damaged"),
    (lambda s: b"garbage" * 10, "not a snapshot"),
    (lambda s: s[:8] + b"\x07\x00\x00\x00" + s[12:], "format version 7"),
])
def test_a_damaged_snapshot_is_refused_and_the_board_is_unchanged(board, damage, says):
    board.run_ms(50)
    snap = board.snapshot()
    board.run_ms(10)
    at = board.cycles
    with pytest.raises(SnapshotError, match=says):
        board.restore(damage(snap))
    assert board.cycles == at
    with pytest.raises(TypeError):
        board.restore("a string")


def test_a_snapshot_of_another_image_is_refused(make_board):
    echo = make_board("tests/host_echo.elf")
    with pytest.raises(SnapshotError, match="another image"):
        make_board().restore(echo.snapshot())


_ready_at = []


@pytest.mark.ready(text="EXAMPLE #1")
@pytest.mark.parametrize("test", ["first", "second"])
def test_ready_board_starts_each_test_where_the_application_is_ready(ready_board, test):
    assert ready_board.output() == ""
    _ready_at.append(ready_board.cycles)
    assert len(set(_ready_at)) == 1
    ready_board.run_ms(50)
    assert ready_board.output() != ""
