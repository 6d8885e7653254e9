"""The built program on a PulseAudio server of the test's own (a null sink recorded from its
monitor): a quit silences it at once, two files of one format follow each other without a
gap, a change of format loses no frame of either file and mixes neither into the other, its
streams say who plays what, and a server that stops does not hold it; the end of a
file is heard on a sink that nobody records (the server says the stream drained), files of
many channels play whole, the media controls pause, resume, skip and stop at once, and a
process stopped and continued plays on cleanly."""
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
        self.log = os.path.join(self.dir, "log")
        # Debug level: the log says when the server has answered a stream's drain.
        subprocess.run(["pulseaudio", "-D", "-n", "--exit-idle-time=-1", "--disable-shm=yes",
                        "--log-level=debug", "--log-target=file:" + self.log,
                        "--load=module-null-sink sink_name=null",
                        "--load=module-native-protocol-unix"], env=self.env, check=True)
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(self.dir, "pulse", "native")
        self.wait(lambda: self.pactl("info") is not None, "the server to answer")
        self.pactl("set-default-sink", "null")

    def pactl(self, *args):
        run = subprocess.run(["pactl", *args], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=20)
        return run.stdout.decode() if run.returncode == 0 else None

    def log_size(self):
        return os.path.getsize(self.log)

    def log_since(self, offset):
        with open(self.log, "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace")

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
    """parec on a null sink's monitor, read into memory as it comes."""

    def __init__(self, server, sink="null", rate=RATE, channels=2):
        self.data = bytearray()
        self.lock = threading.Condition()
        self.proc = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--latency-msec=10", "--format=s16le",
             f"--rate={rate}", f"--channels={channels}", "--raw"], env=server.env,
            stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        self.wait_until(lambda d: len(d) >= rate // 10 * 2 * channels, "parec to record")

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


class FileRecorder:
    """parec on a null sink's monitor writing to a file, as a person records a sink."""

    def __init__(self, server, path, sink, rate, channels):
        self.path, self.frame = path, 2 * channels
        self.file = open(path, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--latency-msec=10", "--format=s16le",
             f"--rate={rate}", f"--channels={channels}", "--raw"], env=server.env,
            stdout=self.file)

    def launched_ago(self):
        return time.monotonic() - self.started

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)
        self.file.close()
        with open(self.path, "rb") as f:
            return f.read()


def frames_of(data):
    return array.array("h", data[: len(data) // FRAME * FRAME])


def sound_frames(data):
    """Indices of the frames that are not silent."""
    s = frames_of(data)
    return [i for i in range(len(s) // 2) if s[2 * i] or s[2 * i + 1]]


def write_tagged(path, rate, channels, frames, tag):
    """A 16-bit WAV file whose every frame says which file and which frame it is: channel 0
    holds 1 + the frame's number modulo 30000, channel 1 1000 + 16 * tag + the rest of the
    number, the others a constant. Never silent, so that a recording tells gaps, losses and
    repeats frame by frame."""
    samples = array.array("h")
    rest = [100 + c for c in range(2, channels)]
    for i in range(frames):
        samples.append(1 + i % 30000)
        samples.append(1000 + 16 * tag + i // 30000)
        samples.extend(rest)
    data = samples.tobytes()
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt "
    header += (16).to_bytes(4, "little") + (1).to_bytes(2, "little")
    header += channels.to_bytes(2, "little") + rate.to_bytes(4, "little")
    header += (rate * channels * 2).to_bytes(4, "little") + (channels * 2).to_bytes(2, "little")
    header += (16).to_bytes(2, "little") + b"data" + len(data).to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(header + data)


def tagged_runs(data, channels):
    """The tagged frames heard, as runs of frames that follow each other in the recording and
    in their file: [tag, frame number of the first, count, position in the recording]."""
    s = array.array("h", data[: len(data) // (2 * channels) * 2 * channels])
    runs = []
    for pos in range(len(s) // channels):
        mark = s[pos * channels + 1]
        if mark < 1000:
            continue
        tag, high = divmod(mark - 1000, 16)
        frame = high * 30000 + s[pos * channels] - 1
        last = runs[-1] if runs else None
        if last and last[0] == tag and last[1] + last[2] == frame and last[3] + last[2] == pos:
            last[2] += 1
        else:
            runs.append([tag, frame, 1, pos])
    return runs


class PrivateBus:
    """A session bus of the test's own, for the media controls."""

    def __init__(self, folder):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
             f"--address=unix:path={folder}/bus"], stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()

    def call(self, env, method, *args):
        """A method of the player, by dbus-send (quick to start, so the time is the call's)."""
        return subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.vorlane",
             "/org/mpris/MediaPlayer2", method, *args],
            env=dict(env, DBUS_SESSION_BUS_ADDRESS=self.address), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, timeout=20)

    def status(self, env):
        reply = self.call(env, "org.freedesktop.DBus.Properties.Get",
                          "string:org.mpris.MediaPlayer2.Player", "string:PlaybackStatus")
        found = re.search(r'string "(\w+)"', reply.stdout)
        return found.group(1) if found else None

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


MANY_CHANNELS = (2, 6, 8, 16, 32)
MANY_RATE = 48000
# The first milliseconds of a new stream may reach a monitor as silence.
START_LOSS = MANY_RATE // 20
# A stream that goes on after a stop (corked, or run dry) reaches the monitor a few milliseconds
# off: at the cork the server rewinds what the sink had mixed ahead, which the monitor has heard
# already, so the monitor may hear those frames again at the resume (a busy machine mixes further
# ahead), or miss a few. paplay resumed after a stop shows the same (9 ms here).
RESUME_LOSS = RATE // 50


def assert_goes_on(case, runs):
    """Each stretch of sound goes on at the frame after the last one heard, give or take what a
    monitor hears twice or misses at a resume: no stretch repeated or skipped."""
    for before, after in zip(runs, runs[1:]):
        skipped = after[1] - (before[1] + before[2])
        case.assertGreater(skipped, -RESUME_LOSS, runs)
        case.assertLess(skipped, RESUME_LOSS, runs)


class ProgramOnPulse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorlane-pulse-files-")
        cls.server = PrivateServer()
        cls.env = dict(cls.server.env, VORLANE_UI="headless", VORLANE_SOUND_OUTPUT="pulse")
        # Sinks of as many channels as the files played on them, so that none is mixed down.
        for channels in MANY_CHANNELS:
            cls.server.pactl("load-module", "module-null-sink", f"sink_name=n{channels}",
                             f"channels={channels}", f"rate={MANY_RATE}")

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

    def test_a_change_of_format_loses_no_frame_and_does_not_overlap(self):
        # A's every frame is numbered; B is in another format whose samples the server carries
        # over exactly (8-bit ones widened, mono ones copied to both channels), so that the
        # recording shows frame by frame whether A is heard to its last frame and B from its
        # first, one after the other, neither mixed into the other.
        rng = random.Random(5)
        mono_values = range(-20000, -300)  # never a numbered frame's mark, never silence
        cases = [("8-bit", "null", RATE), ("mono", "n2", MANY_RATE)]
        for kind, sink, rate in cases:
            with self.subTest(b=kind):
                a = self.tagged(f"change-a-{kind}.wav", 2, 1.0, 0, rate)
                b = os.path.join(self.dir, f"change-b-{kind}.wav")
                if kind == "8-bit":
                    b_bytes = bytes(v for _ in range(rate)
                                    for v in [rng.choice(EIGHT_BIT_VALUES)] * 2)
                    write_wav8(b, rate, 2, b_bytes)
                    b_heard = array.array("h", [(v - 128) << 8 for v in b_bytes]).tobytes()
                else:
                    values = [rng.choice(mono_values) for _ in range(rate)]
                    write_wav(b, rate, 1, values)
                    b_heard = array.array("h", [v for v in values for _ in (0, 1)]).tobytes()
                rec = Recorder(self.server, sink, rate, 2)
                prog = subprocess.run([VORLANE, a, b], env=dict(self.env, PULSE_SINK=sink),
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(prog.returncode, 0, prog.stderr.decode())
                data = rec.stop()
                # A in one stretch (from near its start on a monitor just joined) to its end.
                runs = [r for r in tagged_runs(data, 2) if r[0] == 0]
                self.assertEqual(len(runs), 1, runs)
                _, a_first, a_count, a_at = runs[0]
                self.assertLess(a_first, START_LOSS, runs)
                self.assertEqual(a_first + a_count, rate, runs)
                a_end = a_at + a_count
                # B whole, from its first frame to its last, after A's last frame.
                b_at = data.find(b_heard, a_end * FRAME)
                while b_at != -1 and b_at % FRAME:
                    b_at = data.find(b_heard, b_at + 1)
                self.assertNotEqual(b_at, -1, "B is not heard whole after A")
                b_start = b_at // FRAME
                # Nothing but silence between them.
                self.assertEqual(data[a_end * FRAME:b_at].strip(b"\0"), b"",
                                 "sound between A's end and B's start")
                print(f"change of format to {kind}: {(b_start - a_end) * 1000 / rate:.1f} ms of "
                      f"silence between A's last frame and B's first", file=sys.stderr)

    def test_a_long_file_plays_every_frame_once_and_runs_on_into_the_next(self):
        # Past its first seconds a stream plays with its larger buffer and what the program
        # writes is gathered and sent at the server's requests: every frame is still heard once,
        # in order, and the gathered end runs on into the next file, of the same format without
        # a gap, of another after the first has played out.
        rng = random.Random(9)
        a = self.tagged("long-a.wav", 2, 5.0, 8, RATE)
        b_same = self.tagged("long-b.wav", 2, 1.0, 9, RATE)
        b_other = os.path.join(self.dir, "long-b8.wav")
        b_bytes = bytes(v for _ in range(RATE) for v in [rng.choice(EIGHT_BIT_VALUES)] * 2)
        write_wav8(b_other, RATE, 2, b_bytes)
        b_heard = array.array("h", [(v - 128) << 8 for v in b_bytes]).tobytes()
        for kind, b in (("same format", b_same), ("8-bit", b_other)):
            with self.subTest(b=kind):
                rec = Recorder(self.server)
                prog = subprocess.run([VORLANE, a, b], env=dict(self.env, VORLANE_VERBOSE="1"),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      timeout=60)
                err = prog.stderr.decode()
                self.assertEqual(prog.returncode, 0, err)
                self.assertIn("staged", err)  # the larger buffer was in use
                data = rec.stop()
                runs = tagged_runs(data, 2)
                a_runs = [r for r in runs if r[0] == 8]
                self.assertEqual(len(a_runs), 1, runs)
                self.assertLess(a_runs[0][1], START_LOSS, runs)
                self.assertEqual(a_runs[0][1] + a_runs[0][2], RATE * 5, runs)
                a_end = a_runs[0][3] + a_runs[0][2]
                if b is b_same:
                    b_runs = [r for r in runs if r[0] == 9]
                    self.assertEqual(len(b_runs), 1, runs)
                    self.assertEqual(b_runs[0][1:3], [0, RATE], runs)
                    self.assertEqual(b_runs[0][3], a_end, "a gap between the files")
                else:
                    b_at = data.find(b_heard, a_end * FRAME)
                    while b_at != -1 and b_at % FRAME:
                        b_at = data.find(b_heard, b_at + 1)
                    self.assertNotEqual(b_at, -1, "B is not heard whole after A")
                    self.assertEqual(data[a_end * FRAME:b_at].strip(b"\0"), b"",
                                     "sound between A's end and B's start")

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

    def tagged(self, name, channels, seconds, tag, rate=MANY_RATE):
        path = os.path.join(self.dir, name)
        write_tagged(path, rate, channels, int(rate * seconds), tag)
        return path

    def test_the_end_is_heard_on_sinks_that_nobody_records(self):
        # Nobody records these sinks, so the server renders in large blocks and a player that
        # guesses when its sound has played ends early; only the server's answer to the drain
        # says it has. Each file follows a play that ended a moment before, as a user plays
        # one file after another.
        cases = [("null", 2, 0.1), ("null", 2, 2.0), ("n8", 8, 1.0), ("n16", 16, 1.0),
                 ("n32", 32, 1.0)]
        for sink, channels, seconds in cases:
            with self.subTest(sink=sink, seconds=seconds):
                rate = RATE if sink == "null" else MANY_RATE
                env = dict(self.env, PULSE_SINK=sink)
                before = self.tagged(f"before{channels}.wav", channels, 1.0, 0, rate)
                name = f"end{channels}-{seconds}.wav"
                path = self.tagged(name, channels, seconds, 1, rate)
                first = subprocess.run([VORLANE, before], env=env, stderr=subprocess.PIPE,
                                       timeout=60)
                self.assertEqual(first.returncode, 0, first.stderr.decode())
                time.sleep(1.7)  # the next file comes a moment after the last one ended
                log_at = self.server.log_size()
                started = time.monotonic()
                prog = subprocess.run([VORLANE, path], env=env, stderr=subprocess.PIPE,
                                      timeout=60)
                took = time.monotonic() - started
                print(f"{sink} {seconds} s: the process took {took:.3f} s", file=sys.stderr)
                self.assertEqual(prog.returncode, 0, prog.stderr.decode())
                self.assertGreaterEqual(took, seconds)
                self.assertLess(took, seconds + 8)
                self.assertTrue(f"Drain acknowledged of '{name}'" in self.server.log_since(log_at),
                                "the server's log says no drain of the stream was answered")

    def test_files_of_many_channels_play_whole_alone_and_one_after_another(self):
        for channels in MANY_CHANNELS:
            with self.subTest(channels=channels):
                a = self.tagged(f"many{channels}a.wav", channels, 1.0, 0)
                b = self.tagged(f"many{channels}b.wav", channels, 0.7, 1)
                rec = Recorder(self.server, f"n{channels}", MANY_RATE, channels)
                prog = subprocess.run([VORLANE, a, b], env=dict(self.env, PULSE_SINK=f"n{channels}"),
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(prog.returncode, 0, prog.stderr.decode())
                runs = tagged_runs(rec.stop(), channels)
                # A from (nearly) its start, then B whole straight after it, to the last frame.
                self.assertEqual([r[0] for r in runs], [0, 1], runs)
                (_, a_first, a_count, a_at), (_, b_first, b_count, b_at) = runs
                self.assertLess(a_first, START_LOSS, runs)
                self.assertEqual(a_first + a_count, MANY_RATE, runs)
                self.assertEqual((b_first, b_count, b_at), (0, int(MANY_RATE * 0.7), a_at + a_count),
                                 runs)

    def test_a_sink_recorded_from_just_before_a_file_plays_hears_it_from_its_first_frames(self):
        # A recorder that has just joined a sink's monitor hears a new stream whole only if the
        # stream starts full: one that starts with less and is topped up right after lost its
        # first tenths of a second to it (most of a 32-channel second); paplay loses 10 ms.
        for channels in MANY_CHANNELS:
            with self.subTest(channels=channels):
                sink = f"fresh{channels}"
                self.server.pactl("load-module", "module-null-sink", f"sink_name={sink}",
                                  f"channels={channels}", f"rate={MANY_RATE}")
                path = self.tagged(f"fresh{channels}.wav", channels, 1.0, 0)
                recorders = lambda: len((self.server.pactl("list", "short", "source-outputs")
                                         or "").splitlines())
                before = recorders()
                rec = FileRecorder(self.server, os.path.join(self.dir, f"fresh{channels}.raw"),
                                   sink, MANY_RATE, channels)
                # As one who starts a recorder and then the player: parec has connected, but
                # the monitor has not begun to deliver, when the stream joins.
                self.server.wait(lambda: recorders() > before, "parec to connect")
                time.sleep(max(0.0, 0.3 - rec.launched_ago()))
                prog = subprocess.run([VORLANE, path], env=dict(self.env, PULSE_SINK=sink),
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(prog.returncode, 0, prog.stderr.decode())
                runs = tagged_runs(rec.stop(), channels)
                self.assertEqual(len(runs), 1, runs)
                _, first, count, _ = runs[0]
                self.assertLess(first, START_LOSS, runs)
                self.assertEqual(first + count, MANY_RATE, runs)

    def controlled(self):
        """A bus of the test's own and the environment that reaches the player on it."""
        bus = PrivateBus(self.dir)
        self.addCleanup(bus.close)
        return bus, dict(self.env, DBUS_SESSION_BUS_ADDRESS=bus.address)

    def wait_status(self, bus, env, status):
        self.server.wait(lambda: bus.status(env) == status, "the player to say " + status)

    def test_pause_holds_the_sound_and_play_resumes_it_at_the_frame_where_it_stopped(self):
        bus, env = self.controlled()
        path = self.tagged("paused.wav", 2, 3.0, 2, RATE)
        rec = Recorder(self.server)
        prog = subprocess.Popen([VORLANE, path], env=env, stderr=subprocess.PIPE)
        self.wait_status(bus, env, "Playing")
        rec.wait_until(lambda d: len(d) // FRAME > RATE, "a second of sound")
        for pause, resume in (("Pause", "Play"), ("PlayPause", "PlayPause")):
            with self.subTest(pause=pause):
                self.assertEqual(bus.call(env, "org.mpris.MediaPlayer2.Player." + pause).returncode, 0)
                at = rec.size() // FRAME  # the call has been answered: the pause is asked for
                self.assertEqual(bus.status(env), "Paused")
                rec.wait_until(lambda d: len(d) // FRAME > at + RATE, "a second of the pause")
                held = tagged_runs(rec.data[at * FRAME:], 2)
                last = held[-1][3] + held[-1][2] if held else 0
                print(f"{pause}: sound until {last * 1000 / RATE:.1f} ms after the call",
                      file=sys.stderr)
                self.assertLess(last, RATE // 20)  # silent within 50 ms, and it stays so
                self.assertEqual(bus.call(env, "org.mpris.MediaPlayer2.Player." + resume).returncode, 0)
                self.assertEqual(bus.status(env), "Playing")
                rec.wait_until(lambda d: len(tagged_runs(d[-RATE * FRAME // 10:], 2)) > 0,
                               "the sound to go on")
        prog.wait(timeout=60)
        self.assertEqual(prog.returncode, 0, prog.stderr.read().decode())
        runs = tagged_runs(rec.stop(), 2)
        # Three stretches of sound, each going on at the frame after the last one heard, and
        # the file heard to its last frame: nothing lost or played twice across the pauses.
        self.assertEqual(len(runs), 3, runs)
        self.assertLess(runs[0][1], START_LOSS)
        assert_goes_on(self, runs)
        for before, after in zip(runs, runs[1:]):
            self.assertGreater(after[3] - (before[3] + before[2]), RATE * 0.9, runs)
        self.assertEqual(runs[-1][1] + runs[-1][2], RATE * 3, runs)

    def test_next_and_stop_are_silent_at_once(self):
        for method in ("Next", "Stop"):
            with self.subTest(method=method):
                bus, env = self.controlled()
                a = self.tagged("skip-a.wav", 2, 5.0, 3, RATE)
                b = self.tagged("skip-b.wav", 2, 1.0, 4, RATE)
                rec = Recorder(self.server)
                prog = subprocess.Popen([VORLANE, a, b], env=env, stderr=subprocess.PIPE)
                self.wait_status(bus, env, "Playing")
                rec.wait_until(lambda d: len(d) // FRAME > RATE, "a second of sound")
                call = bus.call(env, "org.mpris.MediaPlayer2.Player." + method)
                at = rec.size() // FRAME  # the call has been answered: the stop is asked for
                self.assertEqual(call.returncode, 0, call.stderr)
                prog.wait(timeout=60)
                self.assertEqual(prog.returncode, 0, prog.stderr.read().decode())
                rec.wait_until(lambda d: len(d) // FRAME > at + RATE // 2, "the recording")
                runs = tagged_runs(rec.stop()[at * FRAME:], 2)
                a_runs = [r for r in runs if r[0] == 3]
                a_until = (a_runs[-1][3] + a_runs[-1][2]) if a_runs else 0
                print(f"{method}: sound of the file until {a_until * 1000 / RATE:.1f} ms after "
                      f"the call", file=sys.stderr)
                self.assertLess(a_until, RATE // 20)  # silent within 50 ms
                b_runs = [r for r in runs if r[0] == 4]
                if method == "Stop":
                    self.assertEqual(b_runs, [])
                else:
                    # The next file begins at once and plays whole.
                    self.assertEqual(len(b_runs), 1, runs)
                    self.assertLess(b_runs[0][1], START_LOSS)
                    self.assertEqual(b_runs[0][1] + b_runs[0][2], RATE)
                    self.assertLess(b_runs[0][3], RATE // 10)

    def test_a_process_stopped_and_continued_plays_on_cleanly(self):
        for sig in (signal.SIGSTOP, signal.SIGTSTP):
            with self.subTest(signal=sig.name):
                path = self.tagged("stopped.wav", 2, 4.0, 5, RATE)
                rec = Recorder(self.server)
                prog = self.launch(path)
                rec.wait_until(lambda d: len(tagged_runs(d[-RATE * FRAME // 10:], 2)) > 0,
                               "the sound to start")
                rec.wait_until(lambda d: len(d) // FRAME > RATE, "a second of sound")
                prog.send_signal(sig)
                time.sleep(1.2)  # stopped for longer than the stream holds
                prog.send_signal(signal.SIGCONT)
                prog.wait(timeout=60)
                self.assertEqual(prog.returncode, 0, prog.stderr.read().decode())
                runs = tagged_runs(rec.stop(), 2)
                # One gap at most (while it was stopped), then every frame to the end, in
                # order: no hole or click after the resume.
                self.assertLessEqual(len(runs), 2, runs)
                self.assertLess(runs[0][1], START_LOSS)
                assert_goes_on(self, runs)
                self.assertEqual(runs[-1][1] + runs[-1][2], RATE * 4, runs)


if __name__ == "__main__":
    unittest.main()
