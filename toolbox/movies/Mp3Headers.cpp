#include "movies/Mp3Headers.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "formats/MpegAudio.h"

namespace vorlane::movies {
namespace {

// A layer III frame header at h (four bytes), or nothing.
std::optional<formats::MpegAudioHeader> LayerThreeHeader(const uint8_t* h) {
    auto f = formats::MpegAudioHeaderAt(std::span<const uint8_t>(h, 4), 0);
    if (!f || f->layer != 3)
        return std::nullopt;
    return f;
}

}  // namespace

std::optional<Mp3Header> ReadMp3Header(uint64_t size, const ReadAt& read) {
    uint8_t head[10];
    if (size < 128 || !read(0, head, 10))
        return std::nullopt;
    // An ID3v2 tag first is passed over; bytes that begin "ID3" and are no tag are no frame.
    const uint64_t pos = formats::Id3v2TagBytes(head).value_or(0);
    // Tags at the end are libavformat's to read.
    uint8_t tail[3];
    if (!read(size - 128, tail, 3) || std::memcmp(tail, "TAG", 3) == 0)
        return std::nullopt;

    uint8_t frame[192] = {};
    if (pos + 4 > size || !read(pos, frame, size_t(std::min<uint64_t>(sizeof frame, size - pos))))
        return std::nullopt;
    std::optional<formats::MpegAudioHeader> f = LayerThreeHeader(frame);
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
    const std::span<const uint8_t> tag(frame);
    const uint32_t flags = bytes::U32(tag, at + 4);
    size_t p = at + 8;
    uint32_t frames = 0, streamBytes = 0;
    if (flags & 1) {
        frames = bytes::U32(tag, p);
        p += 4;
    }
    if (flags & 2) {
        streamBytes = bytes::U32(tag, p);
        p += 4;
    }
    // A count of bytes far from the file's: a file joined to another, or growing.
    const uint64_t rest = size - (pos + 4);
    if (rest && streamBytes) {
        const uint64_t small = std::min<uint64_t>(rest, streamBytes);
        const uint64_t delta = std::max<uint64_t>(rest, streamBytes) - small;
        if (rest > streamBytes && delta > small >> 4)
            frames = 0;
    }
    if (flags & 4)
        p += 100;  // table of contents
    if (flags & 8)
        p += 4;  // quality
    h.packets = frames;
    h.tagFrame = pos;
    h.streamBytes = frames ? streamBytes : 0;
    // The rate reported is the first sound frame's (the tag's frame has a size of its own),
    // unless the tag of a variable-rate file gives the average.
    uint8_t next[4];
    if (h.firstFrame + 4 > size || !read(h.firstFrame, next, 4))
        return std::nullopt;
    std::optional<formats::MpegAudioHeader> sound = LayerThreeHeader(next);
    if (!sound || sound->rate != f->rate)
        return std::nullopt;
    h.bitRate = sound->bitRate;
    if (streamBytes && frames && !info) {
        const uint64_t whole = uint64_t(frames) * h.framesPerPacket;  // rounded as libav rounds
        h.bitRate = int64_t((uint64_t(streamBytes) * 8 * h.rate + whole / 2) / whole);
        if (h.bitRate == 0)
            return std::nullopt;  // a count of frames no file this size has
    }
    // The LAME tag: a version string, then twelve bytes, then the delays.
    if (!bytes::Fits(sizeof frame, p, 9 + 12 + 3))
        return h;
    const uint8_t* version = frame + p;
    if (std::memcmp(version, "LAME", 4) == 0 || std::memcmp(version, "Lavf", 4) == 0 ||
        std::memcmp(version, "Lavc", 4) == 0) {
        const uint32_t v = bytes::U24(tag, p + 9 + 12);
        h.startSkip = (v >> 12) + kMp3DecoderDelay;
        h.endPad = v & 4095;
        h.gapless = true;
    }
    return h;
}

}  // namespace vorlane::movies
