// Uncompressed and one-byte-per-sample inputs against the ffmpeg tool's own conversion of the
// same bytes: every output byte must match.
#include <gtest/gtest.h>

#include "ConverterHarness.h"

using namespace converter_test;

namespace {

// A signal that uses the whole range, with noise so that every bit of a sample matters.
const char* kSignal =
    "-f lavfi -i \"aevalsrc='0.8*sin(2*PI*440*t)+0.15*random(0)|0.6*sin(2*PI*660*t)-0.3*random(1)'"
    ":s=%d:d=%s\"";

std::filesystem::path MakeRaw(const std::string& name, const std::string& rawFormat, int rate,
                              int channels, const std::string& seconds) {
    char source[512];
    std::snprintf(source, sizeof source, kSignal, rate, seconds.c_str());
    std::filesystem::path file = Scratch() / name;
    std::string args = std::string(source) + " -ac " + std::to_string(channels) + " -f " +
                       rawFormat + " '" + file.string() + "'";
    if (!Ffmpeg(args))
        ADD_FAILURE() << "ffmpeg could not write " << file;
    return file;
}

std::string RawInput(const std::string& rawFormat, int rate, int channels) {
    return "-f " + rawFormat + " -ar " + std::to_string(rate) + " -ac " + std::to_string(channels);
}

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return n;
}

struct PcmCase {
    const char* name;
    const char* rawFormat;  // how the ffmpeg tool writes the input bytes
    int inputBytes;         // bytes of one input sample
    OSType format;          // the input's four-character code
    int sampleSize;         // described (and output) sample size
    int channels;
    int rate;
    const char* codecName;  // decompression parameters' codec, or nullptr for none
    const char* outFormat;  // the ffmpeg tool's name of the expected output
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const PcmCase& c, std::ostream* os) {
    *os << c.name;
}

class PcmConversion : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmConversion, MatchesTheReferenceByteForByte) {
    const PcmCase& t = GetParam();
    auto file = MakeRaw(std::string(t.name) + ".raw", t.rawFormat, t.rate, t.channels, "6.5");
    Samples media = PcmSamples(t.format, t.channels, t.sampleSize, uint32_t(t.rate), ReadFile(file),
                               uint32_t(t.inputBytes * t.channels));
    if (t.codecName) {
        media.hasParams = true;
        media.params.format = t.format;
        media.params.codecName = t.codecName;
        media.params.sampleRate = uint32_t(t.rate);
        media.params.channels = uint16_t(t.channels);
    }
    std::vector<uint8_t> expected = FfmpegDecode(file, std::string("-f ") + t.outFormat,
                                                 RawInput(t.rawFormat, t.rate, t.channels));
    ASSERT_FALSE(expected.empty());

    Conversion c = Convert(media);
    ASSERT_EQ(c.openErr, noErr);
    ASSERT_EQ(c.waveErr, noErr);
    ASSERT_EQ(c.beginErr, noErr);
    ASSERT_EQ(c.fillErr, noErr);
    EXPECT_TRUE(c.framesMatchBytes);
    EXPECT_EQ(c.out.size(), expected.size());
    EXPECT_EQ(FirstDifference(c.out, expected), expected.size()) << "first differing byte";
    EXPECT_GT(c.fillCalls, 2) << "the input should arrive in several runs";

    // Every buffer but the last is full and says more is left; the last one says neither.
    const uint32_t frameBytes = uint32_t(t.channels) * uint32_t(t.sampleSize / 8);
    ASSERT_GE(c.flags.size(), 2u);
    for (size_t i = 0; i + 1 < c.flags.size(); ++i) {
        EXPECT_EQ(c.flags[i], uint32_t(kSoundConverterHasLeftOverData)) << "call " << i;
        EXPECT_EQ(c.frames[i], 65536 / frameBytes) << "call " << i;
    }
    EXPECT_EQ(c.flags.back() & kSoundConverterHasLeftOverData, 0u);
    EXPECT_EQ(c.endFrames, 0u) << "nothing may be left for the end after the source ended";
}

constexpr OSType F(const char (&code)[5]) {
    return FourCC(code);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PcmConversion,
    ::testing::Values(
        // Already the output's bytes: copied.
        PcmCase{"sowt16", "s16le", 2, F("sowt"), 16, 2, 22050, nullptr, "s16le"},
        PcmCase{"raw8", "u8", 1, F("raw "), 8, 2, 22050, nullptr, "u8"},
        PcmCase{"none8", "u8", 1, F("NONE"), 8, 1, 11025, nullptr, "u8"},
        PcmCase{"in24le", "s24le", 3, F("in24"), 24, 2, 44100, "pcm_s24le", "s24le"},
        PcmCase{"in32le", "s32le", 4, F("in32"), 32, 1, 32000, "pcm_s32le", "s32le"},
        // Byte order, sign and width changes.
        PcmCase{"twos16", "s16be", 2, F("twos"), 16, 2, 22050, nullptr, "s16le"},
        PcmCase{"none16", "s16be", 2, F("NONE"), 16, 1, 22050, nullptr, "s16le"},
        PcmCase{"twos8", "s8", 1, F("twos"), 8, 2, 22050, nullptr, "u8"},
        PcmCase{"twos24", "s24be", 3, F("twos"), 24, 2, 44100, nullptr, "s24le"},
        PcmCase{"in24be", "s24be", 3, F("in24"), 24, 1, 48000, nullptr, "s24le"},
        PcmCase{"in32be", "s32be", 4, F("in32"), 32, 2, 22050, nullptr, "s32le"},
        PcmCase{"fl32be", "f32be", 4, F("fl32"), 32, 2, 22050, nullptr, "s32le"},
        PcmCase{"fl32le", "f32le", 4, F("fl32"), 32, 1, 22050, "pcm_f32le", "s32le"},
        PcmCase{"fl64be", "f64be", 8, F("fl64"), 16, 2, 22050, nullptr, "s16le"},
        PcmCase{"ulaw", "mulaw", 1, F("ulaw"), 16, 1, 8000, nullptr, "s16le"},
        PcmCase{"alaw", "alaw", 1, F("alaw"), 16, 2, 22050, nullptr, "s16le"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sound that ends exactly at a buffer's end: the last full buffer already says "done".
TEST(PcmConversionEnd, SourceEndingOnABufferBoundaryReportsNoLeftOver) {
    for (OSType format : {F("sowt"), F("twos")}) {  // the copy path and the decoding path
        std::vector<uint8_t> bytes(2 * 65536);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7 + i / 3);
        Samples media = PcmSamples(format, 2, 16, 22050, bytes, 4);
        Conversion c = Convert(media);
        ASSERT_EQ(c.fillErr, noErr);
        ASSERT_EQ(c.flags.size(), 2u);
        EXPECT_EQ(c.flags[0], uint32_t(kSoundConverterHasLeftOverData));
        EXPECT_EQ(c.flags[1], 0u);
        EXPECT_EQ(c.frames[1], 16384u);
        EXPECT_EQ(c.out.size(), bytes.size());
    }
}

TEST(PcmConversionEnd, ShortSoundFillsPartOfOneBuffer) {
    auto file = MakeRaw("short.raw", "s16be", 22050, 2, "0.25");
    Samples media = PcmSamples(F("twos"), 2, 16, 22050, ReadFile(file), 4);
    Conversion c = Convert(media);
    ASSERT_EQ(c.fillErr, noErr);
    ASSERT_EQ(c.flags.size(), 1u);
    EXPECT_EQ(c.flags[0], uint32_t(kSoundConverterDidntFillBuffer));
    EXPECT_EQ(c.frames[0], media.data.size() / 4);
    EXPECT_EQ(c.out, FfmpegDecode(file, "-f s16le", RawInput("s16be", 22050, 2)));
}

// 96 kHz media are described at 48 kHz, with the true rate in the parameters.
TEST(PcmResampling, NinetySixKilohertzPlaysAtTheDescribedRate) {
    auto file = MakeRaw("rate96k.raw", "s16le", 96000, 2, "2.5");
    Samples media = PcmSamples(F("sowt"), 2, 16, 48000, ReadFile(file), 4);
    media.hasParams = true;
    media.params.format = F("sowt");
    media.params.codecName = "pcm_s16le";
    media.params.sampleRate = 96000;
    media.params.channels = 2;
    Conversion c = Convert(media);
    ASSERT_EQ(c.fillErr, noErr);

    const size_t inFrames = media.data.size() / 4;
    const size_t outFrames = c.out.size() / 4;
    EXPECT_NEAR(double(outFrames), inFrames / 2.0, 1.0);

    // The same resampler as the ffmpeg tool's, with its default settings.
    std::vector<uint8_t> expected =
        FfmpegDecode(file, "-ar 48000 -f s16le", RawInput("s16le", 96000, 2));
    ASSERT_EQ(c.out.size(), expected.size());
    EXPECT_EQ(FirstDifference(c.out, expected), expected.size());
}

}  // namespace
