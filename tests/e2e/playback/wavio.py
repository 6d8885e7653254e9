"""Small helpers shared by the end-to-end tests: WAV reading, reference decodes, comparison."""
import array
import os
import struct
import subprocess
import sys


def read_wav(path):
    """(channels, rate, bits, samples as a list of ints) of a PCM WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", chunk[:16])
        elif cid == b"data":
            body = chunk
        pos += 8 + size + (size & 1)
    _, channels, rate, _, _, bits = fmt
    return channels, rate, bits, pcm_to_ints(body, bits)


def pcm_to_ints(raw, bits):
    """Little-endian PCM (8-bit unsigned, 16/24/32-bit signed) as a list of signed ints."""
    if bits == 8:
        return [b - 128 for b in raw]
    if bits == 16:
        a = array.array("h")
        a.frombytes(raw[: len(raw) // 2 * 2])
        if sys.byteorder == "big":
            a.byteswap()
        return a.tolist()
    if bits == 24:
        n = len(raw) // 3
        return [int.from_bytes(raw[3 * i:3 * i + 3], "little", signed=True) for i in range(n)]
    if bits == 32:
        a = array.array("i")
        a.frombytes(raw[: len(raw) // 4 * 4])
        if sys.byteorder == "big":
            a.byteswap()
        return a.tolist()
    raise ValueError(f"unsupported sample size {bits}")


RAW_FORMAT = {8: "u8", 16: "s16le", 24: "s24le", 32: "s32le"}


def ffmpeg_decode(path, bits, extra=()):
    """ffmpeg's own decode of the first audio stream as little-endian PCM ints."""
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-map", "0:a:0", *extra,
                          "-f", RAW_FORMAT[bits], "-"], check=True,
                         stdout=subprocess.PIPE).stdout
    return pcm_to_ints(raw, bits)


def ffmpeg_make(path, source, options):
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-y", "-loglevel", "error", *source, *options, path],
                       check=True)
    return path


def max_difference(a, b):
    return max((abs(x - y) for x, y in zip(a, b)), default=0)
