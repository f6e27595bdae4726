"""Memory and registers: read and write by address or symbol, the errors
of addresses nothing answers, the registers of each mode."""
import re

import pytest

import ep7312

pytestmark = pytest.mark.image("tests/host_echo.elf")

SDRAM, SRAM_END = 0x09000000, 0x0600C000


def test_memory_reads_back_what_was_written(board):
    board.write(SDRAM, b"\x01\x02\x03\x04\x05")
    assert board.read(SDRAM, 5) == b"\x01\x02\x03\x04\x05"
    assert board.read32(SDRAM) == 0x04030201
    board.write32(SDRAM + 8, 0xCAFEF00D)
    assert board.read(SDRAM + 8, 4) == bytes.fromhex("0df0feca")
    assert board.read(SDRAM, 0) == b""


def test_symbols_stand_for_their_addresses(board):
    code = board.read("echo_main", 8)
    assert board.read32("echo_main") == int.from_bytes(code[:4], "little")
    assert re.fullmatch(r"echo_main at host_echo\.c:\d+", board.describe(board.symbol("echo_main") + 8))


def test_unused_power_on_memory_holds_the_fill(make_board):
    assert make_board(None).read32(SDRAM) == ep7312.DEFAULT_RAM_FILL
    assert make_board(None, ram_fill=0x12345678).read32(SDRAM) == 0x12345678


@pytest.mark.parametrize("call", [
    lambda b: b.read32(0x20000000),
    lambda b: b.write32(0x20000000, 1),
    lambda b: b.read(SRAM_END - 2, 4),          # runs off the end of SRAM
    lambda b: b.write(SRAM_END - 2, b"abcd"),
    lambda b: b.read(0xFFFFFFFE, 4),
    lambda b: b.read(SDRAM, 2**40),
])
def test_addresses_that_nothing_answers(board, call):
    with pytest.raises(ep7312.BusError, match="0x"):
        call(board)
    assert board.read(SRAM_END - 4, 4) == ep7312.DEFAULT_RAM_FILL.to_bytes(4, "little")


def test_registers_by_name_and_number(board):
    board.regs.r0 = 0x11
    board.regs["r12"] = 0x22
    board.regs[1] = 0x33
    assert (board.regs["r0"], board.regs.r12, board.regs.r1) == (0x11, 0x22, 0x33)
    assert board.regs.sp == board.regs.r13 and board.regs.lr == board.regs[14] == board.regs["LR"]
    assert board.regs["CPSR"] == board.regs.cpsr
    assert board.regs.as_dict()["r0"] == 0x11
    for bad in ("r16", "cpsr2", -1):
        with pytest.raises(KeyError, match="no register"):
            board.regs[bad]
    with pytest.raises(AttributeError, match="no register"):
        board.regs.foo
    with pytest.raises(ValueError, match="32-bit"):
        board.regs.r0 = 2**32


def test_banked_registers_and_status(board):
    board.run_until_symbol("echo_main", timeout_ms=1)
    assert board.regs.cpsr & 0x1F == 0x13
    board.regs.set_banked("irq", "sp", 0x06001000)
    board.regs.set_banked("irq", "spsr", 0x10)
    assert board.regs.banked("irq", "sp") == 0x06001000
    assert board.regs.banked("irq", "spsr") == 0x10
    assert board.regs.sp != 0x06001000      # SVC's own stack pointer
    board.regs.cpsr = 0xD2                  # into IRQ mode: its bank is seen
    assert board.regs.sp == 0x06001000 and board.regs.spsr == 0x10
    with pytest.raises(KeyError, match="no processor mode 'hyp'"):
        board.regs.banked("hyp", "sp")


def test_pc_set_by_hand_is_where_the_run_goes_on(board):
    board.run_until_text("ready\r\n", timeout_ms=10)
    board.regs.pc = board.symbol("echo_main")
    board.run_until_text("host_echo: ready\r\n", timeout_ms=10)
    assert board.output() == "host_echo: ready\r\n" * 2
