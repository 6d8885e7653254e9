#!/usr/bin/env python3
"""Checks that the toolbox's build dependencies follow from its includes.

Each manager folder (toolbox/NAME with `vorlane_manager(NAME DEPS ...)` in its CMakeLists.txt)
must list in DEPS exactly the managers whose headers its files include ("other/Header.h"),
leaving out core/ (headers only, reached by everyone) and diagnostics/ (which every manager is
given). The includes between folders must form no cycle, and core/ includes nothing outside
itself: it is the ground floor.

Usage: check-manager-deps.py [TOOLBOX_DIR]   (exit 1 with one line per fault)
"""

import os
import re
import sys

GROUND = "core"
GIVEN_TO_ALL = "diagnostics"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')
MANAGER_CALL = re.compile(r"vorlane_manager\s*\(([^)]*)\)", re.S)
KEYWORDS = {"DEPS", "EXCLUDE", "SPEED"}


def folders(toolbox):
    return sorted(d for d in os.listdir(toolbox) if os.path.isdir(os.path.join(toolbox, d)))


def included_folders(toolbox, folder, known):
    """Every other toolbox folder that a file under folder includes, with one file that does."""
    found = {}
    for base, _, files in os.walk(os.path.join(toolbox, folder)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(base, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if m and m.group(1) in known and m.group(1) != folder:
                        found.setdefault(m.group(1), os.path.relpath(path, toolbox))
    return found


def declared_deps(toolbox, folder):
    """The managers in the folder's DEPS, or None when the folder makes no manager library."""
    cmake = os.path.join(toolbox, folder, "CMakeLists.txt")
    if not os.path.exists(cmake):
        return None
    with open(cmake, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    m = MANAGER_CALL.search(text)
    if not m:
        return None
    words = m.group(1).split()
    deps, section = set(), None
    for word in words[1:]:
        if word in KEYWORDS:
            section = word
        elif section == "DEPS" and word.startswith("vl_"):
            deps.add(word[3:])
    return deps


def find_cycle(graph):
    """One cycle of the folder graph as a list of folders, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt, path)
                if cycle:
                    return cycle
        path.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node, [])
            if cycle:
                return cycle
    return None


def check(toolbox):
    known = set(folders(toolbox))
    faults = []
    graph = {}
    for folder in sorted(known):
        includes = included_folders(toolbox, folder, known)
        graph[folder] = set(includes)
        if folder == GROUND:
            for other, where in sorted(includes.items()):
                faults.append(f"{where}: {GROUND}/ includes {other}/, above it")
            continue
        deps = declared_deps(toolbox, folder)
        if deps is None:
            continue
        needed = set(includes) - {GROUND, GIVEN_TO_ALL}
        for other in sorted(needed - deps):
            faults.append(
                f"{folder}/CMakeLists.txt: DEPS lacks vl_{other} ({includes[other]} includes it)")
        for other in sorted(deps - needed - {GIVEN_TO_ALL}):
            faults.append(f"{folder}/CMakeLists.txt: DEPS names vl_{other}, which no file "
                          f"of {folder}/ includes")
    cycle = find_cycle(graph)
    if cycle:
        faults.append("the includes go round: " + " -> ".join(cycle))
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    toolbox = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "toolbox")
    faults = check(toolbox)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
