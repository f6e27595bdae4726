#!/usr/bin/env python3
"""Checks a timeline of the demonstration with real parsers.

check_timeline.py json FILE   Chrome trace events: a lane per task, slices
                              that agree with what the kernel did.
check_timeline.py svg FILE    the SVG picture: well-formed, a lane per task.
Prints what is wrong and exits 1, or exits 0.
"""
import json
import re
import sys
import xml.etree.ElementTree as ET

CYCLES_PER_US = 74
WORKERS = list(range(2, 12))  # thread ids of the workers at priorities 1..10


def fail(msg):
    print(msg)
    sys.exit(1)


def check_json(path):
    with open(path) as f:
        doc = json.load(f)
    events = doc["traceEvents"]
    names = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M" and e["name"] == "thread_name"}
    want = {1: "TaskStart prio 0", 64: "uC/OS-II Idle prio 63", 63: "uC/OS-II Stat prio 62", 1000: "IRQ"}
    want.update({tid: "Task prio %d" % (tid - 1) for tid in WORKERS})
    for tid, name in want.items():
        if names.get(tid) != name:
            fail("lane %d is named %r, not %r" % (tid, names.get(tid), name))
    slices = sorted((e for e in events if e["ph"] == "X"), key=lambda e: e["ts"])
    for e in slices:
        cycles, dur = e["args"]["cycles"], e["args"]["dur_cycles"]
        if abs(e["ts"] * CYCLES_PER_US - cycles) > 1e-3 or abs(e["dur"] * CYCLES_PER_US - dur) > 1e-3:
            fail("slice at %s: microseconds and cycles disagree" % e["ts"])
    # Each task's slices say where its body is: the workers' Task.
    body = re.compile(r"Task(\(void\*\))? at ex1\.cpp:[0-9]+$")
    for e in slices:
        if e["tid"] in WORKERS and not body.match(e["args"].get("entry", "")):
            fail("a slice of %s names its body %r" % (names[e["tid"]], e["args"].get("entry")))
    if any("entry" in e["args"] for e in slices if e["tid"] == 1000):
        fail("an interrupt slice names a task's body")
    # One task at a time: the task slices never overlap.
    tasks = [e for e in slices if e["tid"] != 1000]
    for a, b in zip(tasks, tasks[1:]):
        if a["args"]["cycles"] + a["args"]["dur_cycles"] > b["args"]["cycles"]:
            fail("slices of %s and %s overlap at %s us" % (names[a["tid"]], names[b["tid"]], b["ts"]))
    # Workers that wake on the same tick run in priority order: in each
    # round of worker slices between two idle ones the priorities rise.
    # Each worker runs once every 5 ticks.
    rounds, current = [], []
    for e in tasks:
        if e["tid"] in WORKERS:
            current.append(e)
        elif current and e["tid"] == 64:
            rounds.append(current)
            current = []
    if len(rounds) < 10:
        fail("only %d rounds of the workers" % len(rounds))
    for r in rounds:
        tids = [e["tid"] for e in r]
        if tids != sorted(set(tids)):
            fail("a round at %s us ran %s" % (r[0]["ts"], [names[t] for t in tids]))
    for tid in WORKERS:
        starts = [e["args"]["cycles"] for e in tasks if e["tid"] == tid]
        if len(starts) < 10:
            fail("%s ran only %d times" % (names[tid], len(starts)))
        for a, b in zip(starts[1:], starts[2:]):
            if b - a < 5 * 74000 - 74000 or b - a > 6 * 74000 + 74000:
                fail("%s ran %d cycles apart, not about 5 ticks" % (names[tid], b - a))
    ticks = [e for e in events if e["ph"] == "i" and e["name"] == "tick"]
    irqs = [e for e in slices if e["tid"] == 1000]
    if not ticks or abs(len(irqs) - len(ticks)) > 1:
        fail("%d ticks but %d interrupt slices" % (len(ticks), len(irqs)))
    kinds = {e["name"] for e in events if e["ph"] == "i"}
    for k in ("OSSemPend", "OSSemPost", "OSTimeDly", "tick"):
        if k not in kinds:
            fail("no %s events" % k)
    if not any(e["ph"] == "C" and e["name"] == "CPU usage" for e in events):
        fail("no CPU usage counter")


def check_svg(path):
    root = ET.parse(path).getroot()
    ns = "{http://www.w3.org/2000/svg}"
    if root.tag != ns + "svg":
        fail("the root is %s" % root.tag)
    lanes = root.findall(ns + "g")
    labels = [g.find(ns + "text").text for g in lanes]
    if "TaskStart prio 0" not in labels or "IRQ" not in labels or len(lanes) != 14:
        fail("lanes %s" % labels)
    titles = [t.text for g in lanes for t in g.iter(ns + "title")]
    if not any(re.match(r"Task prio 1, Task(\(void\*\))? at ex1\.cpp:[0-9]+", t or "") for t in titles):
        fail("no title names the workers' body: %s" % titles[:5])
    width = float(root.get("width"))
    for g in lanes:
        for r in g.findall(ns + "rect[@class='slice']"):
            x, w = float(r.get("x")), float(r.get("width"))
            if x < 0 or x + w > width:
                fail("a slice outside the picture")
    if sum(len(g.findall(ns + "rect[@class='slice']")) for g in lanes) < 20:
        fail("too few slices")


if __name__ == "__main__":
    {"json": check_json, "svg": check_svg}[sys.argv[1]](sys.argv[2])
