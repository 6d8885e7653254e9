#include "movies/Mp3Headers.h"

#include <cstring>

namespace vorlane::movies {
namespace {

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct FrameHeader {
    bool mpeg1 = false;
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint32_t bitRate = 0;  // bits per second
    uint32_t bytes = 0;    // the whole frame
};

// A layer III frame header, or nothing.
std::optional<FrameHeader> ParseFrameHeader(const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (h[1] >> 1) & 3;    // 1: layer III
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr uint16_t kRates1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                             112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr uint16_t kRates2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                             64, 80, 96, 112, 128, 144, 160, 0};
    static constexpr uint32_t kSampleRates[3] = {44100, 48000, 32000};
    FrameHeader f;
    f.mpeg1 = version == 3;
    f.rate = kSampleRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    f.channels = (h[3] >> 6) == 3 ? 1 : 2;
    f.bitRate = uint32_t(f.mpeg1 ? kRates1[bitrateIndex] : kRates2[bitrateIndex]) * 1000;
    const uint32_t padding = (h[2] >> 1) & 1;
    f.bytes = (f.mpeg1 ? 144 : 72) * f.bitRate / f.rate + padding;
    return f;
}

}  // namespace

std::optional<Mp3Header> ReadMp3Header(uint64_t size, const ReadAt& read) {
    uint8_t head[10];
    if (size < 128 || !read(0, head, 10))
        return std::nullopt;
    uint64_t pos = 0;
    if (std::memcmp(head, "ID3", 3) == 0) {
        // Sizes are "synchsafe": seven bits a byte. A footer adds ten bytes.
        if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
            return std::nullopt;
        pos = 10 + (uint64_t(head[6]) << 21 | uint64_t(head[7]) << 14 | uint64_t(head[8]) << 7 |
                    head[9]);
        if (head[5] & 0x10)
            pos += 10;
    }
    // Tags at the end are libavformat's to read.
    uint8_t tail[3];
    if (!read(size - 128, tail, 3) || std::memcmp(tail, "TAG", 3) == 0)
        return std::nullopt;

    uint8_t frame[192] = {};
    if (pos + 4 > size || !read(pos, frame, size_t(std::min<uint64_t>(sizeof frame, size - pos))))
        return std::nullopt;
    std::optional<FrameHeader> f = ParseFrameHeader(frame);
    if (!f || f->bytes < 4 || pos + f->bytes > size)
        return std::nullopt;

    Mp3Header h;
    h.rate = f->rate;
    h.channels = f->channels;
    h.framesPerPacket = f->mpeg1 ? 1152 : 576;
    h.firstFrame = pos;
    h.bitRate = f->bitRate;
    if (std::memcmp(frame + 36, "VBRI", 4) == 0)
        return std::nullopt;

    // Xing/Info after the side information, whose size depends on the version and channels.
    const size_t at = 4 + (f->mpeg1 ? (f->channels == 1 ? 17 : 32) : (f->channels == 1 ? 9 : 17));
    const uint8_t* x = frame + at;
    const bool info = std::memcmp(x, "Info", 4) == 0;
    if (!info && std::memcmp(x, "Xing", 4) != 0)
        return h;
    // The tag's frame holds no sound: the sound starts after it.
    h.firstFrame = pos + f->bytes;
    const uint32_t flags = Be32(x + 4);
    const uint8_t* p = x + 8;
    uint32_t frames = 0, bytes = 0;
    if (flags & 1) {
        frames = Be32(p);
        p += 4;
    }
    if (flags & 2) {
        bytes = Be32(p);
        p += 4;
    }
    // A count of bytes far from the file's: a file joined to another, or growing.
    const uint64_t rest = size - (pos + 4);
    if (rest && bytes) {
        const uint64_t small = std::min<uint64_t>(rest, bytes);
        const uint64_t delta = std::max<uint64_t>(rest, bytes) - small;
        if (rest > bytes && delta > small >> 4)
            frames = 0;
    }
    if (flags & 4)
        p += 100;  // table of contents
    if (flags & 8)
        p += 4;  // quality
    h.packets = frames;
    h.tagFrame = pos;
    h.streamBytes = frames ? bytes : 0;
    // The rate reported is the first sound frame's (the tag's frame has a size of its own),
    // unless the tag of a variable-rate file gives the average.
    uint8_t next[4];
    if (h.firstFrame + 4 > size || !read(h.firstFrame, next, 4))
        return std::nullopt;
    std::optional<FrameHeader> sound = ParseFrameHeader(next);
    if (!sound || sound->rate != f->rate)
        return std::nullopt;
    h.bitRate = sound->bitRate;
    if (bytes && frames && !info) {
        const uint64_t whole = uint64_t(frames) * h.framesPerPacket;  // rounded as libav rounds
        h.bitRate = int64_t((uint64_t(bytes) * 8 * h.rate + whole / 2) / whole);
        if (h.bitRate == 0)
            return std::nullopt;  // a count of frames no file this size has
    }
    // The LAME tag: a version string, then twelve bytes, then the delays.
    if (p + 9 + 12 + 3 > frame + sizeof frame)
        return h;
    if (std::memcmp(p, "LAME", 4) == 0 || std::memcmp(p, "Lavf", 4) == 0 ||
        std::memcmp(p, "Lavc", 4) == 0) {
        const uint8_t* d = p + 9 + 12;
        const uint32_t v = uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2];
        h.startSkip = (v >> 12) + kMp3DecoderDelay;
        h.endPad = v & 4095;
        h.gapless = true;
    }
    return h;
}

}  // namespace vorlane::movies
