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

    def drag(self, x, y, dx, dy, steps=10):
        """A press at x, y moved by dx, dy in steps a hand would make, then released."""
        self.move_to(x, y)
        self.button(True)
        for _ in range(steps):
            time.sleep(0.1)
            self.relative(dx / steps, dy / steps)
        time.sleep(0.1)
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

    def test_title_bar_moves_close_button_quits_content_stops(self):
        sounds = [os.path.join(self.dir, name) for name in ("one.wav", "two.wav")]
        for path in sounds:
            write_tone(path, 20.0)
        stderr = open(os.path.join(self.dir, "stderr.txt"), "w+")
        env = dict(self.env, GDK_BACKEND="wayland", VORLANE_UI="gtk", VORLANE_SOUND_OUTPUT="null",
                   VORLANE_UI_STATUS_LOG=os.path.join(self.dir, "status.log"), NO_AT_BRIDGE="1",
                   # A lone instance: the bus is mutter's.
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
        # Another program's window fills the screen behind Vorlane's, as on a desktop.
        peer = subprocess.Popen(["/usr/bin/python3", PEER, "0", "0", *map(str, SCREEN),
                                 "--maximize"], env=dict(self.env, GDK_BACKEND="wayland",
                                                         NO_AT_BRIDGE="1"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.assertEqual(peer.stdout.readline().strip(), "ready")
        proc = subprocess.Popen([VORLANE, *sounds], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=stderr)
        try:
            at = self.wait_for(r"^\u25b6 one\.wav  0:01", "the first file to play")
            layout = wait_until(self.layout, "the window's layout")
            width, height = layout["size"]
            self.assertGreater(layout["titlebar"][3], 0, "GTK draws the title bar here")
            self.assertGreater(layout["close"][2], 0, "with a close button")
            left, top = (SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2

            def middle(part):
                x, y, w, h = layout[part]
                return left + x + w // 2, top + y + h // 2

            # Dragged by its title bar (away from the buttons), the window moves and the file
            # plays on.
            tx, ty, tw, th = layout["titlebar"]
            self.pointer.drag(left + tx + 60, top + ty + th // 2, 120, 90)
            left, top = left + 120, top + 90
            at = self.wait_for(r"^\u25b6 one\.wav  0:0[4-9]", "the file to play on", after=at)
            self.assertFalse([s for s in self.status()[:at] if s[0] == IDLE], self.status())

            # A click on the status, where the window is now, stops the file; the next plays.
            x, y, w, h = layout["content"]
            self.pointer.click(left + x + w * 3 // 4, top + y + h // 2)
            at = self.wait_for(r"^\u25b6 two\.wav  0:0", "the second file", after=at)
            self.assertIsNone(proc.poll())
            self.assertFalse([s for s in self.status() if s[0].startswith("\u25b6 one.wav  0:1")],
                             "the first file played on")

            # The close button quits, dropping the rest of the second file.
            self.pointer.click(*middle("close"))
            self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
            self.assertFalse(re.search(r"^\u25b6 two\.wav  0:1", "\n".join(
                s[0] for s in self.status()), re.M))
            # One width for the window while the files came and went.
            widths = {line[1].split()[1] for line in self.status() if line[0] == "layout"}
            self.assertEqual(widths, {str(width)}, self.status())
        finally:
            for p in (proc, peer):
                if p.poll() is None:
                    p.kill()
                    p.wait(timeout=TIMEOUT)
            peer.stdout.close()
            stderr.seek(0)
            complaints = [line for line in stderr.read().splitlines()
                          if re.search(r"\b(Gtk|Gdk|GLib)-(CRITICAL|WARNING)", line)]
            stderr.close()
        self.assertEqual(complaints, [])


if __name__ == "__main__":
    unittest.main()
