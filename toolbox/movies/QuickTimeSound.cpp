#include "movies/QuickTimeSound.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "core/ByteOrder.h"
#include "sound/DecompressionParams.h"

namespace vorlane::movies {
namespace {

constexpr int kMaxAtoms = 4096;                 // bounds a walk over a damaged atom list
constexpr uint64_t kMaxSmallAtom = 64 * 1024;   // headers, descriptions, edit lists
constexpr uint64_t kMaxTableBytes = 64u << 20;  // chunk tables: about 16 million chunks
constexpr uint64_t kMaxChunks = kMaxTableBytes / 8;
constexpr uint16_t kMaxChannels = 64;

constexpr uint32_t Tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

struct Atom {
    uint32_t type = 0;
    uint64_t body = 0;  // position of the atom's contents
    uint64_t size = 0;  // bytes of contents
    bool cut = false;   // reaches past the end of the file: size is what the file holds
};

using Bytes = std::vector<uint8_t>;

uint16_t U16(const Bytes& b, size_t at) {
    return bytes::U16(b, at);
}
uint32_t U32(const Bytes& b, size_t at) {
    return bytes::U32(b, at);
}
uint64_t U64(const Bytes& b, size_t at) {
    return uint64_t(U32(b, at)) << 32 | U32(b, at + 4);
}

// Walks the atoms in [begin, end). visit returns false to stop early. The walk fails on an atom
// whose header is short or whose size is less than its header or reaches past end; at the top
// level (topSize != 0) the last atom may reach past the end of the file, which is where a
// truncated movie's sample data ends, and a size of 0 means "to the end of the file".
// Trailing bytes too few for an atom header are passed over when lenient.
template <typename Visit>
bool WalkAtoms(const ReadAt& read, uint64_t begin, uint64_t end, uint64_t topSize, bool lenient,
               Visit visit) {
    uint64_t pos = begin;
    for (int n = 0; n < kMaxAtoms; ++n) {
        if (pos == end)
            return true;
        if (end - pos < 8)
            return lenient;
        uint8_t head[16];
        if (!read(pos, head, 8))
            return false;
        const std::span<const uint8_t> h(head, sizeof head);
        uint64_t size = bytes::U32(h, 0);
        uint64_t header = 8;
        if (size == 1) {
            if (end - pos < 16 || !read(pos + 8, head + 8, 8))
                return false;
            size = uint64_t(bytes::U32(h, 8)) << 32 | bytes::U32(h, 12);
            header = 16;
        } else if (size == 0 && topSize) {
            size = end - pos;
        }
        if (size < header)
            return false;
        Atom a{bytes::U32(h, 4), pos + header, size - header};
        const bool last = size >= end - pos;
        if (size > end - pos) {
            if (!topSize)
                return false;
            a.size = end - a.body;  // cut short with the file
            a.cut = true;
        }
        if (!visit(a))
            return true;
        if (last)
            return true;
        pos += size;
    }
    return false;
}

// The contents of a small atom, or nothing when it is larger than any such atom is.
std::optional<Bytes> Contents(const ReadAt& read, const Atom& a, uint64_t limit = kMaxSmallAtom) {
    if (a.size > limit)
        return std::nullopt;
    Bytes b(size_t(a.size));
    if (!b.empty() && !read(a.body, b.data(), b.size()))
        return std::nullopt;
    return b;
}

// A full atom's contents after its version and flags, with the entry count checked against the
// room the entries take.
bool CountedTable(const Bytes& b, size_t head, size_t entryBytes, uint32_t* count) {
    if (b.size() < head + 4)
        return false;
    *count = U32(b, head);
    return (b.size() - head - 4) / entryBytes >= *count;
}

struct Tables {
    std::optional<Bytes> stsd, stts, stsc, stsz, stco;
    bool co64 = false;
};

struct Track {
    bool sound = false;
    uint32_t timeScale = 0;
    uint64_t duration = 0;
    std::optional<Bytes> edits;
    bool selfContained = true;
    Tables tables;
};

struct MovieAtoms {
    uint32_t timeScale = 0;
    int tracks = 0;
    Track track;
};

bool SetOnce(std::optional<Bytes>& slot, std::optional<Bytes> value) {
    if (slot || !value)
        return false;
    slot = std::move(value);
    return true;
}

bool ReadStbl(const ReadAt& read, const Atom& stbl, Tables& t) {
    bool ok = true;
    bool walked = WalkAtoms(read, stbl.body, stbl.body + stbl.size, 0, false, [&](const Atom& a) {
        switch (a.type) {
            case Tag("stsd"):
                ok = SetOnce(t.stsd, Contents(read, a));
                break;
            case Tag("stts"):
                ok = SetOnce(t.stts, Contents(read, a));
                break;
            case Tag("stsc"):
                ok = SetOnce(t.stsc, Contents(read, a, kMaxTableBytes));
                break;
            case Tag("stsz"):
                ok = SetOnce(t.stsz, Contents(read, a));  // a table of sizes is declined
                break;
            case Tag("stco"):
            case Tag("co64"):
                ok = SetOnce(t.stco, Contents(read, a, kMaxTableBytes));
                t.co64 = a.type == Tag("co64");
                break;
            default:
                break;
        }
        return ok;
    });
    return walked && ok;
}

// The data reference: only sample data in this file itself is read here.
bool ReadDinf(const ReadAt& read, const Atom& dinf, Track& track) {
    bool ok = true;
    bool walked = WalkAtoms(read, dinf.body, dinf.body + dinf.size, 0, false, [&](const Atom& a) {
        if (a.type != Tag("dref"))
            return true;
        auto b = Contents(read, a);
        // One entry, flagged as this file (flags bit 0).
        ok = b && b->size() >= 20 && U32(*b, 4) == 1 && (U32(*b, 16) & 1);
        track.selfContained = ok;
        return ok;
    });
    return walked && ok;
}

bool ReadMdia(const ReadAt& read, const Atom& mdia, Track& track) {
    bool ok = true;
    bool walked = WalkAtoms(read, mdia.body, mdia.body + mdia.size, 0, false, [&](const Atom& a) {
        if (a.type == Tag("mdhd")) {
            auto b = Contents(read, a);
            if (!b || b->empty())
                return ok = false;
            if ((*b)[0] == 1 && b->size() >= 32) {
                track.timeScale = U32(*b, 20);
                track.duration = U64(*b, 24);
            } else if ((*b)[0] == 0 && b->size() >= 20) {
                track.timeScale = U32(*b, 12);
                track.duration = U32(*b, 16);
            } else {
                return ok = false;
            }
        } else if (a.type == Tag("hdlr")) {
            auto b = Contents(read, a);
            if (!b || b->size() < 12)
                return ok = false;
            track.sound = U32(*b, 8) == Tag("soun");
            return ok = track.sound;
        } else if (a.type == Tag("minf")) {
            ok = WalkAtoms(read, a.body, a.body + a.size, 0, false,
                           [&](const Atom& m) {
                               if (m.type == Tag("stbl"))
                                   return ok = ReadStbl(read, m, track.tables);
                               if (m.type == Tag("dinf"))
                                   return ok = ReadDinf(read, m, track);
                               return true;
                           }) &&
                 ok;
        }
        return ok;
    });
    return walked && ok;
}

bool ReadTrak(const ReadAt& read, const Atom& trak, Track& track) {
    bool ok = true;
    bool walked = WalkAtoms(read, trak.body, trak.body + trak.size, 0, false, [&](const Atom& a) {
        if (a.type == Tag("mdia"))
            return ok = ReadMdia(read, a, track);
        if (a.type == Tag("edts")) {
            ok = WalkAtoms(read, a.body, a.body + a.size, 0, false,
                           [&](const Atom& e) {
                               if (e.type == Tag("elst"))
                                   ok = SetOnce(track.edits, Contents(read, e));
                               return ok;
                           }) &&
                 ok;
        }
        // A channel layout outside the sample description is libavformat's to weigh.
        if (a.type == Tag("chan"))
            ok = false;
        return ok;
    });
    return walked && ok;
}

bool ReadMoov(const ReadAt& read, const Atom& moov, MovieAtoms& m) {
    bool ok = true;
    bool walked = WalkAtoms(read, moov.body, moov.body + moov.size, 0, false, [&](const Atom& a) {
        switch (a.type) {
            case Tag("mvhd"): {
                auto b = Contents(read, a);
                if (!b || b->empty())
                    return ok = false;
                const size_t at = (*b)[0] == 1 ? 20 : 12;
                if (b->size() < at + 4)
                    return ok = false;
                m.timeScale = U32(*b, at);
                break;
            }
            case Tag("trak"):
                if (++m.tracks > 1)
                    return ok = false;  // other tracks beside the sound: libavformat's
                ok = ReadTrak(read, a, m.track);
                break;
            case Tag("cmov"):  // a compressed movie header
            case Tag("mvex"):  // a fragmented movie
                ok = false;
                break;
            default:
                break;
        }
        return ok;
    });
    return walked && ok;
}

// Only an edit list that plays the whole media from its start at normal rate is taken: it
// leaves every sample in place, as having none does.
bool EditsKeepEverything(const Track& track, uint32_t movieScale) {
    if (!track.edits)
        return true;
    const Bytes& b = *track.edits;
    if (b.size() < 8)
        return false;
    const bool wide = b[0] == 1;
    const uint32_t count = U32(b, 4);
    if (count == 0)
        return true;
    if (count != 1 || b.size() < 8 + (wide ? 20u : 12u) || movieScale == 0)
        return false;
    const uint64_t length = wide ? U64(b, 8) : U32(b, 8);
    const uint64_t mediaTime = wide ? U64(b, 16) : U32(b, 12);
    const uint32_t rate = U32(b, wide ? 24 : 16);
    if (mediaTime != 0 || rate != 0x00010000)
        return false;
    // length / movieScale >= duration / timeScale, in exact integers.
    using Wide = unsigned __int128;
    return Wide(length) * track.timeScale >= Wide(track.duration) * movieScale;
}

// libavformat's codec for a QuickTime sound format, before the sample size adjusts it.
AVCodecID FormatCodec(uint32_t format) {
    switch (format) {
        case Tag("raw "):
            return AV_CODEC_ID_PCM_U8;
        case Tag("twos"):
            return AV_CODEC_ID_PCM_S16BE;
        case Tag("sowt"):
            return AV_CODEC_ID_PCM_S16LE;
        case Tag("in24"):
            return AV_CODEC_ID_PCM_S24BE;
        case Tag("in32"):
            return AV_CODEC_ID_PCM_S32BE;
        case Tag("fl32"):
            return AV_CODEC_ID_PCM_F32BE;
        case Tag("fl64"):
            return AV_CODEC_ID_PCM_F64BE;
        case Tag("ulaw"):
            return AV_CODEC_ID_PCM_MULAW;
        case Tag("alaw"):
            return AV_CODEC_ID_PCM_ALAW;
        case Tag("ima4"):
            return AV_CODEC_ID_ADPCM_IMA_QT;
        default:
            return AV_CODEC_ID_NONE;
    }
}

// Linear PCM of a version 2 description, from its flags (bit 0 float, 1 big-endian, 2 signed).
AVCodecID LpcmCodec(uint32_t bits, uint32_t flags) {
    const bool big = flags & 2;
    if (flags & 1) {
        if (bits == 32)
            return big ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
        if (bits == 64)
            return big ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
        return AV_CODEC_ID_NONE;
    }
    if (bits == 8)
        return (flags & 4) ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
    if (!(flags & 4))
        return AV_CODEC_ID_NONE;  // unsigned wider samples: libavformat's
    switch (bits) {
        case 16:
            return big ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
        case 24:
            return big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
        case 32:
            return big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
        default:
            return AV_CODEC_ID_NONE;
    }
}

// The sample size field adjusts the 8- and 16-bit codes, as libavformat reads old files.
AVCodecID BySampleSize(AVCodecID codec, int bits) {
    switch (codec) {
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_U8:
            return bits == 16 ? AV_CODEC_ID_PCM_S16BE : codec;
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE: {
            const bool be = codec == AV_CODEC_ID_PCM_S16BE;
            if (bits == 8)
                return AV_CODEC_ID_PCM_S8;
            if (bits == 24)
                return be ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
            if (bits == 32)
                return be ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
            return codec;
        }
        default:
            return codec;
    }
}

AVCodecID LittleEndian(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_PCM_S24BE:
            return AV_CODEC_ID_PCM_S24LE;
        case AV_CODEC_ID_PCM_S32BE:
            return AV_CODEC_ID_PCM_S32LE;
        case AV_CODEC_ID_PCM_F32BE:
            return AV_CODEC_ID_PCM_F32LE;
        case AV_CODEC_ID_PCM_F64BE:
            return AV_CODEC_ID_PCM_F64LE;
        default:
            return codec;
    }
}

int BitsPerSample(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_ADPCM_IMA_QT:
            return 4;
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_MULAW:
        case AV_CODEC_ID_PCM_ALAW:
            return 8;
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S16LE:
            return 16;
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_S24LE:
            return 24;
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F32LE:
            return 32;
        case AV_CODEC_ID_PCM_F64BE:
        case AV_CODEC_ID_PCM_F64LE:
            return 64;
        default:
            return 0;
    }
}

struct Description {
    QuickTimeSound sound;
    uint32_t samplesPerFrame = 0;  // of a version 1 or 2 description; 0 = not given
    uint32_t sampleSize = 0;       // bytes of one frame of linear PCM
};

// The atoms after a sound description's fixed fields: the byte order and the channel layout.
bool ReadExtensions(const ReadAt& read, uint64_t begin, uint64_t end, Description& d) {
    bool ok = true;
    auto visit = [&](const Atom& a, auto& self) -> bool {
        if (a.type == Tag("enda")) {
            uint8_t e[2];
            if (a.size < 2 || !read(a.body, e, 2))
                return ok = false;
            if (e[1] == 1)
                d.sound.codec = LittleEndian(d.sound.codec);
        } else if (a.type == Tag("wave")) {
            ok = WalkAtoms(read, a.body, a.body + a.size, 0, true,
                           [&](const Atom& w) { return self(w, self); }) &&
                 ok;
        } else if (a.type == Tag("chan")) {
            auto b = Contents(read, a);
            if (!b || b->size() < 16 || d.sound.channelMask)
                return ok = false;
            const uint32_t layout = U32(*b, 4);
            const uint32_t bitmap = U32(*b, 8);
            const uint16_t ch = d.sound.channels;
            if (layout == 0x10000 && bitmap < (1u << 18) && std::popcount(bitmap) == ch)
                d.sound.channelMask = bitmap;  // the same bits as libav's channel masks
            else if (layout == (100u << 16 | 1) && ch == 1)
                d.sound.channelMask = 0x4;  // mono: front centre
            else if (layout == (101u << 16 | 2) && ch == 2)
                d.sound.channelMask = 0x3;  // stereo: front left and right
            else
                return ok = false;
        }
        return ok;
    };
    return WalkAtoms(read, begin, end, 0, true, [&](const Atom& a) { return visit(a, visit); }) &&
           ok;
}

// The one sample description of stsd contents b, read through read (over b itself).
std::optional<Description> ReadDescription(const ReadAt& read, const Bytes& b) {
    uint32_t count = 0;
    if (b.size() < 8 + 36 || (count = U32(b, 4)) != 1)
        return std::nullopt;
    const uint32_t entry = U32(b, 8);
    if (entry < 36 || entry > b.size() - 8 || U16(b, 8 + 14) != 1)
        return std::nullopt;
    const size_t f = 8 + 16;  // the sound fields
    Description d;
    QuickTimeSound& s = d.sound;
    const uint32_t format = U32(b, 8 + 4);
    s.codecTag = uint32_t(b[8 + 4]) | uint32_t(b[8 + 5]) << 8 | uint32_t(b[8 + 6]) << 16 |
                 uint32_t(b[8 + 7]) << 24;
    const uint16_t version = U16(b, f);
    uint32_t channels = U16(b, f + 8);
    int bits = U16(b, f + 10);
    s.rate = U32(b, f + 16) >> 16;
    s.codec = FormatCodec(format);
    size_t fixed = 36;
    if (version == 1) {
        fixed += 16;
        if (entry < fixed)
            return std::nullopt;
        d.samplesPerFrame = U32(b, f + 20);
    } else if (version == 2) {
        fixed += 36;
        if (entry < fixed)
            return std::nullopt;
        double rate = 0;
        const uint64_t raw = U64(b, f + 24);
        std::memcpy(&rate, &raw, sizeof rate);
        if (!(rate >= 1 && rate <= sound::kMostSampleRate) || rate != std::floor(rate))
            return std::nullopt;
        s.rate = uint32_t(rate);
        channels = U32(b, f + 32);
        bits = int(U32(b, f + 40));
        d.samplesPerFrame = U32(b, f + 52);
        if (format == Tag("lpcm"))
            s.codec = LpcmCodec(uint32_t(bits), U32(b, f + 44));
    } else if (version != 0) {
        return std::nullopt;
    }
    if (s.codec == AV_CODEC_ID_NONE || channels == 0 || channels > kMaxChannels || s.rate == 0 ||
        s.rate > sound::kMostSampleRate)
        return std::nullopt;
    s.channels = uint16_t(channels);
    s.codec = BySampleSize(s.codec, bits);
    s.bitsPerCodedSample = BitsPerSample(s.codec);
    d.sampleSize = uint32_t(s.bitsPerCodedSample / 8) * s.channels;
    if (!ReadExtensions(read, 8 + fixed, 8 + uint64_t(entry), d))
        return std::nullopt;
    return d;
}

struct ChunkRun {
    uint32_t firstChunk;  // 1-based
    uint32_t samples;
};

}  // namespace

std::optional<QuickTimeSound> ReadQuickTimeSound(uint64_t size, const ReadAt& read) {
    uint8_t head[8];
    if (size < 16 || !read(0, head, 8))
        return std::nullopt;
    // What a QuickTime movie opens with.
    const uint32_t first = bytes::U32(std::span<const uint8_t>(head, 8), 4);
    bool opens = false;
    for (uint32_t t :
         {Tag("ftyp"), Tag("moov"), Tag("mdat"), Tag("wide"), Tag("free"), Tag("skip")})
        opens = opens || first == t;
    if (!opens)
        return std::nullopt;

    MovieAtoms movie;
    bool haveMoov = false;
    bool ok = true;
    bool walked = WalkAtoms(read, 0, size, size, false, [&](const Atom& a) {
        if (a.type == Tag("ftyp")) {
            // An MPEG-4 brand reads the sample descriptions by other rules.
            uint8_t brand[4];
            ok = a.size >= 4 && read(a.body, brand, 4) && std::memcmp(brand, "qt  ", 4) == 0;
        } else if (a.type == Tag("moov")) {
            // A movie atom cut short may have lost tracks: libavformat's to read.
            ok = !haveMoov && !a.cut && ReadMoov(read, a, movie);
            haveMoov = true;
        } else if (a.type == Tag("moof")) {
            ok = false;
        }
        return ok;
    });
    if (!walked || !ok || !haveMoov || movie.tracks != 1)
        return std::nullopt;
    const Track& track = movie.track;
    const Tables& t = track.tables;
    if (!track.sound || !track.selfContained || !t.stsd || !t.stts || !t.stsc || !t.stsz ||
        !t.stco || !EditsKeepEverything(track, movie.timeScale))
        return std::nullopt;

    // The description's extensions are read from the stsd contents already in memory.
    const Bytes& stsdBytes = *t.stsd;
    const ReadAt fromStsd = [&stsdBytes](uint64_t pos, void* dst, size_t n) {
        if (pos > stsdBytes.size() || n > stsdBytes.size() - pos)
            return false;
        std::memcpy(dst, stsdBytes.data() + pos, n);
        return true;
    };
    auto d = ReadDescription(fromStsd, stsdBytes);
    if (!d || track.timeScale != d->sound.rate)
        return std::nullopt;
    QuickTimeSound& s = d->sound;
    const bool ima4 = s.codec == AV_CODEC_ID_ADPCM_IMA_QT;

    // Time to sample: one run of samples of one duration.
    uint32_t n = 0;
    if (!CountedTable(*t.stts, 4, 8, &n) || n != 1)
        return std::nullopt;
    const uint64_t samples = U32(*t.stts, 8);
    const uint32_t delta = U32(*t.stts, 12);
    // Sample sizes: one size for all.
    if (t.stsz->size() < 12 || U32(*t.stsz, 4) == 0)
        return std::nullopt;
    const uint32_t stszSize = U32(*t.stsz, 4);
    const uint32_t stszCount = U32(*t.stsz, 8);
    // Samples to chunks.
    uint32_t runs = 0;
    if (!CountedTable(*t.stsc, 4, 12, &runs) || runs == 0)
        return std::nullopt;
    uint32_t chunks = 0;
    if (!CountedTable(*t.stco, 4, t.co64 ? 8 : 4, &chunks) || chunks == 0 || chunks > kMaxChunks)
        return std::nullopt;
    std::vector<ChunkRun> table;
    table.reserve(runs);
    for (uint32_t i = 0; i < runs; ++i) {
        const size_t at = 8 + size_t(i) * 12;
        ChunkRun r{U32(*t.stsc, at), U32(*t.stsc, at + 4)};
        const bool ordered =
            table.empty() ? r.firstChunk == 1 : r.firstChunk > table.back().firstChunk;
        if (!ordered || r.firstChunk > chunks || r.samples == 0 || U32(*t.stsc, at + 8) != 1)
            return std::nullopt;
        table.push_back(r);
    }

    // libavformat reads a track whose samples last one frame each chunk by chunk, the size of a
    // chunk from the description; any other track sample by sample, the size from stsz.
    const bool byChunk = delta == 1;
    uint32_t framesPer = 1;
    uint32_t bytesPer = d->sampleSize;
    if (ima4) {
        framesPer = 64;
        bytesPer = 34u * s.channels;
        if (!byChunk && delta != 64)
            return std::nullopt;
        if (!byChunk)
            bytesPer = stszSize;
    } else if (!byChunk || d->samplesPerFrame > 1 || bytesPer == 0) {
        return std::nullopt;
    }
    if (byChunk) {
        for (size_t i = 0; i + 1 < table.size(); ++i)
            if (table[i].samples % framesPer != 0)
                return std::nullopt;  // chunks that split a packet: libavformat gives up
    }

    uint64_t totalSamples = 0;
    uint64_t streamBytes = 0;
    bool ended = false;
    size_t run = 0;
    for (uint32_t c = 0; c < chunks; ++c) {
        while (run + 1 < table.size() && c + 1 >= table[run + 1].firstChunk)
            ++run;
        const uint64_t inChunk = table[run].samples;
        totalSamples += inChunk;
        const uint64_t chunkBytes =
            byChunk ? inChunk / framesPer * bytesPer : inChunk * uint64_t(bytesPer);
        streamBytes += chunkBytes;
        if (ended || chunkBytes == 0)
            continue;
        const size_t at = 8 + size_t(c) * (t.co64 ? 8 : 4);
        const uint64_t where = t.co64 ? U64(*t.stco, at) : U32(*t.stco, at);
        // The reading stops at the first chunk that the file does not hold whole.
        if (where >= size) {
            ended = true;
            continue;
        }
        const uint64_t bytes = std::min(chunkBytes, size - where);
        ended = bytes < chunkBytes;
        s.chunks.push_back({where, bytes});
    }
    const uint64_t frames = byChunk ? samples : samples * delta;
    if (totalSamples != samples || (!byChunk && stszCount != samples) || track.duration != frames ||
        s.chunks.empty())
        return std::nullopt;
    if (!byChunk && frames > 0)
        s.bitRate =
            int64_t(static_cast<unsigned __int128>(streamBytes) * 8 * track.timeScale / frames);
    return s;
}

}  // namespace vorlane::movies
