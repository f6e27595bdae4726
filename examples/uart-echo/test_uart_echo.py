"""uart-echo on the emulated board: a line editor over a 16-byte buffer.
Backspace erases the last character (and nothing on an empty line); keys
beyond the 15th ring the bell and are not stored; each line comes back
with its length.

Run it with
    PYTHONPATH=build/python /usr/bin/python3 -m pytest -p ep7312.pytest_plugin examples/uart-echo
"""
import pytest

pytestmark = pytest.mark.image("examples/uart-echo.elf")

PROMPT = "> "


@pytest.mark.parametrize("typed, shown, stored", [
    ("hello\r", "hello", "hello"),
    ("\r", "", ""),
    ("hellp\bo\r", "hellp\b \bo", "hello"),
    ("\bab\r", "ab", "ab"),                                        # nothing to erase
    ("abcdefghijklmnopqrst\r", "abcdefghijklmno" + "\a" * 5, "abcdefghijklmno"),
    ("a" * 15 + "b\bc\r", "a" * 15 + "\a\b \bc", "a" * 14 + "c"),  # erasing makes room again
], ids=["plain", "empty", "backspace", "backspace-first", "overflow", "overflow-then-backspace"])
def test_edits_a_bounded_line(board, typed, shown, stored):
    board.run_until_text(PROMPT, timeout_ms=100)
    board.clear_output()
    board.type(typed)
    board.run_until_text(PROMPT, timeout_ms=100)  # the next line's prompt: the task runs on
    assert board.output() == f'{shown}\r\necho: "{stored}" ({len(stored)} characters)\r\n{PROMPT}'


def test_lines_typed_ahead_are_not_lost(board):
    board.type("one\rtwo\rthree\r")
    for line in ("one", "two", "three"):
        board.run_until_text(f'echo: "{line}" ({len(line)} characters)\r\n', timeout_ms=100)
