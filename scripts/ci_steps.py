#!/usr/bin/env python3
"""The README's table of what CI runs, in order, written from scripts/test.sh:
one row per `step` line, with the comment beside it. With --check nothing is
written: the README must already hold the table scripts/test.sh gives
(scripts/test.sh runs this check among its first steps).

usage: scripts/ci_steps.py [--check]
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN, END = "<!-- generated: ci-steps -->", "<!-- end: ci-steps -->"


def steps():
    rows = []
    with open(os.path.join(ROOT, "scripts", "test.sh")) as f:
        for number, line in enumerate(f, 1):
            match = re.match(r"step (\S.*?)\s*(?:#\s*(.*))?$", line.rstrip("\n"))
            if not match:
                continue
            command, comment = match.group(1), match.group(2)
            if not comment:
                sys.exit("scripts/test.sh:%d: the step has no comment saying what it checks" % number)
            rows.append("| %d | `%s` | %s |" % (len(rows) + 1, command, comment.replace("|", "\\|")))
    if not rows:
        sys.exit("scripts/test.sh: no steps")
    return "\n".join(["| | step | what it checks |", "|---:|---|---|"] + rows)


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] not in ([], ["--check"]):
        sys.exit(__doc__)
    path = os.path.join(ROOT, "README.md")
    with open(path) as f:
        readme = f.read()
    head, found, rest = readme.partition(BEGIN + "\n")
    _, found_end, tail = rest.partition(END)
    if not found or not found_end:
        sys.exit("README.md: no '%s' ... '%s'" % (BEGIN, END))
    updated = head + BEGIN + "\n" + steps() + "\n" + END + tail
    if updated == readme:
        if check:
            print("README: the CI steps as scripts/test.sh runs them")
        return
    if check:
        sys.exit("README.md: the table of CI steps differs from scripts/test.sh: run scripts/ci_steps.py")
    with open(path, "w") as f:
        f.write(updated)


if __name__ == "__main__":
    main()
