#include "movies/PcmHeaders.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/ByteOrder.h"
#include "formats/Codecs.h"
#include "sound/DecompressionParams.h"

namespace vorlane::movies {
namespace {

constexpr int kMaxChunks = 4096;  // bounds the walk over a damaged chunk list
constexpr uint16_t kMaxChannels = 64;

struct Chunk {
    char id[4];
    uint64_t body;  // position of the chunk's bytes
    uint32_t size;
};

// Walks the chunks that follow a 12-byte RIFF or FORM header, calling visit for each until it
// returns false or the file ends; false when a chunk header cannot be read or there are more
// chunks than any real file has.
template <typename Visit>
bool WalkChunks(uint64_t fileSize, const ReadAt& read, bool bigEndian, Visit visit) {
    uint64_t pos = 12;
    for (int n = 0; n < kMaxChunks; ++n) {
        if (pos + 8 > fileSize)
            return true;
        uint8_t head[8];
        if (!read(pos, head, 8))
            return false;
        Chunk c;
        std::memcpy(c.id, head, 4);
        c.size = bigEndian ? bytes::U32(head, 4) : bytes::Le32(head, 4);
        c.body = pos + 8;
        if (!visit(c))
            return true;
        pos = c.body + c.size + (c.size & 1);
    }
    return false;
}

bool Is(const char (&id)[4], const char* name) {
    return std::memcmp(id, name, 4) == 0;
}

// The WAV format tags libavformat reads as plain PCM, by the sample width.
AVCodecID WavCodec(uint16_t tag, int bits) {
    if (tag == 1) {
        switch (bits) {
            case 8:
                return AV_CODEC_ID_PCM_U8;
            case 16:
                return AV_CODEC_ID_PCM_S16LE;
            case 24:
                return AV_CODEC_ID_PCM_S24LE;
            case 32:
                return AV_CODEC_ID_PCM_S32LE;
        }
    } else if (tag == 3) {
        if (bits == 32)
            return AV_CODEC_ID_PCM_F32LE;
        if (bits == 64)
            return AV_CODEC_ID_PCM_F64LE;
    } else if (tag == 6 && bits == 8) {
        return AV_CODEC_ID_PCM_ALAW;
    } else if (tag == 7 && bits == 8) {
        return AV_CODEC_ID_PCM_MULAW;
    }
    return AV_CODEC_ID_NONE;
}

bool ReadFmt(const Chunk& c, const ReadAt& read, PcmHeader* h) {
    if (c.size < 16)
        return false;
    uint8_t f[40] = {};
    if (!read(c.body, f, std::min<size_t>(c.size, sizeof f)))
        return false;
    uint16_t tag = bytes::Le16(f, 0);
    h->channels = bytes::Le16(f, 2);
    h->rate = bytes::Le32(f, 4);
    h->bitRate = int64_t(bytes::Le32(f, 8)) * 8;
    h->blockAlign = bytes::Le16(f, 12);
    h->bitsPerCodedSample = bytes::Le16(f, 14);
    h->codecTag = tag;
    if (tag == 0xFFFE) {
        // Extensible: the real format is the sub-format GUID's first two bytes, the rest of
        // the GUID fixed.
        static constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        if (c.size < 40 || bytes::Le16(f, 16) < 22 || std::memcmp(f + 26, kGuidTail, 14) != 0)
            return false;
        int valid = bytes::Le16(f, 18);
        if (valid != 0 && valid != h->bitsPerCodedSample)
            return false;  // fewer valid bits than the container holds: libavformat's rules
        uint32_t mask = bytes::Le32(f, 20);
        if (mask != 0 && std::popcount(mask) == h->channels)
            h->channelMask = mask;
        tag = bytes::Le16(f, 24);
        h->codecTag = tag;
    }
    h->codec = WavCodec(tag, h->bitsPerCodedSample);
    // Frames padded beyond their samples are libavformat's to read.
    return h->codec != AV_CODEC_ID_NONE && h->channels > 0 &&
           h->blockAlign == h->channels * h->bitsPerCodedSample / 8;
}

// RF64 (and BW64) keep the sizes that do not fit 32 bits in a ds64 chunk first in the file,
// the data chunk's own size then all ones. A ds64 data size of all ones (a writer that never
// came back), or one past the end of the file, leaves the sound running to the end of the file,
// as a streaming WAV's does; libavformat refuses the first.
std::optional<PcmHeader> ReadWav(uint64_t size, const ReadAt& read, bool rf64) {
    PcmHeader h;
    h.formatName = "wav";
    bool haveFmt = false;
    std::optional<uint64_t> ds64Data;
    std::optional<Chunk> data;
    bool ok = WalkChunks(size, read, false, [&](const Chunk& c) {
        if (rf64 && Is(c.id, "ds64") && !ds64Data) {
            uint8_t f[16];
            if (c.size < 24 || !read(c.body, f, sizeof f))
                return false;
            ds64Data = bytes::Le64(f, 8);
            return true;
        }
        if (Is(c.id, "fmt ") && !haveFmt) {
            haveFmt = ReadFmt(c, read, &h);
            return haveFmt;
        }
        if (Is(c.id, "data")) {
            data = c;
            return false;
        }
        return true;
    });
    if (!ok || !haveFmt || !data)
        return std::nullopt;
    uint64_t bytes = data->size;
    if (rf64 && data->size == 0xFFFFFFFF) {
        if (!ds64Data)
            return std::nullopt;
        bytes = std::min(*ds64Data, size - std::min(size, data->body));
    } else if (data->size == 0xFFFFFFFF || data->body + data->size > size) {
        // Lengths left open by a streaming writer, and data cut short, are libavformat's to read.
        return std::nullopt;
    }
    if (bytes == 0)
        return std::nullopt;
    h.dataStart = data->body;
    h.frames = bytes * 8 / (uint64_t(h.channels) * uint64_t(h.bitsPerCodedSample));
    return h;
}

// An 80-bit extended-precision rate, as libavformat converts it (rounded to the nearest whole
// hertz).
uint32_t ExtendedRate(std::span<const uint8_t> p) {
    int exponent = (bytes::U16(p, 0) & 0x7FFF) - 16383 - 63;
    uint64_t mantissa = bytes::U64(p, 2);
    if ((bytes::U16(p, 0) & 0x8000) || exponent < -1000 || exponent > 1000)
        return 0;
    double rate = std::round(std::ldexp(double(mantissa), exponent));
    return rate >= 1 && rate < 4.0e9 ? uint32_t(rate) : 0;
}

// libavformat's codec for an AIFF sample size: signed big-endian, as "twos" is.
AVCodecID AiffCodec(int bits) {
    return *formats::SizedPcmCodec(FourCC("twos"), bits);
}

int CodecBits(AVCodecID id) {
    const formats::Codec* codec = formats::CodecById(id);
    return codec ? codec->pcmBits : 0;
}

bool ReadComm(const Chunk& c, const ReadAt& read, bool aifc, PcmHeader* h) {
    if (c.size < (aifc ? 22u : 18u))
        return false;
    uint8_t f[22];
    if (!read(c.body, f, aifc ? 22 : 18))
        return false;
    h->channels = bytes::U16(f, 0);
    h->frames = bytes::U32(f, 2);
    int bits = bytes::U16(f, 6);
    h->rate = ExtendedRate(std::span<const uint8_t>(f).subspan(8));
    h->bitsPerCodedSample = bits;
    h->codec = AiffCodec(bits);
    if (aifc) {
        h->codecTag = bytes::Le32(f, 18);
        const char* type = reinterpret_cast<const char*>(f + 18);
        if (std::memcmp(type, "NONE", 4) == 0 || std::memcmp(type, "twos", 4) == 0) {
            // Signed big-endian, by the sample size as in plain AIFF.
        } else if (std::memcmp(type, "sowt", 4) == 0 && bits == 16) {
            h->codec = AV_CODEC_ID_PCM_S16LE;
        } else if (std::memcmp(type, "fl32", 4) == 0) {
            h->codec = AV_CODEC_ID_PCM_F32BE;
        } else if (std::memcmp(type, "fl64", 4) == 0) {
            h->codec = AV_CODEC_ID_PCM_F64BE;
        } else if (std::memcmp(type, "alaw", 4) == 0) {
            h->codec = AV_CODEC_ID_PCM_ALAW;
        } else if (std::memcmp(type, "ulaw", 4) == 0) {
            h->codec = AV_CODEC_ID_PCM_MULAW;
        } else if (std::memcmp(type, "ima4", 4) == 0) {
            // IMA 4:1 in packets of 64 frames, 34 bytes a channel; COMM counts the packets and
            // its sample size stays what it says. The bit rate rounded to the nearest, as
            // libavformat rounds it.
            h->codec = AV_CODEC_ID_ADPCM_IMA_QT;
            h->blockAlign = 34 * h->channels;
            h->bitRate = (int64_t(h->rate) * h->blockAlign * 8 + 32) / 64;
            return h->channels > 0;
        } else if (std::memcmp(type, "MAC3", 4) == 0 || std::memcmp(type, "MAC6", 4) == 0) {
            // MACE in blocks of 6 frames, 2 (3:1) or 1 (6:1) bytes a channel; COMM counts the
            // blocks, as for IMA 4:1.
            const bool threeToOne = type[3] == '3';
            h->codec = threeToOne ? AV_CODEC_ID_MACE3 : AV_CODEC_ID_MACE6;
            h->blockAlign = (threeToOne ? 2 : 1) * h->channels;
            h->bitRate = (int64_t(h->rate) * h->blockAlign * 8 + 3) / 6;
            return h->channels > 0;
        } else {
            return false;
        }
    }
    if (h->codec == AV_CODEC_ID_PCM_S8 || h->codec == AV_CODEC_ID_PCM_S16BE ||
        h->codec == AV_CODEC_ID_PCM_S24BE || h->codec == AV_CODEC_ID_PCM_S32BE) {
        if (h->codec != AiffCodec(bits))
            return false;
        h->bitsPerCodedSample = CodecBits(h->codec);
    }
    h->blockAlign = CodecBits(h->codec) * h->channels / 8;
    h->bitRate = int64_t(h->rate) * h->blockAlign * 8;
    return h->codec != AV_CODEC_ID_NONE;
}

std::optional<PcmHeader> ReadAiff(uint64_t size, const ReadAt& read, bool aifc) {
    PcmHeader h;
    h.formatName = "aiff";
    bool haveComm = false;
    bool bad = false;
    std::optional<uint64_t> start;
    std::optional<Chunk> ssnd;
    // COMM may follow SSND: the walk goes on until both are found.
    bool ok = WalkChunks(size, read, true, [&](const Chunk& c) {
        if (Is(c.id, "COMM") && !haveComm) {
            haveComm = ReadComm(c, read, aifc, &h);
            bad = !haveComm;
        } else if (Is(c.id, "SSND") && !ssnd) {
            uint8_t f[8] = {};
            bad = c.size < 8 || !read(c.body, f, 8);
            ssnd = c;
            start = c.body + 8 + bytes::U32(f, 0);
        }
        return !bad && !(haveComm && ssnd);
    });
    if (!ok || bad || !haveComm || !ssnd || !start)
        return std::nullopt;
    const uint64_t end = ssnd->body + ssnd->size;
    if (end > size || *start > end)
        return std::nullopt;
    h.dataStart = *start;
    // COMM's count, but never past the sound data: what follows SSND is another chunk.
    if (h.blockAlign > 0)
        h.frames = std::min<uint64_t>(h.frames, (end - *start) / uint64_t(h.blockAlign));
    return h;
}

}  // namespace

std::optional<PcmHeader> ReadPcmHeader(uint64_t size, const ReadAt& read) {
    uint8_t head[12];
    if (size < 12 || !read(0, head, 12))
        return std::nullopt;
    std::optional<PcmHeader> h;
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        h = ReadWav(size, read, false);
    else if ((std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0) &&
             std::memcmp(head + 8, "WAVE", 4) == 0)
        h = ReadWav(size, read, true);
    else if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "AIFF", 4) == 0)
        h = ReadAiff(size, read, false);
    else if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "AIFC", 4) == 0)
        h = ReadAiff(size, read, true);
    if (!h || h->channels == 0 || h->channels > kMaxChannels || h->rate == 0 ||
        h->rate > sound::kMostSampleRate || h->blockAlign <= 0 || h->dataStart >= size ||
        h->frames == 0)
        return std::nullopt;
    return h;
}

}  // namespace vorlane::movies
