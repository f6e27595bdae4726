"""Coverage from Python: Board(coverage=True), write_coverage(), the
tracefiles added up, and the pytest plugin's --ep7312-coverage with and
without pytest-xdist."""
import importlib.util
import os
import subprocess
import sys
import textwrap

import pytest

import ep7312
from ep7312 import Board, BoardError, Tracefile
from ep7312.pytest_plugin import firmware_dir

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(ep7312.__file__)))
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COVER_S = os.path.join(SOURCE_DIR, "tests", "firmware", "cover", "cover.S")


@pytest.fixture
def cover(request):
    return os.path.join(firmware_dir(request.config), "tests", "cover.elf")


def record(tracefile, path):
    return next(rec for (test, sf), rec in tracefile.records.items() if sf == path)


def test_a_board_counts_its_coverage_and_writes_it(cover, tmp_path):
    board = Board(cover, coverage=True)
    board.run_ms(2)
    counts = board.coverage
    c_file = os.path.join(SOURCE_DIR, "tests", "firmware", "cover", "cover_c.c")
    assert record(counts, c_file)["fnda"] == {"cover_twice": 2, "cover_never": 0, "cover_say": 1}
    asm = record(counts, COVER_S)
    addne = next(n for n, line in enumerate(open(COVER_S), 1) if "addne" in line)
    assert asm["brda"][(addne, 0, 0)] == 2 and asm["brda"][(addne, 0, 1)] == 1
    # the file is the emulator's own tracefile, byte for byte
    board.write_coverage(tmp_path / "run.info")
    assert (tmp_path / "run.info").read_text() == board._b.coverage_tracefile("")


def test_counts_of_an_image_stay_when_another_is_loaded(cover):
    board = Board(cover, coverage=True)
    board.run_ms(1)
    board.load(cover)
    board.run_ms(1)
    assert record(board.coverage, COVER_S)["fnda"]["cover_start"] == 2
    board.power_on()  # the same image: counting goes on
    board.run_ms(1)
    assert record(board.coverage, COVER_S)["fnda"]["cover_start"] == 3


def test_without_coverage_or_line_information(cover, request):
    board = Board(cover)
    assert board.coverage is None
    with pytest.raises(BoardError, match=r"Board\(\.\.\., coverage=True\)"):
        board.write_coverage("never.info")
    raw = Board(os.path.join(firmware_dir(request.config), "tests", "host_echo.bin"), binary=True, coverage=True)
    raw.run_ms(1)
    assert not raw.coverage
    assert any("no line information" in m for m in raw.messages)


def test_tracefiles_add_up():
    a = Tracefile("TN:\nSF:/x.c\nFN:3,f\nFNDA:1,f\nBRDA:4,0,0,-\nBRDA:4,0,1,-\nDA:3,1\nDA:4,0\nend_of_record\n")
    b = Tracefile("TN:\nSF:/x.c\nFN:3,f\nFNDA:2,f\nBRDA:4,0,0,0\nBRDA:4,0,1,5\nDA:3,2\nDA:4,5\nend_of_record\n")
    assert a.add(b).text() == ("TN:\nSF:/x.c\nFN:3,f\nFNDA:3,f\nFNF:1\nFNH:1\nBRDA:4,0,0,0\nBRDA:4,0,1,5\n"
                               "BRF:2\nBRH:1\nDA:3,3\nDA:4,5\nLF:2\nLH:2\nend_of_record\n")
    with pytest.raises(ValueError, match="line 1 of the tracefile is no lcov record"):
        Tracefile("hello\n")


INNER_TESTS = '''
import pytest

pytestmark = pytest.mark.image("tests/cover.elf")

@pytest.mark.parametrize("ms", [1, 2, 3, 4])
def test_runs(board, ms):
    board.run_ms(ms)

def test_two_boards(board, make_board):
    make_board("tests/cover.elf").run_ms(1)
    board.run_ms(1)

def test_fails(board):
    board.run_ms(1)
    assert False, "on purpose"
'''


def run_session(tmp_path, *args):
    (tmp_path / "test_inner.py").write_text(textwrap.dedent(INNER_TESTS))
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "ep7312.pytest_plugin", "-p", "no:cacheprovider",
         "--firmware-dir", firmware_dir_of_build(), *args, "test_inner.py"],
        cwd=tmp_path, capture_output=True, text=True, timeout=120,
        env=dict(os.environ, PYTHONPATH=PACKAGE_PARENT, PYTHONDONTWRITEBYTECODE="1"))


def firmware_dir_of_build():
    from ep7312 import _build
    return os.environ.get("MERIDOX_FIRMWARE_DIR") or _build.FIRMWARE_DIR


@pytest.mark.parametrize("workers", [None, "2"])
def test_the_plugin_adds_up_every_board_of_the_session(tmp_path, workers):
    if workers and importlib.util.find_spec("xdist") is None:
        pytest.fail("pytest-xdist is not installed (scripts/install-deps.sh installs python3-pytest-xdist)")
    args = ["--ep7312-coverage", "all.info"] + (["-n", workers] if workers else [])
    r = run_session(tmp_path, *args)
    assert r.returncode == 1, r.stdout + r.stderr
    assert "1 failed, 5 passed" in r.stdout, r.stdout
    # a failing test's report still shows its board, from whichever worker ran it
    assert "board (" in r.stdout and "on purpose" in r.stdout
    counts = Tracefile((tmp_path / "all.info").read_text())
    # seven boards, each through the start once and cover_twice twice
    assert record(counts, COVER_S)["fnda"]["cover_start"] == 7
    if workers:
        alone = run_session(tmp_path / "..", "--ep7312-coverage", str(tmp_path / "alone.info"))
        assert alone.returncode == 1
        assert (tmp_path / "alone.info").read_text() == (tmp_path / "all.info").read_text()
