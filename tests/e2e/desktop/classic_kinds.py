"""One file of each kind of classic Macintosh file the desktop should route to Vorlane, made
from the documented layouts (tests/e2e/classic/macfiles.py), with the type shared-mime-info
should give it once Vorlane's MIME package is installed."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "classic"))
import macfiles as mf  # noqa: E402

TIMEOUT = 120


def classic_snd():
    """A format 1 "snd " of 2000 8-bit samples at 11,127 Hz (a square wave)."""
    data = bytes(128 + int(100 * ((i // 20) % 2 * 2 - 1)) for i in range(2000))
    return mf.snd_resource(mf.standard_header(0x2B7745D1, data))


def classic_sound():
    return mf.resource_fork([(b"snd ", 128, classic_snd())])


def format2_snd():
    """The same sound as a format 2 resource: no synthesizer list, one bufferCmd."""
    body = classic_snd()[mf.HEADER_AT:]
    return struct.pack(">HHHHHI", 2, 0, 1, mf.BUFFER_CMD, 0, 14) + body


def synth_snd():
    """Notes for the square-wave synthesizer: format 1, synthesizer 1, a timbre, then middle C
    and the E above it, half a second each (durations in half-milliseconds)."""
    commands = [(44, 0, 0), (40, 1000, 0xFF00003C), (40, 1000, 0xFF000040)]
    return (struct.pack(">HHHIH", 1, 1, 1, 0, len(commands))
            + b"".join(struct.pack(">HHI", *c) for c in commands))


def apple_single(fork, info):
    entries = [(9, info), (2, fork)]
    at = 26 + 12 * len(entries)
    head = struct.pack(">II16sH", 0x00051600, 0x00020000, bytes(16), len(entries))
    body = b""
    for entry_id, value in entries:
        head += struct.pack(">III", entry_id, at + len(body), len(value))
        body += value
    return head + body


def sd2_forks():
    """Sound Designer II: big-endian 16-bit mono samples in the data fork, the format in three
    "STR " resources (sample size in bytes, rate, channels)."""
    samples = b"".join(struct.pack(">h", 8000 if (i // 25) % 2 else -8000) for i in range(22050))
    strings = [(1000, b"2"), (1001, b"22050.000000"), (1002, b"1")]
    fork = mf.resource_fork([(b"STR ", rid, bytes([len(s)]) + s) for rid, s in strings])
    return samples, fork


def sd2_with_sidecar(path):
    """The data fork, and the fork with the Finder type in a "._" sidecar, as macOS leaves them."""
    samples, fork = sd2_forks()
    write(path, samples)
    folder, name = os.path.split(path)
    write(os.path.join(folder, "._" + name), mf.apple_double(fork, mf.finder_info("Sd2f", "Sd2a")))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def macbinary3(name, ftype, data, fork):
    """MacBinary III: the MacBinary II layout with the signature that tells it apart."""
    out = bytearray(mf.macbinary2(name, ftype, "VLts", data, fork))
    out[102:106] = b"mBIN"
    out[122] = 130
    struct.pack_into(">H", out, 124, mf.crc16_xmodem(out[:124]))
    return bytes(out)


def binhex(path, first_line, ftype="sfil", name="sound", data=b"", fork=None):
    """BinHex 4.0 text by macutils' binhex, announced by first_line (None: macutils' own)."""
    source = path + ".bin"
    write(source, mf.macbinary2(name, ftype, "VLts", data,
                                classic_sound() if fork is None else fork))
    text = subprocess.run(["binhex", source], stdout=subprocess.PIPE, check=True, text=True,
                          timeout=TIMEOUT).stdout
    os.remove(source)
    if first_line is not None:
        text = first_line + "\n\n" + text[text.index(":"):]
    with open(path, "w") as out:
        out.write(text)


def writer(data):
    return lambda path: write(path, data() if callable(data) else data)


INFO = mf.finder_info("sfil")

# (file name, the type it should be given, how it is made).
KINDS = [
    ("sound.as", "application/x-applesingle",
     writer(lambda: apple_single(classic_sound(), INFO))),
    ("sound-applesingle", "application/x-applesingle",
     writer(lambda: apple_single(classic_sound(), INFO))),
    ("._sound", "application/x-appledouble",
     writer(lambda: mf.apple_double(classic_sound(), INFO))),
    # The type database tries "._*" only for names that no extension matches: the sidecar of a
    # song is typed as the song (which Vorlane claims too, and plays by what the file holds).
    ("._sound.wav", "audio/x-wav",
     writer(lambda: mf.apple_double(classic_sound(), INFO))),
    ("unar.rsrc", "application/x-appledouble",
     writer(lambda: mf.apple_double(classic_sound(), INFO))),
    ("macutils.rsrc", "application/x-system7-sound", writer(classic_sound)),
    ("Sounds", "application/x-system7-sound", writer(classic_sound)),
    ("sound-resource", "application/x-snd-resource", writer(classic_snd)),
    ("sound-resource-2", "application/x-snd-resource", writer(format2_snd)),
    ("beep-notes", "application/x-snd-resource", writer(synth_snd)),
    ("sound.bin", "application/x-system7-sound-macbinary",
     writer(lambda: mf.macbinary2("sound", "sfil", "VLts", b"", classic_sound()))),
    ("sound3.bin", "application/x-system7-sound-macbinary",
     writer(lambda: macbinary3("sound", "sfil", b"", classic_sound()))),
    ("sound.hqx", "application/x-system7-sound-binhex",
     lambda p: binhex(p, "(This file must be converted with BinHex 4.0)")),
    ("macutils.hqx", "application/x-system7-sound-binhex", lambda p: binhex(p, None)),
    # The type's characters fall three ways, as the name's length leaves them.
    ("sounds.hqx", "application/x-system7-sound-binhex", lambda p: binhex(p, None, name="sounds")),
    ("sound 7.hqx", "application/x-system7-sound-binhex",
     lambda p: binhex(p, "(This file must be converted with BinHex 4.0)", name="sound 7")),
    ("take.sd2", "application/x-sd2", sd2_with_sidecar),
    ("take-sd2.bin", "application/x-sd2",
     writer(lambda: mf.macbinary2("take.sd2", "Sd2f", "Sd2a", *sd2_forks()))),
]

# Files that must keep the type they have without Vorlane's package.
OTHERS = [
    ("icon.ico", "image/vnd.microsoft.icon",
     writer(b"\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0" + struct.pack("<II", 1024, 22) + bytes(1024))),
    ("headerless.snd", "audio/basic", writer(bytes(range(256)) * 8)),
    ("sheet.as", "application/x-applix-spreadsheet", writer(b"*BEGIN SPREADSHEETS VERSION=1\n")),
    ("notes.hqx", "text/plain", writer(b"(This is only text)\n")),
]
