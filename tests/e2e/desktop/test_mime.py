"""Vorlane's shared-mime-info package, built into a type database of its own beside the
system's definitions: each kind of classic file is given its type, each of those types is one
the desktop file claims, and the files other programs own keep their types."""
import configparser
import os
import shutil
import subprocess
import tempfile
import unittest

import classic_kinds as kinds

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
PACKAGE = os.path.join(SOURCE, "data", "mime", "packages", "org.vorlane.Vorlane.xml")
SYSTEM = "/usr/share/mime/packages/freedesktop.org.xml"


def run(args, env=None):
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=kinds.TIMEOUT)


class TypeDatabase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorlane-mime-")
        packages = os.path.join(cls.dir, "share", "mime", "packages")
        os.makedirs(packages)
        shutil.copy(SYSTEM, packages)
        shutil.copy(PACKAGE, packages)
        cls.update = run(["update-mime-database", "-V", os.path.join(cls.dir, "share", "mime")])
        cls.env = dict(os.environ, XDG_DATA_DIRS=os.path.join(cls.dir, "share"),
                       XDG_DATA_HOME=os.path.join(cls.dir, "no-home-data"))
        cls.files = os.path.join(cls.dir, "files")
        os.makedirs(cls.files)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def type_of(self, name, make):
        path = os.path.join(self.files, name)
        make(path)
        info = run(["gio", "info", "-a", "standard::content-type", path], env=self.env)
        self.assertEqual(info.returncode, 0, info.stderr)
        return info.stdout.split("standard::content-type: ")[-1].strip()

    def test_the_package_builds_without_complaint(self):
        self.assertEqual(self.update.returncode, 0, self.update.stderr)
        self.assertNotIn("Warning", self.update.stderr)
        self.assertNotIn("Error", self.update.stderr)

    def test_each_kind_of_classic_file_has_its_type(self):
        for name, kind, make in kinds.KINDS:
            with self.subTest(file=name):
                self.assertEqual(self.type_of(name, make), kind)

    def test_the_desktop_file_claims_every_type(self):
        desktop = configparser.ConfigParser(interpolation=None, strict=False)
        desktop.optionxform = str
        desktop.read(os.path.join(SOURCE, "data", "org.vorlane.Vorlane.desktop.in"))
        claimed = desktop.get("Desktop Entry", "MimeType").split(";")
        for kind in sorted({k for _, k, _ in kinds.KINDS}):
            self.assertIn(kind, claimed)

    def test_sub_classes_of_the_registered_carriers(self):
        for kind, parent in [("application/x-appledouble", "multipart/appledouble"),
                             ("application/x-system7-sound-macbinary", "application/x-macbinary"),
                             ("application/x-system7-sound-binhex", "application/mac-binhex40")]:
            with self.subTest(type=kind):
                # What opens the parent is offered for the sub-class too.
                with open(os.path.join(self.dir, "share", "mime", "subclasses")) as f:
                    self.assertIn(f"{kind} {parent}\n", f.read())

    def test_files_of_other_programs_keep_their_types(self):
        for name, kind, make in kinds.OTHERS:
            with self.subTest(file=name):
                self.assertEqual(self.type_of(name, make), kind)


if __name__ == "__main__":
    unittest.main()
