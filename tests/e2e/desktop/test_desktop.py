"""The build installed into a temporary prefix as `cmake --install` does it: the desktop file
names the installed program, the desktop's caches are brought up to date so that the install is
offered for sound files at once, and every type the desktop file claims is one the program
plays: a file of each is made, its type as the desktop detects it checked, and played."""
import configparser
import os
import shutil
import subprocess
import tempfile
import unittest

import classic_kinds as kinds

BUILD = os.environ.get("VORLANE_BUILD_DIR", "")
VORLANE = os.environ.get("VORLANE_BIN", "")
TIMEOUT = kinds.TIMEOUT
DESKTOP_ID = "org.vorlane.Vorlane.desktop"


def run(args, env=None, **kwargs):
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=TIMEOUT, **kwargs)


def ffmpeg_tone(*output_args):
    def make(path):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=f=440:r=22050:d=0.5", *output_args, path],
                       check=True, timeout=TIMEOUT)
    return make


def wav_tone():
    with tempfile.TemporaryDirectory() as d:
        ffmpeg_tone("-c:a", "pcm_s16le")(os.path.join(d, "t.wav"))
        with open(os.path.join(d, "t.wav"), "rb") as f:
            return f.read()

# Each type the desktop file may claim: the name of a file made of it and how it is made.
MAKERS = {
    "audio/x-wav": ("tone.wav", ffmpeg_tone("-c:a", "pcm_s16le")),
    "audio/x-aiff": ("tone.aiff", ffmpeg_tone("-c:a", "pcm_s16be")),
    "audio/x-aifc": ("tone.aifc", ffmpeg_tone("-f", "aiff", "-c:a", "pcm_f32be")),
    "audio/basic": ("tone.au", ffmpeg_tone("-c:a", "pcm_mulaw")),
    "audio/mpeg": ("tone.mp3", ffmpeg_tone("-c:a", "libmp3lame")),
    "audio/flac": ("tone.flac", ffmpeg_tone("-c:a", "flac")),
    "audio/mp4": ("tone.m4a", ffmpeg_tone("-c:a", "aac")),
    "audio/aac": ("tone.aac", ffmpeg_tone("-c:a", "aac", "-f", "adts")),
    "audio/x-vorbis+ogg": ("tone.ogg", ffmpeg_tone("-c:a", "libvorbis")),
    "audio/x-opus+ogg": ("tone.opus", ffmpeg_tone("-c:a", "libopus")),
    # MacBinary III and BinHex of a WAV file (a carrier of any other type of file).
    "application/x-macbinary": ("tone-wav.bin", kinds.writer(
        lambda: kinds.macbinary3("tone.wav", "WAVE", wav_tone(), b""))),
    "application/mac-binhex40": ("tone-wav.hqx", lambda p: kinds.binhex(
        p, "(This file must be converted with BinHex 4.0)", "WAVE", "tone.wav", wav_tone(), b"")),
}
# The classic kinds, one file of each type (the first listed).
for _name, _kind, _make in reversed(kinds.KINDS):
    if _kind.startswith("application/"):
        MAKERS[_kind] = (_name, _make)


@unittest.skipUnless(BUILD and VORLANE, "needs VORLANE_BUILD_DIR and VORLANE_BIN")
class InstalledIntoAPrefix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorlane-install-")
        cls.prefix = os.path.join(cls.dir, "prefix")
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        cls.install = run(["cmake", "--install", BUILD, "--prefix", cls.prefix], env=env)
        cls.applications = os.path.join(cls.prefix, "share", "applications")
        cls.desktop = configparser.ConfigParser(interpolation=None, strict=False)
        cls.desktop.optionxform = str
        cls.desktop.read(os.path.join(cls.applications, DESKTOP_ID))
        # The desktop as a session sees it with the prefix among its data folders, the system's
        # own after it (the type database of shared-mime-info is there).
        cls.env = dict(os.environ,
                       XDG_DATA_DIRS=os.path.join(cls.prefix, "share") + ":/usr/local/share:/usr/share",
                       XDG_DATA_HOME=os.path.join(cls.dir, "home-data"),
                       XDG_CONFIG_HOME=os.path.join(cls.dir, "home-config"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def entry(self, key):
        return self.desktop.get("Desktop Entry", key, fallback=None)

    def test_installed_with_the_caches_updated(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        program = os.path.join(self.prefix, "bin", "vorlane")
        self.assertEqual(self.entry("Exec"), f"{program} --wait %F")
        self.assertTrue(os.access(program, os.X_OK))
        self.assertEqual(self.entry("StartupWMClass"), "org.vorlane.Vorlane")
        validate = run(["desktop-file-validate", os.path.join(self.applications, DESKTOP_ID)])
        self.assertEqual((validate.returncode, validate.stdout), (0, ""))
        self.assertTrue(os.path.exists(os.path.join(self.applications, "mimeinfo.cache")))
        self.assertTrue(os.path.exists(os.path.join(self.prefix, "share", "icons", "hicolor",
                                                    "icon-theme.cache")))
        self.assertTrue(os.path.exists(os.path.join(self.prefix, "share", "mime", "mime.cache")))
        for shipped in ("mime/packages/org.vorlane.Vorlane.xml",
                        "metainfo/org.vorlane.Vorlane.metainfo.xml", "man/man1/vorlane.1",
                        "bash-completion/completions/vorlane", "zsh/vendor-completions/_vorlane",
                        "fish/vendor_completions.d/vorlane.fish"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, "share", shipped)), shipped)

    def test_offered_for_sound_files_without_further_steps(self):
        mime = run(["gio", "mime", "audio/x-wav"], env=self.env)
        self.assertEqual(mime.returncode, 0, mime.stderr)
        registered = mime.stdout.split("Registered applications:")[-1].split("Recommended")[0]
        self.assertIn(DESKTOP_ID, registered.split())

    def test_claims_only_types_it_plays(self):
        claimed = [t for t in (self.entry("MimeType") or "").split(";") if t]
        self.assertTrue(claimed)
        self.assertEqual([t for t in claimed if t not in MAKERS], [], "claimed, never checked")
        for kind in ("video/quicktime", "application/x-apple-diskimage"):
            self.assertNotIn(kind, claimed)
        for kind in claimed:
            with self.subTest(type=kind):
                self.typed_and_played(*MAKERS[kind], kind)

    def test_each_kind_of_classic_file_is_claimed_and_plays(self):
        claimed = [t for t in (self.entry("MimeType") or "").split(";") if t]
        for name, kind, make in kinds.KINDS:
            with self.subTest(file=name):
                self.assertIn(kind, claimed)
                self.typed_and_played(name, make, kind)

    def typed_and_played(self, name, make, kind):
        files = os.path.join(self.dir, "files", kind.replace("/", "-"))
        os.makedirs(files, exist_ok=True)
        path = os.path.join(files, name)
        make(path)
        info = run(["gio", "info", "-a", "standard::content-type", path], env=self.env)
        self.assertIn(f"standard::content-type: {kind}\n", info.stdout, info.stderr)
        out = os.path.join(files, f"played-{name}.wav")
        env = dict(os.environ, VORLANE_UI="headless", VORLANE_SOUND_OUTPUT=f"file:{out},unpaced",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        played = run([VORLANE, path], env=env)
        self.assertEqual(played.returncode, 0, played.stderr)
        self.assertEqual(played.stderr, "")
        self.assertGreater(os.path.getsize(out), 44 + 1000, "sound was played")


@unittest.skipUnless(BUILD, "needs VORLANE_BUILD_DIR")
class StagedForAPackage(unittest.TestCase):
    def test_destdir_leaves_the_caches_to_the_package(self):
        with tempfile.TemporaryDirectory(prefix="vorlane-stage-") as stage:
            env = dict(os.environ, DESTDIR=stage)
            install = run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=env)
            self.assertEqual(install.returncode, 0, install.stderr)
            applications = os.path.join(stage, "usr", "share", "applications")
            desktop = configparser.ConfigParser(interpolation=None, strict=False)
            desktop.optionxform = str
            desktop.read(os.path.join(applications, DESKTOP_ID))
            self.assertEqual(desktop.get("Desktop Entry", "Exec"), "/usr/bin/vorlane --wait %F")
            self.assertFalse(os.path.exists(os.path.join(applications, "mimeinfo.cache")))
            self.assertFalse(os.path.exists(os.path.join(stage, "usr", "share", "mime", "mime.cache")))
            self.assertTrue(os.path.isfile(os.path.join(stage, "usr", "share", "mime", "packages",
                                                        "org.vorlane.Vorlane.xml")))


if __name__ == "__main__":
    unittest.main()
