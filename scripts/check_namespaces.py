#!/usr/bin/env python3
"""Namespaces follow folders.

A file in src/<folder>/ (at any depth) is in parvell::<folder> or a namespace inside it; the page
bindings of a subsystem, src/<folder>/page/, are parvell::<folder>::page; src/common is parvell
itself. A namespace must not lie inside the namespace of another, more specific folder (a file of
src/common in parvell::shell, of src/integrations in parvell::integrations::page), and a block of
another folder's namespace may only declare classes ahead. The unit tests in tests/<folder>/
follow the folder they test. Anonymous namespaces and namespace aliases are not checked.

    scripts/check_namespaces.py            # the files git knows
    scripts/check_namespaces.py FILE...    # these files (paths from the repository's root)

Prints one line per namespace out of place and exits 1 when there is one.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUFFIXES = (".h", ".cpp", ".h.in")
# Test folders that do not mirror a source folder: helpers and whole-program drivers.
UNCHECKED_TEST_FOLDERS = {"support", "e2e", "scripts", "cmake", "packaging", "sanitizers"}


def strip_code(text):
    """The text with comments, string and character literals and preprocessor lines blanked
    (newlines kept, so that offsets still give line numbers)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = text.find(")" + raw.group(1) + '"', i + raw.end())
            end = n if close < 0 else close + len(raw.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


TOKEN = re.compile(
    r"\bnamespace\s+(?P<alias>\w+)\s*=|"
    r"\b(?:inline\s+)?namespace\s*(?P<name>[\w:]*)\s*\{|"
    r"(?P<open>\{)|(?P<close>\})")
FORWARD_DECLARATIONS = re.compile(r"\s*(?:(?:class|struct)\s+\w+\s*;\s*)*")


def namespace_blocks(text):
    """(full name, line, body) of every named namespace block of the file."""
    code = strip_code(text)
    # Per open brace: [namespace the brace is in, or None when it is no namespace's; whether it
    # opens a named block; where its body starts; its line].
    stack = []
    blocks = []
    for m in TOKEN.finditer(code):
        if m.group("alias"):
            continue
        if m.group("close"):
            if stack:
                name, named, start, line = stack.pop()
                if named:
                    blocks.append((name, line, code[start:m.start()]))
            continue
        if m.group("open"):
            stack.append((None, False, m.end(), 0))
            continue
        outer = next((e[0] for e in reversed(stack) if e[0] is not None), "")
        name = m.group("name")
        line = code.count("\n", 0, m.start()) + 1
        if not name:
            # An anonymous namespace: what it holds is in the enclosing namespace.
            stack.append((outer, False, m.end(), line))
            continue
        stack.append((f"{outer}::{name}" if outer else name, True, m.end(), line))
    return blocks


def folder_namespace(parts):
    """The namespace of a folder given as path components below src/ (or tests/)."""
    if parts[0] == "common":
        return "parvell"
    if len(parts) > 1 and parts[1] == "page":
        return f"parvell::{parts[0]}::page"
    return f"parvell::{parts[0]}"


def inside(name, namespace):
    return name == namespace or name.startswith(namespace + "::")


def checked_folder(path):
    """The path components of the folder that decides the file's namespace, or None."""
    parts = path.split("/")
    if len(parts) < 3 or parts[0] not in ("src", "tests"):
        return None
    if parts[0] == "tests" and parts[1] in UNCHECKED_TEST_FOLDERS:
        return None
    return parts[1:-1]


def check(root, files=None):
    """The namespaces out of place in `files` (paths below `root`; the files git knows there
    when None), one text per namespace."""
    if files is None:
        listed = subprocess.run(["git", "-C", root, "ls-files", "src", "tests"], check=True,
                                capture_output=True, text=True).stdout.split()
        files = [f for f in listed if f.endswith(SUFFIXES)]
    src = os.path.join(root, "src")
    folders = {folder_namespace(os.path.relpath(d, src).split(os.sep))
               for d, _, _ in os.walk(src) if d != src}
    problems = []
    for path in files:
        folder = checked_folder(path)
        if folder is None:
            continue
        own = folder_namespace(folder)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for name, line, body in namespace_blocks(text):
            closest = max((ns for ns in folders | {own} if inside(name, ns)), key=len,
                          default=None)
            if closest == own or FORWARD_DECLARATIONS.fullmatch(body):
                continue  # its own, or classes of another folder declared ahead
            problems.append(f"{path}:{line}: namespace {name} does not follow the folder "
                            f"({own})")
    return problems


def main(argv):
    problems = check(ROOT, argv or None)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_namespaces: {len(problems)} namespace(s) out of place", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
