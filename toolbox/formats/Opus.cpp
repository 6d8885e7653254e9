/*
 * Reads the fixed 19 bytes of an OpusHead header, whose multi-byte fields are little-endian,
 * unlike those of the MPEG and FLAC headers. ParseOpusHead checks length and signature first and
 * then takes its pre-skip from OpusPreSkip, which can also be called alone on bytes that have
 * passed neither check.
 */
#include "formats/Opus.h"

#include <algorithm>

#include "core/ByteOrder.h"

namespace vorlane::formats {
namespace {
// The field follows the 8-byte signature, the version byte and the channel count.
constexpr size_t kPreSkipAt = 10;
}  // namespace

// Twelve bytes are enough, and the signature is not looked at. A result of 0 may mean a short head
// as well as a stored zero.
uint32_t OpusPreSkip(std::span<const uint8_t> head) {
    return bytes::Fits(head.size(), kPreSkipAt, 2) ? bytes::Le16(head, kPreSkipAt) : 0;
}

std::optional<OpusHead> ParseOpusHead(std::span<const uint8_t> head) {
    static constexpr uint8_t kMagic[8] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};
    // The length is tested first, since the comparison reads eight bytes and the fields below
    // reach byte 18.
    if (head.size() < kOpusHeadBytes || !std::equal(kMagic, kMagic + 8, head.begin()))
        return std::nullopt;
    OpusHead h;
    h.version = head[8];
    h.channels = head[9];
    // With 19 bytes assured, a 0 here is the stored value, and the cast loses nothing from a
    // 16-bit field.
    h.preSkip = uint16_t(OpusPreSkip(head));
    h.inputRate = bytes::Le32(head, 12);
    // The cast restores the sign: 0xFE80 becomes -384, which is -1.5 dB in Q7.8.
    h.gainQ8 = int16_t(bytes::Le16(head, 16));
    h.mappingFamily = head[18];
    return h;
}

}  // namespace vorlane::formats
