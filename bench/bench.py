"""Whole-process figures of Vorlane against the players people use instead, on the same files
and the same PulseAudio null sink (bench/run.sh starts the server and calls this).

Measures, per file, each player:
  - CPU seconds (user + sys, whole process) per minute played in real time, peak memory;
  - start latency: process start to the first non-silent sample at the sink (its monitor);
  - the silence at the sink between two files given together;
  - decode throughput without pacing (Vorlane's null output, ffmpeg and sox to null);
  - playback with every core busy: the stream's underflows (from the server's log) and
    whether the recording holds every sample.
Runs of the players alternate so that drifts of the machine touch them alike; medians are
printed as Markdown tables with each peer's ratio to Vorlane (above 1: Vorlane costs less).
"""
import argparse
import array
import math
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import media

HERE = os.path.dirname(os.path.abspath(__file__))

# --- players ---------------------------------------------------------------------------------

ALL_FORMATS = ["wav", "aiff", "flac", "mp3", "m4a", "ogg", "opus", "ima4", "ima4-aifc", "sys7",
               "sys7-macbinary", "sys7-binhex"]
# MACE files of seeded random blocks (nothing here encodes MACE: they play as noise), timed
# when --formats names them; not in the default run, whose figures compare recordings with the
# source.
MACE_FORMATS = ["mace3-aifc", "mace6-aifc", "sys7-mace6"]
KNOWN_FORMATS = ALL_FORMATS + MACE_FORMATS
# The classic files only Vorlane reads.
CLASSIC_FORMATS = {"sys7", "sys7-macbinary", "sys7-binhex", "sys7-mace6"}


class Player:
    def __init__(self, name, argv, formats, many=True, env=None):
        self.name = name
        self.argv = argv  # list of strings; files are appended
        self.formats = set(formats)
        self.many = many  # takes several files in one run
        self.env = env or {}

    def command(self, files):
        if self.many or len(files) == 1:
            return self.argv + list(files)
        # One run per file, one after another, as a person would type them.
        script = " && ".join(" ".join(shell_quote(a) for a in self.argv + [f]) for f in files)
        return ["sh", "-c", script]

    def available(self):
        return shutil.which(self.argv[0]) is not None


def shell_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def players(build):
    vorlane = os.path.join(build, "app", "vorlane")
    ffmpeg_formats = set(KNOWN_FORMATS) - CLASSIC_FORMATS
    return [
        Player("vorlane", [vorlane], KNOWN_FORMATS, env={"VORLANE_UI": "headless"}),
        Player("paplay", ["paplay"], {"wav", "aiff", "flac", "mp3", "ogg", "opus"}, many=False),
        Player("sox", ["play", "-q"], {"wav", "aiff", "flac", "mp3", "ogg"},
               env={"AUDIODRIVER": "pulseaudio"}),
        Player("ffplay", ["ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet"],
               ffmpeg_formats, many=False, env={"SDL_AUDIODRIVER": "pulseaudio"}),
        Player("mpv", ["mpv", "--no-video", "--really-quiet", "--ao=pulse"], ffmpeg_formats),
    ]


def decoders(build):
    vorlane = os.path.join(build, "app", "vorlane")
    return [
        Player("vorlane", [vorlane], KNOWN_FORMATS,
               env={"VORLANE_UI": "headless", "VORLANE_SOUND_OUTPUT": "null,unpaced"}),
        Player("ffmpeg", ["ffmpeg", "-nostdin", "-nostats", "-loglevel", "error", "-i"],
               set(KNOWN_FORMATS) - CLASSIC_FORMATS),
        Player("sox", ["sox"], {"wav", "aiff", "flac", "mp3", "ogg"}),
        # The floors: each format's reference decoder alone, its samples to a null output.
        Player("floor", ["flac"], {"flac", "mp3", "ogg", "opus", "ima4", "ima4-aifc", "mace3-aifc",
                                   "mace6-aifc"}),
    ]


# The floor for each format: the reference library's own command-line decoder, or for IMA 4:1
# and MACE a plain scalar decoder written for the bench (bench/ima4.c, bench/mace.c).
FLOORS = {
    "flac": lambda f: ["flac", "-d", "-s", "-f", "-c", f],
    "mp3": lambda f: ["mpg123", "-q", "-s", f],
    "ogg": lambda f: ["oggdec", "-Q", "-o", "-", f],
    # At 48 kHz, the rate libopus decodes at: no resampling, as Vorlane does none.
    "opus": lambda f: ["opusdec", "--quiet", "--rate", "48000", f, "-"],
    "ima4": lambda f: [IMA4_FLOOR, f, "2"],
    "ima4-aifc": lambda f: [IMA4_FLOOR, f, "2"],
    "mace3-aifc": lambda f: [MACE_FLOOR, f, "2", "3"],
    "mace6-aifc": lambda f: [MACE_FLOOR, f, "2", "6"],
}
FLOOR_NAMES = {"flac": "flac -d", "mp3": "mpg123", "ogg": "oggdec", "opus": "opusdec",
               "ima4": "scalar IMA4",
               "ima4-aifc": "scalar IMA4", "mace3-aifc": "scalar MACE", "mace6-aifc": "scalar MACE"}
IMA4_FLOOR = None
MACE_FLOOR = None


def decode_command(player, file):
    if player.name == "floor":
        fmt = next(k for k, v in media.FORMATS.items() if file.endswith("." + k + "." + v[0]))
        return FLOORS[fmt](file)
    if player.name == "ffmpeg":
        return player.argv + [file, "-f", "null", "-"]
    if player.name == "sox":
        return player.argv + [file, "-t", "null", "-"]
    return player.command([file])


# --- processes -------------------------------------------------------------------------------

class Ender:
    """Ends a Vorlane process whose files have played, for builds whose headless mode keeps
    running afterwards: SIGTERM once its streams have left the server (paced playback) or its
    CPU time has stopped growing (unpaced). Unused when the program ends by itself."""

    def __init__(self, pid, mode):
        self.pid = pid
        self.mode = mode
        self.used = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def close(self):
        self._stop.set()
        self._thread.join()

    def _cpu(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            return None

    def _streams(self):
        out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True,
                             timeout=10).stdout
        return len(re.findall(rf'application\.process\.id = "{self.pid}"', out))

    def _watch(self):
        seen = False
        quiet_since = None
        last_cpu = None
        while not self._stop.wait(0.1):
            if self.mode == "pulse":
                busy = self._streams() > 0
                seen = seen or busy
                if not seen:
                    continue
            else:
                cpu = self._cpu()
                busy = cpu != last_cpu
                last_cpu = cpu
            now = time.monotonic()
            if busy:
                quiet_since = None
            elif quiet_since is None:
                quiet_since = now
            elif now - quiet_since > (1.5 if self.mode == "pulse" else 0.6):
                self.used = True
                try:
                    os.kill(self.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                return


LAUNCHER = None  # bench/launch.c, built by run.sh


class Run:
    """One process, started in a session of its own through the launcher, which reports its
    CPU time and peak memory."""

    def __init__(self, cmd, env, ender=None):
        self.result = tempfile.NamedTemporaryFile("r", prefix="vorlane-bench-", suffix=".txt")
        self.start = time.monotonic()
        self.proc = subprocess.Popen([LAUNCHER, self.result.name, *cmd], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.stderr = b""
        self._err_thread = threading.Thread(target=self._drain, daemon=True)
        self._err_thread.start()
        self.ender = None
        if ender:
            pid = self._player_pid(5)
            if pid:
                self.ender = Ender(pid, ender)
        self.cpu = self.rss_kib = self.status = None

    def _player_pid(self, timeout):
        deadline = time.monotonic() + timeout
        path = f"/proc/{self.proc.pid}/task/{self.proc.pid}/children"
        while time.monotonic() < deadline:
            try:
                with open(path) as f:
                    children = f.read().split()
                if children:
                    return int(children[0])
            except OSError:
                return None
            time.sleep(0.001)
        return None

    def _drain(self):
        self.stderr = self.proc.stderr.read()

    def wait(self, timeout):
        killed = False
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            killed = True
            self.proc.wait()
        fields = self.result.read().split()
        self.result.close()
        if len(fields) == 4:
            self.cpu = (int(fields[0]) + int(fields[1])) / 1e6
            self.rss_kib = int(fields[2])
            self.status = int(fields[3])
        if killed:
            self.status = "timeout"
        if self.ender:
            self.ender.close()
        self._err_thread.join(timeout=5)
        return self

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    @property
    def ended_by_bench(self):
        return bool(self.ender and self.ender.used)


# --- the sink's monitor ----------------------------------------------------------------------

class Recorder:
    """Records the null sink's monitor with a short latency. Sample i of a recording reached
    the sink at t0 + i / rate, where t0 comes from the earliest-arriving chunk."""

    def __init__(self, source):
        self.proc = subprocess.Popen(
            ["parec", "-d", source, "--latency-msec=10", "--format=s16le", "--rate=44100",
             "--channels=2", "--raw"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.lock = threading.Lock()
        self.armed = False
        self.data = bytearray()
        self.t0 = None
        self.loud_at = None  # monotonic time a loud chunk arrived
        self.threshold = 16
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return
            now = time.monotonic()
            with self.lock:
                if not self.armed:
                    continue
                self.data += chunk
                frames = len(self.data) // media.FRAME_BYTES
                estimate = now - frames / media.RATE
                self.t0 = estimate if self.t0 is None else min(self.t0, estimate)
                if self.loud_at is None:
                    s = media.samples_of(chunk[:len(chunk) // 4 * 4])
                    if s and (max(s) > self.threshold or min(s) < -self.threshold):
                        self.loud_at = now

    def arm(self):
        with self.lock:
            self.data = bytearray()
            self.t0 = None
            self.loud_at = None
            self.armed = True
        # A few chunks before anything plays, so that t0 is settled.
        time.sleep(0.15)

    def disarm(self):
        with self.lock:
            self.armed = False
            return bytes(self.data), self.t0

    def wait_loud(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.loud_at is not None:
                return True
            time.sleep(0.005)
        return False

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)


# --- the figures -----------------------------------------------------------------------------

def base_env(player):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.update(player.env)  # a player with the menu bar names its display
    return env


def ender_for(player, args, mode):
    if player.name == "vorlane" and not args.vorlane_ends_itself:
        return mode
    return None


def thread_cpu_ns(pid):
    """CPU time of every thread of the process so far, in nanoseconds (the scheduler's own
    count, finer than the clock ticks of /proc/PID/stat)."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                pass
    except OSError:
        return None
    return total


def steady_cpu(run, seconds):
    """CPU seconds per minute while the file plays, its start and end left out: from 5 s after
    the launch to 3 s before the file's end. None for files too short to tell."""
    begin, end = 5.0, seconds - 3.0
    pid = run._player_pid(5)
    if not pid or end - begin < 5:
        return None
    time.sleep(max(0.0, run.start + begin - time.monotonic()))
    a = thread_cpu_ns(pid)
    time.sleep(max(0.0, run.start + end - time.monotonic()))
    b = thread_cpu_ns(pid)
    if a is None or b is None:
        return None
    return (b - a) / 1e9 * 60.0 / (end - begin)


def cpu_run(player, file, seconds, args):
    run = Run(player.command([file]), base_env(player), ender_for(player, args, "pulse"))
    run.steady = steady_cpu(run, seconds)
    run.wait(seconds + 30)
    return run


def start_latency(player, file, recorder, args):
    recorder.arm()
    run = Run(player.command([file]), base_env(player))
    loud = recorder.wait_loud(10)
    time.sleep(0.05)
    run.kill()
    run.wait(10)
    pcm, t0 = recorder.disarm()
    time.sleep(0.2)  # what the killed stream left in the sink plays out before the next run
    if not loud or t0 is None:
        return None
    samples = media.samples_of(pcm)
    # Only what reached the sink after the process started counts.
    after = max(0, math.ceil((run.start - t0) * media.RATE))
    first = media.first_loud_frame(samples, recorder.threshold, after)
    if first is None:
        return None
    return t0 + first / media.RATE - run.start


def gap_between(player, files, recorder, args, seconds):
    recorder.arm()
    run = Run(player.command(files), base_env(player), ender_for(player, args, "pulse"))
    run.wait(2 * seconds + 30)
    time.sleep(0.2)
    pcm, _ = recorder.disarm()
    samples = media.samples_of(pcm)
    first = media.first_loud_frame(samples, recorder.threshold)
    last = media.last_loud_frame(samples, recorder.threshold)
    if first is None or last is None or last - first < 1.5 * seconds * media.RATE:
        return None  # the second file did not play
    length, _ = media.longest_quiet_run(samples, recorder.threshold, first, last + 1)
    return length / media.RATE


def under_load(player, file, recorder, args, seconds, server_log):
    """Plays with every core busy: (underflows of the stream, what the recording holds)."""
    log_start = os.path.getsize(server_log) if server_log else 0
    stress = subprocess.Popen(["stress-ng", "--cpu", "0", "--timeout", f"{seconds + 20}s",
                               "--quiet"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(1.0)
        recorder.arm()
        run = Run(player.command([file]), base_env(player), ender_for(player, args, "pulse"))
        run.wait(seconds + 40)
        time.sleep(0.3)
        pcm, _ = recorder.disarm()
    finally:
        os.killpg(stress.pid, signal.SIGKILL)
        stress.wait()
    underflows = None
    if server_log:
        with open(server_log, "rb") as log:
            log.seek(log_start)
            underflows = count_underflows(log.read().decode("utf-8", "replace"))
    return underflows, compare_recording(pcm, file, recorder.threshold)


def count_underflows(log):
    """Underruns that playback recovered from: an underrun of a stream followed by its end of
    underrun. The one that ends a stream (its last sample played) is not a dropout."""
    count = 0
    pending = False
    for line in log.splitlines():
        if "Implicit underrun of" in line:
            pending = True
        elif "end of underrun" in line and pending:
            count += 1
            pending = False
        elif "Freeing input" in line:
            pending = False
    return count


TOLERANCE = 2  # a rounding step of players that mix in floating point


def close(a, b):
    return len(a) == len(b) and all(abs(x - y) <= TOLERANCE for x, y in zip(a, b))


def align(source, got, r0):
    """The offset from recorded frames to the source frames they hold, found by where the 64
    frames recorded 100 ms after the first sound lie in the source."""
    probe_frame = r0 + 4410
    probe = got[probe_frame * 2:(probe_frame + 64) * 2]
    if len(probe) < 128:
        return None
    at = source.tobytes().find(probe.tobytes())
    if at >= 0 and at % 4 == 0:
        return at // 4 - probe_frame
    # Not bit-exact: search the source near where the recording's first sound would be.
    s0 = media.first_loud_frame(source, 16) or 0
    for lag in range(0, 44100):
        for frame in (s0 + 4410 + lag, s0 + 4410 - lag):
            if frame >= 0 and close(source[frame * 2:(frame + 64) * 2], probe):
                return frame - probe_frame
    return None


def compare_recording(pcm, wav_path, threshold):
    """Whether the recording holds the source's samples in order with nothing left out or
    put in. The server's first milliseconds of a new stream may be zeros; they are named."""
    source, _, _ = media.read_wav_s16(wav_path)
    got = media.samples_of(pcm)
    r0 = media.first_loud_frame(got, threshold)
    if r0 is None:
        return "nothing played"
    offset = align(source, got, r0)
    if offset is None:
        return "does not match the file"
    # Recorded frame f holds source frame f + offset.
    first = max(r0 + offset, 0)  # the first source frame heard
    begin = first - offset
    want = source[first * 2:]
    have = got[begin * 2:begin * 2 + len(want)]
    if have != want and not close(have, want):
        for i in range(0, min(len(have), len(want)), 2):
            if abs(have[i] - want[i]) > TOLERANCE or abs(have[i + 1] - want[i + 1]) > TOLERANCE:
                return f"differs from {i // 2 / media.RATE:.3f} s"
        return f"{(len(want) - len(have)) // 2} frames missing at the end"
    exact = "" if have == want else f" (within {TOLERANCE} LSB)"
    lost = first - (media.first_loud_frame(source, threshold) or 0)
    if lost > 0:
        return f"every sample after the first {lost / media.RATE * 1000:.1f} ms{exact}"
    return f"every sample{exact}"


# --- tables ----------------------------------------------------------------------------------

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def cell(value, base, unit, digits=3, is_base=False):
    if value is None:
        return "-"
    text = f"{value:.{digits}g} {unit}" if unit != "ms" else f"{value:.0f} ms"
    if is_base or base is None or base == 0:
        return text
    return f"{text} ({value / base:.1f}x)"


def table(title, names, rows):
    lines = [f"| {title} | " + " | ".join(names) + " |", "|---" + "|---" * len(names) + "|"]
    for label, cells in rows:
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=60, help="length of the played files")
    parser.add_argument("--runs", type=int, default=3, help="runs of each real-time figure")
    parser.add_argument("--start-runs", type=int, default=5)
    parser.add_argument("--formats", default=",".join(ALL_FORMATS))
    parser.add_argument("--gap-formats", default="wav,mp3,change")
    parser.add_argument("--gap-seconds", type=int, default=3)
    parser.add_argument("--load-seconds", type=int, default=30)
    parser.add_argument("--players", default="vorlane,paplay,sox,ffplay,mpv")
    parser.add_argument("--figures", default="cpu,start,length,gap,decode,perfile,load,menubar")
    parser.add_argument("--perfile-count", type=int, default=200,
                        help="short files given together for the cost of each file")
    parser.add_argument("--monitor", default="null.monitor")
    parser.add_argument("--server-log", default=None)
    parser.add_argument("--launcher", required=True, help="bench/launch.c, built")
    parser.add_argument("--ima4-floor", default=None, help="bench/ima4.c, built")
    parser.add_argument("--mace-floor", default=None, help="bench/mace.c, built")
    parser.add_argument("--mapwait", default=None, help="bench/mapwait.c, built")
    args = parser.parse_args()
    global LAUNCHER, IMA4_FLOOR, MACE_FLOOR
    LAUNCHER = args.launcher
    IMA4_FLOOR = args.ima4_floor
    MACE_FLOOR = args.mace_floor

    formats = args.formats.split(",")
    figures = set(args.figures.split(","))
    wanted = args.players.split(",")
    chosen = [p for p in players(args.build) if p.name in wanted and p.available()]
    names = [p.name for p in chosen]
    os.makedirs(args.work, exist_ok=True)
    log("making the test files")
    files = media.make_files(args.work, args.seconds, formats)

    args.vorlane_ends_itself = vorlane_ends_itself(args)
    if not args.vorlane_ends_itself:
        log("vorlane keeps running after its files have played: the bench ends it then")

    recorder = Recorder(args.monitor)
    out = []
    try:
        if "cpu" in figures:
            out.append(cpu_figures(chosen, names, formats, files, args))
        if "start" in figures:
            out.append(start_figures(chosen, names, formats, files, recorder, args))
        if "length" in figures:
            out.append(length_figures(chosen, names, recorder, args))
        if "gap" in figures:
            out.append(gap_figures(chosen, names, recorder, args))
        if "decode" in figures:
            out.append(decode_figures(formats, files, args))
        if "perfile" in figures:
            out.append(per_file_figures(args))
        if "load" in figures:
            out.append(load_figures(chosen, names, recorder, args))
        if "menubar" in figures:
            out.append(menu_bar_figures(chosen, files, recorder, args))
    finally:
        recorder.close()

    print("\n\n".join(out))
    print(f"\nMachine: {machine()}. Files: {args.seconds} s stereo 44.1 kHz; "
          f"{args.runs} runs of each real-time figure, {args.start_runs} of each start; medians. "
          "(Nx) is the peer's figure over Vorlane's: above 1, Vorlane costs less.")
    if not args.vorlane_ends_itself:
        print("This build of vorlane kept running after its files had played; the bench ended "
              "it then (SIGTERM), which the CPU and memory figures include.")


def vorlane_ends_itself(args):
    """Whether `vorlane FILE` exits by itself once FILE has played (headless)."""
    short = media.make_file(args.work, 1, "wav", tag="-check")
    player = decoders(args.build)[0]
    run = Run(player.command([short]), base_env(player))
    run.wait(10)
    return run.status != "timeout"


def cpu_figures(chosen, names, formats, files, args):
    cpu, steady, rss = {}, {}, {}
    for run in range(args.runs):
        for fmt in formats:
            for player in chosen:
                if fmt not in player.formats:
                    continue
                r = cpu_run(player, files[fmt], args.seconds, args)
                if r.status != 0 or r.cpu is None:
                    log(f"{player.name} {fmt}: exit {r.status}: {r.stderr[-300:]!r}")
                    continue
                cpu.setdefault((player.name, fmt), []).append(r.cpu * 60.0 / args.seconds)
                if r.steady is not None:
                    steady.setdefault((player.name, fmt), []).append(r.steady)
                rss.setdefault((player.name, fmt), []).append(r.rss_kib / 1024)
            log(f"cpu: run {run + 1}/{args.runs}, {fmt} done")
    rows = []
    for label, values, unit in (("CPU s per minute played", cpu, "s"),
                                ("CPU s per minute while playing (start and end left out)",
                                 steady, "s"),
                                ("peak memory", rss, "MB")):
        for fmt in formats:
            base = median(values.get(("vorlane", fmt), []))
            rows.append((f"{label}, {fmt}", [
                cell(median(values.get((n, fmt), [])), base, unit, is_base=n == "vorlane")
                for n in names]))
    return table("real-time playback", names, rows)


def start_figures(chosen, names, formats, files, recorder, args):
    latency = {}
    for run in range(args.start_runs):
        for fmt in formats:
            for player in chosen:
                if fmt in player.formats:
                    value = start_latency(player, files[fmt], recorder, args)
                    latency.setdefault((player.name, fmt), []).append(
                        None if value is None else value * 1000)
        log(f"start: run {run + 1}/{args.start_runs} done")
    rows = []
    for fmt in formats:
        base = median(latency.get(("vorlane", fmt), []))
        rows.append((f"start to first sound, {fmt}", [
            cell(median(latency.get((n, fmt), [])), base, "ms", is_base=n == "vorlane")
            for n in names]))
    return table("start latency", names, rows)


def length_figures(chosen, names, recorder, args):
    """Start and peak memory of a one-minute and a ten-hour file: the same unless the player
    reads the whole file first. Peak memory over the first seconds of playback."""
    log("making the long files")
    lengths = [("1 min", 1 / 60), ("10 h", 10)]
    files = {(fmt, label): media.make_long_file(args.work, hours, fmt)
             for fmt in ("flac", "mp3") for label, hours in lengths}
    start, rss = {}, {}
    for run in range(args.start_runs):
        for (fmt, label), path in files.items():
            for player in chosen:
                if fmt not in player.formats:
                    continue
                value = start_latency(player, path, recorder, args)
                start.setdefault((player.name, fmt, label), []).append(
                    None if value is None else value * 1000)
                if run == 0:
                    r = Run(player.command([path]), base_env(player))
                    time.sleep(5)
                    pid = r._player_pid(1)
                    if pid:
                        os.kill(pid, signal.SIGTERM)  # the launcher then reports its peak
                    r.wait(10)
                    if r.rss_kib:
                        rss.setdefault((player.name, fmt, label), []).append(r.rss_kib / 1024)
        log(f"length: run {run + 1}/{args.start_runs} done")
    rows = []
    for label_figure, values, unit in (("start to first sound", start, "ms"),
                                       ("peak memory, first 5 s", rss, "MB")):
        for fmt in ("flac", "mp3"):
            for label, _ in lengths:
                base = median(values.get(("vorlane", fmt, label), []))
                rows.append((f"{label_figure}, {fmt} of {label}", [
                    cell(median(values.get((n, fmt, label), [])), base, unit,
                         is_base=n == "vorlane") for n in names]))
    return table("file length", names, rows)


def gap_figures(chosen, names, recorder, args):
    gap_formats = args.gap_formats.split(",")
    pairs = {fmt: (media.make_file(args.work, args.gap_seconds, fmt, tag="-a"),
                   media.make_file(args.work, args.gap_seconds, fmt, tag="-b"))
             for fmt in gap_formats if fmt != "change"}
    if "change" in gap_formats:
        # A change of format between the files: 44.1 kHz 16-bit, then 48 kHz 24-bit.
        pairs["change"] = (media.make_file(args.work, args.gap_seconds, "wav", tag="-a"),
                           media.make_changed_format(args.work, args.gap_seconds))
    gaps = {}
    for run in range(args.runs):
        for fmt in gap_formats:
            for player in chosen:
                if (fmt if fmt != "change" else "wav") in player.formats:
                    value = gap_between(player, pairs[fmt], recorder, args, args.gap_seconds)
                    gaps.setdefault((player.name, fmt), []).append(
                        None if value is None else value * 1000)
        log(f"gap: run {run + 1}/{args.runs} done")
    rows = []
    for fmt in gap_formats:
        what = "wav, then 48 kHz 24-bit wav" if fmt == "change" else fmt
        rows.append((f"silence between two files, {what}", [
            cell(median(gaps.get((p.name, fmt), [])), None, "ms") +
            ("" if p.many else " (two runs)") if (p.name, fmt) in gaps else "-"
            for p in chosen]))
    return table("between files", names, rows)


def decode_figures(formats, files, args):
    chosen = [d for d in decoders(args.build) if d.available()]
    names = [d.name for d in chosen]
    cpu = {}
    for run in range(args.runs):
        for fmt in formats:
            for d in chosen:
                if fmt not in d.formats:
                    continue
                ender = ender_for(d, args, "cpu")
                r = Run(decode_command(d, files[fmt]), base_env(d), ender).wait(120)
                if r.status != 0 or r.cpu is None:
                    log(f"{d.name} {fmt}: exit {r.status}: {r.stderr[-300:]!r}")
                    continue
                cpu.setdefault((d.name, fmt), []).append(r.cpu * 60.0 / args.seconds)
        log(f"decode: run {run + 1}/{args.runs} done")
    rows = []
    for fmt in formats:
        base = median(cpu.get(("vorlane", fmt), []))
        rows.append((f"decode CPU s per minute of audio, {fmt}", [
            cell(median(cpu.get((n, fmt), [])), base, "s", is_base=n == "vorlane")
            for n in names]))
    return (table("decode without pacing", names, rows) + "\n\nThe floor of each format: " +
            ", ".join(f"{fmt}: {FLOOR_NAMES[fmt]}" for fmt in FLOORS) + ".")


def per_file_figures(args):
    """What each file given costs besides its sound: many short WAV files played one after
    another without pacing (Vorlane's null output, sox to null), against one of them. The
    difference over the files after the first is the cost of opening one (finding its
    sidecars, its type, a channel) and of its few milliseconds of sound."""
    count = args.perfile_count
    folder = os.path.join(args.work, "perfile")
    os.makedirs(folder, exist_ok=True)
    first = os.path.join(folder, "short-000.wav")
    if not os.path.exists(first):
        media.ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.05", "-ac", "2",
                     "-ar", str(media.RATE), "-c:a", "pcm_s16le", first + ".part.wav")
        os.replace(first + ".part.wav", first)
    many = [first]
    for i in range(1, count):
        path = os.path.join(folder, f"short-{i:03d}.wav")
        if not os.path.exists(path):
            shutil.copyfile(first, path)
        many.append(path)
    vorlane = decoders(args.build)[0]
    sox = Player("sox", ["sox"], {"wav"})
    commands = {
        "vorlane": lambda files: vorlane.command(files),
        "sox": lambda files: ["sox", *files, "-t", "null", "-"],
    }
    per_file, wall = {}, {}
    for run in range(max(args.runs, 3)):
        for name, command in commands.items():
            if name == "sox" and not shutil.which("sox"):
                continue
            player = vorlane if name == "vorlane" else sox
            costs = []
            for files in ([first], many):
                r = Run(command(files), base_env(player), ender_for(player, args, "cpu"))
                r.wait(300)
                if r.status != 0 or r.cpu is None:
                    log(f"{name} per file: exit {r.status}: {r.stderr[-300:]!r}")
                    costs = None
                    break
                costs.append((r.cpu, time.monotonic() - r.start))
            if costs:
                per_file.setdefault(name, []).append((costs[1][0] - costs[0][0]) / (count - 1))
                wall.setdefault(name, []).append((costs[1][1] - costs[0][1]) / (count - 1))
        log(f"per file: run {run + 1} done")
    names = [n for n in commands if n in per_file]
    base_cpu, base_wall = median(per_file.get("vorlane", [])), median(wall.get("vorlane", []))
    rows = [
        (f"CPU per file after the first ({count} WAV files of 50 ms, unpaced)",
         [cell(median(per_file[n]) * 1000 if n in per_file else None,
               base_cpu * 1000 if base_cpu else None, "ms of CPU", is_base=n == "vorlane")
          for n in names]),
        ("time per file after the first",
         [cell(median(wall[n]) * 1000 if n in wall else None,
               base_wall * 1000 if base_wall else None, "ms of time", is_base=n == "vorlane")
          for n in names]),
    ]
    return table("each file given", names, rows)


def wait_for_free_name(bus, name, timeout=5.0):
    """Until no client owns name on bus: a launch that found the last one still there would
    hand over to it instead of showing its window."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["dbus-send", f"--bus={bus}", "--print-reply",
                              "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                             capture_output=True, text=True, timeout=5)
        if out.returncode != 0 or out.stdout.split()[-1:] != ["true"]:
            return
        time.sleep(0.01)


def menu_bar_figures(chosen, files, recorder, args):
    """Vorlane with its menu bar on a display (GTK under Xvfb): start latency against mpv's
    (which shows nothing), and peak memory over a whole playback, which the bench ends once the
    stream has left the server (the menu bar stays until quit)."""
    display = os.environ.get("VORLANE_BENCH_DISPLAY")
    if not display:
        return "(no display: no figures with the menu bar)"
    vorlane = os.path.join(args.build, "app", "vorlane")
    # A single-instance launch would hand its files to another running Vorlane.
    with_bar = Player("vorlane (menu bar)", [vorlane], ALL_FORMATS, env={
        "DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/vorlane-bench"})
    peers = [p for p in chosen if p.name == "mpv"]
    formats = [f for f in args.gap_formats.split(",") if f in files]
    latency, rss, cpu, steady, mapped, mapped_bus = {}, {}, {}, {}, [], []
    session_bus = os.environ.get("VORLANE_BENCH_SESSION_BUS")
    for run in range(args.start_runs):
        if args.mapwait:
            # From the launch to the menu bar's window mapped on the display, with no file:
            # without a session bus, and with one, as a desktop launch has.
            env = base_env(with_bar)
            env["DISPLAY"] = display
            buses = [(None, mapped)] + ([(session_bus, mapped_bus)] if session_bus else [])
            for bus, into in buses:
                run_env = env
                if bus:
                    run_env = dict(env, DBUS_SESSION_BUS_ADDRESS=bus)
                    wait_for_free_name(bus, "org.vorlane.Vorlane")
                out = subprocess.run([args.mapwait, vorlane, "--wait"], env=run_env,
                                     capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                     timeout=30)
                if out.returncode == 0 and out.stdout.strip():
                    into.append(float(out.stdout.strip()))
                else:
                    log(f"menu bar: no window mapped: {out.stderr[-300:]!r}")
        for fmt in formats:
            for player in [with_bar] + peers:
                value = start_latency(player, files[fmt], recorder, args)
                latency.setdefault((player.name, fmt), []).append(
                    None if value is None else value * 1000)
        log(f"menu bar: start run {run + 1}/{args.start_runs} done")
    for run in range(args.runs):
        for fmt in formats:
            for player in [with_bar] + peers:
                ender = "pulse" if player is with_bar else None
                r = Run(player.command([files[fmt]]), base_env(player), ender)
                playing = steady_cpu(r, args.seconds)
                r.wait(args.seconds + 30)
                if playing is not None:
                    steady.setdefault((player.name, fmt), []).append(playing)
                if r.rss_kib:
                    rss.setdefault((player.name, fmt), []).append(r.rss_kib / 1024)
                if r.cpu is not None:
                    cpu.setdefault((player.name, fmt), []).append(r.cpu * 60.0 / args.seconds)
        log(f"menu bar: memory run {run + 1}/{args.runs} done")
    names = [with_bar.name] + [p.name for p in peers]
    rows = []
    for fmt in formats:
        base = median(latency.get((with_bar.name, fmt), []))
        rows.append((f"start to first sound, {fmt}", [
            cell(median(latency.get((n, fmt), [])), base, "ms", is_base=n == with_bar.name)
            for n in names]))
    if mapped:
        rows.append(("start to the window mapped (no file)",
                     [cell(median(mapped), None, "ms")] + ["-" for _ in peers]))
    if mapped_bus:
        rows.append(("start to the window mapped, with a session bus (no file)",
                     [cell(median(mapped_bus), None, "ms")] + ["-" for _ in peers]))
    for fmt in formats:
        base = median(cpu.get((with_bar.name, fmt), []))
        rows.append((f"CPU s per minute played, {fmt}", [
            cell(median(cpu.get((n, fmt), [])), base, "s", is_base=n == with_bar.name)
            for n in names]))
    for fmt in formats:
        base = median(steady.get((with_bar.name, fmt), []))
        rows.append((f"CPU s per minute while playing (start and end left out), {fmt}", [
            cell(median(steady.get((n, fmt), [])), base, "s", is_base=n == with_bar.name)
            for n in names]))
    for fmt in formats:
        base = median(rss.get((with_bar.name, fmt), []))
        rows.append((f"peak memory, {fmt}", [
            cell(median(rss.get((n, fmt), [])), base, "MB", is_base=n == with_bar.name)
            for n in names]))
    return table("menu bar on a display", names, rows)


def load_figures(chosen, names, recorder, args):
    if not shutil.which("stress-ng"):
        return "(stress-ng is not installed: no figures under load)"
    file = media.make_file(args.work, args.load_seconds, "wav", tag="-load")
    underflows, holds = [], []
    for player in chosen:
        count, what = under_load(player, file, recorder, args, args.load_seconds,
                                 args.server_log)
        underflows.append("-" if count is None else str(count))
        holds.append(what)
        log(f"load: {player.name} done")
    rows = [(f"underflows, every core busy ({args.load_seconds} s WAV)", underflows),
            ("recording holds", holds)]
    return table("under load", names, rows)


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return (f"{model}, {os.cpu_count()} CPUs, {mem:.0f} GiB, Linux {platform.release()}, "
            f"{distro()}")


def distro():
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return "Linux"


if __name__ == "__main__":
    main()
