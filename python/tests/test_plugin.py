"""The pytest plugin, seen from a test session of its own: the fixtures
load the images asked for, and a failing test's report shows what it
waited for and what each of its boards printed."""
import os
import re
import subprocess
import sys
import textwrap

import pytest

import ep7312
from ep7312.pytest_plugin import firmware_dir

# The inner session imports the same package, from wherever it runs.
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(ep7312.__file__)))

# Run with --firmware-dir at the test images: their names need no directory.
INNER_TESTS = '''
import pytest

pytestmark = pytest.mark.image("host_echo.elf")

def test_waits_in_vain(board):
    board.type("hi\\r\\n")
    board.run_until_text("bye", timeout_ms=20)

def test_two_boards_fail(board, make_board):
    other = make_board("irq.elf")
    board.run_until_text("ready", timeout_ms=10)
    other.run_until_text("ready", timeout_ms=100)
    assert False, "checked on purpose"

def test_passes(board):
    board.run_until_text("host_echo: ready", timeout_ms=10)

@pytest.mark.image("host_echo.bin", binary=True)
def test_binary_in_another_firmware_dir(board):
    board.run_until_text("host_echo: ready", timeout_ms=10)
    assert board.image.endswith("tests/host_echo.bin")

@pytest.mark.image("missing.elf")
def test_missing_image(board):
    pass

@pytest.mark.image("fault_unmapped.elf")
def test_board_faults(board):
    board.run_until_text("reading", timeout_ms=100)
    board.run_until_text("never", timeout_ms=10)

@pytest.mark.image("fault_unmapped.elf", on_fault="stay")
def test_body_ends_after_an_unseen_fault(board):
    board.run_ms(100)

@pytest.mark.image("fault_unmapped.elf", on_fault="stay")
def test_body_looks_at_the_fault(board):
    board.run_ms(100)
    assert [f.kind for f in board.faults] == ["data abort"]
'''


def run_session(tmp_path, source, *args):
    (tmp_path / "test_inner.py").write_text(textwrap.dedent(source))
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "ep7312.pytest_plugin", "-p", "no:cacheprovider", "-rA",
         *args, "test_inner.py"],
        cwd=tmp_path, capture_output=True, text=True, timeout=120,
        env=dict(os.environ, PYTHONPATH=PACKAGE_PARENT, PYTHONDONTWRITEBYTECODE="1"))


@pytest.fixture(scope="module")
def session(tmp_path_factory, request):
    tmp_path = tmp_path_factory.mktemp("inner")
    return run_session(tmp_path, INNER_TESTS, "--firmware-dir", os.path.join(firmware_dir(request.config), "tests"))


def section(output, test):
    """The part of the report that belongs to `test`."""
    start = output.index(f"_ {test} _")
    end = output.find("\n___", start + 1)
    return output[start:end if end >= 0 else None]


def test_outcomes(session):
    assert session.returncode == 1, session.stdout
    assert "4 failed, 3 passed, 1 error" in session.stdout


def test_failed_wait_says_what_it_waited_for_and_what_the_board_printed(session):
    report = section(session.stdout, "test_waits_in_vain")
    assert ('E       ep7312.errors.WaitTimeout: waited 20 ms for "bye" on UART1; it did not come '
            "(the board is at 20.000 ms).\n"
            "E       Lines on UART1:\n"
            "E         | host_echo: ready\n"
            "E         | hi\n") in report
    # The traceback ends at the test's own line.
    assert ">       board.run_until_text(" in report and "def _expect" not in report
    assert re.search(r"host_echo\.elf\): UART1 at 20\.000 ms -+\nhost_echo: ready\nhi", report)


def test_each_board_of_a_failing_test_is_shown(session):
    report = section(session.stdout, "test_two_boards_fail")
    assert "AssertionError: checked on purpose" in report
    first, second = report.split(" board 1 (")[1].split(" board 2 (")
    assert "host_echo.elf): UART1 at " in first and "host_echo: ready" in first and "MERIDOX" not in first
    assert "irq.elf): UART1 at " in second and "MERIDOX Ver 1.11" in second


def test_a_failing_test_shows_the_fault_reports_and_the_tasks(session):
    report = section(session.stdout, "test_board_faults")
    assert re.search(r"E +ep7312\.errors\.BoardFault: data abort at 0x[0-9a-f]{8} in FuReader at "
                     r"fault_unmapped\.cpp:15 \(SVC mode\)", report), report
    assert re.search(r"fault_unmapped\.elf\): fault reports -+\n[0-9.]+ ms: data abort at 0x[0-9a-f]{8} "
                     r"in FuReader at fault_unmapped\.cpp:15 \(SVC mode\): load from 0x20000000: no device there; "
                     r"the board stops in __HaltDabort\n", report), report
    assert re.search(r"fault_unmapped\.elf\): tasks at [0-9.]+ ms -+\n *prio +name +state", report), report
    assert re.search(r"\n +3 +FuReader +running +[0-9]+/[0-9]+ +[0-9]+\n", report), report


def test_a_fault_fails_the_test_after_its_body_ended(session):
    report = section(session.stdout, "test_body_ends_after_an_unseen_fault")
    assert re.search(r"board \(.*fault_unmapped\.elf\) faulted at [0-9.]+ ms: data abort at 0x[0-9a-f]{8} "
                     r"in FuReader at fault_unmapped\.cpp:15", report), report
    assert "PASSED test_inner.py::test_body_looks_at_the_fault" in session.stdout


def test_passing_tests_show_no_board(session):
    assert "PASSED test_inner.py::test_passes" in session.stdout
    assert "PASSED test_inner.py::test_binary_in_another_firmware_dir" in session.stdout
    failures = session.stdout.split("= FAILURES =")[1].split("short test summary")[0]
    assert "test_passes" not in failures and "test_binary" not in failures


def test_missing_image_is_an_error_that_names_the_place(session, request):
    report = section(session.stdout, "ERROR at setup of test_missing_image")
    expected = os.path.join(firmware_dir(request.config), "tests", "missing.elf")
    assert f"LoadError: {expected}: cannot open" in report


def test_default_image_is_the_demonstration(tmp_path):
    result = run_session(tmp_path, '''
        def test_default(board):
            assert board.image.endswith("/meridox.elf")
            board.run_until_text("EXAMPLE #1", timeout_ms=100)
        ''')
    assert result.returncode == 0, result.stdout
