#!/usr/bin/env python3
"""Independent reader of threshold result files, for the tests.

Prints one line per frequency line of the file:
    point HZ SPL SIL FPL DBUV TML RET SD ET NT EAR
after checking that the history holds NT trials of the form LEVEL + y/n/c/w
with levels as written; a line that breaks the layout ends the run with
status 1 and the reason on stderr.  Header lines are printed as
    header KEY VALUE
"""
import re
import sys

NUM = r"-?\d+\.\d"
LINE = re.compile(
    r"^\s*(%s)\s+(%s)\s+(%s)\s+(%s)\s+(%s)\s+(%s)\s+(%s)\s+(%s)\s+(%s)\s+(\d+)((?:\s+-?\d+[ynwc])*)\s*$"
    % ((NUM,) * 9))


def main(path):
    with open(path, "r", encoding="latin-1") as f:
        lines = f.read().split("\n")
    if not lines or lines[0].split()[:1] != [";HEARING"]:
        print("no ;HEARING signature", file=sys.stderr)
        return 1
    ear = "?"
    for n, line in enumerate(lines[1:], start=2):
        if line.startswith(";"):
            m = re.match(r";\s*([A-Za-z_]+)\s*[:=]?\s*(.*?)\s*$", line)
            if m:
                key, value = m.group(1), m.group(2)
                if key.lower() == "ear":
                    ear = value[:1].upper() if value[:1].upper() in ("L", "R") else "?"
                print("header %s %s" % (key, value))
            continue
        if not line.strip():
            continue
        m = LINE.match(line)
        if not m:
            print("line %d does not follow the layout: %r" % (n, line), file=sys.stderr)
            return 1
        values = [float(m.group(i)) for i in range(1, 10)]
        trials = int(m.group(10))
        history = m.group(11).split()
        if len(history) != trials:
            print("line %d: %d trials announced, %d given" % (n, trials, len(history)), file=sys.stderr)
            return 1
        kinds = set(h[-1] for h in history)
        if len(kinds - set("yn")) and len(kinds - set("cw")):
            print("line %d mixes the answers of both tasks" % n, file=sys.stderr)
            return 1
        print("point " + " ".join("%.1f" % v for v in values) + " %d %s" % (trials, ear))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
