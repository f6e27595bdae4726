"""Running: for a time, until a PC, a symbol or a text; time-outs that
say what was awaited and what the board printed; time standing still
between calls; the same run twice giving the same board."""
import math
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import ep7312

pytestmark = pytest.mark.image("tests/host_echo.elf")


def test_run_for_cycles_and_milliseconds(board):
    board.run_cycles(1000)
    assert 1000 <= board.cycles < 1010
    board.run_ms(2)
    assert 1000 + 2 * 74000 <= board.cycles < 1000 + 2 * 74000 + 10
    assert board.ms == pytest.approx(board.cycles / 74000)
    assert board.instructions > 0


def test_time_stands_still_between_calls(board):
    board.run_until_text("ready\r\n", timeout_ms=10)
    before = (board.cycles, board.instructions, board.regs.as_dict())
    board.type("x")
    board.type("y", at_ms=1)
    board.output()
    board.read32("echo_main")
    board.raise_interrupt("EINT1")
    board.lower_interrupt("EINT1")
    assert (board.cycles, board.instructions, board.regs.as_dict()) == before
    assert board.output() == "host_echo: ready\r\n"


def test_the_same_script_gives_the_same_board(make_board):
    def script():
        board = make_board("tests/host_echo.elf")
        board.type("one", at_ms=0.5)
        board.run_until_text("one", timeout_ms=10)
        board.type("two")
        board.run_ms(3.25)
        return board.cycles, board.instructions, board.regs.as_dict(), board.output(), board.read(0x0909C200, 64)

    assert script() == script()


def test_every_engine_gives_the_same_board(make_board):
    def script(**options):
        board = make_board("tests/host_echo.elf", **options)
        board.type("one", at_ms=0.5)
        board.run_until_text("one", timeout_ms=10)
        board.run_ms(3.25)
        return board.cycles, board.instructions, board.regs.as_dict(), board.output(), board.read(0x0909C200, 64)

    assert ep7312.ENGINES[0] == "interpreter" and {"blocks", "jit"} <= set(ep7312.ENGINES)
    reference = script(engine="interpreter", idle_skip=False)
    for engine in ep7312.ENGINES:
        for idle_skip in (False, True):
            assert script(engine=engine, idle_skip=idle_skip) == reference, (engine, idle_skip)
    with pytest.raises(ValueError, match=r"^engine: expected '\w+'(, '\w+')* or '\w+', not 'fast'$") as e:
        make_board("tests/host_echo.elf", engine="fast")
    assert all(f"'{name}'" in str(e.value) for name in ep7312.ENGINES)


def test_until_pc_and_symbol_stop_on_the_instruction(board):
    board.run_until_symbol("echo_main", timeout_ms=1)
    assert board.regs.pc == board.symbol("echo_main")
    assert board.output() == ""
    # Standing on the address already: the run goes to its next arrival,
    # which the echo loop never makes.
    with pytest.raises(ep7312.WaitTimeout):
        board.run_until_pc(board.symbol("echo_main"), timeout_ms=1)
    board.power_on()
    board.run_until_pc(board.symbol("echo_main"), timeout_ms=1)
    assert board.regs.pc == board.symbol("echo_main")


def test_each_wait_for_a_text_takes_the_next_one(board):
    board.type("xax")
    board.run_until_text("x", timeout_ms=10)
    board.run_until_text("x", timeout_ms=10)
    assert board.output().endswith("xax")
    with pytest.raises(ep7312.WaitTimeout):
        board.run_until_text("x", timeout_ms=10)
    board.clear_output()
    board.type(b"x")
    board.run_until_text("x", timeout_ms=10)
    assert board.output() == "x"


def test_time_out_names_what_was_awaited_and_the_last_lines(board):
    board.type("".join(f"line {n}\r\n" for n in range(1, 13)) + "z" * 300 + "\x1b")
    with pytest.raises(ep7312.WaitTimeout) as caught:
        board.run_until_text("never\r\n", timeout_ms=50)
    message = str(caught.value)
    first, *rest = message.split("\n")
    assert first.startswith('waited 50 ms for "never\\r\\n" on UART1; it did not come (the board is at 50.')
    assert rest == ["Last 10 of 14 lines on UART1:"] + [f"  | line {n}" for n in range(4, 13)] + [
        "  | ..." + "z" * 118 + "\\e"]
    assert caught.value.awaited == '"never\\r\\n" on UART1'
    assert caught.value.timeout_ms == 50


def test_time_out_of_a_pc_tells_where_the_processor_is(board):
    with pytest.raises(ep7312.WaitTimeout) as caught:
        board.run_until_symbol("echo_reset", timeout_ms=5)
    message = str(caught.value)
    assert message.startswith(f"waited 5 ms for PC {board.symbol('echo_reset'):#010x} (echo_reset); "
                              "it did not come (the board is at 5.000 ms, the processor is at echo_main at host_echo.c:")
    assert message.endswith("Lines on UART1:\n  | host_echo: ready")


def test_time_out_on_a_silent_board(make_board):
    board = make_board(None)
    with pytest.raises(ep7312.WaitTimeout, match="UART1 has printed nothing."):
        board.run_until_text("hello", uart=1, timeout_ms=1)


@pytest.mark.parametrize("call, error, match", [
    (lambda b: b.run_ms(-1), ValueError, "0 or more milliseconds, not -1"),
    (lambda b: b.run_ms(math.nan), ValueError, "not nan"),
    (lambda b: b.run_ms("1"), TypeError, "number of milliseconds"),
    (lambda b: b.run_cycles(-1), ValueError, "from 0 to 2\\*\\*64 - 1"),
    (lambda b: b.run_cycles(1.5), TypeError, "integer"),
    (lambda b: b.run_until_text("x", timeout_ms=-5), ValueError, "timeout_ms must be"),
    (lambda b: b.run_until_text("", timeout_ms=1), ValueError, "empty"),
    (lambda b: b.run_until_text("x", uart=3), ValueError, "there is no UART 3"),
    (lambda b: b.run_until_sent(uart=0), ValueError, "there is no UART 0"),
    (lambda b: b.run_until_symbol("no_such_symbol"), ep7312.UnknownSymbol,
     "no symbol 'no_such_symbol' in .*host_echo.elf"),
    (lambda b: b.run_until_pc(2**32), ValueError, "does not fit in 32 bits"),
])
def test_bad_arguments_are_refused_before_anything_runs(board, call, error, match):
    with pytest.raises(error, match=match):
        call(board)
    assert board.cycles == 0


def test_far_time_out_is_cut_to_the_counter(board):
    board.type("q")
    board.run_until_text("q", timeout_ms=1e300)
    board.run_until_sent(timeout_ms=math.inf)
    assert board.ms < 3


CTRL_C_SCRIPT = '''
import sys, time
import ep7312
board = ep7312.Board(sys.argv[1], idle_skip=False)  # its wait for a key would take no time
print("running", flush=True)
try:
    board.run_ms(1e9)
except KeyboardInterrupt:
    print("interrupted", flush=True)
board.type("after")
board.run_until_text("after", timeout_ms=10)
print("runs on", flush=True)
try:
    time.sleep(30)
except KeyboardInterrupt:
    print("Python's own handler is back", flush=True)
'''


def test_ctrl_c_ends_a_long_run_and_the_board_runs_on(board):
    script = subprocess.Popen([sys.executable, "-c", CTRL_C_SCRIPT, board.image], stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(ep7312.__file__))))
    try:
        assert script.stdout.readline() == "running\n"
        time.sleep(0.2)
        script.send_signal(signal.SIGINT)
        assert script.stdout.readline() == "interrupted\n"
        assert script.stdout.readline() == "runs on\n"
        time.sleep(0.2)
        script.send_signal(signal.SIGINT)
        assert script.stdout.readline() == "Python's own handler is back\n"
        assert script.wait(timeout=10) == 0
    finally:
        script.kill()
        script.wait()


# Executing every instruction: the fast-forward skips the wait for a key at once.
@pytest.mark.image("tests/host_echo.elf", idle_skip=False)
def test_other_threads_may_not_touch_a_running_board(board):
    seen, finished = [], threading.Event()

    def meanwhile():
        while not finished.is_set():
            try:
                board.cycles
            except RuntimeError:
                break               # the run has begun
        for call in (lambda: board.output(), lambda: board.run_ms(1), lambda: board.regs.pc):
            try:
                call()
                seen.append("done")
            except RuntimeError as e:
                seen.append(str(e))

    other = threading.Thread(target=meanwhile)
    other.start()
    board.run_ms(2000)
    finished.set()
    other.join()
    assert seen == ["the board is running in another thread; use it from there"] * 3
    assert board.output() == "host_echo: ready\r\n"
