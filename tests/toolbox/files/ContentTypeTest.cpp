/*
 * Checks which file type TypeFromContents gives for the first bytes of a file. Small builders put
 * together the heads, operator+ chains them, and Sniff turns the answer into the four characters a
 * table row can state. The Mac parts are passed empty, so nothing but the bytes can decide. One
 * test sets known heads beside near misses, one fixes where the head ends, and one builds sound
 * resources and spoils them field by field.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../movies/sys7/SndBuilder.h"
#include "TempFolder.h"
#include "files/ContentType.h"

using vorlane::files::kContentTypeHeadBytes;
using vorlane::files::MacFileParts;
using vorlane::files::TypeFromContents;

namespace {

// A plain literal turns into a string only up to its first zero byte, so a head that needs its
// zeros is passed as a std::string with an explicit length.
std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

std::string Sniff(const std::vector<uint8_t>& head) {
    return FourCCText(TypeFromContents(head, MacFileParts{}));
}

// An MPEG-1 layer III frame of 128 kbit/s at 44.1 kHz: 417 bytes.
std::vector<uint8_t> MpegFrame() {
    std::vector<uint8_t> frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    // Bit-rate index 9 (128 kbit/s), rate index 0 (44.1 kHz) and no padding: 144 * 128000 / 44100
    // = 417.9, cut to 417. A second frame has to start exactly there.
    frame[2] = 0x90;
    frame[3] = 0x64;
    return frame;
}

// The size is stored seven bits to a byte with the top bits clear: 300 becomes 0, 0, 2, 44. It
// must stay below 2^28.
std::vector<uint8_t> Id3Tag(uint32_t size) {
    std::vector<uint8_t> tag = {'I',
                                'D',
                                '3',
                                4,
                                0,
                                0,
                                uint8_t(size >> 21 & 0x7F),
                                uint8_t(size >> 14 & 0x7F),
                                uint8_t(size >> 7 & 0x7F),
                                uint8_t(size & 0x7F)};
    // The stored size leaves out the ten header bytes, so Id3Tag(20) is 30 bytes long and what is
    // chained to it starts at offset 30.
    tag.resize(10 + size, 0);
    return tag;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TypeFromContents, HeadsAndNearMisses) {
    // The header states a frame length of 16 (0x02 << 3), but only seven bytes are here, so no
    // following frame can be checked.
    const std::vector<uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
    struct Case {
        const char* what;
        std::vector<uint8_t> head;
        const char* type;
    } cases[] = {
        {"wave", Bytes(std::string("RIFF\0\0\0\0WAVE", 12)), "WAVE"},
        {"rf64", Bytes(std::string("RF64\xFF\xFF\xFF\xFFWAVE", 12)), "WAVE"},
        {"riff avi", Bytes(std::string("RIFF\0\0\0\0AVI ", 12)), "????"},
        {"riff cut short", Bytes("RIFF\0\0"), "????"},
        {"aiff",
         Bytes(std::string("FORM\0\0\0\x10"
                           "AIFF",
                           12)),
         "AIFF"},
        {"aifc",
         Bytes(std::string("FORM\0\0\0\x10"
                           "AIFC",
                           12)),
         "AIFC"},
        {"8svx",
         Bytes(std::string("FORM\0\0\0\x10"
                           "8SVX",
                           12)),
         "????"},
        {"quicktime brand",
         Bytes(std::string("\0\0\0\x14"
                           "ftypqt  ",
                           12)),
         "MooV"},
        {"m4a brand",
         Bytes(std::string("\0\0\0\x14"
                           "ftypM4A ",
                           12)),
         "M4A "},
        {"isom brand",
         Bytes(std::string("\0\0\0\x14"
                           "ftypisom",
                           12)),
         "mpg4"},
        {"bare moov atom", Bytes(std::string("\0\0\0\x08moov", 8)), "MooV"},
        {"bare wide atom", Bytes(std::string("\0\0\0\x08wide", 8)), "MooV"},
        {"flac", Bytes("fLaC\0\0\0\x22"), "FLAC"},
        {"ogg cut short", Bytes("OggS"), "OggS"},
        {"ogg segment table past the head",
         Bytes(std::string("OggS\0\x02\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF", 27)), "OggS"},
        {"sun audio", Bytes(".snd\0\0\0\x18"), "ULAW"},
        {"id3 then mpeg", Id3Tag(20) + MpegFrame() + MpegFrame(), "MPG3"},
        {"id3 then flac", Id3Tag(20) + Bytes("fLaC"), "FLAC"},
        {"id3 then adts", Id3Tag(3) + adts, "AAC "},
        {"id3 larger than the head", Id3Tag(3) /* header only */, "MPG3"},
        {"id3 cut short", Bytes("ID3\x04"), "????"},
        {"id3 with bad size", Bytes(std::string("ID3\x04\0\0\x80\0\0\0", 10)), "????"},
        {"two mpeg frames", MpegFrame() + MpegFrame(), "MPG3"},
        {"mpeg frame then junk", MpegFrame() + Bytes("junkjunk"), "????"},
        {"mpeg header alone", Bytes("\xFF\xFB\x90\x64"), "MPG3"},
        {"mpeg reserved rate", Bytes("\xFF\xFB\x9C\x64"), "????"},
        {"adts", adts, "AAC "},
        {"text", Bytes("Hello, world\n"), "????"},
        {"nothing", {}, "????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sniff(c.head), c.type);
    }
}

TEST(TypeFromContents, LooksNoFurtherThanTheHead) {
    // A tag that ends beyond the head: what follows it is unknown, the tag itself says MP3.
    std::vector<uint8_t> tagged = Id3Tag(uint32_t(kContentTypeHeadBytes));
    // The tag was 10 bytes longer than the head. Cut to four more than the head, it leaves room
    // for "fLaC" at the first offset outside it, still within the size the tag declares.
    tagged.resize(kContentTypeHeadBytes + 4);
    std::copy_n("fLaC", 4, tagged.end() - 4);
    EXPECT_EQ(Sniff(tagged), "MPG3");
}

// A "snd " resource saved as a file is told by its structure; what only begins like one is not.
TEST(TypeFromContents, ASoundResourceOnItsOwnIsASystem7Sound) {
    using namespace sys7test;
    auto synth = [](uint16_t synthId, std::vector<std::pair<uint16_t, uint32_t>> commands) {
        // The type is qualified because the bare name finds the Bytes function above.
        sys7test::Bytes b;
        // Format 1, one synthesizer, its id and 32 bits of options; with the command count the
        // list starts at byte 12, and each command takes 8 bytes.
        Put16(b, 1), Put16(b, 1), Put16(b, synthId), Put32(b, 0);
        Put16(b, uint32_t(commands.size()));
        for (auto [cmd, param2] : commands)
            Put16(b, cmd), Put16(b, 100), Put32(b, param2);
        return b;
    };
    sys7test::Bytes format1 = Resource(1, StandardHeader(kRate11k, Ramp(64)));
    sys7test::Bytes format2 = Resource(2, StandardHeader(kRate22k, Ramp(64)));
    // Takes a copy, so each row spoils a fresh resource. Four bytes are replaced at once:
    // 0x00030001 at 0 sets format 3 and keeps the synthesizer count of 1.
    auto changed = [](sys7test::Bytes b, size_t at, uint32_t v) {
        Set32(b, at, v);
        return b;
    };
    struct Case {
        const char* what;
        sys7test::Bytes head;
        const char* type;
    } cases[] = {
        {"format 1, sampled", format1, "sfil"},
        {"format 2, sampled", format2, "sfil"},
        {"square-wave notes", synth(1, {{44, 0}, {40, 69}, {3, 0}}), "sfil"},
        {"wave-table notes", synth(3, {{42, 60}, {10, 0}}), "sfil"},
        {"sampled synthesizer without a sound", synth(5, {{40, 69}}), "????"},
        {"no note", synth(1, {{44, 0}, {3, 0}}), "????"},
        {"an unknown command", synth(1, {{40, 69}, {99, 0}}), "????"},
        {"command list past the end", sys7test::Bytes(format1.begin(), format1.begin() + 16),
         "????"},
        {"sound header past the end", changed(format1, 16, 5000), "????"},
        {"sound header inside the list", changed(format1, 16, 12), "????"},
        {"sample data elsewhere", changed(format1, 20, 0x1000), "????"},
        {"rate zero", changed(format1, 28, 0), "????"},
        {"format 3", changed(format1, 0, 0x00030001), "????"},
        {"unknown synthesizer", changed(format1, 4, 0x00070000), "????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sniff(c.head), c.type);
    }
}

}  // namespace
