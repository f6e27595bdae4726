"""The processor's registers by name: board.regs["r0"], board.regs.pc,
board.regs.cpsr = ..., and the banked registers of other modes."""

_NUMBERED = {f"r{n}": n for n in range(16)}
_NUMBERED.update(sp=13, lr=14, pc=15)
MODES = {"usr": 0x10, "fiq": 0x11, "irq": 0x12, "svc": 0x13, "abt": 0x17, "und": 0x1B, "sys": 0x1F}
_NAMES = [f"r{n}" for n in range(13)] + ["sp", "lr", "pc", "cpsr", "spsr"]


def _number(name):
    if isinstance(name, int) and not isinstance(name, bool) and 0 <= name <= 15:
        return name
    n = _NUMBERED.get(name.lower()) if isinstance(name, str) else None
    if n is None:
        raise KeyError(f"no register {name!r}; the registers are r0..r15, sp, lr, pc, cpsr, spsr")
    return n


def _lower(name):
    return name.lower() if isinstance(name, str) else name


def _mode(mode):
    bits = MODES.get(mode.lower()) if isinstance(mode, str) else None
    if bits is None:
        raise KeyError(f"no processor mode {mode!r}; the modes are {', '.join(MODES)}")
    return bits


class Registers:
    """The registers of the processor's current mode; cpsr and spsr (the
    current mode's, 0 in user and system mode) as well."""

    def __init__(self, core):
        object.__setattr__(self, "_core", core)

    def __getitem__(self, name):
        name = _lower(name)
        if name == "cpsr":
            return self._core.cpsr()
        if name == "spsr":
            return self._core.spsr(self._core.cpsr())
        return self._core.reg(_number(name))

    def __setitem__(self, name, value):
        value = _checked(value)
        name = _lower(name)
        if name == "cpsr":
            self._core.set_cpsr(value)
        elif name == "spsr":
            self._core.set_spsr(self._core.cpsr(), value)
        else:
            self._core.set_reg(_number(name), value)

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError as e:
            raise AttributeError(e.args[0]) from None

    def __setattr__(self, name, value):
        self[name] = value

    def banked(self, mode, name):
        """Register `name` as mode `mode` ("irq", "svc", ...) sees it."""
        if _lower(name) == "spsr":
            return self._core.spsr(_mode(mode))
        return self._core.banked_reg(_mode(mode), _number(name))

    def set_banked(self, mode, name, value):
        value = _checked(value)
        if _lower(name) == "spsr":
            self._core.set_spsr(_mode(mode), value)
        else:
            self._core.set_banked_reg(_mode(mode), _number(name), value)

    def as_dict(self):
        return {name: self[name] for name in _NAMES}

    def __repr__(self):
        return " ".join(f"{name}={value:08x}" for name, value in self.as_dict().items())


def _checked(value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"a register holds an integer, not {type(value).__name__}")
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"{value:#x} does not fit in a 32-bit register")
    return value
