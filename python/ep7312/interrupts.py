"""Interrupt sources of the EP7312 by name: bit n of INTSR1 is source n,
bit n of INTSR2 source 16 + n, bit n of INTSR3 source 32 + n. Sources 0 to
3 (EXTFIQ, BLINT, WEINT, MCINT) drive the FIQ line, the others IRQ."""

SOURCES = {
    "EXTFIQ": 0, "BLINT": 1, "WEINT": 2, "MCINT": 3,
    "CSINT": 4, "EINT1": 5, "EINT2": 6, "EINT3": 7,
    "TC1OI": 8, "TC2OI": 9, "RTCMI": 10, "TINT": 11,
    "UTXINT1": 12, "URXINT1": 13, "UMSINT": 14, "SSEOTI": 15,
    "KBDINT": 16, "SS2RX": 17, "SS2TX": 18, "UTXINT2": 28, "URXINT2": 29,
    "DAIINT": 32,
}
_NUMBERS = frozenset(SOURCES.values())


def source_number(source):
    """The number of `source`, given by name ("EINT3") or number (7)."""
    if isinstance(source, str):
        number = SOURCES.get(source.upper())
        if number is None:
            raise ValueError(f"no interrupt source {source!r}; the sources are {', '.join(SOURCES)}")
        return number
    if isinstance(source, bool) or not isinstance(source, int):
        raise TypeError(f"an interrupt source is a name or a number, not {type(source).__name__}")
    if source not in _NUMBERS:
        raise ValueError(f"no interrupt source {source}; the sources are "
                         f"{', '.join(f'{n} ({v})' for n, v in SOURCES.items())}")
    return source
