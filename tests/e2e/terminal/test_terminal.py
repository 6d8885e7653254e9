"""The built program as a user meets it in a terminal: each case's standard output, the lines
on standard error and the exit status; the status line on a pseudo-terminal; a launch typed in
a terminal on a desktop plays there and ends."""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata
import unittest
import urllib.parse
import wave

sys.dont_write_bytecode = True  # leave the source tree as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_support  # noqa: E402

VORLANE = os.environ["VORLANE_BIN"]
VERSION = os.environ["VORLANE_VERSION"]
TIMEOUT = 60
FORGED = "bad\nvorlane: forged\n.wav"
FORGED_SHOWN = "bad\\nvorlane: forged\\n.wav"


def write_tone(path, seconds, rate=8000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = int(seconds * rate)
        w.writeframes(b"".join(int((i % 40) * 500 - 10000).to_bytes(2, "little", signed=True)
                               for i in range(frames)))


def frames_in(path):
    try:
        with wave.open(path, "rb") as w:
            return w.getnframes()
    except (FileNotFoundError, EOFError, wave.Error):
        return 0


def wait_until(condition, what, timeout=TIMEOUT):
    return e2e_support.wait_until(condition, what, timeout)


def alone(out=None, **extra):
    """Headless, off any session bus, sound to a file (or nowhere)."""
    env = dict(os.environ, VORLANE_UI="headless",
               VORLANE_SOUND_OUTPUT=f"file:{out},unpaced" if out else "null,unpaced",
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "VORLANE_RESOURCE_FILE"):
        env.pop(name, None)
    env.update(extra)
    return env


def screen_lines(raw, columns=80, rows=24, resizes=()):
    """What a terminal of columns x rows shows after raw output (a VT emulator, pyte, which wraps
    a line too wide at its last column as a terminal does): the rows up to the cursor's, each
    without trailing blanks. resizes: (offset in raw, new columns) at which it was narrowed or
    widened."""
    import pyte
    screen = pyte.Screen(columns, rows)
    stream = pyte.ByteStream(screen)
    at = 0
    for offset, width in resizes:
        stream.feed(raw[at:offset])
        screen.resize(rows, width)
        at = offset
    stream.feed(raw[at:])
    return [line.rstrip() for line in screen.display[:screen.cursor.y + 1]]


def run_on_pty(args, env, cwd=None, stdin_only=False, columns=80, on_output=None):
    """Runs the program with a pseudo-terminal as standard input and, unless stdin_only, as its
    standard output and error too, the terminal its controlling one (so that a resize signals
    it). Returns (status, what the terminal received, stdout, stderr); the last two only for
    stdin_only. on_output(received, controller) is called as output arrives."""
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

    def own_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    if stdin_only:
        proc = subprocess.Popen([VORLANE, *args], stdin=terminal, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, cwd=cwd)
    else:
        proc = subprocess.Popen([VORLANE, *args], stdin=terminal, stdout=terminal,
                                stderr=terminal, env=env, cwd=cwd, preexec_fn=own_terminal)
    os.close(terminal)
    received = b""
    deadline = time.monotonic() + TIMEOUT
    try:
        if stdin_only:
            out, err = proc.communicate(timeout=TIMEOUT)
            return proc.returncode, b"", out.decode(), err.decode()
        while time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # the program has ended and closed the terminal
                    break
                if not chunk:
                    break
                received += chunk
                if on_output:
                    on_output(received, controller)
            elif proc.poll() is not None:
                break
        return proc.wait(timeout=TIMEOUT), received, "", ""
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(controller)


class InATerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorlane-terminal-")
        d = cls.dir
        cls.good = os.path.join(d, "good.wav")
        write_tone(cls.good, 0.25)
        shutil.copy(cls.good, os.path.join(d, "-dash.wav"))
        shutil.copy(cls.good, os.path.join(d, "with space %.wav"))
        open(os.path.join(d, "empty.wav"), "wb").close()
        with open(os.path.join(d, "notes.txt"), "w") as f:
            f.write("not a sound\n")
        os.mkdir(os.path.join(d, "folder.wav"))
        cls.locked = os.path.join(d, "locked.wav")
        shutil.copy(cls.good, cls.locked)
        os.chmod(cls.locked, 0)
        cls.long = os.path.join(d, "long.wav")
        write_tone(cls.long, 30)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_program(self, args, env, prefix=(), stdin=subprocess.DEVNULL):
        run = subprocess.run([*prefix, VORLANE, *args], env=env, cwd=self.dir, stdin=stdin,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        return run.returncode, run.stdout.decode(), run.stderr.decode()

    def test_each_case_says_what_happened_and_ends_with_its_status(self):
        d = self.dir
        nosuch = self.path("nosuch.wav")
        uri = "file://" + urllib.parse.quote(self.path("with space %.wav"))
        # Root reads any file: the unreadable case drops the capabilities that let it, so that
        # it stays root and reaches the program wherever the tree lies (a mode-700 home too).
        # Any other user cannot read a file of mode 0 anyway.
        limited = (("setpriv", "--inh-caps=-all",
                    "--bounding-set=-dac_override,-dac_read_search", "--")
                   if os.getuid() == 0 else ())
        # name, arguments, runner, status, stderr lines (each may end in " (detail)"), whether
        # the good file's sound was played.
        cases = [
            ("missing", [nosuch], (), 1, [f"{nosuch}: no such file"], False),
            ("missing, relative", ["nosuch.wav"], (), 1, [f"{nosuch}: no such file"], False),
            ("in a missing folder", ["no/dir/x.wav"], (), 1,
             [f"{d}/no/dir/x.wav: no such file"], False),
            ("folder", [self.path("folder.wav")], (), 1,
             [f"{d}/folder.wav: is a folder"], False),
            ("unreadable", [self.locked], limited, 1,
             [f"{self.locked}: permission denied"], False),
            ("empty", [self.path("empty.wav")], (), 1, [f"{d}/empty.wav: empty file"], False),
            ("text", [self.path("notes.txt")], (), 1,
             [f"{d}/notes.txt: not a sound file or movie"], False),
            ("URL", ["http://127.0.0.1:9/a.wav"], (), 1,
             ["http://127.0.0.1:9/a.wav: only local files can be played"], False),
            ("other host's file URL", ["file://elsewhere/a.wav"], (), 1,
             ["file://elsewhere/a.wav: only local files can be played"], False),
            ("file URL", [uri], (), 0, [], True),
            ("-- before a dash", ["--", "-dash.wav"], (), 0, [], True),
            ("leading dash", ["-dash.wav"], (), 2,
             ["unknown option -dash.wav (vorlane --help lists the options; put -- before a "
              "file whose name starts with -)"], False),
            ("an option after --", ["--", "--help"], (), 1,
             [f"{d}/--help: no such file"], False),
            ("standard input", ["-"], (), 1,
             ["/dev/stdin: cannot be read (standard input is a pipe, terminal or device, "
              "not a file)"], False),
            ("standard input, a file", ["-"], (), 0, [], True),
            ("bad then good", [nosuch, self.good, self.good], (), 1,
             [f"{nosuch}: no such file", f"2 files after {nosuch} were not played"], False),
            ("bad then one good", [nosuch, self.good], (), 1,
             [f"{nosuch}: no such file", f"1 file after {nosuch} was not played"], False),
            ("good then bad", [self.good, self.path("folder.wav")], (), 1,
             [f"{d}/folder.wav: is a folder"], True),
            ("good", [self.good], (), 0, [], True),
            ("forged name", [FORGED], (), 1, [f"{d}/{FORGED_SHOWN}: no such file"], False),
        ]
        if os.getuid() == 0 and not shutil.which("setpriv"):
            cases = [c for c in cases if c[0] != "unreadable"]
        for name, args, prefix, status, lines, played in cases:
            with self.subTest(case=name):
                out = os.path.join(tempfile.mkdtemp(dir=d), "out.wav")
                with open(self.good if name == "standard input, a file" else os.devnull,
                          "rb") as stdin:
                    code, stdout, stderr = self.run_program(args, alone(out), prefix, stdin)
                self.assertEqual(code, status, stderr)
                self.assertEqual(stdout, "")
                said = stderr.splitlines()
                self.assertEqual(len(said), len(lines), stderr)
                for line, expected in zip(said, lines):
                    self.assertRegex(line, "^" + re.escape("vorlane: " + expected) +
                                     r"( \(.*\))?$")
                self.assertEqual(frames_in(out) > 0, played, stderr)

    def test_after_a_failed_run_the_next_launch_plays(self):
        out = os.path.join(tempfile.mkdtemp(dir=self.dir), "out.wav")
        code, _, stderr = self.run_program([self.path("empty.wav"), self.good], alone(out))
        self.assertEqual(code, 1, stderr)
        self.assertEqual(frames_in(out), 0)
        code, _, stderr = self.run_program([self.good], alone(out))
        self.assertEqual((code, stderr), (0, ""))
        self.assertEqual(frames_in(out), frames_in(self.good))

    def test_help_and_version_print_to_standard_output(self):
        for option in ("--help", "-h"):
            with self.subTest(option=option):
                code, stdout, stderr = self.run_program([option, "nosuch.wav"], alone())
                self.assertEqual((code, stderr), (0, ""))
                self.assertTrue(stdout.startswith("Usage: vorlane "), stdout)
                for word in ("--version", "--", "Ctrl-C", "SIGTERM", "File > Quit",
                             "VORLANE_SOUND_OUTPUT", "VORLANE_UI", "VORLANE_MENU_LAYOUT",
                             "VORLANE_RESOURCE_FILE", "VORLANE_MODULE_DIR", "VORLANE_HEAP_LIMIT",
                             "Exit status"):
                    self.assertIn(word, stdout)
        code, stdout, stderr = self.run_program(["--version"], alone())
        self.assertEqual((code, stdout, stderr), (0, f"vorlane {VERSION}\n", ""))

    def test_no_files_prints_the_usage_at_once_unless_asked_to_wait(self):
        """From a terminal without a display, and without a terminal (a script, a pipe, a cron
        job) with or without a display: the usage and status 2, nothing waited for."""
        with open(self.good, "rb") as sound:
            piped = sound.read()
        code, _, stdout, stderr = run_on_pty([], alone(), cwd=self.dir, stdin_only=True)
        cases = [("a terminal, no display", (code, stdout, stderr))]
        for case, piped_in, extra in [
                ("standard input /dev/null", None, {}),
                ("a pipe", piped, {}),
                ("a display named", None,
                 {"VORLANE_UI": "auto", "DISPLAY": os.environ.get("DISPLAY", ":97")})]:
            run = subprocess.run([VORLANE], env=alone(**extra), cwd=self.dir, input=piped_in,
                                 stdin=subprocess.DEVNULL if piped_in is None else None,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 timeout=TIMEOUT)
            cases.append((case, (run.returncode, run.stdout.decode(), run.stderr.decode())))
        for case, (code, stdout, stderr) in cases:
            with self.subTest(case=case):
                self.assertEqual(code, 2, stderr)
                self.assertEqual(stdout, "")
                self.assertTrue(stderr.startswith("vorlane: no files given\nUsage: vorlane "),
                                stderr)
                self.assertIn("--wait", stderr)

    def test_a_failed_start_ends_with_1(self):
        junk = self.path("junk.rsrc")
        with open(junk, "wb") as f:
            f.write(b"\xee" * 300)
        code, _, stderr = self.run_program([self.good], alone(VORLANE_RESOURCE_FILE=junk))
        self.assertEqual(code, 1)
        self.assertIn("vorlane: the resource file", stderr)

    def test_no_sound_server_ends_with_1(self):
        env = alone(VORLANE_SOUND_OUTPUT="pulse", PULSE_SERVER="unix:/nonexistent/pulse/native")
        code, stdout, stderr = self.run_program([self.good, self.good], env)
        self.assertEqual((code, stdout), (1, ""), stderr)
        said = stderr.splitlines()
        self.assertTrue(all(line.startswith("vorlane: ") for line in said), stderr)
        self.assertIn("sound server", said[0])
        self.assertEqual(said[-2:], [f"vorlane: {self.good}: no sound output",
                                     f"vorlane: 1 file after {self.good} was not played"])

    def test_a_quit_by_signal_ends_with_the_shells_status_for_it(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                out = os.path.join(tempfile.mkdtemp(dir=self.dir), "out.wav")
                env = alone(VORLANE_SOUND_OUTPUT=f"file:{out}")
                proc = subprocess.Popen([VORLANE, self.long, self.good], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                try:
                    wait_until(lambda: os.path.exists(out) and os.path.getsize(out) > 4096,
                               "the first sound")
                    proc.send_signal(sig)
                    stdout, stderr = proc.communicate(timeout=TIMEOUT)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(proc.returncode, 128 + sig, stderr)
                self.assertEqual((stdout, stderr), (b"", b""))

    def test_the_status_line_on_a_terminal(self):
        forged = self.path(FORGED)
        write_tone(forged, 1.0)
        nosuch = self.path("nosuch.wav")
        try:
            env = alone(VORLANE_SOUND_OUTPUT="null", TERM="xterm")
            code, raw, _, _ = run_on_pty([forged, nosuch, self.good], env)
        finally:
            os.remove(forged)
        self.assertEqual(code, 1, raw)
        shown = screen_lines(raw)
        self.assertEqual(shown, [f"{FORGED_SHOWN}   0:01 / 0:01",
                                 f"vorlane: {nosuch}: no such file",
                                 f"vorlane: 1 file after {nosuch} was not played", ""], raw)
        self.assertNotIn(b"\nvorlane: forged", raw)
        # Rewritten in place while it played: the same line begun again after a carriage
        # return, first at 0:00, the cursor left at its start.
        self.assertIn(f"\r{FORGED_SHOWN}   0:00 / 0:01\x1b[K\r".encode(), raw)

    def test_names_are_fitted_to_the_terminals_columns_and_never_wrap(self):
        """Wide (CJK), combining and emoji characters are counted in the columns a terminal
        gives them; a name too wide loses its middle to an ellipsis."""
        cases = [
            ("38 CJK characters", "\u65e5" * 38 + ".wav", 80),
            ("combining accents", "e\u0301" * 70 + ".wav", 80),
            ("emoji", "\U0001f3b5\U0001f3b6" * 30 + ".wav", 60),
            ("short", "\u65e5\u672c e\u0301 \U0001f3b5.wav", 40),
        ]
        for case, name, columns in cases:
            with self.subTest(case=case):
                path = self.path(name)
                write_tone(path, 1.0)
                try:
                    env = alone(VORLANE_SOUND_OUTPUT="null", TERM="xterm")
                    code, raw, _, _ = run_on_pty([path], env, columns=columns)
                finally:
                    os.remove(path)
                self.assertEqual(code, 0, raw)
                # The emulator keeps accented letters precomposed.
                shown = [unicodedata.normalize("NFC", line) for line in screen_lines(raw, columns)]
                name = unicodedata.normalize("NFC", name)
                # One line for the file, then the cursor on the next: nothing wrapped.
                self.assertEqual(len(shown), 2, shown)
                self.assertTrue(shown[0].endswith(".wav   0:01 / 0:01"), shown)
                if case == "short":
                    self.assertEqual(shown[0], f"{name}   0:01 / 0:01")
                else:
                    self.assertIn("\u2026", shown[0])
                    head = shown[0].split("\u2026")[0]
                    self.assertTrue(name.startswith(head), (name, shown))

    def test_a_resized_terminal_gets_the_line_at_its_new_width(self):
        name = "b" * 70 + ".wav"
        path = self.path(name)
        write_tone(path, 3.0, rate=8000)
        narrowed_at = []

        def narrow(received, controller):
            # Once the line is on the screen at 80 columns, the terminal becomes 40 wide.
            if not narrowed_at and b"0:00 / 0:03" in received:
                narrowed_at.append(len(received))
                fcntl.ioctl(controller, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 40, 0, 0))
        try:
            env = alone(VORLANE_SOUND_OUTPUT="null", TERM="xterm")
            code, raw, _, _ = run_on_pty([path], env, columns=80, on_output=narrow)
        finally:
            os.remove(path)
        self.assertEqual(code, 0, raw)
        self.assertTrue(narrowed_at, raw)
        # At 0:00 still, the line was drawn again within 39 columns.
        after = raw[narrowed_at[0]:].decode()
        redrawn = re.search(r"\r(b+\u2026b+\.wav   0:0(\d) / 0:03)\x1b\[J", after)
        self.assertIsNotNone(redrawn, after)
        self.assertEqual(len(redrawn.group(1)), 39)
        self.assertEqual(redrawn.group(2), "0", "drawn at once, not at the next second")
        shown = screen_lines(raw, 80, resizes=[(narrowed_at[0], 40)])
        self.assertEqual(len(shown), 2, shown)
        self.assertEqual(len(shown[0]), 39, shown)

    def test_a_long_name_is_shortened_to_the_terminal(self):
        name = self.path("a" * 150 + ".wav")
        write_tone(name, 0.25)
        try:
            env = alone(VORLANE_SOUND_OUTPUT="null", TERM="xterm")
            code, raw, _, _ = run_on_pty([name], env, columns=60)
        finally:
            os.remove(name)
        self.assertEqual(code, 0, raw)
        shown = screen_lines(raw, 60)
        self.assertEqual(len(shown[0]), 59, shown)  # one column short of the terminal's width
        self.assertRegex(shown[0], r"^a+\u2026a+\.wav   0:00 / 0:00$")

    def test_launched_from_a_terminal_on_a_desktop_it_plays_there_and_ends(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs a display (scripts/with-services.sh)")
        out = os.path.join(tempfile.mkdtemp(dir=self.dir), "out.wav")
        env = alone(out, VORLANE_UI="auto", DISPLAY=os.environ["DISPLAY"])
        code, _, stdout, stderr = run_on_pty([self.good], env, stdin_only=True)
        self.assertEqual((code, stdout, stderr), (0, "", ""))
        self.assertGreater(frames_in(out), 0)

    def test_launched_from_a_terminal_it_hands_its_files_to_a_running_instance(self):
        if not shutil.which("dbus-daemon"):
            self.skipTest("needs dbus-daemon")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True)
        first = None
        try:
            address = bus.stdout.readline().strip()
            out = os.path.join(tempfile.mkdtemp(dir=self.dir), "out.wav")
            # The running instance: headless, asked to wait without files or a terminal.
            first = subprocess.Popen([VORLANE, "--wait"],
                                     env=alone(out, DBUS_SESSION_BUS_ADDRESS=address),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
            wait_until(lambda: subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.vorlane.Vorlane"],
                env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address),
                stdout=subprocess.PIPE, text=True).stdout.strip().endswith("true"),
                "the first instance on the bus")
            env = alone(DBUS_SESSION_BUS_ADDRESS=address, VORLANE_UI="auto",
                        VORLANE_SOUND_OUTPUT="null")
            code, _, stdout, stderr = run_on_pty([self.good], env, stdin_only=True)
            self.assertEqual((code, stdout), (0, ""), stderr)
            self.assertEqual(stderr, f"vorlane: playing in the running Vorlane (process "
                                     f"{first.pid})\n")
            wait_until(lambda: frames_in(out) == frames_in(self.good), "the handed-over file")
            # From a script (no terminal) the hand-over is silent.
            run = subprocess.run([VORLANE, self.good], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))
        finally:
            if first:
                first.terminate()
                first.wait(timeout=TIMEOUT)
            bus.terminate()
            bus.wait(timeout=TIMEOUT)


if __name__ == "__main__":
    unittest.main()
