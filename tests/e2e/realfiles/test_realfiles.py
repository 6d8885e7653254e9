"""Real-world files and the ways they go wrong, each made here with ffmpeg and a few byte
patches: the built program plays every frame ffmpeg decodes (within one step of its samples),
plays each link of a chained Ogg file with its own header, and a file of which nothing plays
ends with status 1 and one plain line naming it."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "playback"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "classic"))
import macfiles as mf  # noqa: E402
from wavio import ffmpeg_decode, max_difference, read_wav  # noqa: E402

VORLANE = os.environ["VORLANE_BIN"]
CLICKS = "aevalsrc='if(lt(mod(t,0.25),0.003),0.8*sin(2*PI*3000*t),0)':s=44100:d={d}"


def lone_instance_env(out):
    env = dict(os.environ, VORLANE_SOUND_OUTPUT=f"file:{out},unpaced", VORLANE_UI="headless",
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "VORLANE_VERBOSE"):
        env.pop(name, None)
    return env


def read(path):
    with open(path, "rb") as f:
        return f.read()


def ffmpeg(path, source, *options):
    subprocess.run(["ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i", source, *options,
                    path], check=True)
    return path


def ogg_crc(data):
    crc = 0
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def with_opus_gain(data, db):
    """The Ogg Opus file with its OpusHead's output gain set to db, its page checksum again
    right."""
    data = bytearray(data)
    head = data.index(b"OpusHead")
    page = data.rindex(b"OggS", 0, head)
    size = 27 + data[page + 26] + sum(data[page + 27:page + 27 + data[page + 26]])
    struct.pack_into("<h", data, head + 16, int(db * 256))
    data[page + 22:page + 26] = bytes(4)
    struct.pack_into("<I", data, page + 22, ogg_crc(data[page:page + size]))
    return bytes(data)


class Played:
    def __init__(self, status, stderr, wav):
        self.status, self.stderr = status, stderr
        self.channels, self.rate, self.bits, self.samples = read_wav(wav) if wav else (0, 0, 0, [])


class RealFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vorlane-e2e-realfiles-")
        cls.dir = cls.tmp.name

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def play(self, path):
        out = path + ".out.wav"
        if os.path.exists(out):
            os.remove(out)
        run = subprocess.run([VORLANE, path], env=lone_instance_env(out), timeout=120,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return Played(run.returncode, run.stderr.decode(errors="replace"),
                      out if os.path.exists(out) else None)

    # Files that play in full: every frame ffmpeg decodes, at the rate it decodes them (a rate
    # above 65535 Hz goes out at half, as every such file does), within one step.
    def mp3_cut_short(self):
        data = read(ffmpeg(self.path("tone.mp3"), "sine=f=440:r=44100:d=1", "-c:a",
                           "libmp3lame", "-b:a", "128k"))
        return self.write("cut-short.mp3", data[:-100])

    def flac_in_mp4_at_96k(self):
        data = bytearray(read(ffmpeg(self.path("hi.mp4"), "sine=f=440:r=96000:d=0.5", "-c:a",
                                     "flac", "-strict", "-2")))
        entry = data.index(b"fLaC") - 4  # the sample entry: its size, then its type
        struct.pack_into(">I", data, entry + 32, 48000 << 16)  # a writer's half rate
        return self.write("flac96k-entry48k.mp4", bytes(data))

    def vorbis_long_comment(self):
        return ffmpeg(self.path("long-comment.ogg"), CLICKS.format(d=3), "-metadata",
                      "comment=" + "x" * 100000, "-c:a", "libvorbis")

    def test_files_play_as_ffmpeg_decodes_them(self):
        cases = [
            ("MP3 whose last frame is cut short", self.mp3_cut_short, 44100, 44100),
            ("FLAC at 96 kHz in MP4, its sample entry saying 48 kHz", self.flac_in_mp4_at_96k,
             48000, 24000),
            ("Ogg Vorbis whose comment spans pages", self.vorbis_long_comment, 44100, 132300),
        ]
        for name, make, rate, frames in cases:
            with self.subTest(name):
                path = make()
                played = self.play(path)
                self.assertEqual((played.status, played.stderr), (0, ""))
                reference = ffmpeg_decode(path, 16, ["-ar", str(rate)] if rate == 48000 else [])
                self.assertEqual(played.rate, rate)
                self.assertEqual(len(reference), frames)
                self.assertEqual(len(played.samples), len(reference))
                if rate == 48000:
                    # Resampled here and by ffmpeg alike: the pitch and level, not each sample.
                    self.assertLess(max_difference(played.samples, reference), 64)
                else:
                    self.assertLessEqual(max_difference(played.samples, reference), 1)

    # Chained Ogg: links one after another, each with its own header. Vorbis plays as ffmpeg
    # decodes the whole file; Opus as ffmpeg decodes each link alone (with its own gain and
    # pre-skip, which ffmpeg's decode of the whole file takes from the first link only), for
    # the frames of the whole file as ffmpeg decodes it.
    def test_each_link_of_a_chained_file_plays_with_its_own_header(self):
        def opus(name, freq, serial, gain=0):
            path = ffmpeg(self.path(name), f"sine=f={freq}:r=48000:d=1", "-c:a", "libopus",
                          "-serial_offset", str(serial))
            return self.write(name, with_opus_gain(read(path), gain))

        def vorbis(name, source, serial):
            return ffmpeg(self.path(name), source, "-c:a", "libvorbis", "-serial_offset",
                          str(serial))

        cases = [
            ("Opus, the second link at -70 dB",
             [opus("o1.opus", 440, 10), opus("o2.opus", 660, 20, gain=-70)], 48000),
            ("Opus, three links", [opus("o3.opus", 330, 30), opus("o4.opus", 550, 40),
                                   opus("o5.opus", 770, 50)], 48000),
            ("Vorbis, one page and several", [vorbis("v1.ogg", "sine=f=440:d=1", 10),
                                              vorbis("v2.ogg", "sine=f=660:d=1.5", 20)], 44100),
            ("Vorbis, clicks after a tone", [vorbis("v3.ogg", "sine=f=440:d=1.3", 30),
                                             vorbis("v4.ogg", CLICKS.format(d=0.7), 40)], 44100),
            ("Vorbis, a tone after clicks", [vorbis("v5.ogg", CLICKS.format(d=0.7), 50),
                                             vorbis("v6.ogg", "sine=f=440:d=1.3", 60),
                                             vorbis("v7.ogg", "sine=f=220:d=0.4", 70)], 44100),
        ]
        for name, links, rate in cases:
            with self.subTest(name):
                chained = self.write(name.replace(" ", "-").replace(",", "") + ".chained",
                                     b"".join(read(p) for p in links))
                played = self.play(chained)
                self.assertEqual((played.status, played.stderr), (0, ""))
                self.assertEqual(played.rate, rate)
                whole = ffmpeg_decode(chained, 16)
                self.assertEqual(len(played.samples), len(whole))
                if rate != 48000:
                    self.assertLessEqual(max_difference(played.samples, whole), 1)
                    continue
                start = 0
                for link in links:
                    alone = ffmpeg_decode(link, 16)
                    self.assertLessEqual(
                        max_difference(played.samples[start:start + len(alone)], alone), 1,
                        link)
                    start += len(alone)
                self.assertEqual(start, len(played.samples))
                if "-70 dB" in name:
                    self.assertLessEqual(max(map(abs, played.samples[start - 40000:])), 2)

    def test_a_link_in_another_format_ends_the_file_with_a_line(self):
        first = ffmpeg(self.path("c1.ogg"), "sine=f=440:d=1", "-c:a", "libvorbis",
                       "-serial_offset", "70")
        cases = [
            ("another rate", "sine=f=660:r=48000:d=1", ["-c:a", "libvorbis"],
             "Vorbis at 48000 Hz with 1 channel"),
            ("two channels", "sine=f=660:d=1", ["-ac", "2", "-c:a", "libvorbis"],
             "Vorbis at 44100 Hz with 2 channels"),
            ("Opus after Vorbis", "sine=f=660:r=48000:d=1", ["-c:a", "libopus"],
             "Opus at 48000 Hz with 1 channel"),
        ]
        for name, source, options, said in cases:
            with self.subTest(name):
                second = ffmpeg(self.path("c2.ogg"), source, *options, "-serial_offset", "80")
                chained = self.write(name.replace(" ", "-") + ".ogg",
                                     read(first) + read(second))
                played = self.play(chained)
                self.assertEqual(played.status, 0, played.stderr)
                self.assertEqual(played.stderr,
                                 f"vorlane: {chained}: the chained stream's link 2 is {said}, "
                                 "unlike the links before; it and the rest are not played\n")
                reference = ffmpeg_decode(first, 16)
                self.assertEqual(len(played.samples), len(reference))
                self.assertLessEqual(max_difference(played.samples, reference), 1)

    # Files that play nothing: status 1 and one plain line that names the file.
    def mp3_no_samples_left(self):
        data = bytearray(read(ffmpeg(self.path("short.mp3"), "sine=f=440:d=0.03", "-c:a",
                                     "libmp3lame", "-b:a", "128k")))
        info = data.index(b"Info") if b"Info" in data else data.index(b"Xing")
        flags, frames = struct.unpack_from(">II", data, info + 4)
        tag = info + 8 + 4 * bin(flags & 3).count("1") + (100 if flags & 4 else 0) + \
            (4 if flags & 8 else 0)
        delays = tag + 21
        delay = int.from_bytes(data[delays:delays + 3], "big") >> 12
        data[delays:delays + 3] = (delay << 12 | (frames * 1152 - delay)).to_bytes(3, "big")
        return self.write("no-samples-left.mp3", bytes(data))

    def mp4_samples_missing(self):
        data = read(ffmpeg(self.path("faststart.m4a"), "sine=f=440:d=2", "-c:a", "aac",
                           "-movflags", "+faststart"))
        return self.write("samples-missing.m4a", data[:data.index(b"mdat") + 200])

    def damaged(self, name, make_options):
        data = bytearray(read(ffmpeg(self.path("whole-" + name), "sine=f=440:d=0.5",
                                     *make_options)))
        data[12:] = bytes(b ^ 0x5A for b in data[12:64]) + data[64:]
        return self.write(name, bytes(data))

    def binhex_without_sound(self):
        fork = mf.resource_fork([(b"STR ", 128, b"\x02hi")])
        body = mf.binhex_header("nosound", "sfil", "VLts", 0, len(fork))
        body += struct.pack(">H", 0) + fork + struct.pack(">H", mf.crc16_xmodem(fork))
        return self.write("no-sound.hqx", b"(This file must be converted with BinHex 4.0)\n\n" +
                          mf.binhex_characters(mf.binhex_runs(body)))

    def test_a_file_that_plays_nothing_says_why_plainly(self):
        cases = [
            ("MP3 whose LAME tag leaves no samples", self.mp3_no_samples_left, "holds no sound"),
            ("MP4 whose samples are missing", self.mp4_samples_missing,
             "its sound cannot be decoded"),
            ("damaged WAV", lambda: self.damaged("damaged.wav", ["-c:a", "pcm_s16le"]),
             "not a sound file or movie"),
            ("damaged AIFF", lambda: self.damaged("damaged.aiff", ["-c:a", "pcm_s16be"]),
             "not a sound file or movie"),
            ("damaged M4A", lambda: self.damaged("damaged.m4a", ["-c:a", "aac"]),
             "not a sound file or movie"),
            ("damaged MOV", lambda: self.damaged("damaged.mov", ["-c:a", "pcm_s16be"]),
             "not a sound file or movie"),
            ("BinHex of a sound file without a sound", self.binhex_without_sound,
             "holds no sound"),
            ("bare resource fork without a sound",
             lambda: self.write("no-sound.rsrc", mf.resource_fork([(b"STR ", 128, b"\x02hi")])),
             "holds no sound"),
        ]
        for name, make, reason in cases:
            with self.subTest(name):
                path = make()
                played = self.play(path)
                self.assertEqual(played.status, 1, played.stderr)
                self.assertEqual(played.stderr, f"vorlane: {path}: {reason}\n")
                self.assertEqual(played.samples, [])

    def test_the_verbose_output_keeps_what_libavformat_said(self):
        path = self.damaged("damaged-verbose.wav", ["-c:a", "pcm_s16le"])
        out = path + ".out.wav"
        env = dict(lone_instance_env(out), VORLANE_VERBOSE="1")
        run = subprocess.run([VORLANE, path], env=env, timeout=120, stderr=subprocess.PIPE)
        said = run.stderr.decode().splitlines()
        self.assertIn(f"vorlane: {path}: not a sound file or movie", said)
        self.assertTrue(any(line.startswith(f"vorlane: [movie] {path}: ") for line in said),
                        said)


if __name__ == "__main__":
    unittest.main()
