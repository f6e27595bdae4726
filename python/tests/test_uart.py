"""Typing into a UART, now and at a time, and reading what it sent, on the
echo image, which sends back every byte it receives."""
import pytest

pytestmark = pytest.mark.image("tests/host_echo.elf")

READY = "host_echo: ready\r\n"


def test_typed_text_is_echoed(board):
    board.run_until_text(READY, timeout_ms=10)
    board.type("hello\r")
    board.run_until_text("hello\r", timeout_ms=10)
    assert board.output() == READY + "hello\r"


def test_text_typed_for_a_time_arrives_then(board):
    board.type("late", at_ms=20)
    board.type("early", at_ms=5)
    board.run_ms(19)
    assert board.output() == READY + "early"
    assert board.pending_input() == 4
    board.run_until_text("late", timeout_ms=5)
    assert 20 < board.ms < 21
    assert board.pending_input() == 0


def test_every_byte_value_goes_through_unchanged(board):
    board.run_until_text(READY, timeout_ms=10)
    every_byte = bytes(range(256))
    board.type(every_byte)
    board.type(every_byte.decode("latin-1"))
    board.run_until_text(every_byte * 2, timeout_ms=100)
    assert board.output_bytes()[len(READY):] == every_byte * 2
    assert board.output()[len(READY):] == every_byte.decode("latin-1") * 2


def test_input_beyond_the_fifo_waits_and_is_not_lost(board):
    text = "".join(chr(ord("a") + n % 26) for n in range(1000))
    board.type(text)
    board.run_until_text(text, timeout_ms=200)


@pytest.mark.parametrize("call, error, match", [
    (lambda b: b.type("\u20ac"), ValueError, "beyond one byte.*pass bytes"),
    (lambda b: b.type(42), TypeError, "str or bytes, not int"),
    (lambda b: b.type("x", uart=True), ValueError, "no UART True"),
    (lambda b: b.type("x", at_ms=-1), ValueError, "at_ms must be 0 or more"),
    (lambda b: b.output(uart=7), ValueError, "no UART 7"),
    (lambda b: b.clear_output(uart=0), ValueError, "no UART 0"),
])
def test_bad_uart_arguments(board, call, error, match):
    with pytest.raises(error, match=match):
        call(board)
    assert board.pending_input() == 0


def test_text_beyond_what_the_uart_holds_raises_and_types_nothing(board):
    from ep7312 import _board
    board.type(b"x" * (_board.UART_INPUT_LIMIT - 10))
    with pytest.raises(ValueError, match="still waiting"):
        board.type(b"y" * 11)
    assert board.pending_input() == _board.UART_INPUT_LIMIT - 10
    board.type(b"z" * 10)
    assert board.pending_input() == _board.UART_INPUT_LIMIT
