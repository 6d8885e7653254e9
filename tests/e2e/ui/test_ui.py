"""The built program under an X server without a window manager, driven with xdotool: the
menu bar and the status it shows, a click that stops the sound, the space bar's pause, the open
dialog, the About alert, quitting, a second launch and a failed start-up.
Needs the services of scripts/with-services.sh (VORLANE_SERVICES=1); skipped without them."""
import array
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "classic"))
import macfiles as mf  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_support  # noqa: E402

VORLANE = os.environ.get("VORLANE_BIN", "")
RESCOMP = os.environ.get("VORLANE_RESCOMP", "")
SERVICES = os.environ.get("VORLANE_SERVICES") == "1"
TIMEOUT = 20.0
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer_window.py")
# What the window says while nothing plays and nothing failed.
IDLE = "Choose File \u25b8 Open\u2026 or drop sound files here"


def wait_until(condition, what, timeout=TIMEOUT):
    return e2e_support.wait_until(condition, what, timeout)


# A loaded X server now and then drops a connection while it sets up others; such a client
# is started again.
REFUSED = re.compile(r"Can't open display|Failed creating new xdo instance|unable to open display")


def x_client(args, tries=20):
    for _ in range(tries):
        run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=TIMEOUT, text=True)
        if not REFUSED.search(run.stderr):
            break
        time.sleep(0.05)
    return run


def xdotool(*args, check=True):
    run = x_client(["xdotool", *args])
    if check and run.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(args)}: {run.stderr.strip()}")
    return run.stdout


def visible(name):
    """The visible windows whose title matches the regular expression name."""
    out = xdotool("search", "--onlyvisible", "--name", name, check=False)
    return [int(w) for w in out.split()]


def windows_of(pid, name="."):
    """The visible windows of the process pid whose title matches name. The process, not the
    window's ID, tells a new window from one of an earlier test: the X server gives a new client
    the ID range of one that has gone, so a window may get the ID of one just closed."""
    out = xdotool("search", "--onlyvisible", "--pid", str(pid), "--name", name, check=False)
    return [int(w) for w in out.split()]


def gdbus(*args):
    """The reply of a call made with gdbus, as it prints it."""
    return subprocess.run(["gdbus", "call", *args], stdout=subprocess.PIPE, text=True,
                          timeout=TIMEOUT, check=True).stdout


def accessible(address, bus, path, what):
    """A property of the accessible object at path of bus on the accessibility bus."""
    reply = gdbus("--address", address, "--dest", bus, "--object-path", path, "--method",
                  "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", what)
    return re.search(r"<'?(.*?)'?>", reply).group(1)


def accessible_children(address, bus, path):
    reply = gdbus("--address", address, "--dest", bus, "--object-path", path, "--method",
                  "org.a11y.atspi.Accessible.GetChildren")
    return re.findall(r"\('([^']+)', objectpath '([^']+)'\)", reply)


def accessible_applications():
    """Each application the accessibility registry lists, by its name, with the names of its
    windows (the session bus starts the accessibility bus when it is first asked)."""
    address = re.search(r"'([^']*)'", gdbus(
        "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
        "org.a11y.Bus.GetAddress")).group(1)
    apps = {}
    for bus, path in accessible_children(address, "org.a11y.atspi.Registry",
                                         "/org/a11y/atspi/accessible/root"):
        try:
            windows = accessible_children(address, bus, path)
            apps[accessible(address, bus, path, "Name")] = [
                accessible(address, b, p, "Name") for b, p in windows]
        except subprocess.CalledProcessError:
            pass  # an application that has just gone
    return apps


def name_has_owner(name):
    """Whether a client owns name on the session bus."""
    run = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          f"string:{name}"], stdout=subprocess.PIPE, text=True, timeout=TIMEOUT,
                         check=True)
    return run.stdout.split()[-1] == "true"


def click(x, y, held=0.05):
    """A press and release of the first button at (x, y), held down for held seconds."""
    xdotool("mousemove", str(x), str(y), "mousedown", "1", "sleep", str(held), "mouseup", "1")


def geometry(window):
    """(x, y, width, height) of window on the screen. xwininfo, not xdotool: under a window
    manager that frames windows, xdotool counts the frame's offset twice."""
    run = x_client(["xwininfo", "-id", str(window)])
    if run.returncode != 0:
        raise AssertionError(f"xwininfo -id {window}: {run.stderr.strip()}")
    values = dict(line.strip().split(":", 1) for line in run.stdout.splitlines()
                  if line.strip().startswith(("Absolute upper-left", "Width", "Height")))
    return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                          "Width", "Height"))


def send_keys(window, *keys):
    xdotool("windowfocus", "--sync", str(window), "key", "--clearmodifiers", *keys)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """What a window manager sends when the user closes a window: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def read_wav(path):
    """(channels, rate, bits, samples) of a PCM WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            samples = array.array("h", body[: len(body) // 2 * 2])
        at += 8 + size + (size & 1)
    return fmt[1], fmt[2], fmt[5], samples


def make_tone(path, freq, rate, seconds):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=f={freq}:r={rate}:d={seconds}", "-c:a", "pcm_s16le", path],
                   check=True, timeout=60)
    return path


def setUpModule():
    """A session bus of the tests' own: the program is a single instance per bus, and another
    Vorlane on the shared bus would take the files these tests launch it with."""
    global PRIVATE_BUS
    if not shutil.which("dbus-daemon"):
        return
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    if address:
        PRIVATE_BUS = daemon
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address


def tearDownModule():
    if PRIVATE_BUS:
        PRIVATE_BUS.terminate()
        PRIVATE_BUS.wait(timeout=TIMEOUT)
        PRIVATE_BUS.stdout.close()


PRIVATE_BUS = None


@unittest.skipUnless(SERVICES and VORLANE, "needs scripts/with-services.sh and VORLANE_BIN")
class MenuBarUnderX(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorlane-ui-")
        self.sounds = os.path.join(self.dir, "sounds")
        os.makedirs(self.sounds)
        # GTK's own file chooser opens in the working directory and remembers nothing.
        config = os.path.join(self.dir, "config", "glib-2.0", "settings")
        os.makedirs(config)
        with open(os.path.join(config, "keyfile"), "w") as f:
            f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
        self.env = dict(os.environ, VORLANE_UI="gtk", NO_AT_BRIDGE="1",
                        GSETTINGS_BACKEND="keyfile",
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        VORLANE_UI_STATUS_LOG=self.out("status.log"),
                        VORLANE_SOUND_OUTPUT=f"file:{self.out('played.wav')},unpaced")
        self.procs = []

    def tearDown(self):
        complaints = []
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=TIMEOUT)
            complaints += [line for line in self.stderr_of(proc).splitlines()
                           if re.search(r"\b(Gtk|Gdk|GLib|GLib-GObject)-(CRITICAL|WARNING)", line)]
            proc.err.close()
        # The next test starts once the X server has taken down every window of this one and
        # the bus has let its name go: a launch that still found it would hand over to it.
        for proc in self.procs:
            wait_until(lambda: not windows_of(proc.pid), "the windows of an ended process")
        wait_until(lambda: not name_has_owner("org.vorlane.Vorlane"), "the bus name to be free")
        shutil.rmtree(self.dir, ignore_errors=True)
        self.assertEqual(complaints, [], "the toolkit complained on standard error")

    def out(self, name):
        return os.path.join(self.dir, name)

    def launch(self, *args, env=None):
        err = open(self.out(f"stderr-{len(self.procs)}.txt"), "w+b")
        proc = subprocess.Popen([VORLANE, *args], cwd=self.sounds, env=env or self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        proc.err = err
        self.procs.append(proc)
        return proc

    @staticmethod
    def stderr_of(proc):
        proc.err.seek(0)
        return proc.err.read().decode(errors="replace")

    def launch_menu_bar(self, *args, env=None):
        """The menu bar, as the desktop's launcher starts it (--wait: without files it shows
        the menu bar rather than the usage)."""
        proc = self.launch("--wait", *args, env=env)
        def shown():
            self.assertIsNone(proc.poll(), f"ended before it showed its window (status "
                              f"{proc.returncode}): {self.stderr_of(proc)}")
            return windows_of(proc.pid, "Vorlane$")
        window = wait_until(shown, "the menu bar window")[0]
        return proc, window

    def status(self, layout=False):
        """Each text the status beside the menus has shown, with the window's title (or, with
        layout, each layout of the window)."""
        try:
            with open(self.out("status.log"), encoding="utf-8") as f:
                lines = [tuple(line.rstrip("\n").split("\t")) for line in f]
        except FileNotFoundError:
            return []
        return [line for line in lines if (line[0] == "layout") == layout]

    def wait_for_status(self, pattern, what, after=0):
        """The first status from the after-th on whose text matches pattern: its index."""
        def found():
            shown = self.status()
            return next((i + 1 for i in range(after, len(shown))
                         if re.search(pattern, shown[i][0])), None)
        return wait_until(found, what) - 1

    @staticmethod
    def wait_for_wav(path, frames):
        """Until path is a whole WAV file of frames frames (its channel has closed it)."""
        def whole():
            try:
                return len(read_wav(path)[3]) == frames
            except (OSError, AssertionError, TypeError, struct.error):
                return False
        wait_until(whole, f"{os.path.basename(path)} to be written")

    def quit(self, proc, window, status=0):
        send_keys(window, "ctrl+q")
        self.assertEqual(proc.wait(timeout=TIMEOUT), status, self.stderr_of(proc))

    def test_open_dialog_plays_three_chosen_files_in_order(self):
        tones = [("a.wav", 440, 44100, 0.5), ("b.wav", 880, 22050, 0.7),
                 ("c.wav", 1320, 48000, 0.3)]
        for name, freq, rate, seconds in tones:
            make_tone(os.path.join(self.sounds, name), freq, rate, seconds)
        proc, window = self.launch_menu_bar()
        send_keys(window, "ctrl+o")
        dialog = wait_until(lambda: visible("^Open$"), "the open dialog")[0]
        # The folder is listed asynchronously: until it is, Ctrl+A selects nothing and Return
        # leaves the dialog open, so both are sent again until the dialog has gone.
        deadline = time.monotonic() + TIMEOUT
        while dialog in visible("^Open$"):
            self.assertLess(time.monotonic(), deadline, "the dialog did not take the files")
            send_keys(dialog, "ctrl+a", "Return")
            try:
                wait_until(lambda: dialog not in visible("^Open$"), "the dialog", timeout=2)
            except AssertionError:
                pass
        outputs = [self.out("played.wav"), self.out("played-2.wav"), self.out("played-3.wav")]
        # Ctrl+Q quits at once: it is pressed once the three have played.
        self.wait_for_wav(outputs[2], int(0.3 * 48000))
        self.quit(proc, window)
        for path, (name, freq, rate, seconds) in zip(outputs, tones):
            with self.subTest(file=name):
                self.assertTrue(os.path.exists(path), path)
                channels, out_rate, bits, played = read_wav(path)
                source = read_wav(os.path.join(self.sounds, name))[3]
                self.assertEqual((channels, out_rate, bits), (1, rate, 16))
                self.assertEqual(played, source)
        self.assertFalse(os.path.exists(self.out("played-4.wav")))

    def test_open_dialog_shows_the_classic_sound_files(self):
        """Its first filter holds MacBinary and BinHex files and files without an extension
        (here one with its fork in an AppleDouble file beside it), not other files."""
        data = bytes(128 + (60 if i // 16 % 2 else -60) for i in range(3000))
        fork = mf.resource_fork([(b"snd ", 128, mf.snd_resource(
            mf.standard_header(0x2B7745D1, data)))])
        macbinary = mf.macbinary2("Sosumi", "sfil", "VLts", b"", fork)
        files = {"Sosumi": b"", "._Sosumi": mf.apple_double(fork, mf.finder_info("sfil")),
                 "sound.bin": macbinary, "notes.txt": b"not a sound\n"}
        for name, content in files.items():
            with open(os.path.join(self.sounds, name), "wb") as f:
                f.write(content)
        text = subprocess.run(["binhex", os.path.join(self.sounds, "sound.bin")],
                              stdout=subprocess.PIPE, check=True, text=True,
                              timeout=TIMEOUT).stdout
        with open(os.path.join(self.sounds, "sound.hqx"), "w") as f:
            f.write("(This file must be converted with BinHex 4.0)\n\n" + text[text.index(":"):])
        proc, window = self.launch_menu_bar()
        send_keys(window, "ctrl+o")
        dialog = wait_until(lambda: visible("^Open$"), "the open dialog")[0]
        deadline = time.monotonic() + TIMEOUT
        while dialog in visible("^Open$"):
            self.assertLess(time.monotonic(), deadline, "the dialog did not take the files")
            send_keys(dialog, "ctrl+a", "Return")
            try:
                wait_until(lambda: dialog not in visible("^Open$"), "the dialog", timeout=2)
            except AssertionError:
                pass
        self.wait_for_wav(self.out("played-3.wav"), len(data) // 2)  # 8-bit, read as 16
        self.quit(proc, window)
        # The same sound out of each carrier.
        played = [read_wav(self.out(name))
                  for name in ("played.wav", "played-2.wav", "played-3.wav")]
        channels, _, bits, samples = played[0]
        self.assertEqual((channels, bits, len(samples) * 2), (1, 8, len(data)))
        self.assertEqual(played[1:], played[:1] * 2)
        self.assertFalse(os.path.exists(self.out("played-4.wav")))
        self.assertNotIn("notes.txt", self.stderr_of(proc))

    def test_status_names_the_file_playing_and_its_time(self):
        tone = make_tone(os.path.join(self.sounds, "Chord 16.wav"), 440, 22050, 2.0)
        env = dict(self.env, VORLANE_SOUND_OUTPUT=f"file:{self.out('played.wav')}")
        proc, window = self.launch_menu_bar(tone, env=env)
        at = self.wait_for_status(r"^\u25b6 Chord 16\.wav  0:01 / 0:02  click", "the time")
        self.assertEqual(self.status()[at][1], "Chord 16.wav \u2014 Vorlane")
        self.wait_for_status(f"^{IDLE}$", "the end of the sound", after=at)
        wait_until(lambda: xdotool("getwindowname", str(window)).strip() == "Vorlane",
                   "the title once nothing plays")
        self.quit(proc, window)

    def test_the_idle_window_says_what_to_do_and_keeps_its_width(self):
        tone = make_tone(os.path.join(self.sounds, "a rather long name for a sound file, "
                                      "longer than the status has room for.wav"), 440, 22050, 1.5)
        env = dict(self.env, VORLANE_SOUND_OUTPUT=f"file:{self.out('played.wav')}")
        proc, window = self.launch_menu_bar(env=env)
        at = self.wait_for_status(f"^{IDLE}$", "the hint")
        width = geometry(window)[2]
        self.assertEqual(self.launch(tone, env=env).wait(timeout=TIMEOUT), 0)
        at = self.wait_for_status(r"^\u25b6 a rather", "the file to play", after=at)
        self.assertEqual(geometry(window)[2], width, "the window kept its width")
        self.wait_for_status(f"^{IDLE}$", "the hint again", after=at)
        self.assertEqual(geometry(window)[2], width)
        self.assertEqual({line[1].split()[1] for line in self.status(layout=True)},
                         {str(width)}, "one width in every layout")
        self.quit(proc, window)

    def test_dropped_files_play_after_the_one_playing(self):
        """Dragged from another program (text/uri-list) onto the window while a file plays:
        they queue after it, in the order dropped, as the file manager's would."""
        rate = 22050
        first = make_tone(os.path.join(self.sounds, "first.wav"), 440, rate, 3.0)
        dropped = [make_tone(os.path.join(self.sounds, name), freq, rate, 0.5)
                   for name, freq in (("x y.wav", 660), ("z.wav", 880))]
        env = dict(self.env, VORLANE_SOUND_OUTPUT=f"file:{self.out('played.wav')}")
        proc, window = self.launch_menu_bar(first, env=env)
        at = self.wait_for_status(r"^\u25b6 first\.wav  0:00", "the first file")
        uris = ["file://" + urllib.parse.quote(path) for path in dropped]
        peer = subprocess.Popen(["/usr/bin/python3", PEER, "600", "400", "200", "150", *uris],
                                env=dict(self.env, NO_AT_BRIDGE="1"), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(peer.stdout.readline().strip(), "ready")
            source = wait_until(lambda: visible("^peer$"), "the other window")[0]
            sx, sy, swidth, sheight = geometry(source)
            x, y, width, height = geometry(window)
            xdotool("mousemove", str(sx + swidth // 2), str(sy + sheight // 2), "mousedown", "1",
                    "sleep", "0.2", "mousemove", str(sx + swidth // 2 + 30), str(sy + 10),
                    "sleep", "0.2", "mousemove", str(x + width // 2), str(y + height // 2),
                    "sleep", "0.3", "mousemove", str(x + width // 2 + 5), str(y + height // 2),
                    "sleep", "0.3", "mouseup", "1")
            at = self.wait_for_status(r"^\u25b6 x y\.wav", "the first file dropped", after=at)
            at = self.wait_for_status(r"^\u25b6 z\.wav", "the second file dropped", after=at)
            self.wait_for_status(f"^{IDLE}$", "the end", after=at)
        finally:
            peer.kill()
            peer.wait(timeout=TIMEOUT)
            peer.stdout.close()
        self.quit(proc, window)
        # The one playing to its end (the drop is no click), then the dropped ones.
        played = [read_wav(self.out(name))[3]
                  for name in ("played.wav", "played-2.wav", "played-3.wav")]
        self.assertEqual(played, [read_wav(path)[3] for path in [first, *dropped]])

    def test_ctrl_q_while_a_file_plays_quits_at_once(self):
        rate = 22050
        tone = make_tone(os.path.join(self.sounds, "long.wav"), 500, rate, 20.0)
        other = make_tone(os.path.join(self.sounds, "other.wav"), 700, rate, 1.0)
        env = dict(self.env, VORLANE_SOUND_OUTPUT=f"file:{self.out('played.wav')}")
        proc, window = self.launch_menu_bar(tone, other, env=env)
        self.wait_for_status(r"^\u25b6 long\.wav  0:01", "a second to play")
        self.quit(proc, window)
        played = len(read_wav(self.out("played.wav"))[3])
        self.assertLess(played, 5 * rate, "what was queued is dropped")
        if os.path.exists(self.out("played-2.wav")):
            self.assertLess(len(read_wav(self.out("played-2.wav"))[3]), rate // 10,
                            "the rest is not played")

    def test_status_says_why_a_file_did_not_play_until_the_next_begins(self):
        tone = make_tone(os.path.join(self.sounds, "tone.wav"), 440, 22050, 0.5)
        with open(os.path.join(self.sounds, "fake.wav"), "wb") as f:
            f.write(b"no sound in here, whatever the name says\n" * 4)
        proc, window = self.launch_menu_bar("fake.wav")
        at = self.wait_for_status(r"^Could not play fake\.wav: \S", "the reason")
        self.assertEqual(self.status()[at][1], "Vorlane")
        self.assertEqual(self.launch(tone).wait(timeout=TIMEOUT), 0)
        self.wait_for_status(f"^{IDLE}$", "the reason to go", after=at)
        self.quit(proc, window, status=1)  # a file did not play
        self.assertTrue(os.path.exists(self.out("played.wav")))

    def test_a_short_click_on_the_window_stops_the_file_playing(self):
        rate, seconds, runs = 44100, 8.0, 10
        tone = make_tone(self.out("tone.wav"), 660, rate, seconds)
        names = [f"tone-{i}.wav" for i in range(1, runs + 1)]
        for name in names:
            shutil.copy(tone, os.path.join(self.sounds, name))
        env = dict(self.env, VORLANE_SOUND_OUTPUT=f"file:{self.out('played.wav')}")
        proc, window = None, None
        at = 0
        for i, name in enumerate(names):
            if proc is None:
                proc, window = self.launch_menu_bar(name, env=env)
            else:
                self.assertEqual(self.launch(name, env=env).wait(timeout=TIMEOUT), 0)
            at = self.wait_for_status(rf"^\u25b6 {re.escape(name)}  0:01", f"{name} to play",
                                      after=at)
            x, y, width, height = geometry(window)
            # On the status, then on a menu's title: a press anywhere in the window stops it.
            click(x + (width - 20 if i % 2 else 20), y + height // 2)
            at = self.wait_for_status(f"^{IDLE}$", f"{name} to stop", after=at)
        self.assertIsNone(proc.poll(), "a click stops the sound, not the program")
        self.quit(proc, window)
        outputs = [self.out("played.wav")] + [self.out(f"played-{i}.wav")
                                             for i in range(2, runs + 1)]
        source = len(read_wav(tone)[3])
        for name, path in zip(names, outputs):
            with self.subTest(file=name):
                played = len(read_wav(path)[3])
                # What was queued still plays; the rest does not.
                self.assertGreater(played, rate)
                self.assertLess(played, source // 2)

    def test_a_click_leaves_no_more_to_play_than_the_program_had_queued(self):
        # On the sound server, which is filled far ahead once a file plays: after a click the
        # sound goes on only for what the program still had queued, not for all the server
        # holds. The program reads the button once per buffer of 64 KiB (0.37 s at 44.1 kHz
        # stereo) and then has one buffer queued and queues the converter's tail, at most one
        # more: three buffers at most from the click.
        rate, buffer_frames = 44100, 0x10000 // 4
        tone = os.path.join(self.sounds, "long.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"sine=f=550:r={rate}:d=20", "-ac", "2", "-c:a", "pcm_s16le", tone],
                       check=True, timeout=60)
        server = e2e_support.PrivatePulse()
        self.addCleanup(server.close)
        recorder = subprocess.Popen(
            ["parec", "-d", "null.monitor", "--latency-msec=10", "--format=s16le",
             f"--rate={rate}", "--channels=2", "--raw"], env=server.env, stdout=subprocess.PIPE)
        recorded = bytearray()
        def read():
            while chunk := recorder.stdout.read1(16384):
                recorded.extend(chunk)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        wait_until(lambda: len(recorded) > rate // 10 * 4, "the recording to begin")
        env = dict(self.env, PULSE_SERVER=server.env["PULSE_SERVER"], VORLANE_SOUND_OUTPUT="pulse")
        proc, window = self.launch_menu_bar("long.wav", env=env)
        at = self.wait_for_status(r"^\u25b6 long\.wav  0:03", "three seconds to play")
        x, y, width, height = geometry(window)
        click(x + width - 20, y + height // 2)
        clicked = len(recorded) // 4
        self.wait_for_status(f"^{IDLE}$", "the file to stop", after=at)
        wait_until(lambda: len(recorded) // 4 > clicked + 4 * rate, "the recording after it")
        recorder.terminate()
        recorder.wait(timeout=TIMEOUT)
        reader.join(timeout=TIMEOUT)
        self.quit(proc, window)
        samples = array.array("h", bytes(recorded[: len(recorded) // 4 * 4]))
        heard = [i for i in range(clicked, len(samples) // 2) if samples[2 * i] or samples[2 * i + 1]]
        after = heard[-1] + 1 - clicked if heard else 0
        print(f"sound for {after * 1000 / rate:.0f} ms after the click", file=sys.stderr)
        self.assertGreater(after, rate // 10, "what was queued still plays")
        # The server's requests and a busy machine's scheduling add a few tenths at most; the
        # server's whole buffer (2 s) would be far more.
        self.assertLess(after, 3 * buffer_frames + rate * 3 // 10)

    def test_the_space_bar_pauses_the_file_and_resumes_it_where_it_stopped(self):
        tone = make_tone(os.path.join(self.sounds, "tone.wav"), 440, 22050, 3.0)
        env = dict(self.env, VORLANE_SOUND_OUTPUT=f"file:{self.out('played.wav')}")
        proc, window = self.launch_menu_bar(tone, env=env)
        at = self.wait_for_status(r"^\u25b6 tone\.wav  0:01", "the file to play")
        send_keys(window, "space")
        at = self.wait_for_status(r"^\u23f8 tone\.wav  0:0\d / 0:03", "the pause", after=at)
        # The time stands still: nothing new is shown while paused (looked at a while later).
        time.sleep(1.5)
        self.assertEqual(len(self.status()), at + 1, self.status()[at:])
        send_keys(window, "space")
        at = self.wait_for_status(r"^\u25b6 tone\.wav", "the file to go on", after=at)
        self.wait_for_status(f"^{IDLE}$", "the end of the sound", after=at)
        self.quit(proc, window)
        # Every sample once, in order: it went on where it stopped.
        self.assertEqual(read_wav(self.out("played.wav"))[3], read_wav(tone)[3])

    def test_presses_in_another_program_do_not_stop_it(self):
        other = None

        def other_shown():
            nonlocal other
            if other is None or other.poll() is not None:  # its connection was dropped
                other = subprocess.Popen(["xmessage", "-geometry", "300x120+500+400",
                                          "another program"], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            return xdotool("search", "--onlyvisible", "--class", "Xmessage", check=False).split()
        try:
            ox, oy, owidth, oheight = geometry(
                int(wait_until(other_shown, "the other program's window")[0]))
            inside = (ox + owidth // 2, oy + oheight // 2)
            tone = make_tone(os.path.join(self.sounds, "tone.wav"), 550, 22050, 5.0)
            env = dict(self.env, VORLANE_SOUND_OUTPUT=f"file:{self.out('played.wav')}")
            proc, window = self.launch_menu_bar(tone, env=env)
            at = self.wait_for_status(r"^\u25b6 tone\.wav  0:00", "the sound to play")
            # A click, and a press held for longer than a buffer plays.
            for second in ("0:01", "0:03"):
                at = self.wait_for_status(rf"^\u25b6 tone\.wav  {second}", second, after=at)
                click(*inside)
                click(*inside, held=1.6)
            self.wait_for_status(f"^{IDLE}$", "the end of the sound", after=at)
            self.quit(proc, window)
        finally:
            if other is not None:
                other.kill()
                other.wait(timeout=TIMEOUT)
        self.assertEqual(read_wav(self.out("played.wav"))[3],
                         read_wav(os.path.join(self.sounds, "tone.wav"))[3])

    def test_about_from_the_menu_shows_the_alert_until_dismissed(self):
        proc, window = self.launch_menu_bar()
        with open(f"/proc/{proc.pid}/maps") as f:
            maps = f.read()
        self.assertIn("vorlane-ui-gtk.so", maps)
        self.assertIn("libgtk-3", maps)
        x, y, width, height = geometry(window)
        # A menu closed without a choice does nothing.
        xdotool("mousemove", str(x + 30), str(y + height // 2), "click", "1")
        menu = wait_until(lambda: [w for w in visible("^Vorlane$") if w != window],
                          "the Vorlane menu")[0]
        xdotool("key", "Escape")
        wait_until(lambda: menu not in visible("^Vorlane$"), "the menu to close")
        self.assertEqual(visible("^Vorlane$"), [window])
        xdotool("mousemove", str(x + 30), str(y + height // 2), "click", "1")
        menu = wait_until(lambda: [w for w in visible("^Vorlane$") if w != window],
                          "the Vorlane menu")[0]
        mx, my, mwidth, mheight = geometry(menu)
        xdotool("mousemove", str(mx + mwidth // 2), str(my + mheight // 2), "click", "1")
        alert = wait_until(lambda: [w for w in visible("^Vorlane$") if w not in (window, menu)],
                           "the About alert")[0]
        self.assertGreater(geometry(alert)[2], mwidth)
        send_keys(alert, "Return")
        wait_until(lambda: alert not in visible("^Vorlane$"), "the alert to close")
        self.assertIsNone(proc.poll())
        self.quit(proc, window)
        self.assertFalse(os.path.exists(self.out("played.wav")))

    def test_assistive_technologies_find_the_menu_bar(self):
        """Without NO_AT_BRIDGE the program registers with the accessibility bus (once its
        window is on screen), and lists the menu bar's window there."""
        env = dict(self.env)
        del env["NO_AT_BRIDGE"]
        proc, window = self.launch_menu_bar(env=env)

        def registered():
            apps = accessible_applications()
            return apps.get("org.vorlane.Vorlane")
        self.assertEqual(wait_until(registered, "the program on the accessibility bus"),
                         ["Vorlane"])
        self.quit(proc, window)

    def test_second_launch_plays_in_the_first_on_the_sound_server(self):
        """The one check against the real PulseAudio server: what the null sink's monitor
        recorded holds the file's tone for the file's length."""
        tone = make_tone(os.path.join(self.sounds, "tone.wav"), 1000, 44100, 1.0)
        env = dict(self.env)
        env.pop("VORLANE_SOUND_OUTPUT")
        first, window = self.launch_menu_bar(env=env)
        recording = self.out("monitor.raw")
        with open(recording, "wb") as sink:
            parec = subprocess.Popen(["parec", "-d", "null.monitor", "--latency-msec=10",
                                      "--format=s16le", "--rate=44100", "--channels=1",
                                      "--raw"], stdout=sink)
            try:
                wait_until(lambda: os.path.getsize(recording) > 0, "the recording to start")
                second = self.launch(tone, env=dict(env, VORLANE_SOUND_OUTPUT="null"))
                self.assertEqual(second.wait(timeout=TIMEOUT), 0)
                wait_until(lambda: subprocess.run(["pactl", "list", "short", "sink-inputs"],
                                                  stdout=subprocess.PIPE,
                                                  timeout=TIMEOUT).stdout.strip(),
                           "the first instance's stream")
                # Ctrl+Q quits at once, dropping what the server still holds: it is pressed
                # once the sink has played the file and a fifth of a second of silence.
                def heard_to_the_end():
                    with open(recording, "rb") as f:
                        data = f.read()
                    samples = array.array("h", data[: len(data) // 2 * 2])
                    loud = [i for i in range(0, len(samples), 50) if abs(samples[i]) > 3000]
                    return loud and len(samples) - loud[-1] > 44100 // 5
                wait_until(heard_to_the_end, "the file to be heard to its end")
                self.quit(first, window)
                # Whatever was still in flight arrives within the recording's own latency.
                size = os.path.getsize(recording)
                wait_until(lambda: os.path.getsize(recording) > size + 44100, "more recording")
            finally:
                parec.send_signal(signal.SIGINT)
                parec.wait(timeout=TIMEOUT)
        with open(recording, "rb") as f:
            data = f.read()
        samples = array.array("h", data[: len(data) // 2 * 2])
        loud = [i for i, s in enumerate(samples) if abs(s) > 3000]
        self.assertTrue(loud, "nothing was heard")
        start, end = loud[0], loud[-1]
        self.assertAlmostEqual((end - start) / 44100, 1.0, delta=0.05)
        crossings = sum(1 for i in range(start + 1, end)
                        if (samples[i - 1] < 0) != (samples[i] < 0))
        self.assertAlmostEqual(crossings / 2 / ((end - start) / 44100), 1000, delta=20)

    def test_closing_the_menu_bar_quits(self):
        proc, window = self.launch_menu_bar()
        with open(f"/proc/{proc.pid}/maps") as f:
            maps = f.read()
        # The menu bar is drawn without OpenGL: GDK is kept from loading the GL stack, which
        # with Mesa's LLVM would be most of the process.
        self.assertIn("libgtk-3", maps)
        self.assertEqual({lib for lib in ("libLLVM", "swrast_dri", "libGLX_mesa") if lib in maps},
                         set())
        # What the desktop file's StartupWMClass names.
        wm_class = x_client(["xprop", "-id", str(window), "WM_CLASS"]).stdout
        self.assertIn('"org.vorlane.Vorlane"', wm_class.split("=", 1)[-1])
        close_window(window)
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0, self.stderr_of(proc))

    def test_closing_the_window_while_a_file_plays_silences_it_at_once(self):
        """On the sound server: what was queued to play is dropped, not played out."""
        rate = 44100
        tone = make_tone(os.path.join(self.sounds, "long.wav"), 500, rate, 20.0)
        env = dict(self.env)
        env.pop("VORLANE_SOUND_OUTPUT")
        recording = self.out("monitor.raw")
        with open(recording, "wb") as sink:
            parec = subprocess.Popen(["parec", "-d", "null.monitor", "--latency-msec=10",
                                      "--format=s16le", f"--rate={rate}", "--channels=1",
                                      "--raw"], stdout=sink)
            try:
                wait_until(lambda: os.path.getsize(recording) > 0, "the recording to start")
                proc, window = self.launch_menu_bar(tone, env=env)
                self.wait_for_status(r"^\u25b6 long\.wav  0:01", "a second to play")
                closed_at = os.path.getsize(recording) // 2
                close_window(window)
                self.assertEqual(proc.wait(timeout=TIMEOUT), 0, self.stderr_of(proc))
                wait_until(lambda: os.path.getsize(recording) // 2 > closed_at + rate // 2,
                           "half a second more of the recording")
            finally:
                parec.send_signal(signal.SIGINT)
                parec.wait(timeout=TIMEOUT)
        with open(recording, "rb") as f:
            data = f.read()
        samples = array.array("h", data[: len(data) // 2 * 2])
        self.assertTrue([s for s in samples[:closed_at] if abs(s) > 3000], "nothing was heard")
        heard = [i for i in range(closed_at, len(samples)) if abs(samples[i]) > 3000]
        after_ms = (heard[-1] - closed_at + 1) * 1000 / rate if heard else 0
        print(f"sound until {after_ms:.1f} ms after the window was closed", file=sys.stderr)
        # More than a second was queued; what follows the close is the sink's latency at most.
        self.assertLess(after_ms, 200)

    def test_failed_start_up_shows_alert_128_and_ends(self):
        rdef = self.out("broken.rdef")
        with open(rdef, "w") as f:
            f.write('DITL 128\n'
                    '  button (90 250 110 320) "Quit"\n'
                    '  text (10 60 80 320) "No menus here."\n'
                    'ALRT 128 (40 40 160 380) ditl 128 stages 0x7777\n')
        rsrc = self.out("broken.rsrc")
        subprocess.run([RESCOMP, rdef, rsrc], check=True, timeout=TIMEOUT)
        proc = self.launch("--wait", env=dict(self.env, VORLANE_RESOURCE_FILE=rsrc))
        alert = wait_until(lambda: windows_of(proc.pid, "^Vorlane$"), "alert 128")
        self.assertEqual(len(alert), 1, "only the alert is on the screen")
        self.assertIsNone(proc.poll())
        send_keys(alert[0], "Return")
        self.assertEqual(proc.wait(timeout=TIMEOUT), 1, "a failed start-up is no success")


@unittest.skipUnless(VORLANE, "needs VORLANE_BIN")
class HeadlessRunsCarryNoToolkit(unittest.TestCase):
    def test_neither_linked_nor_loaded(self):
        linked = subprocess.run(["ldd", VORLANE], stdout=subprocess.PIPE, text=True,
                                timeout=TIMEOUT).stdout
        self.assertNotIn("libgtk-3", linked)
        self.assertNotIn("libgdk-3", linked)
        self.assertNotIn("libavcodec", linked, "FFmpeg is loaded when a file needs it")
        with tempfile.TemporaryDirectory() as folder:
            tone = make_tone(os.path.join(folder, "long.wav"), 500, 8000, 3.0)
            out = os.path.join(folder, "out.wav")
            env = dict(os.environ, VORLANE_UI="headless", VORLANE_SOUND_OUTPUT=f"file:{out}")
            env.pop("DISPLAY", None)
            proc = subprocess.Popen([VORLANE, tone], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                # Playing in real time: the interface was chosen before the file began.
                wait_until(lambda: os.path.exists(out), "playback")
                with open(f"/proc/{proc.pid}/maps") as f:
                    maps = f.read()
            finally:
                proc.send_signal(signal.SIGTERM)
                proc.wait(timeout=TIMEOUT)
        self.assertIn("libc.so", maps, "the process's map was read")
        # Nor FFmpeg: uncompressed sound is read and converted without it.
        self.assertEqual({lib for lib in ("libgtk-3", "libgdk-3", "vorlane-ui-gtk", "libavformat",
                                          "libavcodec", "libswresample", "libavutil")
                          if lib in maps}, set())

    def test_quit_signals_end_a_run_that_has_no_glib(self):
        """Without a session bus nor a display the program waits without GLib's main context:
        SIGTERM and SIGINT still end the file playing."""
        with tempfile.TemporaryDirectory() as folder:
            tone = make_tone(os.path.join(folder, "long.wav"), 500, 8000, 30.0)
            out = os.path.join(folder, "out.wav")
            runtime = os.path.join(folder, "runtime")
            os.mkdir(runtime, 0o700)
            env = dict(os.environ, VORLANE_UI="headless", VORLANE_SOUND_OUTPUT=f"file:{out}",
                       XDG_RUNTIME_DIR=runtime)
            for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
                env.pop(name, None)
            for sig in (signal.SIGTERM, signal.SIGINT):
                with self.subTest(signal=sig.name):
                    if os.path.exists(out):
                        os.unlink(out)
                    proc = subprocess.Popen([VORLANE, tone], env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE)
                    try:
                        wait_until(lambda: os.path.exists(out) and os.path.getsize(out) > 44,
                                   "playback")
                        with open(f"/proc/{proc.pid}/maps") as f:
                            maps = f.read()
                    finally:
                        proc.send_signal(sig)
                        _, err = proc.communicate(timeout=TIMEOUT)
                    self.assertIn("libc.so", maps, "the process's map was read")
                    self.assertEqual({lib for lib in ("libglib-2.0", "libgio-2.0", "libgobject")
                                      if lib in maps}, set())
                    # The signal quits the 30 s file and says so in the exit status.
                    self.assertEqual(proc.returncode, 128 + sig, err)


if __name__ == "__main__":
    unittest.main()
