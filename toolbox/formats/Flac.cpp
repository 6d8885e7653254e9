#include "formats/Flac.h"

#include "core/ByteOrder.h"

namespace vorlane::formats {

std::optional<FlacStreamInfo> ParseFlacStreamInfo(std::span<const uint8_t> s) {
    if (s.size() < kFlacStreamInfoBytes)
        return std::nullopt;
    FlacStreamInfo f;
    f.minBlock = bytes::U16(s, 0);
    f.maxBlock = bytes::U16(s, 2);
    f.minFrame = bytes::U24(s, 4);
    f.maxFrame = bytes::U24(s, 7);
    // 20 bits of rate, 3 of channels less one, 5 of bits less one, 36 of total frames.
    f.rate = uint32_t(s[10]) << 12 | uint32_t(s[11]) << 4 | s[12] >> 4;
    f.channels = uint16_t(((s[12] >> 1) & 7) + 1);
    f.bits = ((s[12] & 1) << 4 | s[13] >> 4) + 1;
    f.totalFrames = uint64_t(s[13] & 0x0F) << 32 | bytes::U32(s, 14);
    return f;
}

}  // namespace vorlane::formats
