#!/usr/bin/env python3
"""Lists the functions of the tree longer than a limit (150 lines by default).

C++ functions are found by their braces (comments, string and character
literals and raw strings taken out first): a block opened outside any other
function, whose opening does not start a namespace, class, struct, union or
enum, is a function, lambdas inside it included. Python functions come from
the ast. A function counts from the line of its name to its closing line.

Usage: function_lengths.py [--limit N] [ROOT]   fail when one is longer
       function_lengths.py --self-test          check that the count is right
"""

import ast
import os
import re
import sys

CPP_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
SKIP_DIRS = {".git", "build", "corpus"}
CONTAINER = re.compile(r"\b(namespace|class|struct|union|enum)\b[^;()]*$|\bextern\s*$|=\s*$|\[\]\s*$")


def strip_cpp(text):
    """The text with comments and literals blanked, newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def cpp_functions(text):
    """(first line, last line) of each function, 1-based."""
    code = strip_cpp(text)
    found = []
    stack = []  # per open brace: "container", "function" (the outermost one) or "inner"
    line = 1
    start_line = None  # where the current statement began, outside functions
    last_end = 0
    for pos, c in enumerate(code):
        if c == "\n":
            line += 1
            continue
        inside = any(kind != "container" for kind in stack)
        if not inside and start_line is None and not c.isspace() and c not in "{};":
            start_line = line
        if c == "{":
            if inside:
                stack.append("inner")
            else:
                head = code[last_end:pos].strip()
                if CONTAINER.search(head) or not head or ")" not in head:
                    stack.append("container")
                    start_line = None
                else:
                    stack.append(("function", start_line or line))
                last_end = pos + 1
        elif c == "}":
            kind = stack.pop() if stack else "container"
            if isinstance(kind, tuple):
                found.append((kind[1], line))
                start_line = None
            if not any(k != "container" for k in stack):
                last_end = pos + 1
        elif c == ";" and not inside:
            start_line = None
            last_end = pos + 1
    return found


def py_functions(text):
    tree = ast.parse(text)
    return [(node.lineno, node.end_lineno) for node in ast.walk(tree)
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))]


def long_functions(root, limit):
    problems = []
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith(("build", ".")))
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            if name.endswith(CPP_SUFFIXES):
                spans = cpp_functions(open(path, encoding="utf-8", errors="replace").read())
            elif name.endswith(".py"):
                try:
                    spans = py_functions(open(path, encoding="utf-8").read())
                except SyntaxError:
                    continue
            else:
                continue
            for first, last in spans:
                if last - first + 1 > limit:
                    problems.append(f"{os.path.relpath(path, root)}:{first}: a function of {last - first + 1} lines")
    return problems


def self_test():
    body = "\n".join(f"  x += {i};" for i in range(5))
    cases = [
        # (source, expected spans)
        ("int f() {\n" + body + "\n}\n", [(1, 7)]),
        ("namespace a {\nclass B {\n  void g() {\n    if (x) { y(); }\n  }\n};\n}\n", [(3, 5)]),
        ("void h(int a,\n       int b) {\n  auto l = [] { return 1; };\n}\n", [(1, 4)]),
        ('void s() {\n  const char* t = "}}{";\n  // }\n  char c = \'{\';\n}\n', [(1, 5)]),
        ('const char* d = R"(\n{ ( }\n)";\nint k() { return 1; }\n', [(4, 4)]),
        ("struct P { int a; };\nenum E { kA, kB };\nint v[] = {1, 2};\n", []),
    ]
    failures = 0
    for source, want in cases:
        got = cpp_functions(source)
        if got != want:
            failures += 1
            print(f"self-test: {source!r}: expected {want}, got {got}")
    if py_functions("def f():\n    return 1\n\n\ndef g():\n    pass\n") != [(1, 2), (5, 6)]:
        failures += 1
        print("self-test: Python functions miscounted")
    print(f"{len(cases) + 1 - failures} passed, {failures} failed")
    return 1 if failures else 0


def main():
    args = sys.argv[1:]
    if args == ["--self-test"]:
        return self_test()
    limit = 150
    if args[:1] == ["--limit"]:
        limit = int(args[1])
        args = args[2:]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    problems = long_functions(root, limit)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} function(s) over {limit} lines")
        return 1
    print(f"no function over {limit} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
