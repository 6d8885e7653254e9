"""`vorlane -v FILE` says, in the order it happens, what was decided for the file: the content
type (or the Finder type its carrier gives), the opener, the converter's path, the decoder
backend and the output; on a sound server, whether the stream goes on from the last file."""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leave the source tree as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "classic"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import e2e_support  # noqa: E402
import macfiles as mf  # noqa: E402

VORLANE = os.environ["VORLANE_BIN"]
TIMEOUT = 60

# (file, how ffmpeg makes it, the lines expected in order, each a pattern of the text after
# "vorlane: ")
KINDS = [
    ("tone.wav", [], [
        r"\[file\] .*tone\.wav: content type 'WAVE'",
        r"\[movie\] opened by the header reader for WAV or AIFF",
        r"\[converter\] 'sowt', 2 channels at 44100 Hz, to 16-bit: copied",
        r"\[output\] null, unpaced"]),
    ("tone.aiff", [], [
        r"\[file\] .*: content type 'AIFF'",
        r"\[movie\] opened by the header reader for WAV or AIFF",
        r"\[converter\] 'twos', 2 channels at 44100 Hz, to 16-bit: unpacked into the output",
        r"\[output\] null, unpaced"]),
    ("tone.mp3", ["-c:a", "libmp3lame"], [
        r"\[file\] .*: content type 'MPG3'",
        r"\[movie\] opened by the header reader for MP3",
        r"\[converter\] '\.mp3', 2 channels at 44100 Hz, to 16-bit: decoded",
        r"\[decoder\] libmpg123, 2 channels at 44100 Hz",
        r"\[output\] null, unpaced"]),
    ("tone.flac", [], [
        r"\[file\] .*: content type 'FLAC'",
        r"\[movie\] opened by the header reader for FLAC",
        r"\[converter\] 'fLaC', .*: decoded",
        r"\[decoder\] libFLAC, 2 channels at 44100 Hz",
        r"\[output\] null, unpaced"]),
    ("tone.ogg", ["-c:a", "libvorbis"], [
        r"\[file\] .*: content type 'OggV'",
        r"\[movie\] opened by (the header reader for Ogg|libavformat)",
        r"\[converter\] 'OggV', .*: decoded",
        r"\[decoder\] libvorbis, 2 channels at 44100 Hz",
        r"\[output\] null, unpaced"]),
    ("tone.opus", ["-c:a", "libopus"], [
        r"\[file\] .*: content type 'Opus'",
        r"\[movie\] opened by (the header reader for Ogg|libavformat)",
        r"\[converter\] 'opus', 2 channels at 48000 Hz, to 16-bit: decoded",
        r"\[decoder\] libopus, 2 channels at 48000 Hz",
        r"\[output\] null, unpaced"]),
    ("tone.m4a", ["-c:a", "aac"], [
        r"\[file\] .*: content type 'M4A '",
        r"\[movie\] opened by libavformat",
        r"\[converter\] 'mp4a', .*: decoded",
        r"\[decoder\] libavcodec, 2 channels at 44100 Hz",
        r"\[output\] null, unpaced"]),
]


def in_order(test, lines, patterns, what):
    """Each pattern matches a whole line, later than the one the pattern before matched."""
    at = 0
    for pattern in patterns:
        for i in range(at, len(lines)):
            if re.fullmatch("vorlane: " + pattern, lines[i]):
                at = i + 1
                break
        else:
            test.fail(f"{what}: no line {pattern!r} after line {at} in:\n" + "\n".join(lines))


class Verbose(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorlane-verbose-")
        cls.tone = os.path.join(cls.dir, "source.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=0.5", "-ac", "2", "-ar", "44100", cls.tone],
                       check=True, timeout=TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def make(self, name, codec):
        path = os.path.join(self.dir, name)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", self.tone, *codec, path],
                       check=True, timeout=TIMEOUT)
        return path

    def run_verbose(self, *paths, output="null,unpaced", flag=True, env=None):
        env = dict(env or os.environ, VORLANE_UI="headless", VORLANE_SOUND_OUTPUT=output,
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
        env.pop("VORLANE_VERBOSE", None)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        args = [VORLANE, "-v", *paths] if flag else [VORLANE, *paths]
        run = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stderr.splitlines()

    def test_each_kind_of_file_shows_its_decisions(self):
        for name, codec, patterns in KINDS:
            with self.subTest(name):
                lines = self.run_verbose(self.make(name, codec))
                in_order(self, lines, patterns, name)
                self.assertEqual(len([l for l in lines if l.startswith("vorlane: [file]")]), 1,
                                 "the file's type is said once")

    def test_a_system_7_sound_shows_its_carrier_and_resource(self):
        data = bytes(int(128 + 100 * math.sin(i / 9)) for i in range(1800))
        snd = mf.snd_resource(mf.standard_header(0x2B7745D1 / 65536, data))
        path = os.path.join(self.dir, "sound.bin")
        with open(path, "wb") as f:
            f.write(mf.macbinary2("sound", "sfil", "VLts", b"",
                                  mf.resource_fork([(b"snd ", 128, snd)])))
        in_order(self, self.run_verbose(path), [
            r"\[carrier\] .*sound\.bin: MacBinary file: .*type 'sfil'.*",
            r"\[file\] .*sound\.bin: Finder type from its carrier 'sfil'",
            r"\[resource\] plays \"snd \" resource 128, stored uncompressed, \d+ bytes",
            r"\[movie\] \"snd \" resource 128: sampled, .* 1 channel at 11127 Hz",
            r"\[converter\] 'raw ', 1 channels at 11127 Hz, to 8-bit: copied",
            r"\[output\] null, unpaced"], "System 7 sound")

    def test_without_the_option_nothing_is_said(self):
        self.assertEqual(self.run_verbose(self.make("quiet.wav", []), flag=False), [])

    def test_a_file_libav_cannot_read_gets_its_words(self):
        path = os.path.join(self.dir, "noise.mp4")
        with open(path, "wb") as f:
            f.write(b"\0\0\0\x18ftypmp42" + bytes(range(256)) * 8)
        env = dict(os.environ, VORLANE_UI="headless", VORLANE_SOUND_OUTPUT="null,unpaced",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
        run = subprocess.run([VORLANE, "-v", path], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertRegex(run.stderr, r"vorlane: \[movie\] .*noise\.mp4: \S")

    @unittest.skipUnless(shutil.which("pulseaudio"), "needs pulseaudio")
    def test_on_a_sound_server_the_second_file_of_a_format_goes_on_in_its_stream(self):
        first, second = self.make("first.wav", []), self.make("second.wav", [])
        server = e2e_support.PrivatePulse()
        self.addCleanup(server.close)
        in_order(self, self.run_verbose(first, second, output="pulse", env=server.env), [
            r"\[file\] .*first\.wav: content type 'WAVE'",
            r"\[output\] pulse",
            r"\[output\] a new stream \(.*\)",
            r"\[file\] .*second\.wav: content type 'WAVE'",
            r"\[output\] the stream goes on \(.*\)"], "two files on the server")


if __name__ == "__main__":
    unittest.main()
