"""Loading images: ELF and raw binary, and the errors of each."""
import pytest

import ep7312
from ep7312.pytest_plugin import resolve_image

ECHO = "tests/host_echo.elf"


def test_elf_loads_powered_on_at_its_entry(make_board):
    board = make_board(ECHO)
    assert board.regs.pc == ep7312.DEFAULT_LOAD_ADDRESS
    assert board.regs.cpsr & 0xFF == 0xD3        # SVC mode, IRQ and FIQ masked
    assert (board.cycles, board.instructions, board.output()) == (0, 0, "")
    assert board.symbol("echo_main") == board.symbols["echo_main"].value
    assert board.symbols["echo_main"].is_function


@pytest.mark.parametrize("how", [dict(binary=True), dict(address=ep7312.DEFAULT_LOAD_ADDRESS)])
def test_raw_binary_runs_like_its_elf(make_board, how):
    board = make_board("tests/host_echo.bin", **how)
    board.run_until_text("host_echo: ready\r\n", timeout_ms=10)
    assert board.symbols == {}


@pytest.mark.parametrize("image, how, error", [
    ("no/such.elf", {}, "no/such.elf: cannot open"),
    ("tests/host_echo.bin", {}, "not an ELF file; a raw binary loads with binary=True or address="),
    ("tests/host_echo.bin", dict(address=0x20000000), "lies outside the board's memory"),
    ("tests/host_echo.bin", dict(address=0x0600BFF0), "lies outside the board's memory"),
    ("tests", dict(binary=True), "is a directory"),
])
def test_failed_load_says_why_and_keeps_the_board(make_board, request, image, how, error):
    board = make_board(ECHO)
    board.run_until_text("ready\r\n", timeout_ms=10)
    with pytest.raises(ep7312.LoadError, match=error):
        board.load(resolve_image(request.config, image), **how)
    assert board.image.endswith(ECHO)
    board.type("still here")
    board.run_until_text("still here", timeout_ms=10)


def test_power_on_starts_the_image_again(make_board):
    board = make_board(ECHO)
    board.run_until_text("ready\r\n", timeout_ms=10)
    board.type("abc")
    board.run_until_text("abc", timeout_ms=10)
    board.power_on()
    assert (board.cycles, board.output(), board.pending_input()) == (0, "", 0)
    board.run_until_text("host_echo: ready\r\n", timeout_ms=10)


@pytest.mark.parametrize("how", ["copy", "deepcopy", "pickle"])
def test_a_board_cannot_be_copied(make_board, how):
    import copy
    import pickle
    board = make_board(ECHO)
    make = {"copy": copy.copy, "deepcopy": copy.deepcopy, "pickle": pickle.dumps}[how]
    with pytest.raises(TypeError, match="cannot be"):
        make(board)
