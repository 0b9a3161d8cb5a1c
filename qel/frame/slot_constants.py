#!/usr/bin/env python3
"""Writes qel/slots.h: one named constant per function row of every class table.

    namespace qel::slot::qel_n_cst_stack { inline constexpr uint16_t of_push = 34; }

A row QEL_FUNCTION(SLOT, BODY, ...) (or QEL_EVENT) inside QEL_CLASS(NAME, ...)
gives qel::slot::NAME::BODY = SLOT; rows a shared table macro holds (a #define in
a header, used inside several QEL_CLASS) count for every class that uses it.
Each row checks its constant with a static_assert, so the header and the tables
cannot disagree. The file is rewritten only when its text changes.

usage: slot_constants.py SOURCE_DIR OUTPUT
"""
import pathlib
import re
import sys

ROW = re.compile(r'\bQEL_(?:FUNCTION|EVENT)\([\s\\]*(\d+)[\s\\]*,[\s\\]*(\w+)')
MACRO_USE = re.compile(r'\b(QEL_[A-Z0-9_]+)\b')
DEFINE = re.compile(r'^[ \t]*#[ \t]*define[ \t]+(QEL_[A-Z0-9_]+)\(', re.M)


def strip_comments(text):
    """The text without its comments; string and character literals kept whole."""
    token = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|/\*.*?\*/|//[^\n]*', re.S)
    return token.sub(lambda m: m.group(0) if m.group(0)[0] in '"\'' else ' ', text)


def invocation(text, start):
    """The text of the parenthesised argument list opening at text[start] == '('."""
    depth, i, n = 0, start, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            i += 1
            while i < n and text[i] != '"':
                i += 2 if text[i] == '\\' else 1
        elif c == '(':
            depth += 1
        elif c == ')':
            depth -= 1
            if depth == 0:
                return text[start + 1:i]
        i += 1
    return text[start + 1:]


def shared_tables(files):
    """Rows held by #define'd table macros, by macro name."""
    tables = {}
    for text in files.values():
        for m in DEFINE.finditer(text):
            end = m.end()
            while True:  # the body runs to the first line without a trailing backslash
                nl = text.find('\n', end)
                if nl < 0 or not text[:nl].rstrip().endswith('\\'):
                    break
                end = nl + 1
            body = text[m.end():nl if nl >= 0 else len(text)]
            rows = ROW.findall(body)
            if rows:
                tables[m.group(1)] = rows
    return tables


def rows_of(args, tables):
    rows = list(ROW.findall(args))
    for name in MACRO_USE.findall(args):
        rows.extend(tables.get(name, []))
    return rows


def main():
    source, output = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    files = {p: strip_comments(p.read_text()) for p in sorted(source.rglob('*'))
             if p.suffix in ('.cpp', '.h') and p.name != 'module_class.h'}
    tables = shared_tables(files)
    classes = {}
    for path, text in files.items():
        for m in re.finditer(r'\bQEL_CLASS\(', text):
            args = invocation(text, m.end() - 1)
            name = args.split(',', 1)[0].strip()
            if not re.fullmatch(r'\w+', name):
                continue  # the macro's own definition
            classes[name] = rows_of(args, tables)
    out = ['// Generated from the class tables by qel/frame/slot_constants.py; do not edit.',
           '#pragma once', '', '#include <cstdint>', '']
    for name in sorted(classes):
        out.append(f'namespace qel::slot::{name} {{')
        for slot, body in sorted(set(classes[name]), key=lambda r: (int(r[0]), r[1])):
            out.append(f'inline constexpr uint16_t {body} = {slot};')
        out.append('}')
    text = '\n'.join(out) + '\n'
    if not output.exists() or output.read_text() != text:
        output.parent.mkdir(parents=True, exist_ok=True)
        output.write_text(text)


if __name__ == '__main__':
    main()
