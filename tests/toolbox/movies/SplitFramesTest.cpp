// The frame splitters of MP3 and FLAC streams give the packets libavcodec's parsers give for
// the same bytes (where each begins, its size, its duration), for whole files and for files
// with damaged frames, truncated frames and bytes that are no frames.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <fstream>
#include <iterator>

#include "MovieTestSupport.h"
#include "movies/FlacHeaders.h"
#include "movies/Mp3Headers.h"
#include "movies/SplitFrames.h"

using namespace movietest;
using vorlane::movies::SplitFrame;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

vorlane::movies::ReadAt ReaderOf(const std::string& bytes) {
    return [&bytes](uint64_t pos, void* dst, size_t n) {
        if (pos > bytes.size() || n > bytes.size() - pos)
            return false;
        std::memcpy(dst, bytes.data() + pos, n);
        return true;
    };
}

// libavcodec's parser over bytes [first, size), all given at once, then flushed; runs of
// nothing but zeros left out.
std::vector<SplitFrame> ParsedByLibavcodec(AVCodecID codec, const std::string& bytes,
                                           uint64_t first) {
    std::vector<SplitFrame> frames;
    AVCodecParserContext* parser = av_parser_init(codec);
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    EXPECT_TRUE(parser && context);
    if (!parser || !context)
        return frames;
    std::vector<uint8_t> data(bytes.begin() + long(first), bytes.end());
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    const size_t n = bytes.size() - first;
    uint64_t next = first;
    auto take = [&](const uint8_t* out, int outBytes) {
        if (outBytes <= 0)
            return;
        if (!std::all_of(out, out + outBytes, [](uint8_t b) { return b == 0; }))
            frames.push_back(
                {next, uint32_t(outBytes), parser->duration > 0 ? uint32_t(parser->duration) : 0});
        next += uint64_t(outBytes);
    };
    for (size_t at = 0; at < n;) {
        uint8_t* out = nullptr;
        int outBytes = 0;
        const int used = av_parser_parse2(parser, context, &out, &outBytes, data.data() + at,
                                          int(n - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used <= 0 && outBytes == 0)
            break;
        at += size_t(std::max(used, 0));
        take(out, outBytes);
    }
    for (int flushes = 0; flushes < 100000; ++flushes) {
        uint8_t* out = nullptr;
        int outBytes = 0;
        av_parser_parse2(parser, context, &out, &outBytes, nullptr, 0, AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        if (outBytes <= 0)
            break;
        take(out, outBytes);
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
    return frames;
}

void ExpectSameFrames(const std::vector<SplitFrame>& own, const std::vector<SplitFrame>& libav) {
    ASSERT_EQ(own.size(), libav.size());
    for (size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(own[i].where, libav[i].where) << "frame " << i;
        EXPECT_EQ(own[i].size, libav[i].size) << "frame " << i;
        EXPECT_EQ(own[i].duration, libav[i].duration) << "frame " << i;
    }
}

// A way of damaging a file's bytes after its first frames.
using Damage = void (*)(std::string& bytes);

void Intact(std::string&) {}
// Bytes that are no frame between two frames, a few and more than a header's length.
void JunkBetweenFrames(std::string& b) {
    b.insert(b.size() / 3, "\x01\x02\x03");
    b.insert(b.size() / 2, std::string(700, '\x55'));
}
// A stretch overwritten: sync patterns of other kinds inside it, a frame cut off by it.
void OverwrittenStretch(std::string& b) {
    const size_t at = b.size() / 2;
    for (size_t i = 0; i < 900 && at + i < b.size(); ++i)
        b[at + i] = char(i * 37 % 251);
    const char otherKind[4] = {'\xFF', '\xFD', '\x90', '\x00'};  // layer II, CRC
    b.replace(at + 100, 4, otherKind, 4);
    const char sameKind[4] = {'\xFF', '\xFB', '\x90', '\x64'};
    b.replace(at + 400, 4, sameKind, 4);
}
// The last frame cut short, and junk after it.
void CutShort(std::string& b) {
    b.resize(b.size() - 77);
}
void TrailingTagAndJunk(std::string& b) {
    b += std::string("APETAGEX") + std::string(40, '\x07');
}

// A whole frame of another kind (MPEG-2 layer III, 22050 Hz, 64 kbit/s: 208 bytes) between two
// frames: its header is valid but its duration not yet trusted.
void OtherKindFrame(std::string& b) {
    const std::vector<SplitFrame> frames = ParsedByLibavcodec(AV_CODEC_ID_MP3, b, 0);
    ASSERT_GT(frames.size(), 4u);
    std::string frame(208, '\0');
    frame.replace(0, 4, "\xFF\xF3\x80\xC4", 4);
    b.insert(frames[frames.size() / 2].where, frame);
}

struct Variant {
    const char* name;
    Damage damage;
};
const Variant kVariants[] = {
    {"intact", Intact}, {"junk", JunkBetweenFrames},    {"overwritten", OverwrittenStretch},
    {"cut", CutShort},  {"other-kind", OtherKindFrame}, {"ape", TrailingTagAndJunk}};

struct Case {
    const char* file;
    std::vector<std::string> encode;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.file;
}

class Mp3Splits : public ::testing::TestWithParam<Case> {};

TEST_P(Mp3Splits, AsLibavcodecsParserSplitsThem) {
    const Case& c = GetParam();
    const std::string path = Make(c.file, Concat(Tone(44100, 1.5, 1), c.encode));
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        std::string bytes = Slurp(path);
        ASSERT_GT(bytes.size(), 2000u);
        v.damage(bytes);
        // From the first frame on: after any ID3v2 tag, at the Xing/Info frame.
        uint64_t first = 0;
        if (bytes.compare(0, 3, "ID3") == 0)
            first = 10 + (uint64_t(bytes[6]) << 21 | uint64_t(bytes[7]) << 14 |
                          uint64_t(bytes[8]) << 7 | uint64_t(uint8_t(bytes[9])));
        auto own = vorlane::movies::SplitMp3Frames(ReaderOf(bytes), first, bytes.size());
        ASSERT_TRUE(own.has_value());
        EXPECT_GT(own->size(), 3u);
        ExpectSameFrames(*own, ParsedByLibavcodec(AV_CODEC_ID_MP3, bytes, first));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mp3Splits,
    ::testing::Values(Case{"cbr.mp3", {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}},
                      Case{"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}},
                      Case{"low.mp3", {"-ar", "22050", "-c:a", "libmp3lame", "-b:a", "32k"}},
                      Case{"lowest.mp3", {"-ar", "8000", "-c:a", "libmp3lame", "-b:a", "16k"}},
                      Case{"tagged.mp3", {"-metadata", "title=A title", "-c:a", "libmp3lame"}},
                      Case{"layer2.mp2", {"-ac", "2", "-c:a", "mp2", "-f", "mp2"}},
                      Case{"layer2-half-rate.mp2", {"-ar", "24000", "-c:a", "mp2", "-f", "mp2"}}),
    FileCaseName());

class FlacSplits : public ::testing::TestWithParam<Case> {};

// Damage the splitter must notice, each somewhere in the middle of the frames.
void FlippedByte(std::string& b) {
    b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10);
}
void DroppedBytes(std::string& b) {
    b.erase(b.size() / 2, 5);
}
void CutLastFrame(std::string& b) {
    b.resize(b.size() - 3);
}
void JunkAtTheEnd(std::string& b) {
    b += "no frame at all";
}

TEST_P(FlacSplits, AsLibavcodecsParserSplitsThemAndDamageIsNoticed) {
    const Case& c = GetParam();
    const std::string path = Make(c.file, Concat(Tone(44100, 1.5, 1), c.encode));
    const std::string intact = Slurp(path);
    auto h = vorlane::movies::ReadFlacHeader(intact.size(), ReaderOf(intact));
    ASSERT_TRUE(h.has_value());
    {
        auto own = vorlane::movies::SplitFlacFrames(ReaderOf(intact), h->firstFrame, intact.size(),
                                                    h->streamInfo);
        ASSERT_TRUE(own.has_value());
        ExpectSameFrames(*own, ParsedByLibavcodec(AV_CODEC_ID_FLAC, intact, h->firstFrame));
    }
    {
        // Zeros after the last frame (a preallocated file) go with the last frame.
        const std::string padded = intact + std::string(3000, '\0');
        auto own = vorlane::movies::SplitFlacFrames(ReaderOf(padded), h->firstFrame, padded.size(),
                                                    h->streamInfo);
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(own->back().where + own->back().size, padded.size());
        ExpectSameFrames(*own, ParsedByLibavcodec(AV_CODEC_ID_FLAC, padded, h->firstFrame));
    }
    if (std::string(c.file) == "short.flac")
        return;  // one frame: no middle to damage
    for (Damage damage : {FlippedByte, DroppedBytes, CutLastFrame, JunkAtTheEnd}) {
        std::string bytes = intact;
        damage(bytes);
        EXPECT_FALSE(vorlane::movies::SplitFlacFrames(ReaderOf(bytes), h->firstFrame, bytes.size(),
                                                      h->streamInfo)
                         .has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FlacSplits,
    ::testing::Values(Case{"mono.flac", {"-c:a", "flac"}},
                      Case{"stereo.flac", {"-ac", "2", "-c:a", "flac"}},
                      Case{"s24.flac", {"-c:a", "flac", "-sample_fmt", "s32"}},
                      Case{"tagged.flac", {"-metadata", "title=A title", "-c:a", "flac"}},
                      Case{"small-frames.flac", {"-c:a", "flac", "-frame_size", "576"}},
                      Case{"odd-frames.flac",
                           {"-ar", "22050", "-c:a", "flac", "-frame_size", "1000"}},
                      Case{"short.flac", {"-t", "0.01", "-c:a", "flac"}}),
    FileCaseName());

// Reading that fails midway gives nothing, not a short list of frames.
TEST(Mp3Splits, UnreadableBytesGiveNothing) {
    const std::string path = Make(
        "cbr.mp3", Concat(Tone(44100, 1.5, 1), {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}));
    const std::string bytes = Slurp(path);
    vorlane::movies::ReadAt failing = [&bytes](uint64_t pos, void* dst, size_t n) {
        if (pos + n > bytes.size() / 2)
            return false;
        std::memcpy(dst, bytes.data() + pos, n);
        return true;
    };
    EXPECT_FALSE(vorlane::movies::SplitMp3Frames(failing, 0, bytes.size()).has_value());
}

}  // namespace
