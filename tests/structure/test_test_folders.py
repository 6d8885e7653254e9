#!/usr/bin/env python3
"""Each folder of tests/toolbox/ that holds tests is named and placed as the toolbox/ folder it
tests, so that a manager's tests are found where its code is."""

import os
import tempfile
import unittest

SOURCE = os.environ.get("VORLANE_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def strays(source):
    tests = os.path.join(source, "tests", "toolbox")
    found = []
    for folder, _, files in os.walk(tests):
        if not any(f.endswith((".cpp", ".c", ".h", ".txt")) for f in files):
            continue
        relative = os.path.relpath(folder, tests)
        if relative != "." and not os.path.isdir(os.path.join(source, "toolbox", relative)):
            found.append(relative)
    return sorted(found)


class TestFolders(unittest.TestCase):
    def test_every_test_folder_mirrors_a_toolbox_folder(self):
        self.assertEqual(strays(SOURCE), [])

    def test_a_folder_out_of_place_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            for path in ("toolbox/sound/channel", "tests/toolbox/sound/channel",
                         "tests/toolbox/channel", "tests/toolbox/empty"):
                os.makedirs(os.path.join(root, path))
            for path in ("tests/toolbox/sound/channel/ChannelTest.cpp",
                         "tests/toolbox/channel/ChannelTest.cpp"):
                open(os.path.join(root, path), "w").close()
            self.assertEqual(strays(root), ["channel"])


if __name__ == "__main__":
    unittest.main()
