"""The kernel-aware view (the tasks, their states and stacks) and the
fault reports, as Python objects."""
import re
import subprocess

import pytest

import ep7312


def test_the_demonstrations_tasks_once_the_workers_run(board):
    board.run_until_text(" 13 0 5\r\n", timeout_ms=3000)
    tasks = {t.prio: t for t in board.tasks()}
    assert sorted(tasks) == list(range(11)) + [62, 63]
    assert [t.name for t in board.tasks()][-2:] == ["uC/OS-II Stat", "uC/OS-II Idle"]
    start, idle = tasks[0], board.task("uC/OS-II Idle")
    assert start.name == "TaskStart" and start.stack_words == 256
    assert idle.prio == 63 and idle.stack_words == 512
    assert sum(t.running for t in tasks.values()) == 1
    for t in tasks.values():
        assert t.state in ("running", "ready", "delayed"), t
        assert t.stack_bottom < t.stack_end
        assert 0 < t.stack_used <= t.stack_peak <= t.stack_words, t
        assert not t.running and t.stack_bottom <= t.saved_sp < t.stack_end or t.running
        assert board.describe(t.entry).split(" at ")[0] in ("Task", "TaskStart", "OS_TaskStat", "OS_TaskIdle"), t
        assert t.cpu_exact is False and 0 <= t.cpu_percent <= 100
    # The idle task has almost all the time, sampled at the interrupts.
    assert tasks[63].cpu_percent > 80
    assert board.fault_reports == []


def test_no_tasks_before_the_kernel_runs_and_without_a_kernel(board, make_board):
    board.run_until_symbol("OSStart")  # every task made, none run yet
    assert board.has_kernel and board.tasks() == []
    with pytest.raises(LookupError, match="no task 'Idle'; the tasks are none: the kernel does not run yet"):
        board.task("Idle")
    bare = make_board("tests/host_echo.elf")
    bare.run_ms(5)
    assert not bare.has_kernel and bare.tasks() == [] and bare.fault_reports == []


@pytest.mark.parametrize("image, reports", [
    ("tests/fault_stack.elf", [
        ("stack overflow", r"stack overflow: task FsGreedy \(prio 2\): its saved SP 0x[0-9a-f]{8} lies outside "
                           r"its stack 0x[0-9a-f]{8}\.\.0x[0-9a-f]{8} \(256 words\)"),
        ("prefetch abort", r"prefetch abort at 0x[0-9a-f]{8} .*\(IRQ mode\): fetch from .*; the board stops in "
                           r"__HaltPabort"),
    ]),
    ("tests/fault_unmapped.elf", [
        ("data abort", r"data abort at 0x[0-9a-f]{8} in FuReader at fault_unmapped\.cpp:15 \(SVC mode\): load from 0x20000000: "
                       r"no device there; the board stops in __HaltDabort$"),
    ]),
    ("tests/fault_tasks.elf", [
        ("task creation failed", r"task creation failed \(OSTaskCreate/OSTaskCreateExt\): priority 11, error 70 "
                                 r"\(OS_NO_MORE_TCB"),
        ("task returned", r"task FtReturner \(prio 1\) returned from its body FtReturner at fault_tasks\.cpp:20; "
                          r"the board starts again"),
    ]),
], ids=["stack", "unmapped", "tasks"])
def test_fault_reports(make_board, image, reports):
    # Staying on, the board runs past each fault and reports what follows.
    board = make_board(image, on_fault="stay")
    board.run_ms(300)
    got = board.fault_reports
    kinds = [f.kind for f in board.faults]
    assert kinds == [r.kind for r in got if r.kind != "task creation failed"]
    # Each one expected, in order; besides them, only more of the same kinds
    # (an overflow can hit the next task's stack too, depending on layout).
    expected = iter(reports)
    kind, pattern = next(expected)
    for r in got:
        assert isinstance(r, ep7312.FaultReport) and 0 < r.ms <= 300
        assert r.kind in {k for k, _ in reports}, str(r)
        if kind and r.kind == kind and re.match(pattern, r.text):
            kind, pattern = next(expected, (None, None))
    assert kind is None, f"no report of {pattern!r} in {[str(r) for r in got]}"
    assert [r.cycles for r in got] == sorted(r.cycles for r in got)
    # Each fault once, however long the board stays in its halt loop.
    board.run_ms(100)
    assert board.fault_reports == got
    # A power-on starts the reports again, and the same run makes the same ones.
    board.power_on()
    assert board.fault_reports == [] and board.faults == []
    board.run_ms(300)
    assert board.fault_reports == got
    assert [f.kind for f in board.faults] == kinds


@pytest.mark.parametrize("key, kind, function, line, task", [
    ("a", "data abort", "ConsumerTask(void*)", 23, "ConsumerTask"),
    ("u", "undefined instruction", "BadOpcodeTask(void*)", 31, "BadOpcodeTask"),
    ("s", "SWI", "SwiTask(void*)", 39, "SwiTask"),
    ("o", "stack overflow", "GreedyTask(void*)", 57, "GreedyTask"),     # the task's body, as declared
    ("r", "task returned", "ReturningTask(void*)", 73, "ReturningTask"),
    ("i", "empty ISR slot", None, None, None),
])
def test_a_run_that_faults_raises_board_fault(make_board, key, kind, function, line, task):
    board = make_board("tests/fault_kinds.elf")
    board.type(key)
    with pytest.raises(ep7312.BoardFault) as caught:
        board.run_ms(1000)
    f = caught.value
    assert (f.kind, f.task if task else None) == (kind, task)
    assert str(f) == board.fault_reports[-1].text
    if function:
        assert (f.function, f.file, f.line) == (function, "fault_kinds.cpp", line)
    else:
        assert str(f) == "IRQ source TC2OI unmasked with no handler in ISR slot 0x44 (it holds 0xe7ffdefe)"
    assert 0 < f.ms < 1000
    if kind in ("data abort", "undefined instruction", "SWI"):
        assert board.output().endswith("exception!!!\r\n") or board.output().endswith("exception !!!\r\n")


def test_a_bare_image_looping_on_its_vector_raises_board_fault(make_board):
    board = make_board("tests/fault_bare.elf")
    with pytest.raises(ep7312.BoardFault) as caught:
        board.run_ms(1000)
    f = caught.value
    assert (f.kind, f.function, f.file, f.line, f.task) == ("data abort", "bare_main", "fault_bare.c", 19, None)
    assert str(f).endswith("(bare_halt at startup.S:40) with no handler"), str(f)
    assert board.output() == "bare\r\n"


def test_describe_names_code_as_the_reports_do(make_board, tmp_path):
    board = make_board("tests/fault_kinds.elf")
    board.type("a")
    with pytest.raises(ep7312.BoardFault) as caught:
        board.run_ms(1000)
    pc = caught.value.pc
    body = board.symbol("_ZL12ConsumerTaskPv")
    assert board.describe(pc) == "ConsumerTask(void*) at fault_kinds.cpp:23"
    assert board.describe(body) == "ConsumerTask(void*) at fault_kinds.cpp:22"   # its first line of code
    assert board.describe(0x20000000) == "0x20000000"   # no function holds it
    # Without debug information: the demangled function and the offset.
    stripped = tmp_path / "fault_kinds.elf"
    subprocess.run(["arm-none-eabi-objcopy", "--strip-debug", board.image, str(stripped)], check=True)
    bare = make_board(stripped)
    assert bare.describe(pc) == f"ConsumerTask(void*)+{pc - body:#x}"
