"""queue-isr on the emulated board: characters typed on UART1 go from the
receive interrupt through a queue to the Echo task, which prints each
line back.

Run it with
    PYTHONPATH=build/python /usr/bin/python3 -m pytest -p ep7312.pytest_plugin examples/queue-isr
"""
import pytest

pytestmark = pytest.mark.image("examples/queue-isr.elf")

READY = "Type a line and press Enter.\r\n"


@pytest.mark.parametrize("typed, shown", [
    ("hello\r", "hello"),
    ("\r", ""),
    ("a\0b\r", "a"),          # NUL travels too (and ends the string printed)
], ids=["plain", "empty", "nul"])
def test_a_line_comes_back(board, typed, shown):
    board.run_until_text(READY, timeout_ms=100)
    board.type(typed)
    board.run_until_text("characters)\r\n", timeout_ms=100)
    assert board.output().endswith(f'echo: "{shown}" ({len(typed) - 1} characters)\r\n')


def test_lines_typed_ahead_come_back_in_order(board):
    board.run_until_text(READY, timeout_ms=100)
    board.clear_output()
    board.type("one\rtwo\rthree\r")
    board.run_until_text('echo: "three" (5 characters)\r\n', timeout_ms=100)
    assert board.output() == "".join(
        f'echo: "{w}" ({len(w)} characters)\r\n' for w in ("one", "two", "three"))


def test_the_echo_task_waits_on_the_queue_by_its_name(board):
    board.run_until_text(READY, timeout_ms=100)
    assert board.task("Echo").state == "waiting on queue Keys"
