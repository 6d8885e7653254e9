"""What the packages ship beside the program: the manual page renders without a complaint from
man, the AppStream metadata validates and lists the types the desktop file claims, and bash
completes the options and the files Vorlane plays."""
import configparser
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
DATA = os.path.join(SOURCE, "data")
TIMEOUT = 120


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=TIMEOUT, **kwargs)


class ManualPage(unittest.TestCase):
    def test_renders_without_warnings_and_has_its_sections(self):
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANROFFSEQ="")
        page = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8",
                    os.path.join(DATA, "vorlane.1")], env=env)
        self.assertEqual((page.returncode, page.stderr), (0, ""))
        text = re.sub(r".\x08", "", page.stdout)
        for section in ("SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "EXIT STATUS",
                        "FILES", "EXAMPLES", "CLASSIC FILES"):
            self.assertRegex(text, rf"(?m)^{section}$")
        for option in ("--help", "--verbose", "--version"):
            self.assertIn(option, text)
        # Every setting of the README's table is described.
        with open(os.path.join(SOURCE, "README.md")) as f:
            settings = re.findall(r"(?m)^\| `(VORLANE_[A-Z_]+)` \|", f.read())
        self.assertTrue(settings)
        environment = text.split("\nENVIRONMENT\n")[1].split("\nEXIT STATUS\n")[0]
        for setting in settings:
            self.assertRegex(environment, rf"(?m)^       {setting}$")


class AppStream(unittest.TestCase):
    def test_validates_and_lists_the_claimed_types(self):
        metainfo = os.path.join(DATA, "org.vorlane.Vorlane.metainfo.xml")
        check = run(["appstreamcli", "validate", "--no-net", metainfo])
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertNotIn("W:", check.stdout)
        desktop = configparser.ConfigParser(interpolation=None, strict=False)
        desktop.optionxform = str
        desktop.read(os.path.join(DATA, "org.vorlane.Vorlane.desktop.in"))
        claimed = [t for t in desktop.get("Desktop Entry", "MimeType").split(";") if t]
        with open(metainfo) as f:
            listed = re.findall(r"<mediatype>([^<]+)</mediatype>", f.read())
        self.assertEqual(sorted(listed), sorted(claimed))


@unittest.skipUnless(shutil.which("bash"), "needs bash")
class BashCompletion(unittest.TestCase):
    def complete(self, folder, *words):
        script = ('source "$1"; shift; COMP_WORDS=(vorlane "$@"); COMP_CWORD=$#; _vorlane; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        done = run(["bash", "-c", script, "bash",
                    os.path.join(DATA, "completion", "vorlane.bash"), *words], cwd=folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        return sorted(line for line in done.stdout.split("\n") if line)

    def test_options_then_the_files_it_plays(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("a.wav", "B.AIFF", "Chord 16", "._Chord 16", "sound.hqx", "x.rsrc",
                         "take.sd2", "notes.txt", "photo.jpg"):
                open(os.path.join(folder, name), "w").close()
            os.mkdir(os.path.join(folder, "more"))
            self.assertEqual(self.complete(folder, "--v"), ["--verbose", "--version"])
            self.assertEqual(self.complete(folder, "--w"), ["--wait"])
            self.assertEqual(self.complete(folder, ""),
                             ["._Chord 16", "B.AIFF", "Chord 16", "a.wav", "more/", "sound.hqx",
                              "take.sd2", "x.rsrc"])
            self.assertEqual(self.complete(folder, "C"), ["Chord 16"])
            # After "--" every word is a file.
            self.assertEqual(self.complete(folder, "--", "-"), [])


if __name__ == "__main__":
    unittest.main()
