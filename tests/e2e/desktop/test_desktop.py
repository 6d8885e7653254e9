"""The build installed into a temporary prefix as `cmake --install` does it: the desktop file
names the installed program, the desktop's caches are brought up to date so that the install is
offered for sound files at once, and every type the desktop file claims is one the program
plays: a file of each is made, its type as the desktop detects it checked, and played."""
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "classic"))
import macfiles as mf  # noqa: E402

BUILD = os.environ.get("VORLANE_BUILD_DIR", "")
VORLANE = os.environ.get("VORLANE_BIN", "")
TIMEOUT = 120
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


def classic_sound():
    data = bytes(128 + int(100 * ((i // 20) % 2 * 2 - 1)) for i in range(2000))
    snd = mf.snd_resource(mf.standard_header(0x2B7745D1, data))  # 11,127 Hz
    return mf.resource_fork([(b"snd ", 128, snd)])


def macbinary3(path):
    """MacBinary III: the MacBinary II layout with the signature that tells it apart."""
    data = bytearray(mf.macbinary2("sound", "sfil", "VLts", b"", classic_sound()))
    data[102:106] = b"mBIN"
    data[122] = 130
    struct.pack_into(">H", data, 124, mf.crc16_xmodem(data[:124]))
    with open(path, "wb") as f:
        f.write(data)


def binhex(path):
    source = path + ".bin"
    with open(source, "wb") as f:
        f.write(mf.macbinary2("sound", "sfil", "VLts", b"", classic_sound()))
    text = subprocess.run(["binhex", source], stdout=subprocess.PIPE, check=True, text=True,
                          timeout=TIMEOUT).stdout
    os.remove(source)
    # The line other encoders begin with (and the desktop knows the type by); a decoder reads
    # from the colon on.
    with open(path, "w") as out:
        out.write("(This file must be converted with BinHex 4.0)\n\n" + text[text.index(":"):])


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
    "application/x-macbinary": ("sound.bin", macbinary3),
    "application/mac-binhex40": ("sound.hqx", binhex),
}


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
        files = os.path.join(self.dir, "files")
        os.makedirs(files, exist_ok=True)
        for kind in claimed:
            with self.subTest(type=kind):
                name, make = MAKERS[kind]
                path = os.path.join(files, name)
                make(path)
                info = run(["gio", "info", "-a", "standard::content-type", path], env=self.env)
                self.assertIn(f"standard::content-type: {kind}\n", info.stdout, info.stderr)
                out = os.path.join(self.dir, f"played-{name}.wav")
                env = dict(os.environ, VORLANE_UI="headless",
                           VORLANE_SOUND_OUTPUT=f"file:{out},unpaced",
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


if __name__ == "__main__":
    unittest.main()
