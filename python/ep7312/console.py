"""Console output as a person reads it in a message: control characters
spelt out, the last lines only, long lines cut to their ends."""

_NAMED = {"\r": "\\r", "\n": "\\n", "\t": "\\t", "\x1b": "\\e"}


def visible(text):
    """`text` with everything but printable ASCII written as an escape."""
    out = []
    for c in text:
        if c in _NAMED:
            out.append(_NAMED[c])
        elif " " <= c <= "~":
            out.append(c)
        else:
            out.append(f"\\x{ord(c):02x}")
    return "".join(out)


def last_lines(text, count=10, width=120):
    """The last `count` lines of `text` (the unfinished last one too), each
    shown by visible() and cut to its last `width` characters."""
    lines = text.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    shown = []
    for line in lines[-count:]:
        line = visible(line)
        shown.append("..." + line[-width:] if len(line) > width else line)
    return len(lines), shown


def tail_report(name, text, count=10):
    """A few lines saying what `name` (a UART) printed last."""
    total, shown = last_lines(text, count)
    if not shown:
        return f"{name} has printed nothing."
    head = f"Last {len(shown)} of {total} lines on {name}:" if total > len(shown) else f"Lines on {name}:"
    return "\n".join([head] + ["  | " + line for line in shown])
