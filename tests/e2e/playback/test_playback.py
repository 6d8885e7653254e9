"""Files played by the built program through its engine, on the unpaced file output, equal
ffmpeg's own decode of the same files."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from wavio import ffmpeg_decode, ffmpeg_make, max_difference, read_wav  # noqa: E402

VORLANE = os.environ["VORLANE_BIN"]
# VORLANE_DECODER=libav (passed on to the program) decodes everything through libavcodec;
# otherwise FLAC, MP3, Vorbis and Opus go through their reference libraries.
LIBAV_ONLY = os.environ.get("VORLANE_DECODER") == "libav"
TONE = ["-f", "lavfi", "-i",
        "aevalsrc=0.4*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)|0.3*sin(2*PI*660*t):s=44100:d=1.3"]

# name, ffmpeg options, expected output sample size, allowed difference in LSB. Opus decodes
# at 48 kHz whatever rate was encoded, as ffmpeg's own decode does.
CASES = [
    ("wav16.wav", ["-c:a", "pcm_s16le"], 16, 0),
    ("wav8.wav", ["-c:a", "pcm_u8"], 8, 0),
    ("wav24.wav", ["-c:a", "pcm_s24le"], 24, 0),
    ("aiff.aiff", ["-c:a", "pcm_s16be"], 16, 0),
    ("sowt.aifc", ["-f", "aiff", "-c:a", "pcm_s16le"], 16, 0),
    ("fl32.aifc", ["-f", "aiff", "-c:a", "pcm_f32be"], 32, 0),
    ("fl64.aifc", ["-f", "aiff", "-c:a", "pcm_f64be"], 32, 1),
    ("ima4.aifc", ["-f", "aiff", "-c:a", "adpcm_ima_qt"], 16, 0),
    ("twos.mov", ["-c:a", "pcm_s16be"], 16, 0),
    ("ima4.mov", ["-c:a", "adpcm_ima_qt"], 16, 0),
    ("ulaw.wav", ["-c:a", "pcm_mulaw"], 16, 0),
    ("flac.flac", ["-c:a", "flac", "-sample_fmt", "s16"], 16, 0),
    ("flac24.flac", ["-c:a", "flac", "-sample_fmt", "s32"], 24, 0),
    ("mp3.mp3", ["-c:a", "libmp3lame", "-b:a", "128k"], 16, 1),
    ("aac.m4a", ["-c:a", "aac", "-b:a", "128k"], 16, 1),
    ("vorbis.ogg", ["-c:a", "libvorbis"], 16, 1),
    ("opus.opus", ["-c:a", "libopus"], 16, 1),
]


def lone_instance_env(out):
    """Headless, writing to out, and off the session bus (a bus that is not there: without the
    setting the bus in XDG_RUNTIME_DIR would be found), so that no other instance of the
    program running at the same time is handed these files."""
    env = dict(os.environ, VORLANE_SOUND_OUTPUT=f"file:{out},unpaced", VORLANE_UI="headless",
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/vorlane-test-bus")
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


class PlaybackMatchesReference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorlane-e2e-")

    def play(self, path, status=0):
        out = os.path.join(self.dir, os.path.basename(path) + ".out.wav")
        env = lone_instance_env(out)
        run = subprocess.run([VORLANE, path], env=env, timeout=120,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(run.returncode, status, run.stderr.decode())
        return out

    def test_each_format(self):
        for name, options, bits, tolerance in CASES:
            with self.subTest(file=name):
                src = ffmpeg_make(os.path.join(self.dir, name), TONE, options)
                channels, rate, out_bits, played = read_wav(self.play(src))
                reference = ffmpeg_decode(src, bits)
                self.assertEqual(out_bits, bits)
                self.assertEqual(rate, 48000 if name.startswith("opus") else 44100)
                self.assertEqual(len(played), len(reference), "sample count")
                self.assertLessEqual(max_difference(played, reference), tolerance)

    def test_two_files_play_one_after_another(self):
        a = ffmpeg_make(os.path.join(self.dir, "wav16.wav"), TONE, ["-c:a", "pcm_s16le"])
        b = ffmpeg_make(os.path.join(self.dir, "aiff.aiff"), TONE, ["-c:a", "pcm_s16be"])
        out = os.path.join(self.dir, "pair.wav")
        env = lone_instance_env(out)
        run = subprocess.run([VORLANE, a, b], env=env, timeout=120, stderr=subprocess.PIPE)
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        # One channel per file: the second writes pair-2.wav.
        self.assertEqual(read_wav(out)[3], ffmpeg_decode(a, 16))
        self.assertEqual(read_wav(os.path.join(self.dir, "pair-2.wav"))[3], ffmpeg_decode(b, 16))

    def test_high_rate_source_plays_at_half_rate_description(self):
        src = ffmpeg_make(os.path.join(self.dir, "hi96.wav"),
                          ["-f", "lavfi", "-i", "sine=f=1000:r=96000:d=1"], ["-c:a", "pcm_s16le"])
        channels, rate, bits, played = read_wav(self.play(src))
        self.assertEqual(rate, 48000)
        self.assertAlmostEqual(len(played), 48000, delta=64)

    def test_ffmpeg_is_loaded_only_by_sound_that_needs_it(self):
        """Uncompressed sound is read and converted without FFmpeg's libraries; a compressed
        file loads what its decoding takes. The dynamic loader's own log tells which loaded."""
        ffmpeg_libraries = {"libavutil", "libavcodec", "libavformat", "libswresample"}
        cases = [
            ("wav16.wav", ["-c:a", "pcm_s16le"], set()),
            ("wav8.wav", ["-c:a", "pcm_u8"], set()),
            ("wav24.wav", ["-c:a", "pcm_s24le"], set()),
            ("ulaw.wav", ["-c:a", "pcm_mulaw"], set()),
            ("aiff.aiff", ["-c:a", "pcm_s16be"], set()),
            ("sowt.aifc", ["-f", "aiff", "-c:a", "pcm_s16le"], set()),
            # Floats become 32-bit integers through the resampler library alone.
            ("fl32.aifc", ["-f", "aiff", "-c:a", "pcm_f32be"], {"libavutil", "libswresample"}),
            # FLAC and MP3 are read by the platform itself (M4A needs libavformat's reading) and
            # decode through libFLAC and libmpg123 unless libavcodec is asked to decode
            # everything.
            ("flac.flac", ["-c:a", "flac", "-sample_fmt", "s16"],
             ffmpeg_libraries - {"libavformat"} if LIBAV_ONLY else set(), "libFLAC"),
            ("mp3.mp3", ["-c:a", "libmp3lame", "-b:a", "128k"],
             ffmpeg_libraries - {"libavformat"} if LIBAV_ONLY else set(), "libmpg123"),
            ("aac.m4a", ["-c:a", "aac", "-b:a", "128k"], ffmpeg_libraries),
            # QuickTime movies of plain or IMA 4:1 sound, and AIFF-C's IMA 4:1, are read and
            # decoded by the platform itself.
            ("twos.mov", ["-c:a", "pcm_s16be"], set()),
            ("ima4.mov", ["-ac", "2", "-c:a", "adpcm_ima_qt"],
             ffmpeg_libraries - {"libavformat"} if LIBAV_ONLY else set()),
            ("ima4.aifc", ["-f", "aiff", "-c:a", "adpcm_ima_qt"],
             ffmpeg_libraries - {"libavformat"} if LIBAV_ONLY else set()),
            # Ogg is read by the platform itself; Vorbis and Opus need no FFmpeg library unless
            # libavcodec is asked to decode them.
            ("vorbis.ogg", ["-c:a", "libvorbis"],
             ffmpeg_libraries - {"libavformat"} if LIBAV_ONLY else set(), "libvorbis"),
            ("opus.opus", ["-c:a", "libopus"],
             ffmpeg_libraries - {"libavformat"} if LIBAV_ONLY else set(), "libopus"),
        ]
        for name, options, expected, *decoder in cases:
            with self.subTest(file=name):
                src = ffmpeg_make(os.path.join(self.dir, name), TONE, options)
                out = os.path.join(self.dir, "loaded-" + name + ".wav")
                env = dict(lone_instance_env(out), LD_DEBUG="files")
                run = subprocess.run([VORLANE, src], env=env, timeout=120,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                self.assertEqual(run.returncode, 0)
                loaded = set(re.findall(r"file=(lib[A-Za-z0-9]+)\.so", run.stderr))
                self.assertEqual(loaded & ffmpeg_libraries, expected)
                # libavcodec brings most of the decoders' libraries along; not libFLAC.
                if decoder and not LIBAV_ONLY:
                    self.assertIn(decoder[0], loaded)
                if LIBAV_ONLY:
                    self.assertNotIn("libFLAC", loaded)
                self.assertNotIn("libpulse", loaded, "the file output needs no sound server")
                _, _, bits, played = read_wav(out)
                reference = ffmpeg_decode(src, bits)
                self.assertEqual(len(played), len(reference))
                self.assertLessEqual(max_difference(played, reference), 1)

    def test_no_session_bus_means_no_bus_library(self):
        """Without a session bus to join, the program is a lone instance and never loads GIO, nor
        GLib, which it waits without."""
        src = ffmpeg_make(os.path.join(self.dir, "wav16.wav"), TONE, ["-c:a", "pcm_s16le"])
        out = os.path.join(self.dir, "lone.wav")
        with tempfile.TemporaryDirectory() as runtime:
            env = dict(lone_instance_env(out), LD_DEBUG="files", XDG_RUNTIME_DIR=runtime)
            env.pop("DBUS_SESSION_BUS_ADDRESS")
            run = subprocess.run([VORLANE, src], env=env, timeout=120,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.assertEqual(run.returncode, 0)
        self.assertIn("file=libc.so", run.stderr, "the loader's log was read")
        self.assertNotIn("file=libgio-2.0.so", run.stderr)
        self.assertNotIn("file=libglib-2.0.so", run.stderr)
        self.assertEqual(read_wav(out)[3], ffmpeg_decode(src, 16))

    def test_text_file_is_refused_and_nothing_plays(self):
        path = os.path.join(self.dir, "notes.txt")
        with open(path, "w") as f:
            f.write("not a sound\n")
        out = self.play(path, status=1)
        self.assertFalse(os.path.exists(out))


def tones(channels, rate, seconds):
    """A lavfi source of one tone per channel."""
    exprs = "|".join(f"0.1*sin(2*PI*{100 + 20 * i}*t)" for i in range(channels))
    return ["-f", "lavfi", "-i", f"aevalsrc={exprs}:s={rate}:d={seconds}"]


# name, channels, rate, seconds, ffmpeg options: files with more channels than a sound channel
# plays, in each container that can hold them.
MANY_CHANNELS = [
    ("c33.wav", 33, 8000, 1, ["-c:a", "pcm_s16le"]),
    ("c33-short.wav", 33, 8000, 0.05, ["-c:a", "pcm_s16le"]),
    ("c64-16.wav", 64, 8000, 1, ["-c:a", "pcm_s16le"]),
    ("c64-24.wav", 64, 8000, 0.5, ["-c:a", "pcm_s24le"]),
    ("c64-float.wav", 64, 8000, 0.5, ["-c:a", "pcm_f32le"]),
    ("c64-double.wav", 64, 8000, 0.5, ["-c:a", "pcm_f64le"]),
    ("c64.aiff", 64, 8000, 0.5, ["-c:a", "pcm_s16be"]),
    ("c64-sowt.aifc", 64, 8000, 0.5, ["-f", "aiff", "-c:a", "pcm_s16le"]),
    ("c64-fl32.aifc", 64, 8000, 0.5, ["-f", "aiff", "-c:a", "pcm_f32be"]),
    ("c64.mov", 64, 8000, 0.5, ["-c:a", "pcm_s16be"]),
    ("c40.opus", 40, 48000, 0.3, ["-c:a", "libopus", "-mapping_family", "255"]),
    ("c40.ogg", 40, 8000, 0.5, ["-c:a", "libvorbis"]),
]


class ManyChannels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorlane-e2e-channels-")

    def assert_refused(self, src, channels):
        """The file is refused with its one line, nothing plays, and the run fails."""
        out = src + ".out.wav"
        run = subprocess.run([VORLANE, src], env=lone_instance_env(out), timeout=30,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        said = run.stderr.decode()
        self.assertEqual(said, f"vorlane: {src}: too many channels "
                               f"({channels}; at most 32 can play)\n")
        self.assertEqual(run.returncode, 1, said)
        self.assertFalse(os.path.exists(out))

    def test_more_channels_than_play_are_refused_with_a_line_and_the_program_exits(self):
        for name, channels, rate, seconds, options in MANY_CHANNELS:
            with self.subTest(file=name):
                src = ffmpeg_make(os.path.join(self.dir, name), tones(channels, rate, seconds),
                                  options)
                self.assert_refused(src, channels)

    def test_channel_counts_beyond_what_ffmpeg_writes_are_refused_too(self):
        """WAV headers written by hand, up to the most channels the format can say."""
        for channels in (65, 255, 32768, 65535):
            with self.subTest(channels=channels):
                src = os.path.join(self.dir, f"hand{channels}.wav")
                frames = 4
                data = bytes([128]) * (channels * frames)  # 8-bit silence
                fmt = struct.pack("<HHIIHH", 1, channels, 8000, 8000 * channels, channels, 8)
                body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" +
                        struct.pack("<I", len(data)) + data)
                with open(src, "wb") as f:
                    f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
                self.assert_refused(src, channels)

    def test_as_many_channels_as_play_match_the_reference(self):
        src = ffmpeg_make(os.path.join(self.dir, "c32.wav"), tones(32, 8000, 0.5),
                          ["-c:a", "pcm_s16le"])
        out = os.path.join(self.dir, "c32.out.wav")
        run = subprocess.run([VORLANE, src], env=lone_instance_env(out), timeout=30,
                             stderr=subprocess.PIPE)
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        channels, rate, bits, played = read_wav(out)
        self.assertEqual((channels, rate, bits), (32, 8000, 16))
        self.assertEqual(played, ffmpeg_decode(src, 16))


if __name__ == "__main__":
    unittest.main()
