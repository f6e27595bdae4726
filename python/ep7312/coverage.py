"""lcov tracefiles: read, add up and write them, so that the coverage of
many boards (and of pytest-xdist's workers) ends in one file.

Records are kept per test name and source file; adding two sets sums every
count of the same line, function and branch ("-", a branch point never
reached, adds as nothing)."""


class Tracefile:
    """The records of one or more lcov tracefiles."""

    def __init__(self, text=""):
        # (test name, source file) -> {"fn": {name: line}, "fnda": {name: n},
        #                              "brda": {(line, block, branch): n or None}, "da": {line: n}}
        self.records = {}
        if text:
            self.add_text(text)

    def __bool__(self):
        return bool(self.records)

    def add_text(self, text):
        """Adds the records of a tracefile's text. Raises ValueError on a
        line that is no lcov record."""
        test, rec = "", None
        for number, line in enumerate(text.splitlines(), 1):
            if not line:
                continue
            key, sep, value = line.partition(":")
            if key == "end_of_record":
                rec = None
            elif not sep:
                raise ValueError(f"line {number} of the tracefile is no lcov record: {line!r}")
            elif key == "TN":
                test = value
            elif key == "SF":
                rec = self.records.setdefault((test, value), {"fn": {}, "fnda": {}, "brda": {}, "da": {}})
            elif rec is None:
                raise ValueError(f"line {number} of the tracefile is outside a file's record: {line!r}")
            elif key == "FN":
                at, name = value.split(",", 1)
                rec["fn"].setdefault(name, int(at))
            elif key == "FNDA":
                n, name = value.split(",", 1)
                rec["fnda"][name] = rec["fnda"].get(name, 0) + int(n)
            elif key == "BRDA":
                at, block, branch, taken = value.split(",", 3)
                k = (int(at), int(block), int(branch))
                old = rec["brda"].get(k)
                if taken == "-":
                    rec["brda"][k] = old
                else:
                    rec["brda"][k] = (old or 0) + int(taken)
            elif key == "DA":
                at, n = value.split(",")[:2]
                rec["da"][int(at)] = rec["da"].get(int(at), 0) + int(n)
            # FNF, FNH, BRF, BRH, LF, LH are worked out again when written
        return self

    def add(self, other):
        """Adds another Tracefile's records."""
        return self.add_text(other.text())

    def text(self):
        """The records as an lcov tracefile, in the order lcov writes."""
        out = []
        for (test, path) in sorted(self.records):
            rec = self.records[(test, path)]
            out.append(f"TN:{test}")
            out.append(f"SF:{path}")
            functions = sorted(rec["fn"].items(), key=lambda f: (f[1], f[0]))
            out.extend(f"FN:{line},{name}" for name, line in functions)
            out.extend(f"FNDA:{rec['fnda'].get(name, 0)},{name}" for name, _ in functions)
            out.append(f"FNF:{len(functions)}")
            out.append(f"FNH:{sum(1 for name, _ in functions if rec['fnda'].get(name, 0))}")
            for (line, block, branch), n in sorted(rec["brda"].items()):
                out.append(f"BRDA:{line},{block},{branch},{'-' if n is None else n}")
            out.append(f"BRF:{len(rec['brda'])}")
            out.append(f"BRH:{sum(1 for n in rec['brda'].values() if n)}")
            out.extend(f"DA:{line},{n}" for line, n in sorted(rec["da"].items()))
            out.append(f"LF:{len(rec['da'])}")
            out.append(f"LH:{sum(1 for n in rec['da'].values() if n)}")
            out.append("end_of_record")
        return "\n".join(out) + "\n" if out else ""

    def write(self, path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(self.text())
