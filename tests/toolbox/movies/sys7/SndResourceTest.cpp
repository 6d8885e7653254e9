// The "snd " resource reader: every header kind and compression it knows, the frame counts
// real files carry, and damaged resources that must fail without reading outside.
#include "movies/sys7/SndResource.h"

#include <gtest/gtest.h>

#include "SndBuilder.h"
#include "sound/Sound.h"

using namespace sys7test;
using vorlane::movies::sys7::ParseSndResource;
using vorlane::movies::sys7::SndSound;

namespace {

// One row of the parser's table: a built resource and the description ParseSndResource must give
// for it. headerAt + headerSize is the expected dataOffset, so a format 1 resource with a standard
// header must put its samples at 20 + 22 = 42.
struct GoodCase {
    const char* name;
    Bytes resource;
    Bytes data;  // the sample bytes the result must locate
    OSType format;
    uint16_t channels;
    uint16_t sampleSize;
    int16_t compressionID;
    uint32_t bytesPerPacket;
    uint32_t framesPerPacket;
    uint32_t rate;
    uint32_t headerAt;
    uint32_t headerSize;
};

std::vector<GoodCase> GoodCases() {
    std::vector<GoodCase> c;
    // Wraps the header in a resource and works out the two layout fields, so that a row states
    // just what the parser should report. The data passed here must be the same bytes the header
    // builder was given, since the header already carries them at its end.
    auto add = [&](const char* name, int fmt, Bytes header, Bytes data, OSType format, uint16_t ch,
                   uint16_t bits, int16_t cid, uint32_t bpp, uint32_t fpp, uint32_t rate) {
        uint32_t at = fmt == 1 ? kFormat1HeaderAt : kFormat2HeaderAt;
        // Byte 20 of a header is its encoding byte, which follows five 32-bit fields. A standard
        // header ends two bytes later, at 22; the extended and compressed ones both run to 64
        // bytes before their samples.
        uint32_t size = header[20] == 0x00 ? 22 : 64;
        c.push_back(
            {name, Resource(fmt, header), data, format, ch, bits, cid, bpp, fpp, rate, at, size});
    };
    Bytes d8 = Ramp(1000);
    add("standard, format 1", 1, StandardHeader(kRate11k, d8), d8, FourCC("raw "), 1, 8, 0, 1, 1,
        kRate11k);
    add("standard, format 2", 2, StandardHeader(kRate22257, d8), d8, FourCC("raw "), 1, 8, 0, 1, 1,
        kRate22257);
    Bytes stereo16 = Ramp(4 * 300, 3);
    add("extended 16-bit stereo", 1, ExtendedHeader(2, 44100u << 16, 16, 300, stereo16), stereo16,
        FourCC("twos"), 2, 16, 0, 4, 1, 44100u << 16);
    Bytes stereo8 = Ramp(2 * 250, 5);
    add("extended 8-bit stereo", 2, ExtendedHeader(2, kRate22k, 8, 250, stereo8), stereo8,
        FourCC("raw "), 2, 8, 0, 2, 1, kRate22k);
    // MACE: numFrames counts packets, format left 0, as in real files.
    Bytes mac3 = Ramp(2 * 400, 9);
    // With the format left 0, the compression ID decides: 3 must give MAC3, and the result then
    // carries -1. The 800 bytes are 400 packets of 2 bytes, each holding 6 frames.
    add("MACE 3:1", 1, CompressedHeader(1, kRate11k, 400, "\0\0\0\0", 3, 16, 8, mac3), mac3,
        FourCC("MAC3"), 1, 8, -1, 2, 6, kRate11k);
    Bytes mac6 = Ramp(2 * 333, 11);
    // Stereo doubles the packet, not the frames in it: one byte for each channel makes 2 bytes per
    // packet, so 333 packets take 666 bytes.
    add("MACE 6:1 stereo", 1, CompressedHeader(2, kRate22k, 333, "\0\0\0\0", 4, 8, 8, mac6), mac6,
        FourCC("MAC6"), 2, 8, -1, 2, 6, kRate22k);
    // IMA 4:1 with the 2 that some writers put in sampleSize; numFrames in frames.
    Bytes ima = Ramp(2 * 34 * 10, 13);
    // A packet takes 34 bytes for each channel, 68 here, so the 680 bytes make 10 packets of 64
    // frames, which is the 640 in numFrames. The 2 in the header's sampleSize must come out as 16.
    add("ima4 stereo", 1, CompressedHeader(2, 22050u << 16, 640, "ima4", -1, 0, 2, ima), ima,
        FourCC("ima4"), 2, 16, -1, 68, 64, 22050u << 16);
    Bytes law = Ramp(800, 17);
    add("ulaw", 1, CompressedHeader(1, 8000u << 16, 800, "ulaw", -1, 0, 16, law), law,
        FourCC("ulaw"), 1, 16, -1, 1, 1, 8000u << 16);
    // The format overrules the header's ID 0 and sample size 8: the result must say -1 and 16, as
    // in the ulaw row.
    add("alaw", 2, CompressedHeader(1, 8000u << 16, 800, "alaw", 0, 0, 8, law), law, FourCC("alaw"),
        1, 16, -1, 1, 1, 8000u << 16);
    Bytes pcm16 = Ramp(2 * 500, 19);
    add("twos 16-bit", 1, CompressedHeader(1, 32000u << 16, 500, "twos", 0, 0, 16, pcm16), pcm16,
        FourCC("twos"), 1, 16, 0, 2, 1, 32000u << 16);
    // The 1000 bytes that made 500 mono frames of 2 bytes above make 250 stereo frames of 4 bytes
    // here. The ID must be reported as 0 although the header says -1.
    add("sowt 16-bit stereo", 1, CompressedHeader(2, 48000u << 16, 250, "sowt", -1, 0, 16, pcm16),
        pcm16, FourCC("sowt"), 2, 16, 0, 4, 1, 48000u << 16);
    add("raw 8-bit", 1, CompressedHeader(1, kRate11k, 1000, "raw ", 0, 0, 8, d8), d8,
        FourCC("raw "), 1, 8, 0, 1, 1, kRate11k);
    return c;
}

TEST(SndResource, DescribesEachHeaderKindAndCompression) {
    for (const auto& c : GoodCases()) {
        SCOPED_TRACE(c.name);
        SndSound s;
        std::string why;
        ASSERT_EQ(ParseSndResource(c.resource, &s, &why), noErr) << why;
        EXPECT_EQ(s.dataFormat, c.format);
        EXPECT_EQ(s.numChannels, c.channels);
        EXPECT_EQ(s.sampleSize, c.sampleSize);
        EXPECT_EQ(s.compressionID, c.compressionID);
        EXPECT_EQ(s.bytesPerPacket, c.bytesPerPacket);
        EXPECT_EQ(s.framesPerPacket, c.framesPerPacket);
        EXPECT_EQ(s.sampleRate, c.rate);
        EXPECT_EQ(s.dataOffset, c.headerAt + c.headerSize);
        ASSERT_EQ(s.dataLength, c.data.size());
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), c.resource.begin() + s.dataOffset));
    }
}

// A compressed header's numFrames may count packets or frames; either way the result is the
// packets that are really there.
TEST(SndResource, CompressedFrameCountIsReadAgainstTheDataPresent) {
    // The cases use MACE 6:1 in mono, 1 byte and 6 frames to a packet, so present and expected
    // count both bytes and packets. 100 fits as a packet count, and the 50 bytes after it are left
    // out. 600 can't be packets in 100 bytes, but 600 / 6 = 100 fits, and 597 / 6 rounds up to the
    // same 100. 2000 is too large either way, so the data present decides.
    struct Case {
        const char* name;
        uint32_t numFrames;
        size_t present;
        uint32_t expected;
    } cases[] = {
        {"packets, all present, junk after", 100, 150, 100},
        {"frames, exactly the packets", 600, 100, 100},
        {"frames, last packet partial", 597, 100, 100},
        {"packets, some missing: cut to present", 2000, 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes r = Resource(
            1, CompressedHeader(1, kRate22k, c.numFrames, "\0\0\0\0", 4, 8, 8, Ramp(c.present)));
        SndSound s;
        ASSERT_EQ(ParseSndResource(r, &s, nullptr), noErr);
        EXPECT_EQ(s.dataLength, c.expected);
    }
}

TEST(SndResource, ClipsDataThatRunsPastTheEndToWholeFrames) {
    SndSound s;
    // The length field claims 100000 bytes, but the result may name just the 500 that follow the
    // header.
    Bytes r = Resource(1, StandardHeader(kRate11k, Ramp(500), 100000));
    ASSERT_EQ(ParseSndResource(r, &s, nullptr), noErr);
    EXPECT_EQ(s.dataLength, 500u);

    // 16-bit stereo frames are 4 bytes: 1003 present bytes hold 250 whole frames.
    r = Resource(1, ExtendedHeader(2, 44100u << 16, 16, 1000, Ramp(1003)));
    ASSERT_EQ(ParseSndResource(r, &s, nullptr), noErr);
    EXPECT_EQ(s.dataLength, 1000u);

    // ima4 stereo packets are 68 bytes.
    r = Resource(1,
                 CompressedHeader(2, 22050u << 16, 64 * 50, "ima4", -1, 0, 16, Ramp(68 * 3 + 67)));
    ASSERT_EQ(ParseSndResource(r, &s, nullptr), noErr);
    // The header claims 3200 frames, or 50 packets, while the 271 bytes present hold three whole
    // ones, 204 bytes. The 67 left over are one byte short of a fourth.
    EXPECT_EQ(s.dataLength, 68u * 3);
}

TEST(SndResource, UsesTheFirstSampledSoundCommand) {
    Bytes data = Ramp(64);
    Bytes r;
    Put16(r, 2);
    Put16(r, 0);
    Put16(r, 3);  // three commands
    Put16(r, 0);  // nullCmd
    Put16(r, 0);
    Put32(r, 0);
    Put16(r, 0x8000 | 80);  // soundCmd with the data-offset flag
    Put16(r, 0);
    // The format, reference count and command count take 6 bytes and the three commands 8 each,
    // which puts the header at 30.
    Put32(r, 30);
    Put16(r, 0x8000 | 81);  // a second one, pointing nowhere useful
    Put16(r, 0);
    // Taking this command would fail on its offset, so noErr shows that the search skipped the
    // nullCmd and stopped at the soundCmd.
    Put32(r, 0xFFFFFF00);
    ASSERT_EQ(r.size(), 30u);
    Append(r, StandardHeader(kRate11k, data));
    SndSound s;
    ASSERT_EQ(ParseSndResource(r, &s, nullptr), noErr);
    EXPECT_EQ(s.dataOffset, 30u + 22);
    EXPECT_EQ(s.dataLength, data.size());
}

TEST(SndResource, RejectsDamagedOrUnknownResources) {
    // Apart from the first two rows, the table damages one of three valid resources, so that the
    // change made is what the parser must object to.
    Bytes good = Resource(1, StandardHeader(kRate11k, Ramp(100)));
    // Takes b by value: the patch lands in a copy, and good, ext and cmp stay valid for the rows
    // that follow.
    auto with32 = [](Bytes b, size_t at, uint32_t v) {
        Set32(b, at, v);
        return b;
    };
    auto with16 = [](Bytes b, size_t at, uint16_t v) {
        b.at(at) = uint8_t(v >> 8);
        b.at(at + 1) = uint8_t(v);
        return b;
    };
    // The command starts at 12, after the format, the synthesizer list and the command count, so
    // cmd + 4 is the offset that a bufferCmd carries. Fields of the header are given as h plus
    // their place in it: h + 4 is the length in a standard header but the channel count in the
    // other two.
    const size_t cmd = 12, h = kFormat1HeaderAt;  // in a format 1 resource from Resource()
    Bytes ext = Resource(1, ExtendedHeader(1, kRate11k, 16, 10, Ramp(20)));
    Bytes cmp = Resource(1, CompressedHeader(1, kRate11k, 10, "ima4", -1, 0, 16, Ramp(340)));
    // The cuts sit right at the edge: 21 of a standard header's 22 bytes, 63 of an extended
    // header's 64, and 33 of the 34 bytes in a mono ima4 packet.
    struct Case {
        const char* name;
        Bytes bytes;
        OSErr err;
    } cases[] = {
        {"empty", {}, badFormat},
        {"one byte", {0}, badFormat},
        {"format 3", with16(good, 0, 3), badFormat},
        {"synthesizer count huge", with16(good, 2, 0xFFFF), badFormat},
        {"command count huge", with16(good, 10, 0xFFFF), badFormat},
        {"no sampled-sound command", with16(good, cmd, 0x8000 | 3), badFormat},
        {"bufferCmd without an offset", with16(good, cmd, 81), badFormat},
        {"header offset past the end", with32(good, cmd + 4, uint32_t(good.size())), badFormat},
        {"header offset huge", with32(good, cmd + 4, 0xFFFFFFF0), badFormat},
        {"standard header truncated", Bytes(good.begin(), good.begin() + h + 21), badFormat},
        {"sample data elsewhere", with32(good, h, 0x00400000), badFormat},
        {"unknown encoding", with16(good, h + 20, 0x4200), badFormat},
        {"no sample data", with32(good, h + 4, 0), badFormat},
        {"zero rate", with32(good, h + 8, 0), badFormat},
        {"extended header truncated", Bytes(ext.begin(), ext.begin() + h + 63), badFormat},
        {"zero channels", with32(ext, h + 4, 0), badFormat},
        {"channel count huge", with32(ext, h + 4, 0x10000), badFormat},
        {"extended sample size 12", with16(ext, h + 48, 12), badFormat},
        {"compressed header truncated", Bytes(cmp.begin(), cmp.begin() + h + 60), badFormat},
        {"unknown compression format", with32(cmp, h + 40, FourCC("abcd")), siInvalidCompression},
        {"unknown compression ID", with16(cmp, h + 56, 2), siInvalidCompression},
        {"raw with 16-bit samples", with16(with32(cmp, h + 40, FourCC("raw ")), h + 62, 16),
         siInvalidCompression},
        {"less than one packet", Bytes(cmp.begin(), cmp.begin() + h + 64 + 33), badFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SndSound s;
        s.dataLength = 0xABCD;
        std::string why;
        EXPECT_EQ(ParseSndResource(c.bytes, &s, &why), c.err);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(s.dataLength, 0xABCDu) << "result written on failure";
    }
    // A resource stored compressed says so, not which format its first bytes would be.
    Bytes compressed = {0xA8, 0x9F, 'e', 'r', 0, 18, 8, 1, 0, 0, 1, 0};
    compressed.resize(64);
    SndSound s;
    std::string why;
    // An unknown format number gives badFormat too, as the "format 3" row shows, so the message
    // alone tells the two apart.
    EXPECT_EQ(ParseSndResource(compressed, &s, &why), badFormat);
    EXPECT_EQ(why, "compressed resource, not supported");
}

// Every prefix of a valid resource either fails or names data inside the prefix.
TEST(SndResource, NeverLocatesDataOutsideTheBytes) {
    for (const auto& c : GoodCases()) {
        SCOPED_TRACE(c.name);
        // n runs up to and including the full size. Each prefix is a vector of its own, so a read
        // past n falls outside its bounds instead of landing on the rest of the resource.
        for (size_t n = 0; n <= c.resource.size(); ++n) {
            std::vector<uint8_t> prefix(c.resource.begin(), c.resource.begin() + n);
            SndSound s;
            if (ParseSndResource(prefix, &s, nullptr) != noErr)
                continue;
            ASSERT_GT(s.dataLength, 0u);
            // The sum is made in 64 bits, because in 32 bits a wild offset plus a length could
            // wrap to a small number and pass.
            ASSERT_LE(uint64_t(s.dataOffset) + s.dataLength, n);
            ASSERT_EQ(s.dataLength % s.bytesPerPacket, 0u);
        }
    }
}

}  // namespace
