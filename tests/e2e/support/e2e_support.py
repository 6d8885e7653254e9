"""What the end-to-end tests share."""
import time


def wait_until(condition, what, timeout):
    """Polls condition until it returns something true, and returns that; fails after timeout
    seconds, naming what was waited for."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


class PrivatePulse:
    """A pulseaudio server of the test's own with one null sink, off every session bus, so
    that what the test plays is heard by no other test. env is the environment to reach it."""

    def __init__(self):
        import os
        import subprocess
        import tempfile
        self.dir = tempfile.mkdtemp(prefix="vorlane-pulse-")
        os.chmod(self.dir, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.dir, HOME=self.dir,
                        DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER"):
            self.env.pop(name, None)
        subprocess.run(["pulseaudio", "-D", "-n", "--exit-idle-time=-1", "--disable-shm=yes",
                        "--log-target=file:" + os.path.join(self.dir, "log"),
                        "--load=module-null-sink sink_name=null",
                        "--load=module-native-protocol-unix"], env=self.env, check=True,
                       timeout=30)
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(self.dir, "pulse", "native")
        wait_until(lambda: subprocess.run(["pactl", "info"], env=self.env,
                                          capture_output=True, timeout=20).returncode == 0,
                   "the sound server to answer", 20)

    def close(self):
        import os
        import shutil
        import signal
        try:
            with open(os.path.join(self.dir, "pulse", "pid")) as f:
                os.kill(int(f.read().split()[0]), signal.SIGKILL)
        except (OSError, ValueError):
            pass
        shutil.rmtree(self.dir, ignore_errors=True)
