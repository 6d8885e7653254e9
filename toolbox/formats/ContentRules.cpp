// The content rules of the sound formats: the Finder type of a file from the first bytes of
// its data fork, tried in order, the first that matches giving the type. The same table is in
// docs/finder-types.md.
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
#include "formats/ContentRules.h"

#include "formats/MpegAudio.h"

namespace vorlane::formats {
namespace {

using Bytes = std::span<const uint8_t>;
using Rule = std::optional<OSType> (*)(Bytes head);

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

std::optional<OSType> RiffWave(Bytes head) {
    if ((Starts(head, 0, "RIFF") || Starts(head, 0, "RF64")) && Starts(head, 8, "WAVE"))
        return FourCC("WAVE");
    return std::nullopt;
}

std::optional<OSType> IffAudio(Bytes head) {
    if (!Starts(head, 0, "FORM"))
        return std::nullopt;
    if (Starts(head, 8, "AIFF"))
        return FourCC("AIFF");
    if (Starts(head, 8, "AIFC"))
        return FourCC("AIFC");
    return std::nullopt;
}

std::optional<OSType> IsoMedia(Bytes head) {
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

std::optional<OSType> Flac(Bytes head) {
    if (Starts(head, 0, "fLaC"))
        return FourCC("FLAC");
    return std::nullopt;
}

std::optional<OSType> Ogg(Bytes head) {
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

std::optional<OSType> SunAudio(Bytes head) {
    if (Starts(head, 0, ".snd"))
        return FourCC("ULAW");
    return std::nullopt;
}

bool MpegAudioStream(Bytes head, size_t at) {
    auto first = MpegAudioHeaderAt(head, at);
    if (!first || first->bytes < 4)
        return false;
    size_t next = at + first->bytes;
    if (next + 4 > head.size())
        return true;  // the head ends inside the first frame
    auto second = MpegAudioHeaderAt(head, next);
    return second && second->version == first->version && second->layer == first->layer &&
           second->rateIndex == first->rateIndex;
}

std::optional<OSType> Id3Tagged(Bytes head) {
    const std::optional<uint64_t> tag = Id3v2TagBytes(head);
    if (!tag)
        return std::nullopt;
    const size_t after = size_t(*tag);
    if (Starts(head, after, "fLaC"))
        return FourCC("FLAC");
    if (AdtsFrameLength(head, after))
        return FourCC("AAC ");
    return FourCC("MPG3");
}

std::optional<OSType> Adts(Bytes head) {
    if (AdtsFrameLength(head, 0))
        return FourCC("AAC ");
    return std::nullopt;
}

std::optional<OSType> MpegAudio(Bytes head) {
    if (MpegAudioStream(head, 0))
        return FourCC("MPG3");
    return std::nullopt;
}

constexpr Rule kRules[] = {
    RiffWave, IffAudio, IsoMedia, Flac, Ogg, SunAudio, Id3Tagged, Adts, MpegAudio,
};

}  // namespace

std::optional<OSType> TypeByContentRules(std::span<const uint8_t> head) {
    for (Rule rule : kRules) {
        if (auto type = rule(head))
            return type;
    }
    return std::nullopt;
}

}  // namespace vorlane::formats
