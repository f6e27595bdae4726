"""pytest fixtures for tests of firmware images on the emulated board.

Load it with `-p ep7312.pytest_plugin` on pytest's command line, or with
`pytest_plugins = ["ep7312.pytest_plugin"]` in the conftest.py at the top
of your tests. It gives

- `board`: a fresh, powered-on board with the image of the test's
  `@pytest.mark.image("name.elf")` marker (of the test, its class or its
  module's `pytestmark`), or the demonstration `meridox.elf` without one;
- `make_board`: `make_board("image.elf", address=None, binary=False,
  **options)` makes further boards, for tests that need more than one
  (options as for ep7312.Board);
- `ready_board`: a board at the point where its application is ready,
  restored from a snapshot: the image (the `image` marker, as for `board`)
  is booted once per session, run until the text of the test's
  `@pytest.mark.ready(text=..., ms=...)` marker has been printed on UART1
  (or for `ms` milliseconds; without the marker 100 ms), and snapshotted;
  every test that asks for it gets a board restored from that snapshot,
  so that it starts there at once;

and, when a test fails, adds to the report what each of its boards shows
in Board.report_sections(): its UART output and messages, its fault
reports and the kernel's tasks. A test whose board faulted fails, with the
fault's report, even when its body went on to the end (a board made with
on_fault="stay"), unless the test looked at the fault: caught the
BoardFault or read Board.faults. An image named by a relative path is looked for in the
firmware directory (--firmware-dir, else $MERIDOX_FIRMWARE_DIR, else the
build tree's firmware/), then from the current directory.

With `--ep7312-coverage FILE` every board counts its coverage
(Board(coverage=True), unless a test asks otherwise), and the coverage of
all of them is added up into FILE, an lcov tracefile, when the session
ends; under pytest-xdist each worker adds up its own boards' and sends them
to the controller, which writes the file.
"""
import os

import pytest

from .board import Board
from .coverage import Tracefile

DEFAULT_IMAGE = "meridox.elf"
_boards_key = pytest.StashKey()
_ready_key = pytest.StashKey()
_coverage_key = pytest.StashKey()  # config.stash: (path, Tracefile of this process's boards)
_WORKER_COVERAGE = "ep7312_coverage"  # key of a worker's counts in what it sends the controller
DEFAULT_READY_MS = 100


def pytest_addoption(parser):
    parser.addoption("--firmware-dir", default=None,
                     help="where images named by a relative path are (default: the build tree's firmware/)")
    parser.addoption("--ep7312-coverage", default=None, metavar="FILE",
                     help="write the line, function and branch coverage of every board of the session "
                          "to FILE, an lcov tracefile (for genhtml)")


def pytest_configure(config):
    path = config.getoption("--ep7312-coverage")
    if path:
        path = os.path.join(str(config.invocation_params.dir), path)
        config.stash[_coverage_key] = (path, Tracefile())
    config.addinivalue_line(
        "markers", "ready(text=None, ms=None): where `ready_board` is taken from: once UART1 has "
                   "printed `text`, or after `ms` milliseconds")
    config.addinivalue_line(
        "markers", "image(path, address=None, binary=False): the image that the `board` fixture "
                   "loads (a raw binary with binary=True or an address)")


def firmware_dir(config):
    option = config.getoption("--firmware-dir")
    if option:
        return option
    if os.environ.get("MERIDOX_FIRMWARE_DIR"):
        return os.environ["MERIDOX_FIRMWARE_DIR"]
    from . import _build
    return _build.FIRMWARE_DIR


def resolve_image(config, path):
    """`path` as given when absolute; else in the firmware directory, or
    from the current directory. A path found in neither is returned in the
    firmware directory, so that the load error names the place looked at."""
    path = os.fspath(path)
    if os.path.isabs(path):
        return path
    in_firmware = os.path.join(firmware_dir(config), path)
    if not os.path.exists(in_firmware) and os.path.exists(path):
        return os.path.abspath(path)
    return in_firmware


@pytest.fixture
def make_board(request):
    boards = request.node.stash.setdefault(_boards_key, [])
    coverage = request.config.stash.get(_coverage_key, None)

    def make(image=DEFAULT_IMAGE, address=None, binary=False, **options):
        if coverage is not None:
            options.setdefault("coverage", True)
        board = Board(**options)
        boards.append(board)
        if image is not None:
            board.load(resolve_image(request.config, image), address=address, binary=binary)
        return board

    yield make
    if coverage is not None:
        for board in boards:
            counts = board.coverage
            if counts:
                coverage[1].add(counts)


@pytest.hookimpl(optionalhook=True)
def pytest_testnodedown(node, error):
    """pytest-xdist, in the controller: a worker is done; add its counts."""
    coverage = node.config.stash.get(_coverage_key, None)
    text = getattr(node, "workeroutput", {}).get(_WORKER_COVERAGE)
    if coverage is not None and text:
        coverage[1].add_text(text)


def pytest_sessionfinish(session):
    coverage = session.config.stash.get(_coverage_key, None)
    if coverage is None:
        return
    path, counts = coverage
    if hasattr(session.config, "workerinput"):  # an xdist worker: the controller writes
        session.config.workeroutput[_WORKER_COVERAGE] = counts.text()
        return
    counts.write(path)


@pytest.fixture
def board(request, make_board):
    marker = request.node.get_closest_marker("image")
    if marker is None:
        return make_board()
    return make_board(*marker.args, **marker.kwargs)


@pytest.fixture
def ready_board(request, make_board):
    image = request.node.get_closest_marker("image")
    args, kwargs = (image.args, dict(image.kwargs)) if image else ((), {})
    ready = request.node.get_closest_marker("ready")
    text = ready.kwargs.get("text") if ready else None
    ms = ready.kwargs.get("ms") if ready else None
    if text is None and ms is None:
        ms = DEFAULT_READY_MS
    path = resolve_image(request.config, args[0] if args else kwargs.pop("image", DEFAULT_IMAGE))
    kwargs.pop("image", None)
    key = (path, tuple(args[1:]), tuple(sorted(kwargs.items())), text, ms)
    snapshots = request.config.stash.setdefault(_ready_key, {})
    board = make_board(path, *args[1:], **kwargs)
    if key not in snapshots:
        if text is not None:
            board.run_until_text(text, timeout_ms=ms if ms is not None else 10000)
        else:
            board.run_ms(ms)
        snapshots[key] = board.snapshot()
    board.restore(snapshots[key])
    return board


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    boards = item.stash.get(_boards_key, [])
    if report.when == "call" and report.passed:
        unseen = [(i, board, board.unseen_faults()) for i, board in enumerate(boards)]
        lines = []
        for i, board, faults in unseen:
            image = board.image or "no image"
            name = f"board {i + 1} ({image})" if len(boards) > 1 else f"board ({image})"
            lines.extend(f"{name} faulted at {f.ms:.3f} ms: {f}" for f in faults)
        if lines:
            report.outcome = "failed"
            report.longrepr = "\n".join(lines)
    if not report.failed:
        return
    for i, board in enumerate(boards):
        image = board.image or "no image"
        prefix = f"board {i + 1} ({image})" if len(boards) > 1 else f"board ({image})"
        for title, text in board.report_sections():
            report.sections.append((f"{prefix}: {title}", text))
