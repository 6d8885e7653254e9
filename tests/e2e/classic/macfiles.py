"""Classic Macintosh files built and read byte by byte from their documented layouts: "snd "
resources, resource forks, AppleDouble headers, MacBinary II files, Finder information, AIFF-C
files around compressed packets, and the decoding of BinHex 4.0 text."""
import base64
import struct


def code(text):
    """A four-character code as bytes."""
    data = text.encode("mac_roman")
    if len(data) != 4:
        raise ValueError(f"not a four-character code: {text!r}")
    return data


# ---- "snd " resources ------------------------------------------------------------------------

HEADER_AT = 20  # a format 1 resource with one synthesizer entry and one command
BUFFER_CMD = 0x8051  # bufferCmd with the flag saying that param2 is an offset in the resource


def fixed(rate):
    """A sample rate as the 16.16 unsigned fixed-point number the headers hold."""
    return round(rate * 65536) & 0xFFFFFFFF


def standard_header(rate, data):
    """Mono 8-bit offset binary; the length field counts bytes."""
    return struct.pack(">IIIIIBB", 0, len(data), fixed(rate), 0, 0, 0x00, 60) + data


def extended_header(channels, rate, bits, frames, data):
    return (struct.pack(">IIIIIBBI", 0, channels, fixed(rate), 0, 0, 0xFF, 60, frames)
            + bytes(10)  # AIFFSampleRate, unused
            + struct.pack(">IIIHHIII", 0, 0, 0, bits, 0, 0, 0, 0) + data)


def compressed_header(channels, rate, packets, fmt, compression_id, sample_size, data):
    """The frame count holds the number of packets, as sound files do."""
    return (struct.pack(">IIIIIBBI", 0, channels, fixed(rate), 0, 0, 0xFE, 60, packets)
            + bytes(10)  # AIFFSampleRate, unused
            + struct.pack(">I4sIIIhHHH", 0, fmt, 0, 0, 0, compression_id, 0, 0, sample_size)
            + data)


def snd_resource(header, stereo=False):
    """Format 1: one sampledSynth entry (mono or stereo), one bufferCmd naming the header."""
    init = 0xC0 if stereo else 0x80
    return struct.pack(">HHHIHHHI", 1, 1, 5, init, 1, BUFFER_CMD, 0, HEADER_AT) + header


# ---- resource forks --------------------------------------------------------------------------

def resource_fork(resources):
    """A resource fork in the standard layout: a 256-byte header area, the data (each resource
    preceded by its length), then the map: header copy, type list, reference lists, names.
    resources is a list of (type, id, bytes) or (type, id, bytes, attributes) in map order."""
    data = bytearray()
    types = {}  # type -> [(id, attributes and offset in the data)], in order of first appearance
    for rtype, rid, body, *attributes in resources:
        flags = attributes[0] if attributes else 0
        types.setdefault(rtype, []).append((rid, flags << 24 | len(data)))
        data += struct.pack(">I", len(body)) + body
    type_list = struct.pack(">H", len(types) - 1)
    refs = bytearray()
    refs_at = 2 + 8 * len(types)  # from the type list's start
    for rtype, entries in types.items():
        type_list += struct.pack(">4sHH", rtype, len(entries) - 1, refs_at + len(refs))
        for rid, offset in entries:
            # id, no name, attributes and the 24-bit data offset, reserved handle
            refs += struct.pack(">hHII", rid, 0xFFFF, offset, 0)
    type_list_at = 28
    names_at = type_list_at + len(type_list) + len(refs)
    data_at = 256
    map_at = data_at + len(data)
    map_length = names_at
    header = struct.pack(">IIII", data_at, map_at, len(data), map_length)
    fork_map = header + bytes(8) + struct.pack(">HH", type_list_at, names_at) + type_list + refs
    return header + bytes(data_at - 16) + bytes(data) + fork_map


def resources_of_type(fork, rtype):
    """The (id, bytes) of each resource of rtype, in map order; bounds-checked."""
    data_at, map_at, data_len, map_len = struct.unpack_from(">IIII", fork, 0)
    if map_at + map_len > len(fork) or data_at + data_len > len(fork):
        raise ValueError("resource fork: offsets past its end")
    type_list = map_at + struct.unpack_from(">H", fork, map_at + 24)[0]
    count = (struct.unpack_from(">H", fork, type_list)[0] + 1) & 0xFFFF
    found = []
    for i in range(count):
        t, n, ref_at = struct.unpack_from(">4sHH", fork, type_list + 2 + 8 * i)
        if t != rtype:
            continue
        for j in range(n + 1):
            rid, _, attr_offset = struct.unpack_from(">hHI", fork, type_list + ref_at + 12 * j)
            at = data_at + (attr_offset & 0xFFFFFF)
            size = struct.unpack_from(">I", fork, at)[0]
            if at + 4 + size > len(fork):
                raise ValueError("resource fork: a resource runs past its end")
            found.append((rid, bytes(fork[at + 4:at + 4 + size])))
    return found


def sampled_sound(snd):
    """What the first bufferCmd or soundCmd of a format 1 or 2 "snd " resource plays: a dict
    of the header's encoding, channels, rate (16.16), frames or packets, compression format
    and ID, and the sample data from the header's end to the resource's end."""
    fmt = struct.unpack_from(">H", snd, 0)[0]
    if fmt == 1:
        synths = struct.unpack_from(">H", snd, 2)[0]
        commands_at = 4 + 6 * synths
    elif fmt == 2:
        commands_at = 4
    else:
        raise ValueError(f"\"snd \" format {fmt}")
    commands = struct.unpack_from(">H", snd, commands_at)[0]
    for i in range(commands):
        cmd, _, param2 = struct.unpack_from(">HHI", snd, commands_at + 2 + 8 * i)
        if cmd & 0x7FFF in (80, 81):  # soundCmd, bufferCmd
            h = param2
            break
    else:
        raise ValueError("no sampled sound")
    encode = snd[h + 20]
    sound = {"encode": encode, "rate": struct.unpack_from(">I", snd, h + 8)[0]}
    if encode == 0x00:
        length = struct.unpack_from(">I", snd, h + 4)[0]
        sound.update(channels=1, count=length, data=snd[h + 22:h + 22 + length])
    else:
        sound.update(channels=struct.unpack_from(">I", snd, h + 4)[0],
                     count=struct.unpack_from(">I", snd, h + 22)[0], data=snd[h + 64:])
        if encode == 0xFE:
            sound.update(format=snd[h + 40:h + 44],
                         compression_id=struct.unpack_from(">h", snd, h + 56)[0])
    return sound


# ---- resources stored compressed --------------------------------------------------------------

RES_COMPRESSED = 0x01  # the resource attribute that marks a compressed resource


def compressed_resource_header(version, dcmp, length, params=bytes(4)):
    """The 18-byte header of a compressed resource: signature, header length, version (8 or 9),
    attributes, expanded length, then the version's own part with the 'dcmp' ID."""
    head = b"\xa8\x9fer" + struct.pack(">HBBI", 18, version, 1, length)
    if version == 8:
        return head + struct.pack(">BBhH", 0, 0, dcmp, 0)
    return head + struct.pack(">h", dcmp) + params


def dcmp1_literals(plain):
    """'dcmp' 1 of literals only: chunks of up to 255 bytes led by 0xD0 and their length."""
    out = bytearray(compressed_resource_header(8, 1, len(plain)))
    for at in range(0, len(plain), 255):
        chunk = plain[at:at + 255]
        out += bytes([0xD0, len(chunk)]) + chunk
    return bytes(out + b"\xff")


def dcmp2_literals(plain):
    """'dcmp' 2 in bitmap runs, every word literal (a zero bitmap before each eight words), the
    last byte of an odd length as it is."""
    out = bytearray(compressed_resource_header(9, 2, len(plain), bytes([0, 0, 0, 2])))
    even = len(plain) & ~1
    for at in range(0, even, 16):
        out += b"\x00" + plain[at:min(at + 16, even)]
    return bytes(out + plain[even:])


# ---- Finder information and carriers ---------------------------------------------------------

def finder_info(ftype, creator="VLts"):
    """32 bytes: FInfo (type, creator, flags, location, folder), then FXInfo, all zero."""
    return code(ftype) + code(creator) + bytes(24)


def apple_double(fork, info):
    """An AppleDouble version 2 header holding Finder information (entry 9) and a resource
    fork (entry 2)."""
    entries = [(9, info), (2, fork)]
    at = 26 + 12 * len(entries)
    head = struct.pack(">II16sH", 0x00051607, 0x00020000, bytes(16), len(entries))
    body = b""
    for entry_id, value in entries:
        head += struct.pack(">III", entry_id, at + len(body), len(value))
        body += value
    return head + body


def crc16_xmodem(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def macbinary2(name, ftype, creator, data_fork, resource_fork_bytes):
    """A MacBinary II file: the 128-byte header with its CRC, then each fork padded to a
    multiple of 128 bytes."""
    raw_name = name.encode("mac_roman")[:63]
    header = bytearray(128)
    header[1] = len(raw_name)
    header[2:2 + len(raw_name)] = raw_name
    header[65:73] = code(ftype) + code(creator)
    struct.pack_into(">II", header, 83, len(data_fork), len(resource_fork_bytes))
    struct.pack_into(">II", header, 91, 0xB0000000, 0xB0000000)  # created, modified
    header[122] = 129  # written by MacBinary II
    header[123] = 129  # needs MacBinary II to read
    struct.pack_into(">H", header, 124, crc16_xmodem(header[:124]))

    def padded(fork):
        return fork + bytes(-len(fork) % 128)

    return bytes(header) + padded(data_fork) + padded(resource_fork_bytes)


# ---- AIFF-C around compressed packets --------------------------------------------------------

def extended80(rate):
    """An integer sample rate as an IEEE 754 80-bit extended number."""
    rate = int(rate)
    exponent = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))


def aifc(channels, rate, packets, compression, data, sample_size=16):
    """An AIFF-C file whose sound data is the given compressed packets."""
    name = b"\x00\x00"  # an empty Pascal string, padded to an even length
    comm = (struct.pack(">hIh", channels, packets, sample_size) + extended80(rate)
            + compression + name)
    chunks = (b"FVER" + struct.pack(">II", 4, 0xA2805140)
              + b"COMM" + struct.pack(">I", len(comm)) + comm
              + b"SSND" + struct.pack(">III", 8 + len(data), 0, 0) + data + bytes(len(data) & 1))
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + b"AIFC" + chunks


def aiff_chunk(aiff, chunk_id):
    """The body of the first chunk of the given id in an AIFF or AIFF-C file."""
    pos = 12
    while pos + 8 <= len(aiff):
        cid, size = aiff[pos:pos + 4], struct.unpack_from(">I", aiff, pos + 4)[0]
        if cid == chunk_id:
            return aiff[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise ValueError(f"no {chunk_id!r} chunk")


# ---- BinHex 4.0 ------------------------------------------------------------------------------

BINHEX_ALPHABET = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"


def binhex_forks(text):
    """(name, type, creator, data fork, resource fork) of a BinHex 4.0 file; CRCs checked."""
    start = text.index(b"(This file must be converted with BinHex 4.0)")
    body = text[text.index(b":", start) + 1:]
    body = body[:body.index(b":")]
    bits, nbits, packed = 0, 0, bytearray()
    for ch in body:
        if ch in b" \t\r\n":
            continue
        bits = (bits << 6 | BINHEX_ALPHABET.index(chr(ch))) & 0xFFFF
        nbits += 6
        if nbits >= 8:
            nbits -= 8
            packed.append(bits >> nbits & 0xFF)
    # Run-length decoding: 0x90 n repeats the previous byte n times in all, 0x90 0 is 0x90.
    raw, i = bytearray(), 0
    while i < len(packed):
        b = packed[i]
        if b == 0x90 and i + 1 < len(packed):
            n = packed[i + 1]
            if n == 0:
                raw.append(0x90)
            else:
                raw += raw[-1:] * (n - 1)
            i += 2
        else:
            raw.append(b)
            i += 1

    def checked(at, size):
        part = bytes(raw[at:at + size])
        crc = struct.unpack_from(">H", raw, at + size)[0]
        if crc16_xmodem(part) != crc:
            raise ValueError("BinHex: CRC mismatch")
        return part, at + size + 2

    n = raw[0]
    head, at = checked(0, 1 + n + 1 + 4 + 4 + 2 + 4 + 4)
    name = head[1:1 + n]
    ftype, creator = head[2 + n:6 + n], head[6 + n:10 + n]
    data_len, rsrc_len = struct.unpack_from(">II", head, 12 + n)
    data, at = checked(at, data_len)
    rsrc, _ = checked(at, rsrc_len)
    return name, ftype, creator, data, rsrc


def binhex_runs(raw):
    """BinHex run-length coding of raw bytes: 0x90 escaped as 0x90 0, each run of three or
    more copies as the byte then 0x90 and the count (up to 255), longer runs in steps."""
    out, i = bytearray(), 0
    while i < len(raw):
        b, run = raw[i], 1
        while i + run < len(raw) and raw[i + run] == b and run < 255:
            run += 1
        out += b"\x90\x00" if b == 0x90 else bytes([b])
        if run >= 3:
            out += bytes([0x90, run])
            i += run
        else:
            i += 1
    return bytes(out)


def binhex_characters(coded):
    """The 6-bit characters for run-length coded bytes (base64's bit order, BinHex's
    alphabet), in 64-column lines between the two colons."""
    b64 = base64.b64encode(coded).rstrip(b"=")
    chars = b64.translate(bytes.maketrans(
        b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
        BINHEX_ALPHABET.encode()))
    lines = [chars[i:i + 64] for i in range(0, len(chars), 64)]
    return b":" + b"\n".join(lines) + b":\n"


def binhex_header(name, ftype, creator, data_len, rsrc_len):
    raw_name = name.encode("mac_roman")
    head = (bytes([len(raw_name)]) + raw_name + b"\x00" + code(ftype) + code(creator)
            + b"\x00\x00" + struct.pack(">II", data_len, rsrc_len))
    return head + struct.pack(">H", crc16_xmodem(head))


def binhex_of_zeros(name, ftype, data_len):
    """BinHex text whose data fork is data_len zero bytes and whose resource fork is empty,
    written the way the run-length coding allows: a zero, then runs of 255 copies. A few
    kilobytes of text stand for each megabyte of fork (the CRC of zeros is zero)."""
    full, rest = divmod(data_len - 1, 254)
    runs = b"\x00" + b"\x90\xff" * full + (bytes([0x90, rest + 1]) if rest > 1 else b"\x00" * rest)
    coded = binhex_runs(binhex_header(name, ftype, "VLts", data_len, 0)) + runs + b"\x00" * 4
    return (b"(This file must be converted with BinHex 4.0)\n\n" + binhex_characters(coded))
