#!/usr/bin/env python3
"""The include graph of the source folders, and the check that it stays the one the build declares.

Every folder of sources is a part of the build that names the folders it may use (its USES in
the folder's CMakeLists.txt: `cp_part(...)`, `suite_part(...)`, `host_part(...)`). This script
resolves every `#include "..."` of every .cpp and .h to the file it names, prints the folder graph
(each edge with the number of includes behind it) and fails, naming the file and line, when an
include reaches a folder its own folder does not use. The compiler stops most of those already
(a part sees only the headers of what it uses); this also catches includes that name a file by a
relative path, and it checks that the declared graph has no cycle.

Usage: scripts/include_graph.py [--root DIR] [--quiet]
  exit 0: every include allowed; 1: a forbidden include or a cycle (each printed); 2: usage.
"""
import argparse
import os
import re
import sys

# Folders everything may include: the declarations shared by the module, the host and the
# suite libraries (platform/), and the Event Daemon SDK (include/).
OPEN_TO_ALL = ("platform", "include")
# Code that may look inside anything it tests or measures; its includes are not checked.
UNCHECKED = ("tests", "fuzz", "bench", "build", "cmake", "packaging", "docs", "scripts", "resources/strings")

PART_CALL = re.compile(r"^\s*(cp_part|suite_part|host_part)\(([^)]*)\)", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_parts(root):
    """{folder: set of folders it uses} from the part calls of every CMakeLists.txt."""
    parts = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and d != "node_modules"
                             and not (rel == "." and d.startswith("build")))
        if "CMakeLists.txt" not in filenames:
            continue
        text = open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8").read()
        text = re.sub(r"#[^\n]*", "", text)
        for kind, args in PART_CALL.findall(text):
            words = args.split()
            if not words:
                continue
            folder = rel if kind != "host_part" else "suite/host/" + words[0]
            if kind == "cp_part" or kind == "suite_part":
                folder = rel
            uses = set()
            if "USES" in words:
                for word in words[words.index("USES") + 1:]:
                    if word.isupper():  # the next keyword of the call
                        break
                    uses.add(word)
            parts[folder] = uses
    return parts


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and d != "node_modules"
                             and not (rel == "." and d.startswith("build")))
        for name in sorted(filenames):
            if name.endswith((".cpp", ".h", ".c")):
                yield (rel + "/" + name) if rel != "." else name


def folder_of(path):
    return os.path.dirname(path)


def resolve(root, including, name, search):
    """The repository path `name` stands for when `including` includes it, or None."""
    candidates = [os.path.join(folder_of(including), name)] + [os.path.join(d, name) for d in search]
    for candidate in candidates:
        candidate = os.path.normpath(candidate).replace(os.sep, "/")
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def owning_folder(path):
    """The part a file belongs to: its folder (platform/ and include/ as a whole)."""
    folder = folder_of(path)
    top = folder.split("/")[0]
    return top if top in OPEN_TO_ALL else (folder or None)


def find_cycle(parts):
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(parts.get(node, ())):
            if nxt not in parts:
                continue
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(parts):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--quiet", action="store_true", help="print only what is forbidden")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    parts = read_parts(root)
    files = [p for p in source_files(root) if p.split("/")[0] not in UNCHECKED]
    folders = sorted({owning_folder(p) for p in files} - {None})
    # A quoted include is looked for beside the including file, from the repository root
    # ("record/session.h"), in include/, then by its file name in the folders ("host_ini.h"):
    # first those the including folder uses, then all (an undeclared use still resolves).
    edges = {}
    problems = []
    for path in files:
        here = owning_folder(path)
        if here is None:
            continue
        uses = parts.get(here, set())
        search = ["", "include"] + sorted(uses) + folders
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, path, m.group(1), search)
                if target is None:
                    continue  # a generated file or one of a library outside the repository
                there = owning_folder(target)
                if there is None or there == here:
                    continue
                edges[(here, there)] = edges.get((here, there), 0) + 1
                if there in OPEN_TO_ALL:
                    continue
                if there not in uses:
                    problems.append(f"{path}:{number}: includes {target}, but {here} does not use {there}")

    if not args.quiet:
        for here in sorted({h for h, _ in edges}):
            uses = sorted((t, n) for (h, t), n in edges.items() if h == here and t not in OPEN_TO_ALL)
            shown = ", ".join(f"{t} ({n})" for t, n in uses) or "-"
            print(f"{here:24} -> {shown}")
    cycle = find_cycle(parts)
    if cycle:
        problems.append("the declared uses form a cycle: " + " -> ".join(cycle))
    for problem in problems:
        print("forbidden: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
