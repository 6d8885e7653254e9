"""The media-player interface (MPRIS) of a headless instance, seen and driven by playerctl on a
private session bus: what it shows while a file plays, and what next, stop, pause, play, open
and quit do to what is played (read back from the file output, which writes each channel's
sound to a file in real time), and the terminal's status line while paused."""
import os
import pty
import threading
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "playback"))
from wavio import ffmpeg_decode, ffmpeg_make, read_wav  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_support  # noqa: E402

VORLANE = os.environ["VORLANE_BIN"]
DESKTOP_FILE = os.environ["VORLANE_DESKTOP_FILE"]
BUS_NAME = "org.mpris.MediaPlayer2.vorlane"
OBJECT = "/org/mpris/MediaPlayer2"


def tone(path, frequency, seconds):
    return ffmpeg_make(path, ["-f", "lavfi", "-i", f"sine=f={frequency}:r=44100:d={seconds}"],
                       ["-ac", "2", "-c:a", "pcm_s16le"])


def wait_until(condition, what, timeout=15.0):
    return e2e_support.wait_until(condition, what, timeout)


def samples(path):
    """The samples a channel wrote, none when it wrote no file."""
    return read_wav(path)[3] if os.path.exists(path) else []


class MediaPlayerInterface(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorlane-mpris-")
        cls.a = tone(os.path.join(cls.dir, "a.wav"), 440, 3)
        cls.b = tone(os.path.join(cls.dir, "b.wav"), 660, 1.5)
        cls.c = tone(os.path.join(cls.dir, "c.wav"), 880, 1.5)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        # A bus of this test's own: no other instance of the program answers on it.
        self.run_dir = tempfile.mkdtemp(dir=self.dir)
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
             f"--address=unix:path={self.run_dir}/bus"], stdout=subprocess.PIPE, text=True)
        address = self.bus.stdout.readline().strip()
        self.assertTrue(address)
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, VORLANE_UI="headless",
                        VORLANE_SOUND_OUTPUT=f"file:{self.run_dir}/out.wav")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.followers = []

    def tearDown(self):
        for follower in self.followers:
            follower.kill()
            follower.wait()
        self.bus.terminate()
        self.bus.wait(timeout=10)

    def out(self, n):
        return os.path.join(self.run_dir, "out.wav" if n == 1 else f"out-{n}.wav")

    def playerctl(self, *args):
        return subprocess.run(["playerctl", "-p", "vorlane", *args], env=self.env, timeout=10,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def gdbus(self, method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path",
                               OBJECT, "--method", method, *args], env=self.env, timeout=10,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def follow_status(self):
        """playerctl following the status from before the player appears: every change the
        player announces, in order."""
        follower = subprocess.Popen(["playerctl", "-p", "vorlane", "--follow", "status"],
                                    env=self.env, stdout=subprocess.PIPE, text=True)
        self.followers.append(follower)
        return follower

    @staticmethod
    def statuses(follower):
        """What the follower saw after the first playback began (before it, the player shows
        "Stopped" if the follower found it that early)."""
        follower.terminate()
        lines = [line for line in follower.communicate(timeout=10)[0].splitlines() if line]
        return lines[1:] if lines[:1] == ["Stopped"] else lines

    def launch(self, *files):
        return subprocess.Popen([VORLANE, *files], env=self.env, stderr=subprocess.PIPE,
                                text=True)

    def wait_playing(self, name):
        wait_until(lambda: self.playerctl("status").stdout.strip() == "Playing"
                   and self.playerctl("metadata", "xesam:title").stdout.strip() == name,
                   f"{name} playing")

    def finish(self, program):
        self.assertEqual(program.wait(timeout=30), 0, program.stderr.read())

    def test_what_it_shows_while_a_file_plays(self):
        follower = self.follow_status()
        program = self.launch(self.a)
        self.wait_playing("a.wav")
        metadata = {key: self.playerctl("metadata", key).stdout.strip()
                    for key in ("xesam:url", "mpris:length", "mpris:trackid")}
        self.assertEqual(metadata["xesam:url"], "file://" + self.a)
        self.assertEqual(metadata["mpris:length"], "3000000")
        self.assertRegex(metadata["mpris:trackid"], r"^'/org/vorlane/Vorlane/track/\d+'$")
        with open(DESKTOP_FILE) as f:
            mime = next(line for line in f if line.startswith("MimeType=")).strip()
        types = [t for t in mime[len("MimeType="):].split(";") if t]
        expected = {
            "org.mpris.MediaPlayer2": {
                "Identity": "'Vorlane'", "DesktopEntry": "'org.vorlane.Vorlane'",
                "CanQuit": "true", "CanRaise": "false", "HasTrackList": "false",
                "SupportedUriSchemes": "['file']",
                "SupportedMimeTypes": "[" + ", ".join(f"'{t}'" for t in types) + "]"},
            "org.mpris.MediaPlayer2.Player": {
                "PlaybackStatus": "'Playing'", "CanGoNext": "true", "CanControl": "true",
                "CanPlay": "true", "CanPause": "true", "CanSeek": "false",
                "CanGoPrevious": "false"},
        }
        for interface, properties in expected.items():
            for name, value in properties.items():
                with self.subTest(property=name):
                    got = self.gdbus("org.freedesktop.DBus.Properties.Get", interface, name)
                    self.assertEqual(got.stdout.strip(), f"(<{value}>,)", got.stderr)
        self.finish(program)
        self.assertEqual(self.statuses(follower), ["Playing", "Stopped"])
        self.assertEqual(samples(self.out(1)), ffmpeg_decode(self.a, 16))

    def test_next_stops_the_file_playing_and_the_next_plays_whole(self):
        program = self.launch(self.a, self.b)
        self.wait_playing("a.wav")
        self.assertEqual(self.playerctl("next").returncode, 0)
        self.wait_playing("b.wav")
        self.finish(program)
        self.assertLess(len(samples(self.out(1))), len(ffmpeg_decode(self.a, 16)))
        self.assertEqual(samples(self.out(2)), ffmpeg_decode(self.b, 16))

    def test_stop_ends_the_file_and_the_rest_of_those_opened_with_it(self):
        follower = self.follow_status()
        program = self.launch(self.a, self.b, self.c)
        self.wait_playing("a.wav")
        self.assertEqual(self.playerctl("stop").returncode, 0)
        self.finish(program)
        self.assertLess(len(samples(self.out(1))), len(ffmpeg_decode(self.a, 16)))
        self.assertEqual(samples(self.out(2)), [])
        self.assertEqual(samples(self.out(3)), [])
        self.assertEqual(self.statuses(follower), ["Playing", "Stopped"])

    def test_open_queues_a_local_file_and_refuses_other_uris(self):
        program = self.launch(self.a)
        self.wait_playing("a.wav")
        self.assertEqual(self.playerctl("open", self.b).returncode, 0)
        refused = self.gdbus("org.mpris.MediaPlayer2.Player.OpenUri", "http://example.com/b.wav")
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("InvalidArgs", refused.stderr)
        self.finish(program)
        self.assertEqual(samples(self.out(1)), ffmpeg_decode(self.a, 16))
        self.assertEqual(samples(self.out(2)), ffmpeg_decode(self.b, 16))

    def test_quit_ends_the_program(self):
        program = self.launch(self.a, self.b)
        self.wait_playing("a.wav")
        quit_call = self.gdbus("org.mpris.MediaPlayer2.Quit")
        self.assertEqual(quit_call.returncode, 0, quit_call.stderr)
        self.finish(program)
        self.assertLess(len(samples(self.out(1))), len(ffmpeg_decode(self.a, 16)))
        self.assertEqual(samples(self.out(2)), [])

    def test_pause_holds_the_file_where_it_is_and_play_goes_on_from_there(self):
        follower = self.follow_status()
        program = self.launch(self.a)
        self.wait_playing("a.wav")
        for pause, resume in (("pause", "play"), ("play-pause", "play-pause")):
            with self.subTest(pause=pause):
                self.assertEqual(self.playerctl(pause).returncode, 0)
                wait_until(lambda: self.playerctl("status").stdout.strip() == "Paused", "Paused")
                position = self.playerctl("position").stdout.strip()
                size = os.path.getsize(self.out(1))
                # Nothing more is written while paused (looked at twice, some time apart).
                time.sleep(0.6)
                self.assertEqual(os.path.getsize(self.out(1)), size)
                self.assertEqual(self.playerctl("position").stdout.strip(), position)
                self.assertEqual(self.playerctl(resume).returncode, 0)
                wait_until(lambda: self.playerctl("status").stdout.strip() == "Playing", "Playing")
        self.finish(program)
        # Every sample once, in order: it went on where it stopped.
        self.assertEqual(samples(self.out(1)), ffmpeg_decode(self.a, 16))
        self.assertEqual(self.statuses(follower),
                         ["Playing", "Paused", "Playing", "Paused", "Playing", "Stopped"])

    def test_a_quit_while_paused_quits_at_once(self):
        program = self.launch(self.a, self.b)
        self.wait_playing("a.wav")
        self.assertEqual(self.playerctl("pause").returncode, 0)
        wait_until(lambda: self.playerctl("status").stdout.strip() == "Paused", "Paused")
        started = time.monotonic()
        self.assertEqual(self.gdbus("org.mpris.MediaPlayer2.Quit").returncode, 0)
        self.assertEqual(program.wait(timeout=5), 0, program.stderr.read())
        print(f"quit while paused: ended {time.monotonic() - started:.3f} s after the call",
              file=sys.stderr)
        self.assertEqual(samples(self.out(2)), [])

    def test_the_status_line_shows_the_pause_and_the_time_standing_still(self):
        master, slave = pty.openpty()
        program = subprocess.Popen([VORLANE, self.a], env=dict(self.env, TERM="xterm"),
                                   stdin=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        shown = bytearray()

        def read():
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                shown.extend(chunk)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        self.wait_playing("a.wav")
        self.assertEqual(self.playerctl("pause").returncode, 0)

        def paused_lines():
            lines = bytes(shown).decode(errors="replace").split("\r")
            return [line for line in lines if "\u23f8" in line]
        wait_until(lambda: len(paused_lines()) >= 3, "the status line to show the pause")
        # Drawn again and again while paused, with the same time each time.
        times = {line.replace("\x1b[K", "").strip() for line in paused_lines()}
        self.assertEqual(len(times), 1, times)
        self.assertRegex(times.pop(), r"^a\.wav   \u23f8 0:0\d / 0:03$")
        self.assertEqual(self.playerctl("play").returncode, 0)
        self.assertEqual(program.wait(timeout=30), 0)
        reader.join(timeout=10)
        os.close(master)


if __name__ == "__main__":
    unittest.main()
