#!/usr/bin/env python3
"""Checks that every JSON block a document quotes is the file it names.

usage: quoted_blocks.py SOURCE_ROOT DOCUMENT...

A quoted block is a ```json fence whose nearest line above names a file in
backticks, ending in a colon: `tests/scenarios/guide/first_call.json`:
The block must be that file, whole. A ```json block that names no file is an
error too, so no example goes unchecked. Exit 1 listing every mismatch.
"""
import re
import sys
from pathlib import Path

NAMED = re.compile(r"`([^`]+\.json)`:\s*$")


def check(root, doc):
    problems, quoted = [], 0
    lines = doc.read_text(encoding="utf-8").split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() != "```json":
            i += 1
            continue
        start = i
        end = start + 1
        while end < len(lines) and lines[end].strip() != "```":
            end += 1
        block = "\n".join(lines[start + 1:end]) + "\n"
        above = next((l for l in reversed(lines[:start]) if l.strip()), "")
        named = NAMED.search(above)
        where = f"{doc.name}:{start + 1}"
        if not named:
            problems.append(f"{where}: a json block names no file (`path.json`: on the line above)")
        else:
            path = root / named.group(1)
            if not path.is_file():
                problems.append(f"{where}: no file {named.group(1)}")
            elif path.read_text(encoding="utf-8") != block:
                problems.append(f"{where}: the block is not {named.group(1)} as it stands")
            quoted += 1
        i = end + 1
    return problems, quoted


def main():
    root = Path(sys.argv[1])
    problems, quoted = [], 0
    for name in sys.argv[2:]:
        p, q = check(root, root / name)
        problems += p
        quoted += q
    for p in problems:
        print(p)
    print(f"{quoted} quoted blocks, {len(problems)} not as their files")
    return 1 if problems or not quoted else 0


if __name__ == "__main__":
    sys.exit(main())
