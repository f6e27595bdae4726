"""Interrupt sources raised and lowered from Python, on the interrupt test
image: its command 'm' unmasks two typed mask words for a moment and
prints the ISR slots of the handlers that ran, between STX and ETX."""
import pytest

import ep7312

pytestmark = pytest.mark.image("tests/irq.elf")


def handlers_run(board, mask1, mask2=0):
    board.clear_output()
    board.type(f"m0x{mask1:X}\r0x{mask2:X}\r")
    board.run_until_text("\x04", timeout_ms=100)
    out = board.output()
    return out[out.index("\x02") + 1:out.index("\x03")]


@pytest.mark.parametrize("raised, mask1, mask2, calls", [
    (["EINT3"], 0x80, 0, "3c"),
    ([7], 0x80, 0, "3c"),
    (["tc1oi", "URXINT2"], 0x100, 0x2000, "40,70"),
    (["EINT3"], 0, 0, ""),                      # raised but masked
    ([], 0x80, 0, ""),
])
def test_raised_sources_reach_their_handlers(board, raised, mask1, mask2, calls):
    board.run_until_text("ready\x04", timeout_ms=100)
    for source in raised:
        board.raise_interrupt(source)
    assert handlers_run(board, mask1, mask2) == calls
    assert board.read32("CallCount") == (len(calls.split(",")) if calls else 0)


def test_lowered_source_is_no_longer_served(board):
    board.run_until_text("ready\x04", timeout_ms=100)
    board.set_interrupt("EINT3", True)
    assert handlers_run(board, 0x80) == "3c"
    board.set_interrupt("EINT3", False)
    assert handlers_run(board, 0x80) == ""


@pytest.mark.parametrize("source, error, match", [
    ("EINT9", ValueError, "no interrupt source 'EINT9'; the sources are EXTFIQ, BLINT"),
    (20, ValueError, "no interrupt source 20; the sources are EXTFIQ \\(0\\), BLINT"),
    (48, ValueError, "no interrupt source 48"),
    (True, TypeError, "name or a number, not bool"),
])
def test_unknown_sources_are_refused(board, source, error, match):
    with pytest.raises(error, match=match):
        board.raise_interrupt(source)


def test_source_names_are_the_status_register_bits():
    assert ep7312.SOURCES["EINT3"] == 7
    assert ep7312.SOURCES["URXINT2"] == 16 + 13
    assert ep7312.SOURCES["DAIINT"] == 32
