// The header parsers of the formats, case by case: each field read where the format puts it,
// and each kind of header that is not one refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/Flac.h"
#include "formats/MpegAudio.h"
#include "formats/Opus.h"

namespace {

namespace formats = vorlane::formats;
using Bytes = std::vector<uint8_t>;

// Each accepted word is packed big-endian as it stands in the stream, and its expected fields are
// worked out by hand, so the parser is held to the format's arithmetic and not to its own tables.
TEST(MpegAudioHeader, EachVersionAndLayer) {
    struct Case {
        uint32_t word;
        // The raw two version bits of the header: 3 is MPEG-1, 2 is MPEG-2, 0 is MPEG-2.5, and 1
        // is reserved.
        uint32_t version;
        int layer;
        // Hertz, bits per second, bytes in the whole frame with its header, and samples per
        // channel. The byte count is truncated before padding is added: 144 * 128000 / 44100 is
        // 417.96, so 417, or 418 with the padding bit set.
        uint32_t rate, bitRate, bytes, duration;
        uint16_t channels;
    };
    const Case kCases[] = {
        // MPEG-1 layer III, 128 kbit/s, 44.1 kHz, joint stereo: 144 * 128000 / 44100.
        {0xFFFB9064, 3, 3, 44100, 128000, 417, 1152, 2},
        // The same padded, and mono.
        {0xFFFB92C4, 3, 3, 44100, 128000, 418, 1152, 1},
        // MPEG-1 layer II, 192 kbit/s, 48 kHz.
        {0xFFFDA400, 3, 2, 48000, 192000, 576, 1152, 2},
        // MPEG-1 layer I, 384 kbit/s, 32 kHz: (12 * 384000 / 32000) slots of 4 bytes.
        {0xFFFFC800, 3, 1, 32000, 384000, 576, 384, 2},
        // MPEG-2 layer III, 64 kbit/s, 22.05 kHz: 72 * 64000 / 22050, half the frames.
        {0xFFF38000, 2, 3, 22050, 64000, 208, 576, 2},
        // MPEG-2.5 layer III, 64 kbit/s, 8 kHz, padded, mono.
        {0xFFE38AC0, 0, 3, 8000, 64000, 577, 576, 1},
        // MPEG-2 layer II keeps 144 and 1152 frames.
        {0xFFF58400, 2, 2, 24000, 64000, 384, 1152, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        auto h = formats::ParseMpegAudioHeader(c.word);
        // The result is dereferenced below, so an empty one must end the test here.
        ASSERT_TRUE(h);
        EXPECT_EQ(h->version, c.version);
        EXPECT_EQ(h->mpeg1, c.version == 3);
        EXPECT_EQ(h->layer, c.layer);
        EXPECT_EQ(h->rate, c.rate);
        // The rate-only reader must agree with the full parser on each accepted word.
        EXPECT_EQ(formats::MpegAudioRate(c.word), c.rate);
        EXPECT_EQ(h->bitRate, c.bitRate);
        EXPECT_EQ(h->bytes, c.bytes);
        EXPECT_EQ(h->duration, c.duration);
        EXPECT_EQ(h->channels, c.channels);
    }
    // Each word spoils a single field of the first accepted header, 0xFFFB9064, so a refusal can
    // be put down to that field alone.
    const uint32_t kRefused[] = {
        0xFF7B9064,  // no sync
        0xFFEB9064,  // reserved version
        0xFFF99064,  // reserved layer
        0xFFFBF064,  // bit-rate code 15
        0xFFFB0064,  // free format
        0xFFFB9C64,  // reserved sample rate
    };
    for (uint32_t word : kRefused) {
        SCOPED_TRACE(testing::Message() << std::hex << word);
        EXPECT_FALSE(formats::ParseMpegAudioHeader(word));
    }
    // The rate-only reader signals refusal with 0, for a reserved rate code as well as for a
    // reserved version.
    EXPECT_EQ(formats::MpegAudioRate(0xFFFB9C64), 0u);
    EXPECT_EQ(formats::MpegAudioRate(0xFFEB9064), 0u);

    // Offset 1 is the last at which four bytes still fit in these five.
    const Bytes head = {0x00, 0xFF, 0xFB, 0x90, 0x64};
    EXPECT_TRUE(formats::MpegAudioHeaderAt(head, 1));
    EXPECT_FALSE(formats::MpegAudioHeaderAt(head, 2)) << "past the end";
    // An end check written as offset + 4 would wrap round to 3 here and pass.
    EXPECT_FALSE(formats::MpegAudioHeaderAt(head, SIZE_MAX));
}

TEST(Id3v2Tag, SizeSyncsafeWithFooter) {
    struct Case {
        Bytes head;
        std::optional<uint64_t> bytes;
    };
    // The size has seven bits a byte: 0x02, 0x01 is 2 * 128 + 1 = 257. It leaves out the ten-byte
    // header and the ten-byte footer, which the result must include. Four bytes of 0x7F give the
    // largest size, 2^28 - 1.
    const Case kCases[] = {
        {{'I', 'D', '3', 4, 0, 0x00, 0, 0, 0x02, 0x01}, 10 + 257},
        {{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x02, 0x01}, 10 + 257 + 10},  // footer
        {{'I', 'D', '3', 3, 0, 0x00, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 0x0FFFFFFFu},
        {{'I', 'D', '3', 4, 0, 0x00, 0, 0, 0x80, 0x01}, std::nullopt},  // not syncsafe
        {{'I', 'D', '3', 0xFF, 0, 0x00, 0, 0, 0, 1}, std::nullopt},     // no version
        {{'I', 'D', '3', 4, 0xFF, 0x00, 0, 0, 0, 1}, std::nullopt},
        {{'I', 'D', '2', 4, 0, 0x00, 0, 0, 0, 1}, std::nullopt},
        {{'I', 'D', '3', 4, 0, 0x00, 0, 0, 0}, std::nullopt},  // cut short
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(formats::Id3v2TagBytes(kCases[i].head), kCases[i].bytes);
    }
}

TEST(AdtsFrame, LengthOrNone) {
    // The 13-bit length spans bytes 3 to 5: the low two bits of 0x80 give 0, 0x02 << 3 gives 16,
    // and 0x1F >> 5 gives 0. Only the seven header bytes are present, so the length is read
    // without the whole frame being there.
    const Bytes frame = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
    EXPECT_EQ(formats::AdtsFrameLength(frame, 0), 16u);
    EXPECT_EQ(formats::AdtsFrameLength(frame, 1), 0u) << "past the end";
    Bytes layer = frame;
    // Sets a layer bit, which must be zero in ADTS; this is what tells it from an MPEG audio
    // header with the same sync.
    layer[1] = 0xF3;
    EXPECT_EQ(formats::AdtsFrameLength(layer, 0), 0u);
    Bytes rate = frame;
    // The sample rate index sits in bits 2 to 5 of this byte, and 13 is reserved.
    rate[2] = 13 << 2;
    EXPECT_EQ(formats::AdtsFrameLength(rate, 0), 0u);
    Bytes tiny = frame;
    tiny[4] = 0x00;  // a length of 6, shorter than the header
    tiny[5] = 0xDF;
    EXPECT_EQ(formats::AdtsFrameLength(tiny, 0), 0u);
}

// Builds the 19 fixed bytes of the header, multi-byte fields little-endian. For a family other
// than 0 the caller must append the channel mapping table.
Bytes OpusHeadBytes(uint8_t channels, uint16_t preSkip, int16_t gain, uint8_t family) {
    Bytes b = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
    b.push_back(uint8_t(preSkip));
    b.push_back(uint8_t(preSkip >> 8));
    for (uint8_t x : {0x80, 0xBB, 0x00, 0x00})  // 48000 Hz input
        b.push_back(x);
    // Going through uint16_t keeps the two's complement bits: -256 is 0xFF00, stored as 0x00,
    // 0xFF.
    b.push_back(uint8_t(uint16_t(gain)));
    b.push_back(uint8_t(uint16_t(gain) >> 8));
    b.push_back(family);
    return b;
}

TEST(OpusHead, FieldsAndRefusals) {
    auto h = formats::ParseOpusHead(OpusHeadBytes(2, 312, -256, 0));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->version, 1);
    EXPECT_EQ(h->channels, 2);
    EXPECT_EQ(h->preSkip, 312);
    EXPECT_EQ(h->inputRate, 48000u);
    // The gain is signed with eight fractional bits, so -256 is -1 dB; read as unsigned it would
    // be 65280.
    EXPECT_EQ(h->gainQ8, -256);
    EXPECT_EQ(h->mappingFamily, 0);
    auto surround = OpusHeadBytes(6, 0xFFFF, 0, 1);
    // The mapping table: 4 streams, 2 of them coupled, then one decoded-channel index for each of
    // the 6 output channels.
    surround.insert(surround.end(), {4, 2, 0, 4, 1, 2, 3, 5});
    h = formats::ParseOpusHead(surround);
    ASSERT_TRUE(h);
    // The pre-skip is unsigned, and its largest value must not come back as -1.
    EXPECT_EQ(h->preSkip, 0xFFFF);
    EXPECT_EQ(h->mappingFamily, 1);

    Bytes shortHead = OpusHeadBytes(1, 0, 0, 0);
    // Leaves 18 bytes, one fewer than the fixed part.
    shortHead.pop_back();
    EXPECT_FALSE(formats::ParseOpusHead(shortHead));
    Bytes magic = OpusHeadBytes(1, 0, 0, 0);
    magic[4] = 'T';  // "OpusTags"
    EXPECT_FALSE(formats::ParseOpusHead(magic));

    // The pre-skip alone, as libavcodec reads it: from twelve bytes on.
    Bytes twelve = OpusHeadBytes(2, 3840, 0, 0);
    // Ends the buffer just after the pre-skip in bytes 10 and 11, where the full parser would have
    // too little.
    twelve.resize(12);
    EXPECT_EQ(formats::OpusPreSkip(twelve), 3840u);
    // Filled with 0xFF so that reading a byte of the pre-skip would show as a nonzero result.
    EXPECT_EQ(formats::OpusPreSkip(Bytes(11, 0xFF)), 0u);
}

TEST(FlacStreamInfo, FieldsAtTheirBits) {
    struct Case {
        Bytes body;
        formats::FlacStreamInfo want;
    };
    // The body is 34 bytes: 18 of fields, set below, then a 16-byte MD5 of the audio that stays as
    // filled.
    Bytes cd(34, 0);
    // 4096-sample blocks, frames of 14 to 13000 bytes, 44100 Hz, 2 channels, 16 bits, 441000.
    const uint8_t cdFields[] = {0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x32,
                                0xC8, 0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x06, 0xBA, 0xA8};
    // From byte 10 the fields are 20 bits of rate, 3 of channels less one, 5 of bits less one, and
    // 36 of frame count. In 0A C4 42 F0, 0x0AC44 is 44100, binary 001 is 2 channels, and 01111 is
    // 16 bits.
    std::copy(std::begin(cdFields), std::end(cdFields), cd.begin());
    // The 0xAB filling would show up in a field that read on into the MD5.
    Bytes wide(34, 0xAB);
    // 96000 Hz, 8 channels, 24 bits, 2^32 + 1 frames, sizes not known.
    const uint8_t wideFields[] = {0x00, 0x10, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x17, 0x70, 0x0F, 0x71, 0x00, 0x00, 0x00, 0x01};
    // The frame count's top four bits share a byte with the sample size: 0x71 ends the 10111 that
    // means 24 bits and starts the count with 1. A count kept in 32 bits would come out as 1.
    std::copy(std::begin(wideFields), std::end(wideFields), wide.begin());
    const Case kCases[] = {
        {cd, {4096, 4096, 14, 13000, 44100, 2, 16, 441000}},
        {wide, {16, 65535, 0, 0, 96000, 8, 24, (uint64_t(1) << 32) + 1}},
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(i);
        auto got = formats::ParseFlacStreamInfo(kCases[i].body);
        ASSERT_TRUE(got);
        const formats::FlacStreamInfo& w = kCases[i].want;
        EXPECT_EQ(got->minBlock, w.minBlock);
        EXPECT_EQ(got->maxBlock, w.maxBlock);
        EXPECT_EQ(got->minFrame, w.minFrame);
        EXPECT_EQ(got->maxFrame, w.maxFrame);
        EXPECT_EQ(got->rate, w.rate);
        EXPECT_EQ(got->channels, w.channels);
        EXPECT_EQ(got->bits, w.bits);
        EXPECT_EQ(got->totalFrames, w.totalFrames);
    }
    // The full 34 bytes are required, though the fields themselves end at byte 18.
    EXPECT_FALSE(formats::ParseFlacStreamInfo(Bytes(33, 0)));
}

}  // namespace
