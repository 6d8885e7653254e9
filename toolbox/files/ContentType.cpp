// Content sniffing: the Finder type of a file without Finder information, from the first
// bytes of its data fork. The file's name is never consulted. Rules are tried in order; the
// first that matches gives the type. The same table is in docs/finder-types.md.
//
//   bytes at the start of the data fork                               type
//   ----------------------------------------------------------------  ------
//   "RIFF" or "RF64", size, "WAVE"                                    "WAVE"
//   "FORM", size, "AIFF"                                              "AIFF"
//   "FORM", size, "AIFC"                                              "AIFC"
//   size, "ftyp", major brand "qt  "                                  "MooV"
//   size, "ftyp", major brand "M4A ", "M4B " or "M4P "                "M4A "
//   size, "ftyp", any other major brand (isom, mp41, mp42, 3gp...)    "mpg4"
//   size, then "moov", "mdat", "wide", "free", "skip" or "pnot"       "MooV"
//   "fLaC"                                                            "FLAC"
//   "OggS" page whose first packet starts "\x01vorbis"                "OggV"
//   "OggS" page whose first packet starts "OpusHead"                  "Opus"
//   any other "OggS" page                                             "OggS"
//   ".snd" (Sun/NeXT audio)                                           "ULAW"
//   ID3v2 tag ("ID3", version < 0xFF, syncsafe size), then: "fLaC"    "FLAC"
//                                              then: ADTS header      "AAC "
//                                              otherwise              "MPG3"
//   ADTS header (sync 0xFFF, layer 0, valid rate index, length >= 7)  "AAC "
//   MPEG audio frame header (sync 0x7FF, valid version, layer,        "MPG3"
//     bit rate and rate), followed by a second matching header when
//     the first frame ends inside the head
//   a "snd " resource's own bytes (see IsSoundResourceData)           "sfil"
//   anything else                                                     "????"
//
// The creator of a derived type is always "????".
#include "files/ContentType.h"
#include "files/carriers/SoundResourceFile.h"  // the resource-fork rule
#include "resources/BigEndian.h"

#include <optional>

namespace vorlane::files {
namespace {

using Bytes = std::span<const uint8_t>;
using Rule = std::optional<OSType> (*)(Bytes head, const MacFileParts& parts);

bool Starts(Bytes head, size_t at, const char* text, size_t n) {
    if (head.size() < at + n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (head[at + i] != uint8_t(text[i]))
            return false;
    }
    return true;
}

template <size_t N>
bool Starts(Bytes head, size_t at, const char (&text)[N]) {
    return Starts(head, at, text, N - 1);
}

std::optional<OSType> RiffWave(Bytes head, const MacFileParts&) {
    if ((Starts(head, 0, "RIFF") || Starts(head, 0, "RF64")) && Starts(head, 8, "WAVE"))
        return FourCC("WAVE");
    return std::nullopt;
}

std::optional<OSType> IffAudio(Bytes head, const MacFileParts&) {
    if (!Starts(head, 0, "FORM"))
        return std::nullopt;
    if (Starts(head, 8, "AIFF"))
        return FourCC("AIFF");
    if (Starts(head, 8, "AIFC"))
        return FourCC("AIFC");
    return std::nullopt;
}

std::optional<OSType> IsoMedia(Bytes head, const MacFileParts&) {
    if (head.size() < 8)
        return std::nullopt;
    if (Starts(head, 4, "ftyp")) {
        if (Starts(head, 8, "qt  "))
            return FourCC("MooV");
        if (Starts(head, 8, "M4A ") || Starts(head, 8, "M4B ") || Starts(head, 8, "M4P "))
            return FourCC("M4A ");
        return FourCC("mpg4");
    }
    // Older QuickTime files start straight with a top-level atom.
    for (const char* atom : {"moov", "mdat", "wide", "free", "skip", "pnot"}) {
        if (Starts(head, 4, atom, 4))
            return FourCC("MooV");
    }
    return std::nullopt;
}

std::optional<OSType> Flac(Bytes head, const MacFileParts&) {
    if (Starts(head, 0, "fLaC"))
        return FourCC("FLAC");
    return std::nullopt;
}

std::optional<OSType> Ogg(Bytes head, const MacFileParts&) {
    if (!Starts(head, 0, "OggS"))
        return std::nullopt;
    // The first packet follows the 27-byte page header and its segment table.
    if (head.size() > 26) {
        size_t packet = 27 + size_t(head[26]);
        if (Starts(head, packet, "\x01vorbis"))
            return FourCC("OggV");
        if (Starts(head, packet, "OpusHead"))
            return FourCC("Opus");
    }
    return FourCC("OggS");
}

std::optional<OSType> SunAudio(Bytes head, const MacFileParts&) {
    if (Starts(head, 0, ".snd"))
        return FourCC("ULAW");
    return std::nullopt;
}

// Length of the ADTS frame at `at`, or 0 when there is none.
size_t AdtsFrameLength(Bytes head, size_t at) {
    if (head.size() < at + 7)
        return 0;
    const uint8_t* h = head.data() + at;
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
        return 0;  // sync, layer 0
    if (((h[2] >> 2) & 0x0F) >= 13)
        return 0;  // sampling frequency index
    size_t length = size_t(h[3] & 0x03) << 11 | size_t(h[4]) << 3 | size_t(h[5] >> 5);
    return length >= 7 ? length : 0;
}

struct MpegHeader {
    size_t frameLength;
    uint8_t version, layer, rateIndex;
};

std::optional<MpegHeader> MpegAudioHeader(Bytes head, size_t at) {
    if (head.size() < at + 4)
        return std::nullopt;
    const uint8_t* h = head.data() + at;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return std::nullopt;
    uint8_t version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    uint8_t layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I, 0: reserved
    uint8_t bitrateIndex = h[2] >> 4;
    uint8_t rateIndex = (h[2] >> 2) & 3;
    uint8_t padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;

    static constexpr uint16_t kV1[3][15] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
    };
    static constexpr uint16_t kV2[3][15] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    };
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    bool v1 = version == 3;
    uint32_t kbps = (v1 ? kV1 : kV2)[layer - 1][bitrateIndex];
    uint32_t rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    size_t length;
    if (layer == 3) {
        length = (12 * kbps * 1000 / rate + padding) * 4;
    } else {
        uint32_t factor = (layer == 1 && !v1) ? 72 : 144;
        length = factor * kbps * 1000 / rate + padding;
    }
    return MpegHeader{length, version, layer, rateIndex};
}

bool MpegAudioStream(Bytes head, size_t at) {
    auto first = MpegAudioHeader(head, at);
    if (!first || first->frameLength < 4)
        return false;
    size_t next = at + first->frameLength;
    if (next + 4 > head.size())
        return true;  // the head ends inside the first frame
    auto second = MpegAudioHeader(head, next);
    return second && second->version == first->version && second->layer == first->layer &&
           second->rateIndex == first->rateIndex;
}

std::optional<OSType> Id3Tagged(Bytes head, const MacFileParts&) {
    if (!Starts(head, 0, "ID3") || head.size() < 10 || head[3] == 0xFF || head[4] == 0xFF)
        return std::nullopt;
    if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
        return std::nullopt;  // not syncsafe
    size_t size = size_t(head[6]) << 21 | size_t(head[7]) << 14 | size_t(head[8]) << 7 | head[9];
    size_t after = 10 + size + ((head[5] & 0x10) ? 10 : 0);  // footer flag
    if (Starts(head, after, "fLaC"))
        return FourCC("FLAC");
    if (AdtsFrameLength(head, after))
        return FourCC("AAC ");
    return FourCC("MPG3");
}

std::optional<OSType> Adts(Bytes head, const MacFileParts&) {
    if (AdtsFrameLength(head, 0))
        return FourCC("AAC ");
    return std::nullopt;
}

std::optional<OSType> MpegAudio(Bytes head, const MacFileParts&) {
    if (MpegAudioStream(head, 0))
        return FourCC("MPG3");
    return std::nullopt;
}

// Sound commands that a "snd " resource may hold, by number: null, quiet, flush, reInit,
// wait, pause, resume, callBack, sync; the note commands (40-44); waveTable, phase; sound,
// buffer, rate.
bool IsKnownCommand(uint16_t cmd) {
    switch (cmd) {
        case 0:
        case 3:
        case 4:
        case 5:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 40:
        case 41:
        case 42:
        case 43:
        case 44:
        case 60:
        case 61:
        case 80:
        case 81:
        case 82:
            return true;
        default:
            return false;
    }
}

std::optional<OSType> SoundResourceData(Bytes head, const MacFileParts&) {
    if (IsSoundResourceData(head))
        return FourCC("sfil");
    return std::nullopt;
}

// Rules over the resource fork (parts.resourceFork) join this table here, ahead of the
// data-fork rules: a file whose resource fork holds "snd " resources is "sfil".
constexpr Rule kRules[] = {
    SoundResourceFileType,  // empty data fork, "snd " resources: "sfil" (files/carriers)
    RiffWave,
    IffAudio,
    IsoMedia,
    Flac,
    Ogg,
    SunAudio,
    Id3Tagged,
    Adts,
    MpegAudio,
    SoundResourceData,
};

}  // namespace

bool IsSoundResourceData(std::span<const uint8_t> head) {
    constexpr uint16_t kDataOffsetFlag = 0x8000;
    constexpr size_t kMaxSynths = 4;
    if (head.size() < 6)
        return false;
    const uint16_t format = bytes::U16(head, 0);
    size_t countAt = 4;  // format 2: after the reference count
    uint16_t firstSynth = 0;
    if (format == 1) {
        const size_t synths = bytes::U16(head, 2);
        if (synths > kMaxSynths || head.size() < 4 + synths * 6 + 2)
            return false;
        for (size_t i = 0; i < synths; ++i) {
            uint16_t id = bytes::U16(head, 4 + i * 6);
            if (id != 1 && id != 3 && id != 5)  // square wave, wave table, sampled
                return false;
        }
        firstSynth = synths ? bytes::U16(head, 4) : 0;
        countAt = 4 + synths * 6;
    } else if (format != 2) {
        return false;
    }
    if (head.size() < countAt + 2)
        return false;
    const size_t commands = bytes::U16(head, countAt);
    const size_t listEnd = countAt + 2 + commands * 8;
    if (commands == 0 || listEnd > head.size())
        return false;
    bool notes = false;
    for (size_t at = countAt + 2; at < listEnd; at += 8) {
        const uint16_t cmd = bytes::U16(head, at);
        const uint16_t plain = cmd & ~kDataOffsetFlag;
        if (!IsKnownCommand(plain))
            return false;
        notes = notes || plain == 40 || plain == 42;
        if (plain != 80 && plain != 81)
            continue;
        // The first sampled-sound command decides: a sound header after the list, in the
        // resource, with its samples following it and a rate of at least 1 Hz.
        const uint32_t header = bytes::U32(head, at + 4);
        if (!(cmd & kDataOffsetFlag) || header < listEnd || header > head.size() ||
            head.size() - header < 22)
            return false;
        const uint8_t encode = head[header + 20];
        return bytes::U32(head, header) == 0 && bytes::U32(head, header + 8) >= 0x10000 &&
               (encode == 0x00 || encode == 0xFF || encode == 0xFE);
    }
    // No sampled sound: notes for the square-wave or wave-table synthesizer.
    return format == 1 && (firstSynth == 1 || firstSynth == 3) && notes;
}

OSType TypeFromContents(std::span<const uint8_t> head, const MacFileParts& parts) {
    if (head.size() > kContentTypeHeadBytes)
        head = head.first(kContentTypeHeadBytes);
    for (Rule rule : kRules) {
        if (auto type = rule(head, parts))
            return *type;
    }
    return FourCC("????");
}

}  // namespace vorlane::files
