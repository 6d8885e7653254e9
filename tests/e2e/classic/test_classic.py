"""Classic Macintosh sound files played by the built program, whatever carries their resource
fork and Finder information to Linux, sound as their sample data says: 8-bit and 16-bit PCM
equal their own bytes, MACE and IMA 4:1 equal ffmpeg's decode of the same packets."""
import errno
import glob
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # leave the source tree as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "playback"))
import macfiles as mf  # noqa: E402
from wavio import ffmpeg_decode, ffmpeg_make, read_wav  # noqa: E402

VORLANE = os.environ["VORLANE_BIN"]
FIXTURES = os.path.join(os.environ.get("VORLANE_SHARED_FIXTURES", ""), "classic")

RATE_11K = 0x2B7745D1 / 65536  # 11,127.27 Hz
RATE_22K = 0x56EE8BA3 / 65536  # 22,254.55 Hz


def lone_instance_env(out):
    """Headless, writing to out as fast as it is fed, and off the session bus (a bus that is
    not there), so that no other instance running at the same time is handed these files."""
    env = dict(os.environ, VORLANE_SOUND_OUTPUT=f"file:{out},unpaced", VORLANE_UI="headless",
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def wav_rate(rate):
    """The output's rate: the whole hertz of the header's rate."""
    return math.floor(rate)


def play(test, out, *paths):
    """Plays paths in one run writing out (and out-2... for later files); well-formed files
    play with status 0 and without a diagnostic line."""
    run = subprocess.run([VORLANE, *paths], env=lone_instance_env(out), timeout=120,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stderr = run.stderr.decode(errors="replace")
    test.assertEqual(run.returncode, 0, stderr)
    test.assertTrue(os.path.exists(out), "nothing played: " + stderr)
    test.assertEqual(stderr, "")
    return run


# ---- the sounds: (snd resource, channels, rate, bits, expected samples) ---------------------

def sound_8bit(work):
    data = bytes(int(128 + 100 * math.sin(i / 9) + 20 * math.sin(i / 2)) for i in range(1800))
    snd = mf.snd_resource(mf.standard_header(RATE_11K, data))
    return snd, 1, wav_rate(RATE_11K), 8, [b - 128 for b in data]


def sound_16bit(work):
    frames = 480
    samples = []
    for i in range(frames):
        samples.append(int(20000 * math.sin(i / 7)))   # left
        samples.append(int(-12000 * math.cos(i / 3)))  # right
    data = struct.pack(f">{len(samples)}h", *samples)
    snd = mf.snd_resource(mf.extended_header(2, RATE_22K, 16, frames, data), stereo=True)
    return snd, 2, wav_rate(RATE_22K), 16, samples


def sound_mace(compression_id, bytes_per_packet, rate, seed):
    """MACE packets of pseudo-random bytes (no encoder is at hand), mono; the header holds the
    format field as zero and the kind in the compression ID, as sound files of that time do."""
    def build(work):
        packets = 1800 // bytes_per_packet
        data = random.Random(seed).randbytes(packets * bytes_per_packet)
        snd = mf.snd_resource(mf.compressed_header(1, rate, packets, bytes(4), compression_id,
                                                   8, data))
        kind = b"MAC3" if compression_id == 3 else b"MAC6"
        reference = write(os.path.join(work, f"{kind.decode()}.aifc"),
                          mf.aifc(1, wav_rate(rate), packets, kind, data, sample_size=8))
        return snd, 1, wav_rate(rate), 8, ffmpeg_decode(reference, 8)
    return build


def sound_ima4(work):
    """IMA 4:1 packets made by ffmpeg's encoder in an AIFF-C file, stereo; that file's decode is
    the reference."""
    reference = ffmpeg_make(
        os.path.join(work, "ima4.aifc"),
        ["-f", "lavfi", "-i",
         "aevalsrc=0.5*sin(2*PI*500*t)|0.3*sin(2*PI*1300*t):s=32000:d=0.055"],
        ["-f", "aiff", "-c:a", "adpcm_ima_qt"])
    with open(reference, "rb") as f:
        ssnd = mf.aiff_chunk(f.read(), b"SSND")
    offset = struct.unpack_from(">I", ssnd, 0)[0]
    data = ssnd[8 + offset:]
    packets = len(data) // 68  # 34 bytes per channel
    snd = mf.snd_resource(mf.compressed_header(2, 32000, packets, b"ima4", -1, 16, data),
                          stereo=True)
    return snd, 2, 32000, 16, ffmpeg_decode(reference, 16)


SOUNDS = {
    "8-bit": sound_8bit,
    "16-bit": sound_16bit,
    "MACE 3:1": sound_mace(3, 2, RATE_22K, 3),
    "MACE 6:1": sound_mace(4, 1, RATE_11K, 6),
    "IMA4": sound_ima4,
}


# ---- the carriers: each writes a file holding the fork and returns the path to play ----------

def fork_of(snd):
    return mf.resource_fork([(b"snd ", 128, snd)])


def as_apple_double(folder, snd):
    """An empty data file with a "._" sidecar holding the Finder information and the fork."""
    write(os.path.join(folder, "._sound"), mf.apple_double(fork_of(snd), mf.finder_info("sfil")))
    return write(os.path.join(folder, "sound"), b"")


def as_macbinary(folder, snd):
    return write(os.path.join(folder, "sound.bin"),
                 mf.macbinary2("sound", "sfil", "VLts", b"", fork_of(snd)))


def as_xattrs(folder, snd):
    path = write(os.path.join(folder, "sound"), b"")
    try:
        os.setxattr(path, "user.com.apple.FinderInfo", mf.finder_info("sfil"))
        os.setxattr(path, "user.com.apple.ResourceFork", fork_of(snd))
    except OSError as e:
        if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            raise unittest.SkipTest(f"no user extended attributes here: {e}")
        raise
    return path


def as_bare_fork(folder, snd):
    return write(os.path.join(folder, "sound.rsrc"), fork_of(snd))


def binhex_by_macutils(folder, snd, retext=lambda text: text):
    """The fork as macutils' binhex writes it (its own first line, "(This file must be
    converted; you knew that already.)"), then retext applied to that text."""
    if shutil.which("binhex") is None:
        raise unittest.SkipTest("binhex (macutils) is not installed")
    fork = write(os.path.join(folder, "sound.rsrc"), fork_of(snd))
    text = subprocess.run(["binhex", "-r", "-t", "sfil", "-c", "VLts", fork], check=True,
                          stdout=subprocess.PIPE).stdout
    os.remove(fork)
    return write(os.path.join(folder, "sound.hqx"), retext(text))


def as_mail_with_crlf(text):
    """The BinHex text in a mail message, as it arrives with CRLF line ends."""
    mail = b"From: someone@example.org\nSubject: sounds\nContent-Type: text/plain\n\n" + text
    return mail.replace(b"\n", b"\r\n")


CARRIERS = {
    "AppleDouble": as_apple_double,
    "MacBinary II": as_macbinary,
    "extended attributes": as_xattrs,
    "bare fork": as_bare_fork,
    "BinHex by macutils": binhex_by_macutils,
    "BinHex by macutils, in a mail with CRLF line ends":
        lambda folder, snd: binhex_by_macutils(folder, snd, as_mail_with_crlf),
    "BinHex by macutils, with CR line ends":
        lambda folder, snd: binhex_by_macutils(folder, snd, lambda t: t.replace(b"\n", b"\r")),
}


class ClassicSoundFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vorlane-e2e-classic-")
        cls.dir = cls.tmp.name

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def play(self, out, *paths):
        return play(self, out, *paths)

    def test_each_carrier_and_kind_of_sound_data(self):
        sounds = {}
        for kind, build in SOUNDS.items():
            work = os.path.join(self.dir, kind.replace(" ", "_").replace(":", ""))
            os.makedirs(work, exist_ok=True)
            sounds[kind] = build(work)
        for carrier, make in CARRIERS.items():
            for kind, (snd, channels, rate, bits, expected) in sounds.items():
                with self.subTest(carrier=carrier, data=kind):
                    folder = tempfile.mkdtemp(dir=self.dir)
                    path = make(folder, snd)
                    out = os.path.join(folder, "out.wav")
                    self.play(out, path)
                    got_channels, got_rate, got_bits, played = read_wav(out)
                    self.assertEqual((got_channels, got_rate, got_bits), (channels, rate, bits))
                    self.assertEqual(len(played), len(expected), "sample count")
                    self.assertEqual(played, expected)

    def test_preferences_file_between_two_sounds_is_passed_over(self):
        folder = tempfile.mkdtemp(dir=self.dir)
        tone = ["-f", "lavfi", "-i", "sine=f=440:r=22050:d=0.3"]
        a = ffmpeg_make(os.path.join(folder, "a.wav"), tone, ["-c:a", "pcm_s16le"])
        b = ffmpeg_make(os.path.join(folder, "b.aiff"), tone, ["-c:a", "pcm_s16be"])
        # A playable WAV file whose Finder type says it is a preferences file.
        prefs = ffmpeg_make(os.path.join(folder, "Settings"),
                            ["-f", "lavfi", "-i", "sine=f=1000:r=8000:d=0.2"],
                            ["-f", "wav", "-c:a", "pcm_u8"])
        write(os.path.join(folder, "._Settings"), mf.apple_double(b"", mf.finder_info("pref")))
        out = os.path.join(folder, "out.wav")
        run = subprocess.run([VORLANE, a, prefs, b], env=lone_instance_env(out), timeout=120,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Passed over on purpose: no failure, and one line that says so.
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr.decode(), f"vorlane: {prefs}: a preferences file, passed over\n")
        self.assertEqual(read_wav(out)[3], ffmpeg_decode(a, 16))
        self.assertEqual(read_wav(os.path.join(folder, "out-2.wav"))[3], ffmpeg_decode(b, 16))
        self.assertEqual(sorted(os.path.basename(p) for p in glob.glob(folder + "/out*")),
                         ["out-2.wav", "out.wav"])


class WhatDoesNotPlay(unittest.TestCase):
    """Files that hold no playable sound are reported with what was found in them, once."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vorlane-e2e-classic-")
        self.addCleanup(self.tmp.cleanup)

    def test_each_file_says_what_it_holds(self):
        sound, *_ = sound_8bit(self.tmp.name)
        # A resource stored compressed: the signature, then its compressed-resource header.
        compressed = b"\xa8\x9fer" + struct.pack(">HBBI", 18, 8, 1, len(sound)) + bytes(40)
        cases = [
            ("empty", b"", "empty file"),
            ("fork without sounds.rsrc", mf.resource_fork([(b"STR ", 128, b"\x02hi")]),
             "holds no sound"),
            ("compressed.rsrc", mf.resource_fork([(b"snd ", 128, compressed)]),
             'its sound cannot be decoded ("snd " resource 128: compressed resource, '
             "not supported)"),
            ("dcmp 7.rsrc",
             mf.resource_fork([(b"snd ", 128,
                                mf.compressed_resource_header(8, 7, len(sound)) + bytes(40),
                                mf.RES_COMPRESSED)]),
             'its sound cannot be decoded ("snd " resource 128: compressed with \'dcmp\' 7, '
             "which is not supported)"),
            ("cut short.rsrc",
             mf.resource_fork([(b"snd ", 128, mf.dcmp2_literals(sound)[:-9], mf.RES_COMPRESSED)]),
             'its sound cannot be decoded ("snd " resource 128: damaged compressed resource)'),
        ]
        for name, contents, said in cases:
            with self.subTest(name):
                path = write(os.path.join(self.tmp.name, name), contents)
                out = os.path.join(self.tmp.name, "out.wav")
                run = subprocess.run([VORLANE, path], env=lone_instance_env(out), timeout=120,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                stderr = run.stderr.decode(errors="replace")
                self.assertEqual(stderr, f"vorlane: {path}: {said}\n")


def run_verbose(path, out):
    """The program's verbose lines for path, played into out."""
    run = subprocess.run([VORLANE, "-v", path], env=lone_instance_env(out), timeout=120,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return run.returncode, run.stderr.decode(errors="replace")


class CompressedResources(unittest.TestCase):
    """A "snd " resource stored compressed plays as the same resource stored as it is, and the
    verbose output says how it was stored."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vorlane-e2e-classic-")
        self.addCleanup(self.tmp.cleanup)

    def test_each_decompressor_plays_the_uncompressed_sound(self):
        encoders = {"dcmp 1": (1, mf.dcmp1_literals), "dcmp 2": (2, mf.dcmp2_literals)}
        for kind in ("8-bit", "16-bit"):
            snd, channels, rate, bits, expected = SOUNDS[kind](self.tmp.name)
            for name, (dcmp, encode) in encoders.items():
                with self.subTest(sound=kind, stored=name):
                    folder = tempfile.mkdtemp(dir=self.tmp.name)
                    stored = encode(snd)
                    fork = mf.resource_fork([(b"snd ", 128, stored, mf.RES_COMPRESSED)])
                    write(os.path.join(folder, "._sound"),
                          mf.apple_double(fork, mf.finder_info("sfil")))
                    path = write(os.path.join(folder, "sound"), b"")
                    out = os.path.join(folder, "out.wav")
                    play(self, out, path)
                    self.assertEqual(read_wav(out), (channels, rate, bits, expected))

                    status, said = run_verbose(path, os.path.join(folder, "verbose.wav"))
                    self.assertEqual(status, 0, said)
                    self.assertIn(
                        f"vorlane: [resource] plays \"snd \" resource 128, stored compressed with "
                        f"'dcmp' {dcmp}: {len(stored)} bytes decompressed to {len(snd)}\n", said)
                    self.assertIn(
                        f"vorlane: [carrier] {path}: AppleDouble sidecar {folder}/._sound: type "
                        f"'sfil', creator 'VLts'; resource fork of {len(fork)} bytes\n", said)


def unar(folder, archive):
    subprocess.run(["unar", "-q", "-f", "-D", "-o", folder, archive], check=True,
                   stdout=subprocess.DEVNULL)


def macutils(tool, folder, archive):
    subprocess.run([tool, "-3", archive], cwd=folder, check=True, stdout=subprocess.DEVNULL)


class Unarchivers(unittest.TestCase):
    """What unar and macutils write when they unpack a MacBinary or BinHex file plays as the
    same fork in an AppleDouble sidecar, opened from the file a user opens: the data file
    "sound" beside unar's "sound.rsrc" (from MacBinary with an empty data fork unar writes
    "sound.rsrc" alone, opened itself), "sound" beside "%sound", and macutils' "sound.data"."""

    def setUp(self):
        for tool in ("unar", "macunpack", "hexbin", "binhex"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed")
        self.tmp = tempfile.TemporaryDirectory(prefix="vorlane-e2e-classic-")
        self.addCleanup(self.tmp.cleanup)

    def archives(self, folder, fork, data):
        """A MacBinary II file and a BinHex file (by macutils' binhex) of one sound file."""
        binary = write(os.path.join(folder, "archive.bin"),
                       mf.macbinary2("sound", "sfil", "VLts", data, fork))
        staging = os.path.join(folder, "staging")
        os.makedirs(staging)
        write(os.path.join(staging, "sound"), fork)
        text = subprocess.run(["binhex", "-r", "-t", "sfil", "-c", "VLts", "sound"], cwd=staging,
                              check=True, stdout=subprocess.PIPE).stdout
        shutil.rmtree(staging)
        # The announcement BinHex 4.0 itself writes, which unar looks for.
        text = b"(This file must be converted with BinHex 4.0)\n" + text.split(b"\n", 1)[1]
        return binary, write(os.path.join(folder, "archive.hqx"), text)

    def layouts(self, folder, fork):
        """(name, path to open, files the unarchiver left) for each layout."""
        def unpacked(name, make):
            where = os.path.join(folder, name.replace(" ", "_").replace(",", ""))
            os.makedirs(where)
            opened = make(where)
            return name, opened, sorted(os.listdir(where))

        def unar_with_data(where):
            binary, _ = self.archives(where, fork, b"not part of the sound")
            unar(where, binary)
            os.remove(binary)
            os.remove(os.path.join(where, "archive.hqx"))
            return os.path.join(where, "sound")

        def unar_empty(archive_index, opened):
            def make(where):
                archives = self.archives(where, fork, b"")
                unar(where, archives[archive_index])
                for a in archives:
                    os.remove(a)
                return os.path.join(where, opened)
            return make

        def percent(where):
            opened = unar_with_data(where)
            os.rename(opened + ".rsrc", os.path.join(where, "%sound"))
            return opened

        def by_macutils(tool, archive_index):
            def make(where):
                archives = self.archives(where, fork, b"")
                macutils(tool, where, archives[archive_index])
                for a in archives:
                    os.remove(a)
                return os.path.join(where, "sound.data")
            return make

        return [
            unpacked("unar, MacBinary with a data fork", unar_with_data),
            unpacked("unar, MacBinary", unar_empty(0, "sound.rsrc")),
            unpacked("unar, BinHex", unar_empty(1, "sound")),
            unpacked("%NAME", percent),
            unpacked("macunpack -3", by_macutils("macunpack", 0)),
            unpacked("hexbin -3", by_macutils("hexbin", 1)),
        ]

    def test_each_layout_plays_as_the_same_fork_in_apple_double(self):
        expected_files = {
            "unar, MacBinary with a data fork": ["sound", "sound.rsrc"],
            "unar, MacBinary": ["sound.rsrc"],
            "unar, BinHex": ["sound", "sound.rsrc"],
            "%NAME": ["%sound", "sound"],
            "macunpack -3": ["sound.data", "sound.info", "sound.rsrc"],
            "hexbin -3": ["sound.data", "sound.info", "sound.rsrc"],
        }
        for kind in ("8-bit", "IMA4"):
            snd, *_ = SOUNDS[kind](self.tmp.name)
            fork = fork_of(snd)
            folder = tempfile.mkdtemp(dir=self.tmp.name)
            reference = as_apple_double(tempfile.mkdtemp(dir=folder), snd)
            out = os.path.join(folder, "reference.wav")
            play(self, out, reference)
            heard = read_wav(out)
            for name, opened, files in self.layouts(folder, fork):
                with self.subTest(sound=kind, layout=name):
                    self.assertEqual(files, expected_files[name])
                    out = os.path.join(folder, name.replace(" ", "_") + ".wav")
                    play(self, out, opened)
                    self.assertEqual(read_wav(out), heard)

    def test_verbose_output_names_the_sidecar(self):
        snd, *_ = SOUNDS["8-bit"](self.tmp.name)
        layouts = {name: (opened, files) for name, opened, files
                   in self.layouts(self.tmp.name, fork_of(snd))}
        opened, _ = layouts["unar, MacBinary with a data fork"]
        status, said = run_verbose(opened, os.path.join(self.tmp.name, "a.wav"))
        self.assertEqual(status, 0, said)
        self.assertIn(f"vorlane: [carrier] {opened}: unar's AppleDouble sidecar {opened}.rsrc: "
                      f"type 'sfil', creator 'VLts'; resource fork of {len(fork_of(snd))} bytes\n",
                      said)
        self.assertIn(f"vorlane: [resource] plays \"snd \" resource 128, stored uncompressed, "
                      f"{len(snd)} bytes\n", said)
        opened, _ = layouts["macunpack -3"]
        status, said = run_verbose(opened, os.path.join(self.tmp.name, "b.wav"))
        self.assertEqual(status, 0, said)
        stem = opened[:-len(".data")]
        self.assertIn(f"vorlane: [carrier] {opened}: macutils' header and fork {stem}.info and "
                      f"{stem}.rsrc: type 'sfil', creator 'VLts'; resource fork of "
                      f"{len(fork_of(snd))} bytes\n", said)


class BinHexBounds(unittest.TestCase):
    """Run-length coding lets a little BinHex text stand for large forks: memory follows the
    decoded forks, once, and a data fork beyond what a BinHex file may hold here (32 MiB) is
    refused with a line saying so, before anything is decoded."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vorlane-e2e-classic-")
        self.addCleanup(self.tmp.cleanup)

    def run_measured(self, path):
        """(status, stderr, peak resident memory in MiB) of the program playing path."""
        out = os.path.join(self.tmp.name, "out.wav")
        env = lone_instance_env(out)
        # A sanitizer build keeps freed blocks aside for a while; without that, its peak is
        # what the program holds, as in a plain build.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                     "quarantine_size_mb=0"]))
        with open(os.path.join(self.tmp.name, "stderr"), "w+b") as err:
            child = subprocess.Popen([VORLANE, path], env=env,
                                     stdout=subprocess.DEVNULL, stderr=err)
            # wait4 reaps the child and gives its usage; polled, so that a hang ends the test.
            deadline = time.monotonic() + 120
            while True:
                pid, status, usage = os.wait4(child.pid, os.WNOHANG)
                if pid:
                    break
                if time.monotonic() > deadline:
                    child.kill()
                    self.fail("the program did not end within 120 s")
                time.sleep(0.05)
            child.returncode = status  # reaped here; keeps Popen from waiting again
            err.seek(0)
            return status, err.read().decode(errors="replace"), usage.ru_maxrss / 1024

    def peak_for_zeros(self, name, data_len):
        path = write(os.path.join(self.tmp.name, name), mf.binhex_of_zeros(name, "AIFF", data_len))
        self.assertLess(os.path.getsize(path), 2 << 20)
        _, stderr, peak = self.run_measured(path)
        return stderr, peak

    def test_memory_follows_the_decoded_forks_up_to_the_cap(self):
        _, baseline = self.peak_for_zeros("small.hqx", 1 << 20)
        stderr, peak = self.peak_for_zeros("big.hqx", 100 << 20)
        self.assertIn("big.hqx: its BinHex data fork (100 MiB) is larger than the 32 MiB", stderr)
        self.assertEqual(stderr.count("is larger than the"), 1, stderr)  # one line per fault
        self.assertLess(peak, baseline + 8, stderr)
        # Within the cap the decoded fork (24 MiB) is held once; the text is read in pieces.
        stderr, peak = self.peak_for_zeros("within.hqx", 24 << 20)
        self.assertNotIn("BinHex", stderr)
        self.assertLess(peak, baseline + 24 + 8, stderr)


class RealClassicFiles(unittest.TestCase):
    """Files made on Macintosh systems, when the shared fixtures are present: the first "snd "
    resource in map order plays."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vorlane-e2e-classic-")
        self.addCleanup(self.tmp.cleanup)

    def fixture(self, name):
        path = os.path.join(FIXTURES, name)
        if not os.path.exists(path):
            self.skipTest(f"{path} is not present")
        with open(path, "rb") as f:
            return path, f.read()

    def play(self, path):
        out = os.path.join(self.tmp.name, "out.wav")
        play(self, out, path)
        return read_wav(out)

    def test_bare_fork_of_8bit_sounds(self):
        path, fork = self.fixture("Maelstrom_Sounds")
        first = mf.sampled_sound(mf.resources_of_type(fork, b"snd ")[0][1])
        channels, rate, bits, played = self.play(path)
        self.assertEqual((channels, rate, bits), (1, 11127, 8))
        self.assertGreater(len(played), 0)
        self.assertEqual(played, [b - 128 for b in first["data"]])

    def test_binhex_file_of_mace_sounds(self):
        path, text = self.fixture("Nemo's Market.binhex")
        _, _, _, _, fork = mf.binhex_forks(text)
        first = mf.sampled_sound(mf.resources_of_type(fork, b"snd ")[0][1])
        self.assertEqual(first["compression_id"], 4)  # MACE 6:1
        reference = write(os.path.join(self.tmp.name, "first.aifc"),
                          mf.aifc(1, first["rate"] >> 16, first["count"], b"MAC6",
                                  first["data"][:first["count"]], sample_size=8))
        channels, rate, bits, played = self.play(path)
        self.assertEqual((channels, rate, bits), (1, 22254, 8))
        self.assertGreater(len(played), 0)
        self.assertEqual(played, ffmpeg_decode(reference, 8))


if __name__ == "__main__":
    unittest.main()
