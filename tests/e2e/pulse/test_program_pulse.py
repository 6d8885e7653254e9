"""The built program on a PulseAudio server of the test's own (a null sink recorded from its
monitor): a quit silences it at once, two files of one format follow each other without a
gap, its streams say who plays what, and a server that stops does not hold it."""
import array
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

VORLANE = os.environ["VORLANE_BIN"]
RATE = 44100
FRAME = 4  # 16-bit stereo, as recorded


def write_wav(path, rate, channels, samples):
    """A 16-bit WAV file of the interleaved samples (a list of ints)."""
    data = array.array("h", samples).tobytes()
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt "
    header += (16).to_bytes(4, "little") + (1).to_bytes(2, "little")
    header += channels.to_bytes(2, "little") + rate.to_bytes(4, "little")
    header += (rate * channels * 2).to_bytes(4, "little") + (channels * 2).to_bytes(2, "little")
    header += (16).to_bytes(2, "little") + b"data" + len(data).to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(header + data)
    return data


def write_wav8(path, rate, channels, data):
    """An 8-bit WAV file of the interleaved bytes."""
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt "
    header += (16).to_bytes(4, "little") + (1).to_bytes(2, "little")
    header += channels.to_bytes(2, "little") + rate.to_bytes(4, "little")
    header += (rate * channels).to_bytes(4, "little") + channels.to_bytes(2, "little")
    header += (8).to_bytes(2, "little") + b"data" + len(data).to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(header + data)


# 8-bit samples that are never silence once widened.
EIGHT_BIT_VALUES = [v for v in range(40, 220) if v != 128]


def tone(frames, channels, step, offset):
    """A sawtooth that never reaches zero, so that silence in a recording is only a gap."""
    out = []
    for i in range(frames):
        v = offset + (i * step) % 4000
        out.extend([v] * channels)
    return out


class PrivateServer:
    """pulseaudio with a null sink "null", in a folder of its own, off every session bus."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vorlane-pulse-e2e-")
        os.chmod(self.dir, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.dir, HOME=self.dir,
                        DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER"):
            self.env.pop(name, None)
        subprocess.run(["pulseaudio", "-D", "-n", "--exit-idle-time=-1", "--disable-shm=yes",
                        "--log-target=file:" + os.path.join(self.dir, "log"),
                        "--load=module-null-sink sink_name=null",
                        "--load=module-native-protocol-unix"], env=self.env, check=True)
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(self.dir, "pulse", "native")
        self.wait(lambda: self.pactl("info") is not None, "the server to answer")
        self.pactl("set-default-sink", "null")

    def pactl(self, *args):
        run = subprocess.run(["pactl", *args], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=20)
        return run.stdout.decode() if run.returncode == 0 else None

    def pid(self):
        with open(os.path.join(self.dir, "pulse", "pid")) as f:
            return int(f.read().split()[0])

    @staticmethod
    def wait(condition, what, timeout=20):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.02)

    def close(self):
        try:
            os.kill(self.pid(), signal.SIGCONT)
            os.kill(self.pid(), signal.SIGKILL)
        except (OSError, ValueError):
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


class Recorder:
    """parec on the null sink's monitor, read into memory as it comes."""

    def __init__(self, server):
        self.data = bytearray()
        self.lock = threading.Condition()
        self.proc = subprocess.Popen(
            ["parec", "-d", "null.monitor", "--latency-msec=10", "--format=s16le",
             f"--rate={RATE}", "--channels=2", "--raw"], env=server.env, stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        self.wait_until(lambda d: len(d) >= RATE // 10 * FRAME, "parec to record")

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(16384)
            if not chunk:
                return
            with self.lock:
                self.data += chunk
                self.lock.notify_all()

    def size(self):
        with self.lock:
            return len(self.data)

    def wait_until(self, done, what, timeout=30):
        with self.lock:
            if not self.lock.wait_for(lambda: done(self.data), timeout):
                raise AssertionError("timed out waiting for " + what)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)
        self.thread.join(timeout=20)
        return bytes(self.data)


def frames_of(data):
    return array.array("h", data[: len(data) // FRAME * FRAME])


def sound_frames(data):
    """Indices of the frames that are not silent."""
    s = frames_of(data)
    return [i for i in range(len(s) // 2) if s[2 * i] or s[2 * i + 1]]


class ProgramOnPulse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorlane-pulse-files-")
        cls.server = PrivateServer()
        cls.env = dict(cls.server.env, VORLANE_UI="headless", VORLANE_SOUND_OUTPUT="pulse")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.server.wait(lambda: self.server.pactl("list", "short", "sink-inputs") == "",
                         "the previous test's streams to go")

    def launch(self, *files):
        return subprocess.Popen([VORLANE, *files], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)

    def wav(self, name, rate, channels, seconds, step, offset):
        path = os.path.join(self.dir, name)
        data = write_wav(path, rate, channels, tone(int(rate * seconds), channels, step, offset))
        return path, data

    def test_a_quit_signal_silences_the_queue_at_once_and_the_program_ends(self):
        long, _ = self.wav("long.wav", RATE, 2, 20, 7, 500)
        other, _ = self.wav("other.wav", RATE, 2, 5, 11, 700)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                rec = Recorder(self.server)
                prog = self.launch(long, other)
                # Playing, with well over a second queued on the channel and the stream.
                rec.wait_until(lambda d: len(sound_frames(d[-RATE * FRAME // 5:])) > 0,
                               "the sound to start")
                at = rec.size() // FRAME
                rec.wait_until(lambda d: len(d) // FRAME > at + RATE // 2, "half a second more")
                at = rec.size() // FRAME
                prog.send_signal(sig)
                prog.wait(timeout=10)
                stderr = prog.stderr.read().decode()
                # A quarter of a second more of the recording, then nothing else comes.
                rec.wait_until(lambda d: len(d) // FRAME > at + RATE // 4, "the recording")
                data = rec.stop()
                heard = [i for i in sound_frames(data) if i >= at]
                after_ms = (heard[-1] - at + 1) * 1000 / RATE if heard else 0
                print(f"{sig.name}: sound until {after_ms:.1f} ms after the signal",
                      file=sys.stderr)
                self.assertGreaterEqual(prog.returncode, 0, stderr)  # it ended by itself
                # The queue (the channel's buffer and the stream's, about a second) did not
                # play out: what follows the signal is the sink's own latency at most.
                self.assertLess(after_ms, 200, stderr)
                self.assertNotIn("vorlane:", stderr)

    def test_two_files_in_one_format_follow_each_other_without_a_gap(self):
        a, a_data = self.wav("first.wav", RATE, 2, 1.2, 13, 300)
        b, b_data = self.wav("second.wav", RATE, 2, 0.8, 17, 900)
        rec = Recorder(self.server)
        prog = self.launch(a, b)
        prog.wait(timeout=60)
        self.assertEqual(prog.returncode, 0, prog.stderr.read().decode())
        data = rec.stop()
        # The junction, sample for sample: A's last second runs straight into B's first.
        seam = a_data[-RATE * FRAME // 2:] + b_data[: RATE * FRAME // 2]
        self.assertNotEqual(data.find(seam), -1, "A's end is not followed at once by B's start")
        # And all of B is heard.
        self.assertNotEqual(data.find(b_data), -1, "B is not heard whole")

    def test_files_in_different_formats_follow_each_other(self):
        # B is 8-bit: another stream, whose samples the server widens exactly, so that where
        # each of its frames lands in the recording is known.
        a, a_data = self.wav("sixteen.wav", RATE, 2, 1.0, 13, 300)
        rng = random.Random(5)
        b_bytes = bytes(v for _ in range(RATE) for v in [rng.choice(EIGHT_BIT_VALUES)] * 2)
        b = os.path.join(self.dir, "eight.wav")
        write_wav8(b, RATE, 2, b_bytes)
        rec = Recorder(self.server)
        prog = self.launch(a, b)
        prog.wait(timeout=60)
        self.assertEqual(prog.returncode, 0, prog.stderr.read().decode())
        data = rec.stop()
        a_end = data.rfind(a_data[-RATE * FRAME // 10:])
        self.assertNotEqual(a_end, -1, "A's end is not heard")
        a_end = a_end // FRAME + RATE // 10
        widened = array.array("h", [(v - 128) << 8 for v in b_bytes]).tobytes()
        probe = RATE // 10  # a frame well into B, and all of B from there on
        at = data.find(widened[probe * FRAME:])
        self.assertNotEqual(at, -1, "B is not heard to its end")
        b_start = at // FRAME - probe
        self.assertGreaterEqual(b_start, a_end, "B began before A ended")
        heard = [i for i in sound_frames(data) if i >= a_end]
        print(f"different formats: B starts {(b_start - a_end) * 1000 / RATE:.1f} ms after A "
              f"ends; silence in the recording {(heard[0] - a_end) * 1000 / RATE:.1f} ms",
              file=sys.stderr)

    def sink_inputs(self):
        """Each sink input's properties, by index."""
        out = self.server.pactl("list", "sink-inputs") or ""
        inputs = {}
        for block in out.split("Sink Input #")[1:]:
            index = block.split("\n", 1)[0].strip()
            inputs[index] = dict(re.findall(r'^\s+([\w.]+) = "(.*)"$', block, re.M))
        return inputs

    def test_streams_carry_the_players_and_the_files_names(self):
        a, _ = self.wav("Chord One.wav", RATE, 2, 3, 13, 300)
        b, _ = self.wav("Chord Two.wav", RATE, 2, 3, 17, 900)
        prog = self.launch(a, b)
        try:
            found = {}

            def playing(name):
                for index, props in self.sink_inputs().items():
                    if props.get("media.name") == name:
                        found[name] = (index, props)
                        return True
                return False
            self.server.wait(lambda: playing("Chord One.wav"), "the first file's stream")
            index, props = found["Chord One.wav"]
            self.assertEqual(props.get("application.name"), "Vorlane")
            self.assertEqual(props.get("application.id"), "org.vorlane.Vorlane")
            self.assertEqual(props.get("application.icon_name"), "org.vorlane.Vorlane")
            self.assertEqual(props.get("media.role"), "music")
            # The second file runs on in the same stream, which now names it.
            self.server.wait(lambda: playing("Chord Two.wav"), "the second file's name")
            self.assertEqual(found["Chord Two.wav"][0], index)
        finally:
            prog.send_signal(signal.SIGTERM)
            prog.wait(timeout=10)

    def test_a_stopped_server_ends_the_file_with_a_line_and_the_program_goes_on(self):
        a, _ = self.wav("a.wav", RATE, 2, 6, 13, 300)
        b, _ = self.wav("b.wav", RATE, 2, 1, 17, 900)
        rec = Recorder(self.server)
        prog = self.launch(a, b)
        rec.wait_until(lambda d: len(sound_frames(d[-RATE * FRAME // 5:])) > 0,
                       "the sound to start")
        rec.stop()
        pid = self.server.pid()
        os.kill(pid, signal.SIGSTOP)
        try:
            # While the server is still stopped the program gives up on it and ends.
            prog.wait(timeout=30)
            stderr = prog.stderr.read().decode()
            self.assertIn("stopped playing", stderr)
        finally:
            os.kill(pid, signal.SIGCONT)
        # Resumed, the server plays the next launch's file whole.
        rec = Recorder(self.server)
        prog = self.launch(b)
        prog.wait(timeout=60)
        self.assertEqual(prog.returncode, 0, prog.stderr.read().decode())
        self.assertNotEqual(rec.stop().find(write_wav(b + ".copy", RATE, 2,
                                                      tone(RATE, 2, 17, 900))[RATE:RATE * 2]), -1)


if __name__ == "__main__":
    unittest.main()
