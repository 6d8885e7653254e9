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

    def app_call(self, method, *args, user=None):
        """A call of the application's own interfaces (as a second launch or the gapplication
        tool makes them), as this user or another."""
        command = ["gdbus", "call", "--session", "--dest", "org.vorlane.Vorlane",
                   "--object-path", "/org/vorlane/Vorlane", "--method", method, *args]
        if user:
            command = ["runuser", "-u", user, "--", "env",
                       f"DBUS_SESSION_BUS_ADDRESS={self.env['DBUS_SESSION_BUS_ADDRESS']}",
                       *command]
        return subprocess.run(command, env=self.env, timeout=10, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)

    def outputs(self):
        return sorted(n for n in os.listdir(self.run_dir) if n.startswith("out"))

    def test_quit_drops_whatever_is_queued_unopened(self):
        # A file long enough to be still playing when the quit comes, however slow the build.
        long = tone(os.path.join(self.run_dir, "long.wav"), 440, 60)
        program = self.launch(long)
        self.wait_playing("long.wav")
        # Ten thousand files queued behind the one playing, a thousand a request.
        uris = "[" + ", ".join([f"'file://{self.b}'"] * 1000) + "]"
        for _ in range(10):
            opened = self.app_call("org.gtk.Application.Open", uris, "", "{}")
            self.assertEqual(opened.returncode, 0, opened.stderr)
        quit_call = self.gdbus("org.mpris.MediaPlayer2.Quit")
        self.assertEqual(quit_call.returncode, 0, quit_call.stderr)
        self.assertEqual(program.wait(timeout=10), 0, program.stderr.read())
        # None of the queued files was opened: the one playing has the only output.
        self.assertEqual(self.outputs(), ["out.wav"])

    def test_calls_too_large_or_naming_another_host_are_refused(self):
        program = self.launch(self.a)
        self.wait_playing("a.wav")
        refused = {
            "a URI of 70000 bytes": self.gdbus("org.mpris.MediaPlayer2.Player.OpenUri",
                                               "file://" + self.b + "?" + "x" * 70000),
            "5000 URIs in one call": self.app_call(
                "org.gtk.Application.Open",
                "[" + ", ".join(["'file:///b.wav'"] * 5000) + "]", "", "{}"),
            "OpenUri of another host": self.gdbus("org.mpris.MediaPlayer2.Player.OpenUri",
                                                  "file://otherhost" + self.b),
            "Open of another host": self.app_call("org.gtk.Application.Open",
                                                  f"['file://otherhost{self.b}']", "", "{}"),
        }
        for what, call in refused.items():
            with self.subTest(what):
                self.assertNotEqual(call.returncode, 0)
                self.assertIn("InvalidArgs", call.stderr)
        allowed = self.gdbus("org.mpris.MediaPlayer2.Player.OpenUri", "file://localhost" + self.b)
        self.assertEqual(allowed.returncode, 0, allowed.stderr)
        self.finish(program)
        self.assertEqual(samples(self.out(1)), ffmpeg_decode(self.a, 16))
        self.assertEqual(samples(self.out(2)), ffmpeg_decode(self.b, 16))
        self.assertEqual(self.outputs(), ["out-2.wav", "out.wav"])

    def test_the_title_carries_no_control_character(self):
        name = "t\x1b]0;forged\x07\u202e\n.wav"
        path = os.path.join(self.run_dir, name)
        shutil.copy(self.a, path)
        program = self.launch(path)
        wait_until(lambda: self.playerctl("status").stdout.strip() == "Playing", "playing")
        title = self.playerctl("metadata", "xesam:title").stdout.rstrip("\n")
        self.assertEqual(title, "t\ufffd]0;forged\ufffd\ufffd\ufffd.wav")
        self.assertEqual(self.playerctl("stop").returncode, 0)
        self.finish(program)

    def test_calls_of_another_user_are_refused(self):
        if os.getuid() != 0 or not shutil.which("runuser"):
            self.skipTest("needs root and runuser to call as another user")
        # A bus of this user's that lets anyone on, as a misconfigured or shared one would.
        self.bus.terminate()
        self.bus.wait(timeout=10)
        os.chmod(self.dir, 0o755)
        os.chmod(self.run_dir, 0o755)
        config = os.path.join(self.run_dir, "open-bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration '
                    '1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
                    f"<busconfig><type>session</type><listen>unix:path={self.run_dir}/open-bus"
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                    "<allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
        self.bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork",
                                     "--nopidfile", "--print-address"],
                                    stdout=subprocess.PIPE, text=True)
        address = self.bus.stdout.readline().strip()
        self.assertTrue(address)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        secret = os.path.join(self.run_dir, "secret.wav")
        shutil.copy(self.b, secret)
        os.chmod(secret, 0o600)
        program = self.launch(self.a)
        self.wait_playing("a.wav")

        def player_call(method, *args):
            return subprocess.run(
                ["runuser", "-u", "nobody", "--", "env", f"DBUS_SESSION_BUS_ADDRESS={address}",
                 "gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT,
                 "--method", method, *args], timeout=10, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True)

        calls = {
            "OpenUri": player_call("org.mpris.MediaPlayer2.Player.OpenUri", "file://" + secret),
            "Next": player_call("org.mpris.MediaPlayer2.Player.Next"),
            "Quit": player_call("org.mpris.MediaPlayer2.Quit"),
            "Metadata": player_call("org.freedesktop.DBus.Properties.Get",
                                    "org.mpris.MediaPlayer2.Player", "Metadata"),
            "Open": self.app_call("org.gtk.Application.Open", f"['file://{secret}']", "", "{}",
                                  user="nobody"),
            "quit action": self.app_call("org.gtk.Actions.Activate", "quit", "[]", "{}",
                                         user="nobody"),
        }
        for what, call in calls.items():
            with self.subTest(what):
                self.assertNotEqual(call.returncode, 0, call.stdout)
                self.assertIn("AccessDenied", call.stderr)
                self.assertIn("only the user running Vorlane may call it", call.stderr)
        # This user's own calls are still taken.
        self.assertEqual(self.playerctl("status").stdout.strip(), "Playing")
        self.finish(program)
        self.assertEqual(samples(self.out(1)), ffmpeg_decode(self.a, 16))
        self.assertEqual(self.outputs(), ["out.wav"])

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
