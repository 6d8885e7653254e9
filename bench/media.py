"""Test files for the benchmark, made with the ffmpeg command-line tool, and the PCM helpers
that read recordings from the sink."""
import array
import base64
import binascii
import os
import re
import struct
import subprocess
import sys

RATE = 44100
CHANNELS = 2
FRAME_BYTES = 4  # s16le stereo, the sink's format

# A music-like signal: two detuned tones with a slow tremolo and a little noise, stereo.
# The noise keeps every millisecond of it audible, so that silence at the sink means a gap.
SIGNAL = ("aevalsrc=0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.5*t))+0.2*sin(2*PI*331*t)"
          "+0.05*(random(0)-0.5)|0.3*sin(2*PI*277*t)+0.2*sin(2*PI*440*t)*(0.5+0.5*sin(t))"
          "+0.05*(random(1)-0.5):s=44100:d={seconds}")

# name: (file extension, ffmpeg output options); the "sys7" ones are written by write_sys7_sound():
# the System 7 sound as a bare resource fork, in MacBinary II and in BinHex 4.0 (the same fork).
FORMATS = {
    "wav": ("wav", ["-c:a", "pcm_s16le"]),
    "aiff": ("aiff", ["-c:a", "pcm_s16be"]),
    "flac": ("flac", ["-c:a", "flac"]),
    "mp3": ("mp3", ["-c:a", "libmp3lame", "-b:a", "192k"]),
    "m4a": ("m4a", ["-c:a", "aac", "-b:a", "160k"]),
    "ogg": ("ogg", ["-c:a", "libvorbis", "-q:a", "5"]),
    "opus": ("opus", ["-c:a", "libopus", "-b:a", "128k"]),
    "ima4": ("mov", ["-c:a", "adpcm_ima_qt"]),
    "ima4-aifc": ("aifc", ["-c:a", "adpcm_ima_qt"]),
    "sys7": ("snd", None),
    "sys7-macbinary": ("bin", None),
    "sys7-binhex": ("hqx", None),
    "mace3-aifc": ("aifc", None),
    "mace6-aifc": ("aifc", None),
    "sys7-mace6": ("snd", None),
}

# MACE: nothing here encodes it, so these files hold seeded pseudo-random packets (they play as
# noise) of the master's length, rate and channels: enough to time the decoding.
MACE_FORMATS = {"mace3-aifc": b"MAC3", "mace6-aifc": b"MAC6", "sys7-mace6": b"MAC6"}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", *args], check=True,
                   timeout=600)


def master(work, seconds, tag=""):
    """The signal as 16-bit WAV: the source every other format is encoded from."""
    path = os.path.join(work, f"{seconds}s{tag}-music.wav")
    if not os.path.exists(path):
        ffmpeg("-f", "lavfi", "-i", SIGNAL.format(seconds=seconds), "-c:a", "pcm_s16le",
               "-bitexact", "-map_metadata", "-1", path + ".part.wav")
        os.replace(path + ".part.wav", path)
    return path


def make_file(work, seconds, name, tag=""):
    source = master(work, seconds, tag)
    extension, options = FORMATS[name]
    if name == "wav":
        return source
    path = os.path.join(work, f"{seconds}s{tag}-music.{name}.{extension}")
    if os.path.exists(path):
        return path
    part = path + ".part"
    if name in MACE_FORMATS:
        write_mace_sound(source, part, name)
    elif options is None:
        write_sys7_sound(source, part, name)
    else:
        ffmpeg("-i", source, *options, "-f", ffmpeg_muxer(extension), part)
    os.replace(part, path)
    return path


def make_changed_format(work, seconds):
    """The music signal at 48 kHz in 24-bit WAV: a file whose format differs from the rest."""
    path = os.path.join(work, f"{seconds}s-b-music-48k.wav")
    if not os.path.exists(path):
        ffmpeg("-i", master(work, seconds, "-b"), "-ar", "48000", "-c:a", "pcm_s24le",
               path + ".part.wav")
        os.replace(path + ".part.wav", path)
    return path


def make_long_file(work, hours, name):
    """A FLAC or MP3 file of `hours` hours: a few seconds of tone, then silence (quick to
    encode). FLAC is encoded whole, so that its frames are numbered on; MP3 is one minute of
    frames looped by ffmpeg's copy, which writes an Info tag counting them all."""
    seconds = int(round(hours * 3600))
    path = os.path.join(work, f"long-{seconds}s.{name}")
    if os.path.exists(path):
        return path
    tone = "sine=f=440:sample_rate=44100:d={d}"
    quiet = "volume=volume=0:enable='gte(t,10)'"
    part = path + ".part"
    if name == "flac":
        ffmpeg("-f", "lavfi", "-i", tone.format(d=seconds), "-ac", "2", "-af", quiet, "-c:a",
               "flac", "-f", "flac", part)
    else:
        minute = os.path.join(work, "long-minute.mp3")
        if not os.path.exists(minute):
            ffmpeg("-f", "lavfi", "-i", tone.format(d=60), "-ac", "2", "-c:a", "libmp3lame",
                   "-b:a", "128k", "-f", "mp3", minute + ".part")
            os.replace(minute + ".part", minute)
        loops = max(1, round(seconds / 60))
        ffmpeg("-stream_loop", str(loops - 1), "-i", minute, "-c", "copy", "-f", "mp3", part)
    os.replace(part, path)
    return path


def ffmpeg_muxer(extension):
    return {"m4a": "ipod", "ogg": "ogg", "opus": "opus", "aiff": "aiff", "aifc": "aiff"}.get(
        extension, extension)


def make_files(work, seconds, names, tag=""):
    os.makedirs(work, exist_ok=True)
    return {name: make_file(work, seconds, name, tag) for name in names}


# --- A System 7 sound: a bare resource fork holding one "snd " resource. ---------------------

def extended80(value):
    """An IEEE 754 80-bit extended number, big-endian, as sound headers carry the rate."""
    if value == 0:
        return bytes(10)
    exponent = 16383 + value.bit_length() - 1
    mantissa = value << (64 - value.bit_length())
    return struct.pack(">HQ", exponent, mantissa)


def snd_resource(pcm_be, channels, rate, sample_bits):
    """Format 1 "snd " resource: one sampled-synth modifier, a bufferCmd whose offset names an
    extended sound header, then the samples (big-endian, interleaved)."""
    frames = len(pcm_be) // (channels * sample_bits // 8)
    header_offset = 2 + 2 + 6 + 2 + 8
    preamble = struct.pack(">HH HI H HHI", 1, 1, 5, 0, 1, 0x8000 | 81, 0, header_offset)
    assert len(preamble) == header_offset
    header = struct.pack(">IIIIIBBI", 0, channels, rate << 16, 0, 0, 0xFF, 60, frames)
    header += extended80(rate)
    header += struct.pack(">IIIHHIII", 0, 0, 0, sample_bits, 0, 0, 0, 0)
    assert len(header) == 64
    return preamble + header + pcm_be


def resource_fork(resources):
    """A resource fork: header, data, and a map of one type. resources: [(type, id, bytes)]."""
    data = b"".join(struct.pack(">I", len(body)) + body for _, _, body in resources)
    data_offset = 256
    types = sorted({kind for kind, _, _ in resources})
    type_list = struct.pack(">H", len(types) - 1)
    references = b""
    ref_base = 2 + 8 * len(types)
    body_offset = 0
    offsets = []
    for _, _, body in resources:
        offsets.append(body_offset)
        body_offset += 4 + len(body)
    for kind in types:
        entries = [(i, r) for i, r in enumerate(resources) if r[0] == kind]
        type_list += struct.pack(">4sHH", kind, len(entries) - 1, ref_base + len(references))
        for i, (_, res_id, _) in entries:
            if offsets[i] >= 1 << 24:
                raise ValueError("resource data past 16 MiB")
            references += struct.pack(">hhI I", res_id, -1, offsets[i], 0)
    map_header_size = 16 + 4 + 2 + 2 + 2 + 2
    type_list_offset = map_header_size
    name_list_offset = type_list_offset + len(type_list) + len(references)
    map_offset = data_offset + len(data)
    map_length = name_list_offset
    header = struct.pack(">IIII", data_offset, map_offset, len(data), map_length)
    fork_map = header + struct.pack(">IHHHH", 0, 0, 0, type_list_offset, name_list_offset)
    fork_map += type_list + references
    assert len(fork_map) == map_length
    return header + bytes(data_offset - 16) + data + fork_map


def write_sys7_sound(wav_path, out_path, name="sys7"):
    frames, channels, rate = read_wav_s16(wav_path)
    frames.byteswap()  # big-endian samples
    fork = resource_fork([(b"snd ", 128, snd_resource(frames.tobytes(), channels, rate, 16))])
    carriers = {"sys7": lambda f: f, "sys7-macbinary": macbinary2, "sys7-binhex": binhex4}
    with open(out_path, "wb") as out:
        out.write(carriers[name](fork))


def mace_packets(frames, channels, kind):
    """Seeded pseudo-random MACE blocks for `frames` frames: 6 frames a block, 2 (3:1) or 1
    (6:1) bytes a channel."""
    import random
    block = channels * (2 if kind == b"MAC3" else 1)
    return random.Random(1).randbytes(frames // 6 * block)


def write_mace_sound(wav_path, out_path, name):
    samples, channels, rate = read_wav_s16(wav_path)
    kind = MACE_FORMATS[name]
    data = mace_packets(len(samples) // channels, channels, kind)
    packets = len(data) // (channels * (2 if kind == b"MAC3" else 1))
    if name.startswith("sys7"):
        # Format 1 "snd " resource with a compressed sound header (encode 0xFE); numFrames
        # counts the packets.
        header_offset = 2 + 2 + 6 + 2 + 8
        preamble = struct.pack(">HH HI H HHI", 1, 1, 5, 0, 1, 0x8000 | 81, 0, header_offset)
        header = struct.pack(">IIIIIBBI", 0, channels, rate << 16, 0, 0, 0xFE, 60, packets)
        header += extended80(rate)
        header += struct.pack(">I4sIIIhHHH", 0, kind, 0, 0, 0, 3 if kind == b"MAC3" else 4,
                              0, 0, 8)
        assert len(header) == 64
        blob = resource_fork([(b"snd ", 128, preamble + header + data)])
    else:
        # COMM counts the packets, as for IMA 4:1.
        comm = struct.pack(">HIH", channels, packets, 8) + extended80(rate)
        comm += kind + b"\x04MACE\x00"
        ssnd = struct.pack(">II", 0, 0) + data
        body = b"AIFC" + b"FVER" + struct.pack(">II", 4, 0xA2805140)
        body += b"COMM" + struct.pack(">I", len(comm)) + comm
        body += b"SSND" + struct.pack(">I", len(ssnd)) + ssnd + bytes(len(ssnd) & 1)
        blob = b"FORM" + struct.pack(">I", len(body)) + body
    with open(out_path, "wb") as out:
        out.write(blob)


def macbinary2(fork, name=b"sound", ftype=b"sfil", creator=b"VLbn"):
    """A MacBinary II file with an empty data fork: the header with its CRC, then the fork
    padded to a multiple of 128 bytes."""
    header = bytearray(128)
    header[1] = len(name)
    header[2:2 + len(name)] = name
    header[65:73] = ftype + creator
    struct.pack_into(">II", header, 83, 0, len(fork))
    header[122] = header[123] = 129
    struct.pack_into(">H", header, 124, binascii.crc_hqx(bytes(header[:124]), 0))
    return bytes(header) + fork + bytes(-len(fork) % 128)


def binhex_runs(raw):
    """BinHex run-length coding: 0x90 escaped as 0x90 0; three or more copies of a byte as the
    byte, then 0x90 and the count (at most 255, longer runs in steps)."""
    def literal(chunk):
        return chunk.replace(b"\x90", b"\x90\x00")
    out, pos = bytearray(), 0
    for m in re.finditer(rb"(.)\1{2,}", raw, flags=re.S):
        out += literal(raw[pos:m.start()])
        byte, rest = m.group(1), m.end() - m.start() - 1
        out += literal(byte)
        while rest >= 2:
            step = min(rest, 254)
            out += bytes([0x90, step + 1])
            rest -= step
        if rest:
            out += literal(byte)
        pos = m.end()
    out += literal(raw[pos:])
    return bytes(out)


def binhex4(fork, name=b"sound", ftype=b"sfil", creator=b"VLbn"):
    """A BinHex 4.0 file with an empty data fork, in 64-column lines as tools write it."""
    def part(b):
        return b + struct.pack(">H", binascii.crc_hqx(b, 0))
    header = bytes([len(name)]) + name + b"\x00" + ftype + creator + b"\x00\x00"
    header += struct.pack(">II", 0, len(fork))
    plain = part(header) + part(b"") + part(fork)
    chars = base64.b64encode(binhex_runs(plain)).rstrip(b"=").translate(bytes.maketrans(
        b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
        b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"))
    lines = b"\n".join(chars[i:i + 64] for i in range(0, len(chars), 64))
    return b"(This file must be converted with BinHex 4.0)\n\n:" + lines + b":\n"


# --- PCM --------------------------------------------------------------------------------------

def read_wav_s16(path):
    """Samples of a 16-bit PCM WAV file as array('h'), with its channel count and rate."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    at = 12
    channels = rate = None
    while at + 8 <= len(blob):
        kind, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        body = blob[at + 8:at + 8 + size]
        if kind == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if bits != 16:
                raise ValueError(f"{path}: {bits}-bit")
        elif kind == b"data":
            samples = array.array("h")
            samples.frombytes(body[:len(body) // 2 * 2])
            if sys.byteorder != "little":
                samples.byteswap()
            return samples, channels, rate
        at += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def samples_of(pcm):
    s = array.array("h")
    s.frombytes(pcm[:len(pcm) // 2 * 2])
    if sys.byteorder != "little":
        s.byteswap()
    return s


def loud_blocks(samples, threshold, block):
    """For each block of `block` frames: whether some sample in it exceeds the threshold."""
    step = block * CHANNELS
    out = []
    for at in range(0, len(samples), step):
        chunk = samples[at:at + step]
        out.append(max(chunk) > threshold or min(chunk) < -threshold)
    return out


def first_loud_frame(samples, threshold, start_frame=0):
    """Index of the first frame with a sample above the threshold, or None."""
    block = 441
    step = block * CHANNELS
    at = start_frame * CHANNELS
    while at < len(samples):
        chunk = samples[at:at + step]
        if max(chunk) > threshold or min(chunk) < -threshold:
            for i, v in enumerate(chunk):
                if v > threshold or v < -threshold:
                    return (at + i) // CHANNELS
        at += step
    return None


def last_loud_frame(samples, threshold):
    i = len(samples) - 1
    while i >= 0:
        if samples[i] > threshold or samples[i] < -threshold:
            return i // CHANNELS
        i -= 1
    return None


def longest_quiet_run(samples, threshold, begin, end):
    """The longest run of frames in [begin, end) whose samples are all within the threshold:
    (length in frames, first frame)."""
    best = (0, begin)
    run_start = None
    # Coarse pass over 1 ms blocks, then exact edges.
    block = 44
    frame = begin
    while frame < end:
        lo = frame * CHANNELS
        chunk = samples[lo:min(end, frame + block) * CHANNELS]
        quiet = max(chunk) <= threshold and min(chunk) >= -threshold
        if quiet:
            if run_start is None:
                run_start = frame
        elif run_start is not None:
            best = max(best, exact_run(samples, threshold, run_start, frame + block))
            run_start = None
        frame += block
    if run_start is not None:
        best = max(best, exact_run(samples, threshold, run_start, end))
    return best


def exact_run(samples, threshold, lo, hi):
    """Widest quiet run that covers the quiet blocks starting at lo (extends over neighbours)."""
    def quiet(f):
        a, b = samples[f * CHANNELS], samples[f * CHANNELS + 1]
        return -threshold <= a <= threshold and -threshold <= b <= threshold

    total = len(samples) // CHANNELS
    start = lo
    while start > 0 and quiet(start - 1):
        start -= 1
    stop = lo
    while stop < min(hi, total) and quiet(stop):
        stop += 1
    return (stop - start, start)
