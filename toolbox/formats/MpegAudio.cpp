/*
 * Decodes the fixed headers of MPEG audio frames, ID3v2 tags and ADTS frames from raw bytes,
 * holding no state between calls. An MPEG frame takes one path: MpegAudioHeaderAt checks bounds
 * and reads a big-endian word, ParseMpegAudioHeader rejects reserved codes and works out the
 * frame's size and duration, and MpegAudioRate supplies the sample rate. The tag and ADTS readers
 * stand apart and work on the bytes directly. The lengths returned are what the headers claim and
 * are not compared with the bytes present, so a caller has to bound them itself.
 */
#include "formats/MpegAudio.h"

#include "core/ByteOrder.h"

namespace vorlane::formats {

// Needs no sync and looks at two fields only, so it also answers for words that
// ParseMpegAudioHeader would turn down.
uint32_t MpegAudioRate(uint32_t word) {
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    const uint32_t version = (word >> 19) & 3;
    const uint32_t index = (word >> 10) & 3;
    // Rate code 3 must leave here, as kRates has three entries and would be read past its end.
    if (version == 1 || index == 3)
        return 0;
    // The table holds MPEG-1's rates and the shift divides them for the later versions: code 0
    // gives 44100 for version 3, 22050 for version 2 and 11025 for version 0.
    return kRates[index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
}

std::optional<MpegAudioHeader> ParseMpegAudioHeader(uint32_t word) {
    // The sync is 11 bits, not 12, because MPEG-2.5 clears the twelfth: its version code is 0.
    if ((word & 0xFFE00000u) != 0xFFE00000u)
        return std::nullopt;
    const uint32_t version = (word >> 19) & 3;
    const uint32_t layerBits = (word >> 17) & 3;  // 3: layer I, 2: II, 1: III, 0: reserved
    const uint32_t bitRateIndex = (word >> 12) & 15;
    const uint32_t rateIndex = (word >> 10) & 3;
    // Everything below relies on these checks: layer code 0 would give layer 4 and bit-rate code
    // 15 a column beyond kKbps, both outside the table, while a reserved version or rate would
    // make h.rate 0 and the frame size a division by zero. Bit-rate code 0 is free format.
    if (version == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    // kbps by MPEG-1 or the half-rate versions, layer I to III, and the bit-rate code.
    static constexpr uint16_t kKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    MpegAudioHeader h;
    h.version = version;
    // The code counts down as the layer counts up: 3 is layer I, 1 is layer III.
    h.layer = int(4 - layerBits);
    h.mpeg1 = version == 3;
    h.rateIndex = rateIndex;
    h.rate = MpegAudioRate(word);
    // Mode 3 is single channel; stereo, joint stereo and dual channel all carry two.
    h.channels = ((word >> 6) & 3) == 3 ? 1 : 2;
    h.bitRate = uint32_t(kKbps[h.mpeg1 ? 0 : 1][h.layer - 1][bitRateIndex]) * 1000;
    const uint32_t padding = (word >> 9) & 1;
    switch (h.layer) {
        case 1:
            h.bytes = (12 * h.bitRate / h.rate + padding) * 4;
            h.duration = 384;
            break;
        case 2:
            // 144 is 1152 frames of sound divided by 8 bits a byte; it holds for every version,
            // since layer II keeps 1152.
            h.bytes = 144 * h.bitRate / h.rate + padding;
            h.duration = 1152;
            break;
        default:
            // Layer III halves its duration outside MPEG-1, hence 72 (576 / 8). The word
            // 0xFFFB9064 is MPEG-1 at 128 kbps and 44100 Hz without padding: 144 * 128000 / 44100
            // rounds down to 417 bytes.
            h.bytes = (h.mpeg1 ? 144 : 72) * h.bitRate / h.rate + padding;
            h.duration = h.mpeg1 ? 1152 : 576;
            break;
    }
    return h;
}

std::optional<MpegAudioHeader> MpegAudioHeaderAt(std::span<const uint8_t> head, size_t at) {
    if (!bytes::Fits(head.size(), at, 4))
        return std::nullopt;
    return ParseMpegAudioHeader(bytes::U32(head, at));
}

// Only the first ten bytes are looked at, so the result may be far larger than head.
std::optional<uint64_t> Id3v2TagBytes(std::span<const uint8_t> head) {
    if (head.size() < kId3v2HeaderBytes || head[0] != 'I' || head[1] != 'D' || head[2] != '3')
        return std::nullopt;
    if (head[3] == 0xFF || head[4] == 0xFF)
        return std::nullopt;  // no version of the tag
    // ORing the four bytes tests all their top bits at once; one set bit is enough to refuse the
    // tag.
    if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
        return std::nullopt;  // not syncsafe
    // Each byte adds seven bits: 00 00 02 01 is 2 * 128 + 1 = 257, so the whole tag takes 267
    // bytes, or 277 with a footer.
    const uint64_t size =
        uint64_t(head[6]) << 21 | uint64_t(head[7]) << 14 | uint64_t(head[8]) << 7 | head[9];
    // The size field counts neither the header nor the footer, so both are added to it.
    const bool footer = head[5] & 0x10;
    return kId3v2HeaderBytes + size + (footer ? 10 : 0);
}

size_t AdtsFrameLength(std::span<const uint8_t> head, size_t at) {
    if (!bytes::Fits(head.size(), at, 7))
        return 0;
    const auto h = head.subspan(at, 7);
    // The mask skips the MPEG version bit and the CRC bit, so second bytes of 0xF1 and 0xF9 both
    // pass. A layer III header such as FF FB fails, because its layer bits are not 0.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
        return 0;  // sync, layer 0
    if (((h[2] >> 2) & 0x0F) >= 13)
        return 0;  // sampling frequency index
    // The 13-bit length is spread over three bytes, 2 + 8 + 3 bits: low bits 0 in h[3], then 0x20
    // and 0x5F, give 256 + 2 = 258. It includes the header.
    const size_t length = size_t(h[3] & 0x03) << 11 | size_t(h[4]) << 3 | size_t(h[5] >> 5);
    // A claim shorter than the header counts as no frame, so a caller stepping by a nonzero result
    // moves on by at least 7 bytes.
    return length >= 7 ? length : 0;
}

}  // namespace vorlane::formats
