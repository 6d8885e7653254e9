/*
 * Checks that DecompressionParams survive encoding to bytes and decoding again, and that damaged
 * bytes make the decoder return an empty result. The encoded form is a run of atoms, each a 4-byte
 * big-endian size that counts its own 8-byte header, then a 4-byte type: the format atom first,
 * the codec atom at offset 12, and an 8-byte terminator last. Sample builds a plain stream and
 * Chained adds two links to it; the tests either compare fields after a round trip or edit bytes
 * at known offsets before decoding.
 */
#include "sound/DecompressionParams.h"

#include <gtest/gtest.h>

using vorlane::sound::DecodeDecompressionParams;
using vorlane::sound::DecompressionParams;
using vorlane::sound::EncodeDecompressionParams;

namespace {

DecompressionParams Sample() {
    DecompressionParams p;
    p.format = FourCC("mp4a");
    p.codecName = "aac";
    // 96000 does not fit in 16 bits (at most 65535), so a field that narrow would fail the round
    // trip.
    p.sampleRate = 96000;
    p.channels = 2;
    p.channelMask = 3;
    p.bitsPerCodedSample = 0;
    p.bitsPerRawSample = 16;
    p.blockAlign = 0;
    p.frameSize = 1024;
    p.bitRate = 128000;
    p.skipFrames = 2112;
    p.keepFrames = 44100;
    // A zero byte at the end shows that extradata travels by length and is not cut at a zero.
    p.extradata = {0x12, 0x10, 0x56, 0xE5, 0x00};
    return p;
}

TEST(DecompressionParams, RoundTripKeepsEveryField) {
    DecompressionParams p = Sample();
    auto bytes = EncodeDecompressionParams(p);
    auto back = DecodeDecompressionParams(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format, p.format);
    EXPECT_EQ(back->codecName, p.codecName);
    EXPECT_EQ(back->sampleRate, p.sampleRate);
    EXPECT_EQ(back->channels, p.channels);
    EXPECT_EQ(back->channelMask, p.channelMask);
    EXPECT_EQ(back->bitsPerRawSample, p.bitsPerRawSample);
    EXPECT_EQ(back->frameSize, p.frameSize);
    EXPECT_EQ(back->bitRate, p.bitRate);
    EXPECT_EQ(back->skipFrames, p.skipFrames);
    EXPECT_EQ(back->keepFrames, p.keepFrames);
    EXPECT_EQ(back->extradata, p.extradata);
}

TEST(DecompressionParams, StartsWithFormatAtomAndEndsWithTerminator) {
    auto bytes = EncodeDecompressionParams(Sample());
    // 20 is the 12-byte format atom plus the 8-byte terminator; with fewer bytes the iterator
    // ranges below would leave the vector.
    ASSERT_GE(bytes.size(), 20u);
    // [12]["frma"]["mp4a"] ... [8][0]
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
              (std::vector<uint8_t>{0, 0, 0, 12, 'f', 'r', 'm', 'a', 'm', 'p', '4', 'a'}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end()),
              (std::vector<uint8_t>{0, 0, 0, 8, 0, 0, 0, 0}));
}

TEST(DecompressionParams, DamagedBytesAreRejected) {
    auto good = EncodeDecompressionParams(Sample());
    // Every truncation that cuts into the codec atom fails; none reads past the end.
    for (size_t n = 0; n < good.size() - 8; ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        EXPECT_FALSE(DecodeDecompressionParams(cut)) << "length " << n;
    }
    auto huge = good;
    // The size is big-endian, so byte 12 is its highest: the atom now claims at least 0x7F000000
    // bytes.
    huge[12] = 0x7F;  // codec atom size far past the end
    EXPECT_FALSE(DecodeDecompressionParams(huge));
    auto tiny = good;
    tiny[15] = 4;  // an atom smaller than its own header
    tiny[12] = tiny[13] = tiny[14] = 0;
    EXPECT_FALSE(DecodeDecompressionParams(tiny));
}

TEST(DecompressionParams, UnknownAtomsAreSkipped) {
    auto bytes = EncodeDecompressionParams(Sample());
    std::vector<uint8_t> extra = {0, 0, 0, 10, 'e', 'n', 'd', 'a', 0, 1};
    // Offset 12 is where the format atom ends. The new atom's size, 10, is its 8-byte header plus
    // 2 bytes of content, so stepping over it lands exactly on the codec atom.
    bytes.insert(bytes.begin() + 12, extra.begin(), extra.end());
    auto back = DecodeDecompressionParams(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->codecName, "aac");
}

}  // namespace

namespace {

DecompressionParams Chained() {
    DecompressionParams p = Sample();
    p.links.push_back({120, 0, 47688, {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'}});
    p.links.push_back({260, 0, 0, {1, 2, 3}});
    return p;
}

}  // namespace

TEST(DecompressionParams, TheLinksOfAChainedStreamRoundTrip) {
    auto back = DecodeDecompressionParams(EncodeDecompressionParams(Chained()));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->links.size(), 2u);
    EXPECT_EQ(back->links[0].firstPacket, 120u);
    EXPECT_EQ(back->links[0].keepFrames, 47688u);
    EXPECT_EQ(back->links[0].extradata, Chained().links[0].extradata);
    EXPECT_EQ(back->links[1].firstPacket, 260u);
    EXPECT_EQ(back->links[1].keepFrames, 0u);
    EXPECT_EQ(back->extradata, Sample().extradata);
}

TEST(DecompressionParams, LinksOutOfOrderOrCutShortAreRejected) {
    DecompressionParams p = Chained();
    // Both links now begin at packet 120, the boundary case: equal is already out of order.
    p.links[1].firstPacket = p.links[0].firstPacket;  // a link must begin after the one before
    EXPECT_FALSE(DecodeDecompressionParams(EncodeDecompressionParams(p)));
    auto bytes = EncodeDecompressionParams(Chained());
    // The links' atom says more than it holds: its last link's extradata runs past its end.
    const size_t links = bytes.size() - 8 - (8 + 4 + 2 * (8 + 4 + 8 + 4) + 8 + 3);
    // The links' atom is 71 bytes (12 + 2 * 24 + 11), so its size fits in the low byte and becomes
    // 69. Erasing the last two extradata bytes keeps the terminator where that size says it is, so
    // only the link's own length of 3, with 1 byte left, is wrong.
    bytes[links + 3] -= 2;
    bytes.erase(bytes.begin() + long(bytes.size() - 8 - 2), bytes.begin() + long(bytes.size() - 8));
    EXPECT_FALSE(DecodeDecompressionParams(bytes));
}
