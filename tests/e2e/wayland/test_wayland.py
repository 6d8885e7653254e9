"""The built program's menu bar on mutter's Wayland session (headless, started by the test with
its own runtime folder and session bus), where GTK draws the title bar and its close button in
the window itself (client-side decorations): presses on them move and close the window, and
only presses on the menus and the status stop the file playing. The pointer is driven through
mutter's remote-desktop interface on D-Bus."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave

VORLANE = os.environ.get("VORLANE_BIN", "")
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "peer_window.py")
TIMEOUT = 20.0
SCREEN = (1280, 800)
BTN_LEFT = 0x110
IDLE = "Choose File \u25b8 Open\u2026 or drop sound files here"

try:
    from gi.repository import Gio, GLib
except ImportError:  # python3-gi
    Gio = None


def wait_until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def write_tone(path, seconds, rate=22050):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(int((i % 50) * 400 - 10000).to_bytes(2, "little", signed=True)
                               for i in range(int(seconds * rate))))


class Pointer:
    """A remote-desktop session of mutter's: relative motion (clamped at the screen's edges,
    so a long move to the top left corner puts the pointer at 0, 0) and the left button."""

    def __init__(self, bus):
        self.bus = bus
        self.session = self.call("/org/gnome/Mutter/RemoteDesktop",
                                 "org.gnome.Mutter.RemoteDesktop", "CreateSession", None,
                                 "(o)").unpack()[0]
        self.call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", "Start")

    def call(self, path, interface, method, args=None, reply=None):
        return self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method,
                                  args, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def relative(self, dx, dy):
        self.call(self.session, "org.gnome.Mutter.RemoteDesktop.Session",
                  "NotifyPointerMotionRelative", GLib.Variant("(dd)", (dx, dy)))

    def move_to(self, x, y):
        self.relative(-10 * SCREEN[0], -10 * SCREEN[1])
        self.relative(x, y)

    def button(self, down):
        self.call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton",
                  GLib.Variant("(ib)", (BTN_LEFT, down)))

    def click(self, x, y):
        self.move_to(x, y)
        self.button(True)
        time.sleep(0.05)
        self.button(False)

    # What the pointer moves, sideways only, before the window follows it: past GTK's drag
    # threshold (8 pixels), the compositor's move begins at the press or here, depending on
    # when the request reaches it. Later motion moves the window one for one.
    START = 10

    def drag(self, x, y, dx, dy, steps=10):
        """A press at x, y moved by dx, dy in steps a hand would make, then released. The
        window moves by dy, and by dx or dx - START (see START)."""
        self.move_to(x, y)
        self.button(True)
        time.sleep(0.1)
        self.relative(self.START, 0)
        time.sleep(0.5)
        for _ in range(steps):
            time.sleep(0.05)
            self.relative((dx - self.START) / steps, dy / steps)
        time.sleep(0.2)
        self.button(False)

    def close(self):
        try:
            self.call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", "Stop")
        except GLib.Error:
            pass


@unittest.skipUnless(VORLANE and shutil.which("mutter") and shutil.which("dbus-daemon") and Gio,
                     "needs VORLANE_BIN, mutter, dbus-daemon and python3-gi")
class TitleBarDrawnByGtk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorlane-wayland-")
        cls.runtime = os.path.join(cls.dir, "runtime")
        os.makedirs(cls.runtime, mode=0o700)
        config = os.path.join(cls.dir, "config", "glib-2.0", "settings")
        os.makedirs(config)
        # New windows in the middle of the screen, where the test knows to find them.
        with open(os.path.join(config, "keyfile"), "w") as f:
            f.write("[org/gnome/mutter]\ncenter-new-windows=true\n")
        cls.env = dict(os.environ, XDG_RUNTIME_DIR=cls.runtime, GSETTINGS_BACKEND="keyfile",
                       XDG_CONFIG_HOME=os.path.join(cls.dir, "config"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            cls.env.pop(name, None)
        cls.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, text=True, env=cls.env)
        cls.env["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.stdout.readline().strip()
        cls.log = open(os.path.join(cls.dir, "mutter.log"), "w")
        cls.mutter = subprocess.Popen(
            ["mutter", "--headless", "--wayland", "--no-x11", "--wayland-display",
             "vorlane-test", "--virtual-monitor", f"{SCREEN[0]}x{SCREEN[1]}"],
            env=cls.env, stdout=cls.log, stderr=subprocess.STDOUT)
        cls.env["WAYLAND_DISPLAY"] = "vorlane-test"
        connection = Gio.DBusConnection.new_for_address_sync(
            cls.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        cls.connection = connection

        def ready():
            assert cls.mutter.poll() is None, "mutter ended: see " + cls.log.name
            owner = connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", GLib.Variant("(s)", ("org.gnome.Mutter.RemoteDesktop",)),
                GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
            return owner and os.path.exists(os.path.join(cls.runtime, "vorlane-test"))
        wait_until(ready, "mutter's Wayland display and remote-desktop interface", timeout=60)
        cls.pointer = Pointer(connection)

    @classmethod
    def tearDownClass(cls):
        cls.pointer.close()
        for proc in (cls.mutter, cls.bus):
            proc.terminate()
            proc.wait(timeout=TIMEOUT)
        cls.bus.stdout.close()
        cls.log.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def status(self):
        try:
            with open(os.path.join(self.dir, "status.log"), encoding="utf-8") as f:
                return [line.rstrip("\n").split("\t") for line in f]
        except FileNotFoundError:
            return []

    def wait_for(self, pattern, what, after=0):
        def found():
            shown = self.status()
            return next((i + 1 for i in range(after, len(shown))
                         if shown[i][0] != "layout" and re.search(pattern, shown[i][0])), None)
        return wait_until(found, what) - 1

    def layout(self):
        """The window's size and, within it, where its content, title bar and close button lie,
        as the last layout line gives them."""
        lines = [line[1].split() for line in self.status() if line[0] == "layout"]
        if not lines:
            return None
        words = lines[-1]
        numbers = lambda at: tuple(int(v) for v in words[at:at + 4])  # noqa: E731
        return {"size": (int(words[1]), int(words[2])), "content": numbers(4),
                "titlebar": numbers(9), "close": numbers(14)}

    def launch(self, *sounds):
        """Vorlane playing sounds, its window in the middle of the screen (a new window of each
        launch is placed there): the process and where its parts lie on the screen."""
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "w+")
        self.addCleanup(self.stderr.close)
        if os.path.exists(os.path.join(self.dir, "status.log")):
            os.remove(os.path.join(self.dir, "status.log"))
        env = dict(self.env, GDK_BACKEND="wayland", VORLANE_UI="gtk", VORLANE_SOUND_OUTPUT="null",
                   VORLANE_UI_STATUS_LOG=os.path.join(self.dir, "status.log"), NO_AT_BRIDGE="1",
                   # A lone instance: the bus is mutter's.
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
        proc = subprocess.Popen([VORLANE, *sounds], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(timeout=TIMEOUT)))
        self.wait_for(r"^\u25b6 one\.wav  0:01", "the first file to play")
        layout = wait_until(self.layout, "the window's layout")
        self.assertGreater(layout["titlebar"][3], 0, "GTK draws the title bar here")
        self.assertGreater(layout["close"][2], 0, "with a close button")
        width, height = layout["size"]
        left, top = (SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2

        def middle(part, dx=0):
            x, y, w, h = layout[part]
            return left + x + w // 2 + dx, top + y + h // 2
        return proc, layout, middle

    def complaints(self):
        self.stderr.seek(0)
        return [line for line in self.stderr.read().splitlines()
                if re.search(r"\b(Gtk|Gdk|GLib)-(CRITICAL|WARNING)", line)]

    def played_on(self, after):
        """Whether the first file went on playing, past 0:04, without a stop."""
        at = self.wait_for(r"^\u25b6 one\.wav  0:0[4-9]", "the file to play on", after=after)
        shown = self.status()[:at]
        # The idle hint may show before the first file begins (a slow start); only what
        # follows the file's beginning counts.
        began = next((i for i, s in enumerate(shown) if "one.wav" in s[0]), len(shown))
        return not [s for s in shown[began:] if s[0] == IDLE or "two.wav" in s[0]]

    def test_title_bar_and_its_buttons_act_and_only_the_content_stops(self):
        sounds = [os.path.join(self.dir, name) for name in ("one.wav", "two.wav")]
        for path in sounds:
            write_tone(path, 20.0)
        # Another program's window fills the screen behind Vorlane's, as on a desktop.
        peer = subprocess.Popen(["/usr/bin/python3", PEER, "0", "0", *map(str, SCREEN),
                                 "--maximize"], env=dict(self.env, GDK_BACKEND="wayland",
                                                         NO_AT_BRIDGE="1"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (peer.kill(), peer.wait(timeout=TIMEOUT), peer.stdout.close()))
        self.assertEqual(peer.stdout.readline().strip(), "ready")

        with self.subTest(press="dragging the title bar"):
            proc, layout, middle = self.launch(*sounds)
            x, y = middle("titlebar")
            # Away from the title and the buttons.
            self.pointer.drag(x - layout["titlebar"][2] // 2 + 60, y, 120, 90)
            self.assertTrue(self.played_on(after=0), self.status())
            self.assertIsNone(proc.poll())
            proc.terminate()
            proc.wait(timeout=TIMEOUT)
            self.assertEqual(self.complaints(), [])

        with self.subTest(press="the status, then the close button"):
            proc, layout, middle = self.launch(*sounds)
            # A click on the status stops the file; the next plays.
            self.pointer.click(*middle("content", dx=layout["content"][2] // 4))
            self.wait_for(r"^\u25b6 two\.wav  0:0", "the second file")
            self.assertFalse([s for s in self.status() if s[0].startswith("\u25b6 one.wav  0:1")],
                             "the first file played on")
            self.assertIsNone(proc.poll())
            # The close button quits, dropping the rest of the second file.
            self.pointer.click(*middle("close"))
            self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
            self.assertFalse([s for s in self.status() if s[0].startswith("\u25b6 two.wav  0:1")])
            # One width for the window while the files came and went.
            widths = {line[1].split()[1] for line in self.status() if line[0] == "layout"}
            self.assertEqual(widths, {str(layout["size"][0])}, self.status())
            self.assertEqual(self.complaints(), [])


if __name__ == "__main__":
    unittest.main()
