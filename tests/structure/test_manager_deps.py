#!/usr/bin/env python3
"""The toolbox's includes and its CMake DEPS agree, form no cycle and leave core/ at the bottom;
the check says so for the real tree and finds each kind of fault in a small tree made here."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("VORLANE_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "check-manager-deps.py")


def run(toolbox):
    done = subprocess.run([sys.executable, SCRIPT, toolbox], capture_output=True, text=True,
                          timeout=30)
    return done.returncode, done.stdout.splitlines()


def make_tree(root, folders):
    """folders: {name: (deps or None, {file: [included folders]})}."""
    for name, (deps, files) in folders.items():
        os.makedirs(os.path.join(root, name))
        if deps is not None:
            with open(os.path.join(root, name, "CMakeLists.txt"), "w") as f:
                f.write(f"vorlane_manager({name} DEPS {' '.join('vl_' + d for d in deps)}\n"
                        "                Threads::Threads)  # a comment (with parentheses)\n")
        for file, includes in files.items():
            path = os.path.join(root, name, file)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("#include <vector>\n#include \"Local.h\"\n")
                f.writelines(f'#include "{inc}/Thing.h"\n' for inc in includes)


class ManagerDeps(unittest.TestCase):
    def test_the_toolbox_agrees_with_its_build(self):
        rc, lines = run(os.path.join(SOURCE, "toolbox"))
        self.assertEqual(lines, [])
        self.assertEqual(rc, 0)

    def test_each_fault_is_named(self):
        cases = [
            ("an include the DEPS lack",
             {"core": (None, {"T.h": []}), "a": ([], {"A.cpp": ["b", "core", "diagnostics"]}),
              "b": ([], {"B.cpp": []})},
             ["a/CMakeLists.txt: DEPS lacks vl_b (a/A.cpp includes it)"]),
            ("a dependency nothing includes",
             {"a": (["b"], {"A.cpp": []}), "b": ([], {"B.cpp": []})},
             ["a/CMakeLists.txt: DEPS names vl_b, which no file of a/ includes"]),
            ("a cycle",
             {"a": (["b"], {"A.cpp": ["b"]}), "b": (["a"], {"sub/B.h": ["a"]})},
             ["the includes go round: a -> b -> a"]),
            ("core reaching up",
             {"core": (None, {"T.h": ["a"]}), "a": ([], {"A.cpp": []})},
             ["core/T.h: core/ includes a/, above it"]),
        ]
        for what, tree, faults in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_tree(root, tree)
                rc, lines = run(root)
                self.assertEqual(lines, faults)
                self.assertEqual(rc, 1)

    def test_a_sound_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"core": (None, {"T.h": []}),
                             "a": (["b"], {"A.cpp": ["b", "core"]}),
                             "b": ([], {"B.cpp": ["core", "diagnostics"]}),
                             "diagnostics": ([], {"D.cpp": ["core"]})})
            self.assertEqual(run(root), (0, []))


if __name__ == "__main__":
    unittest.main()
