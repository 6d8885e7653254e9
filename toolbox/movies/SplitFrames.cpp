#include "movies/SplitFrames.h"

#include <algorithm>
#include <cstring>

namespace vorlane::movies {

namespace {
constexpr size_t kBlock = 256 * 1024;
}  // namespace

bool BlockBytes::Fill(uint64_t pos) {
    if (pos >= end_)
        return false;
    const size_t n = size_t(std::min<uint64_t>(kBlock, end_ - pos));
    block_.resize(n);
    if (!read_(pos, block_.data(), n)) {
        block_.clear();
        return false;
    }
    blockStart_ = pos;
    return true;
}

bool BlockBytes::At(uint64_t pos, uint8_t* b) {
    if (pos < blockStart_ || pos - blockStart_ >= block_.size()) {
        if (!Fill(pos))
            return false;
    }
    *b = block_[size_t(pos - blockStart_)];
    return true;
}

bool BlockBytes::Copy(uint64_t pos, uint8_t* dst, size_t n) {
    if (pos > end_ || n > end_ - pos)
        return false;
    while (n > 0) {
        if (pos < blockStart_ || pos - blockStart_ >= block_.size()) {
            if (!Fill(pos))
                return false;
        }
        const size_t at = size_t(pos - blockStart_);
        const size_t piece = std::min(n, block_.size() - at);
        std::memcpy(dst, block_.data() + at, piece);
        dst += piece;
        pos += piece;
        n -= piece;
    }
    return true;
}

namespace {

struct MpegAudioFrame {
    int layer = 0;          // 1, 2 or 3
    uint32_t bytes = 0;     // the whole frame, header included
    uint32_t duration = 0;  // frames of sound
};

// The frame a 32-bit header begins, or nothing: no sync, a reserved version, layer, bit rate
// or sample rate, or a free-format bit rate (whose length no header gives).
std::optional<MpegAudioFrame> MpegAudioHeader(uint32_t h) {
    if ((h & 0xFFE00000u) != 0xFFE00000u)
        return std::nullopt;
    const uint32_t version = (h >> 19) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const uint32_t layerBits = (h >> 17) & 3;
    const uint32_t bitrateIndex = (h >> 12) & 15;
    const uint32_t rateIndex = (h >> 10) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3 || bitrateIndex == 0)
        return std::nullopt;
    static constexpr uint16_t kKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    const uint32_t lsf = version == 3 ? 0 : 1;  // the half-rate versions
    const uint32_t mpeg25 = version == 0 ? 1 : 0;
    const uint32_t rate = kRates[rateIndex] >> (lsf + mpeg25);
    const uint32_t padding = (h >> 9) & 1;
    MpegAudioFrame f;
    f.layer = int(4 - layerBits);
    const uint32_t kbps = kKbps[lsf][f.layer - 1][bitrateIndex];
    switch (f.layer) {
        case 1:
            f.bytes = (kbps * 12000 / rate + padding) * 4;
            f.duration = 384;
            break;
        case 2:
            f.bytes = kbps * 144000 / rate + padding;
            f.duration = 1152;
            break;
        default:
            f.bytes = kbps * 144000 / (rate << lsf) + padding;
            f.duration = lsf ? 576 : 1152;
            break;
    }
    return f;
}

// Sync, version, layer and sample rate: what a frame must share with the one before it for its
// duration to be trusted at once.
constexpr uint32_t kSameHeaderMask = 0xFFE00000u | (3u << 17) | (3u << 10) | (3u << 19);

bool AllZero(BlockBytes& bytes, uint64_t from, uint64_t to) {
    for (uint64_t p = from; p < to; ++p) {
        uint8_t b = 0;
        if (!bytes.At(p, &b) || b != 0)
            return false;
    }
    return true;
}

// Whether the run after the last whole frame is a tag or zeros, no sound.
bool TagOrZeros(BlockBytes& bytes, uint64_t from, uint64_t to) {
    const uint64_t n = to - from;
    uint8_t head[8] = {};
    if (!bytes.Copy(from, head, size_t(std::min<uint64_t>(n, sizeof head))))
        return false;
    if (n >= 128 && std::memcmp(head, "TAG", 3) == 0)
        return true;
    if (n >= 32 && std::memcmp(head, "APETAGEX", 8) == 0)
        return true;
    return AllZero(bytes, from, to);
}

}  // namespace

std::optional<std::vector<SplitFrame>> SplitMp3Frames(const ReadAt& read, uint64_t first,
                                                      uint64_t end) {
    BlockBytes bytes(read, end);
    std::vector<SplitFrame> frames;
    // A frame's duration is trusted once a header has been found right after the frame before
    // it and shares its kind; after a run of other bytes, or a change of kind, only from the
    // third header on (the third of a new layer).
    uint32_t lastHeader = 0;
    int headerCount = 0;
    int layer = 0;
    uint32_t duration = 0;
    for (uint64_t pos = first; pos < end;) {
        const uint64_t start = pos;
        uint32_t state = 0;
        uint64_t scanned = 0;
        uint64_t frameEnd = 0;
        while (pos < end && frameEnd == 0) {
            uint8_t b = 0;
            if (!bytes.At(pos, &b))
                return std::nullopt;
            state = state << 8 | b;
            ++pos;
            ++scanned;
            const std::optional<MpegAudioFrame> f = MpegAudioHeader(state);
            if (!f) {
                if (scanned > 4)
                    headerCount = -2;
                continue;
            }
            const int threshold = layer != 0 && layer != f->layer ? 1 : 0;
            if (lastHeader && (state & kSameHeaderMask) != (lastHeader & kSameHeaderMask))
                headerCount = -3;
            lastHeader = state;
            ++headerCount;
            if (headerCount > threshold) {
                duration = f->duration;
                layer = f->layer;
            }
            if (f->bytes > 4)
                frameEnd = pos + (f->bytes - 4);
        }
        const bool last = frameEnd == 0 || frameEnd > end;
        if ((last ? end : frameEnd) - start > UINT32_MAX)
            return std::nullopt;  // no frame is that long
        if (last) {
            // The bytes after the last whole frame.
            if (!TagOrZeros(bytes, start, end))
                frames.push_back({start, uint32_t(end - start), duration});
            break;
        }
        frames.push_back({start, uint32_t(frameEnd - start), duration});
        pos = frameEnd;
    }
    return frames;
}

}  // namespace vorlane::movies
