#!/usr/bin/env python3
"""Fails when a folder includes a header of a folder above it.

The folders are layers, lowest first; a file may include from its own layer
and from any layer below it. The one exception is the owner back-reference:
the owned objects below the engine (serial/, autoerrors/) include the frame
protocol/owned_object.h. The front ends cli/ and python/ share a layer but
include nothing of each other. docs/architecture.md draws the same map.

Usage: layout_check.py [ROOT]      check the tree at ROOT (default: the repo)
       layout_check.py --self-test check that the checker itself catches faults
"""

import os
import re
import sys
import tempfile

LAYERS = [
    ["shell"],
    ["image"],
    ["serial", "autoerrors"],
    ["protocol", "internal", "transfer"],
    ["discovery"],
    ["component"],
    ["link", "automation"],
    ["sim"],
    ["cli", "bench", "examples", "python"],
    ["tests", "fuzz"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}

# (including folder, included header) pairs allowed to point upwards.
UPWARD_TIES = {
    ("serial", "protocol/owned_object.h"),
    ("autoerrors", "protocol/owned_object.h"),
}

# (including folder, included folder) pairs refused although the layers
# allow them: the front ends stand on link/, not on each other.
APART = {
    ("python", "cli"),
    ("cli", "python"),
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')


def source_folders(root):
    """Top-level folders that hold C++ sources (build trees and hidden ones aside)."""
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if not os.path.isdir(path) or name.startswith((".", "build")):
            continue
        for _, _, files in os.walk(path):
            if any(f.endswith(SOURCE_SUFFIXES) for f in files):
                yield name
                break


def resolve(root, including_file, target):
    """The included file relative to root, or None for a header from outside."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), target))
    if os.path.isfile(beside):
        return os.path.relpath(beside, root)
    if target.split("/")[0] in RANK:
        return os.path.normpath(target)
    return None


def check(root):
    problems = []
    for folder in source_folders(root):
        if folder not in RANK:
            problems.append(f"{folder}/: a folder with sources that has no layer; "
                            "give it one in tests/layout_check.py and docs/architecture.md")
            continue
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for lineno, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        included = resolve(root, path, m.group(1))
                        if included is None:
                            continue
                        to = included.split(os.sep)[0]
                        if (folder, to) in APART:
                            where = os.path.relpath(path, root)
                            problems.append(f"{where}:{lineno}: {folder}/ includes {m.group(1)} "
                                            f"from {to}/, another front end (both stand on link/)")
                            continue
                        if to not in RANK or RANK[to] <= RANK[folder]:
                            continue
                        if (folder, included.replace(os.sep, "/")) in UPWARD_TIES:
                            continue
                        where = os.path.relpath(path, root)
                        problems.append(f"{where}:{lineno}: {folder}/ includes {m.group(1)} "
                                        f"from {to}/, a higher layer")
    return problems


def self_test():
    # (file, include, passes): each case a tree of one including file.
    cases = [
        ("shell/a.cpp", "shell/b.h", True),
        ("protocol/a.cpp", "serial/com_port.h", True),
        ("internal/a.cpp", "protocol/protocole.h", True),  # same layer
        ("serial/com_port.h", "protocol/owned_object.h", True),
        ("autoerrors/a.h", "protocol/owned_object.h", True),
        ("shell/a.cpp", "protocol/owned_object.h", False),  # the tie is for owned objects only
        ("serial/a.h", "protocol/protocole.h", False),
        ("shell/dummy.cpp", "discovery/detect_coms.h", False),
        ("protocol/a.cpp", "component/dummy.h", False),
        ("automation/a.cpp", "component/dummy.h", True),
        ("component/a.cpp", "automation/member_table.h", False),
        ("shell/a.cpp", "../protocol/protocole.h", False),  # a relative path
        ("serial/a.cpp", "<protocol/protocole.h>", False),
        ("sim/a.cpp", "tests/support/pty_pair.h", False),
        ("image/a.cpp", "shell/byte_array.h", True),
        ("image/a.cpp", "serial/com_port.h", False),
        ("cli/a.cpp", "link/link.h", True),
        ("python/a.cpp", "link/link.h", True),
        ("python/a.cpp", "cli/session.h", False),  # front ends stay apart
        ("cli/a.cpp", "bench/bench_rig.h", True),
        ("link/a.cpp", "component/dummy.h", True),
        ("link/a.cpp", "cli/session.h", False),
        ("link/a.cpp", "sim/pty_simulator.h", False),
        ("newfolder/a.cpp", "shell/b.h", False),  # a folder without a layer
    ]
    failures = 0
    for file, include, passes in cases:
        with tempfile.TemporaryDirectory() as root:
            target = include.strip("<>")
            header = (os.path.normpath(os.path.join(os.path.dirname(file), target))
                      if target.startswith(".") else target)
            for rel in (file, header):
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                open(os.path.join(root, rel), "a").close()
            spelled = include if include.startswith("<") else f'"{include}"'
            with open(os.path.join(root, file), "w") as f:
                f.write(f"#include {spelled}\n")
            problems = check(root)
            if (not problems) != passes:
                failures += 1
                print(f"self-test: {file} including {include}: expected "
                      f"{'pass' if passes else 'a problem'}, got {problems or 'pass'}")
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layers")
        return 1
    print("layers hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
