#!/usr/bin/env python3
"""Says why tests were skipped in the last ctest run of a build tree: the
reason GoogleTest or pytest gave, one line per test.
    skip-reasons.py BUILD_DIR"""

import os
import re
import sys


def main():
    log = os.path.join(sys.argv[1], "Testing", "Temporary", "LastTest.log")
    try:
        with open(log, errors="replace") as f:
            text = f.read()
    except OSError:
        return 0
    reasons = []
    for block in text.split("\n----------------------------------------------------------\n"):
        # GoogleTest: "file:line: Skipped", the reason on the next line(s),
        # then "[  SKIPPED ] Name (0 ms)".
        for m in re.finditer(r": Skipped\n(.*?)\n\[  SKIPPED \] (\S+) \(", block, re.S):
            reasons.append((m.group(2), " ".join(m.group(1).split())))
        # pytest -rs: "SKIPPED [1] tests/python/test_x.py:12: reason".
        for m in re.finditer(r"^SKIPPED \[\d+\] (\S+?): (.*)$", block, re.M):
            reasons.append((m.group(1), m.group(2)))
    if reasons:
        print("%d test%s skipped:" % (len(reasons), "" if len(reasons) == 1 else "s"))
        for name, why in reasons:
            print("  %s: %s" % (name, why))
    return 0


if __name__ == "__main__":
    sys.exit(main())
