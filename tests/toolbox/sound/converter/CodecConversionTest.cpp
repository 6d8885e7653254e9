// Compressed inputs, packet by packet as a file's media gives them, against the ffmpeg tool's
// decode of the same file: the same samples and, for the gapless formats, the same length.
// Each case runs with the decoders on the reference libraries (FLAC, MP3, Vorbis, Opus) and
// with libavcodec alone (VORLANE_DECODER=libav).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ConverterHarness.h"
#include "diagnostics/Diagnostics.h"

using namespace converter_test;

namespace {

constexpr OSType F(const char (&code)[5]) {
    return FourCC(code);
}

const char* kSource =
    "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)|0.4*sin(2*PI*550*t)'"
    ":s=%d:d=%s\" -ac %d ";

std::filesystem::path Encode(const std::string& name, int rate, int channels,
                             const std::string& codecArgs, const char* seconds = "2.05") {
    char source[512];
    std::snprintf(source, sizeof source, kSource, rate, seconds, channels);
    std::filesystem::path file = Scratch() / name;
    if (!Ffmpeg(source + codecArgs + " '" + file.string() + "'"))
        ADD_FAILURE() << "ffmpeg could not write " << file;
    return file;
}

// Largest difference between two 16-bit little-endian sample streams.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
        int x = int16_t(a[i] | a[i + 1] << 8), y = int16_t(b[i] | b[i + 1] << 8);
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

// Signal to noise ratio of a 16-bit little-endian stream against a reference, in dB.
double SnrDb(const std::vector<uint8_t>& got, const std::vector<uint8_t>& reference) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i + 1 < std::min(got.size(), reference.size()); i += 2) {
        const double x = int16_t(got[i] | got[i + 1] << 8);
        const double y = int16_t(reference[i] | reference[i + 1] << 8);
        signal += y * y;
        noise += (x - y) * (x - y);
    }
    return noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
}

// The decoders a conversion may use; set for the whole scope.
enum class Decoders { Native, LibavOnly };

class DecoderSetting {
  public:
    explicit DecoderSetting(Decoders d) {
        if (d == Decoders::LibavOnly)
            setenv("VORLANE_DECODER", "libav", 1);
        else
            unsetenv("VORLANE_DECODER");
    }
    ~DecoderSetting() { unsetenv("VORLANE_DECODER"); }
};

const char* NameOf(Decoders d) {
    return d == Decoders::Native ? "native" : "libav";
}

std::string RawFormat(int sampleSize) {
    switch (sampleSize) {
        case 8:
            return "u8";
        case 24:
            return "s24le";
        case 32:
            return "s32le";
        default:
            return "s16le";
    }
}

struct CodecCase {
    const char* name;
    const char* file;
    int rate;
    int channels;
    const char* codecArgs;         // the ffmpeg tool's encoding options
    const char* reference;         // output options of the reference decode besides the format
    const char* seconds = "2.05";  // long enough for the media to come in several runs
    // A decoder of another library than libavcodec's reads it, and rounds differently.
    bool nativeRounds = false;
    // The backend the decoder table picks when the reference libraries may be used, as its
    // verbose line names it (a codec whose backend lost its row falls back to libavcodec);
    // nothing for sound the converter unpacks without a decoder.
    const char* backend = "libavcodec";
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

// The lowest signal to noise ratio against the ffmpeg tool's decode that a decoder of another
// library may reach; no sample may differ by more than one step. Measured on these cases at
// 16 bits: MP3 through libmpg123 101.5 to 103.8 dB, Vorbis through libvorbis 109.5 to 110.1 dB,
// Opus through libopus 111.5 to 112.6 dB, each at most one step apart.
constexpr double kLeastNativeSnrDb = 90;

const char* const kIma4 = "the converter's own IMA 4:1 decoder";

class CodecConversion : public ::testing::TestWithParam<std::tuple<CodecCase, Decoders>> {};

// The file opened through the Movie Toolbox, as the player opens it. Through libavcodec every
// format decodes with the same decoder and the same sample conversion as the ffmpeg tool, so
// no tolerance is needed: the output must be identical, gapless lengths included. So must
// libFLAC's; the lossy decoders of other libraries give the same length and nearly the same
// samples.
TEST_P(CodecConversion, MatchesTheReferenceDecode) {
    const auto& [t, decoders] = GetParam();
    DecoderSetting setting(decoders);
    // A file of its own for each backend: the cases may run at the same time.
    auto file = Encode(std::string(NameOf(decoders)) + "-" + t.file, t.rate, t.channels,
                       t.codecArgs, t.seconds);
    MovieSource source(file);
    ASSERT_EQ(source.err, noErr);
    const int sampleSize = source.format.sampleSize;
    std::vector<uint8_t> expected =
        FfmpegDecode(file, std::string(t.reference) + " -f " + RawFormat(sampleSize));
    ASSERT_FALSE(expected.empty());

    if (decoders == Decoders::Native) {
        vorlane::diag::SetVerbose(true);
        testing::internal::CaptureStderr();
    }
    Conversion c = Convert(source);
    if (decoders == Decoders::Native) {
        vorlane::diag::SetVerbose(false);
        const std::string said = testing::internal::GetCapturedStderr();
        if (t.backend)
            EXPECT_NE(said.find(std::string("[decoder] ") + t.backend), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("[decoder] "), std::string::npos) << said;
    }
    ASSERT_EQ(c.openErr, noErr);
    ASSERT_EQ(c.waveErr, noErr);
    ASSERT_EQ(c.beginErr, noErr);
    ASSERT_EQ(c.fillErr, noErr);
    EXPECT_TRUE(c.framesMatchBytes);
    const size_t frameBytes = size_t(t.channels) * size_t(sampleSize / 8);
    EXPECT_EQ(c.out.size() / frameBytes, expected.size() / frameBytes) << "frames";
    if (decoders == Decoders::Native && t.nativeRounds) {
        ASSERT_EQ(sampleSize, 16);
        EXPECT_GT(SnrDb(c.out, expected), kLeastNativeSnrDb);
        EXPECT_LE(MaxDifference(c.out, expected), 1);
    } else {
        EXPECT_TRUE(c.out == expected)
            << "largest sample difference " << MaxDifference(c.out, expected);
    }
    EXPECT_GT(c.fillCalls, 2) << "the media should come in several runs";
    EXPECT_EQ(c.flags.back() & kSoundConverterHasLeftOverData, 0u);
    EXPECT_EQ(c.endFrames, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CodecConversion,
    ::testing::Combine(
        ::testing::Values(
            // Gapless: priming and padding dropped.
            CodecCase{"mp3", "gapless.mp3", 44100, 2, "-c:a libmp3lame -b:a 128k", "", "2.05", true,
                      "libmpg123"},
            CodecCase{"mp3vbr", "vbr.mp3", 22050, 1, "-c:a libmp3lame -q:a 4", "", "2.05", true,
                      "libmpg123"},
            CodecCase{"aac", "gapless.m4a", 44100, 2, "-c:a aac -b:a 128k", ""},
            CodecCase{"opus", "gapless.opus", 48000, 2, "-c:a libopus -b:a 96k", "", "2.05", true,
                      "libopus"},
            CodecCase{"opusMono", "mono.opus", 48000, 1, "-c:a libopus -b:a 48k", "", "2.05", true,
                      "libopus"},
            // Lossless and other variable-rate codecs.
            CodecCase{"flac", "lossless.flac", 44100, 2, "-c:a flac", "", "2.05", false, "libFLAC"},
            CodecCase{"alac", "lossless.m4a", 44100, 2, "-c:a alac", ""},
            CodecCase{"vorbis", "vorbis.ogg", 44100, 2, "-c:a libvorbis -q:a 3", "", "2.05", true,
                      "libvorbis"},
            CodecCase{"vorbisMono", "mono.ogg", 22050, 1, "-c:a libvorbis -q:a 1", "", "2.05", true,
                      "libvorbis"},
            // More than two channels: libavcodec's, whichever decoders are asked for.
            CodecCase{"vorbis51", "surround.ogg", 48000, 6, "-c:a libvorbis", ""},
            // Codes from the QuickTime table or from the codec's name.
            CodecCase{"ac3", "surround.ac3", 48000, 2, "-c:a ac3", "", "20"},
            CodecCase{"mp2", "layer2.mp2", 44100, 2, "-c:a mp2", ""},
            CodecCase{"wavpack", "lossless.wv", 44100, 2, "-c:a wavpack", ""},
            CodecCase{"tta", "lossless.tta", 44100, 2, "-c:a tta", ""},
            CodecCase{"wma", "wma2.wma", 44100, 2, "-c:a wmav2", ""},
            // Fixed-size blocks split back out of each run.
            CodecCase{"ima4", "ima4.mov", 22050, 2, "-c:a adpcm_ima_qt", "", "20", false, kIma4},
            // Loud enough to clip: the predictor at its limits, large steps.
            CodecCase{"ima4Loud", "ima4loud.aifc", 44100, 1,
                      "-af volume=20dB -c:a adpcm_ima_qt -f aiff", "", "20", false, kIma4},
            CodecCase{"imaWav", "ima.wav", 22050, 2, "-c:a adpcm_ima_wav", "", "20"},
            CodecCase{"msAdpcm", "ms.wav", 22050, 1, "-c:a adpcm_ms", "", "20"},
            CodecCase{"ulawWav", "ulaw.wav", 8000, 1, "-c:a pcm_mulaw", "", "20", false, nullptr},
            // Described at half its rate, which a 16.16 rate can carry: resampled to it.
            CodecCase{"flac96k", "rate96k.flac", 96000, 2, "-c:a flac", "-ar 48000", "2.05", false,
                      "libFLAC"},
            CodecCase{"flac24", "deep.flac", 48000, 2, "-c:a flac -sample_fmt s32", "", "2.05",
                      false, "libFLAC"},
            CodecCase{"flacMono8k", "mono8k.flac", 8000, 1, "-c:a flac", "", "2.05", false,
                      "libFLAC"}),
        ::testing::Values(Decoders::Native, Decoders::LibavOnly)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + NameOf(std::get<1>(info.param));
    });

// Damaged runs in the middle of a file: the damaged packets are skipped or decode to noise,
// the conversion goes on to the file's end, and nothing reads outside its buffers.
TEST(DamagedInput, ConversionContinuesToTheEnd) {
    for (Decoders decoders : {Decoders::Native, Decoders::LibavOnly}) {
        DecoderSetting setting(decoders);
        struct Case {
            const char* file;
            const char* codecArgs;
        };
        for (const Case& t :
             {Case{"damaged.mp3", "-c:a libmp3lame -b:a 128k"},
              Case{"damaged.m4a", "-c:a aac -b:a 128k"}, Case{"damaged.opus", "-c:a libopus"},
              Case{"damaged.flac", "-c:a flac"}, Case{"damaged.ogg", "-c:a libvorbis"},
              Case{"damaged.mov", "-c:a adpcm_ima_qt"}}) {
            auto file = Encode(t.file, 44100, 2, t.codecArgs, "6");
            MovieSource source(file);
            ASSERT_EQ(source.err, noErr) << t.file << " " << NameOf(decoders);
            Conversion clean = Convert(source);
            Conversion c = Convert(source, 65536, 0, 3);
            ASSERT_EQ(c.fillErr, noErr) << t.file << " " << NameOf(decoders);
            EXPECT_TRUE(c.framesMatchBytes) << t.file << " " << NameOf(decoders);
            EXPECT_GT(c.out.size(), clean.out.size() / 2) << t.file << " " << NameOf(decoders);
            EXPECT_LE(c.out.size(), clean.out.size() * 2) << t.file << " " << NameOf(decoders);
            EXPECT_EQ(c.flags.back() & kSoundConverterHasLeftOverData, 0u)
                << t.file << " " << NameOf(decoders);
        }
    }
}

// --- MACE: the ffmpeg tool cannot encode it, so the test writes an AIFF-C file of its own
// around fixed pseudo-random bytes and compares with the tool's decode of that file.

void PutBE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

std::filesystem::path WriteMaceAiffC(const std::string& name, OSType type, int channels,
                                     const std::vector<uint8_t>& data) {
    const int bytesPerBlock = channels * (type == F("MAC3") ? 2 : 1);
    const uint32_t frames = uint32_t(data.size() / size_t(bytesPerBlock) * 6);
    std::vector<uint8_t> comm;
    PutBE(comm, uint32_t(channels), 2);
    PutBE(comm, frames, 4);
    PutBE(comm, 8, 2);
    // 22,050 Hz as an 80-bit extended number.
    const uint8_t rate[10] = {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    comm.insert(comm.end(), rate, rate + 10);
    PutBE(comm, type, 4);
    comm.insert(comm.end(), {4, 'M', 'A', 'C', 'E', 0});  // name, padded to even length

    std::vector<uint8_t> body;
    PutBE(body, F("AIFC"), 4);
    PutBE(body, F("FVER"), 4);
    PutBE(body, 4, 4);
    PutBE(body, 0xA2805140, 4);
    PutBE(body, F("COMM"), 4);
    PutBE(body, uint32_t(comm.size()), 4);
    body.insert(body.end(), comm.begin(), comm.end());
    PutBE(body, F("SSND"), 4);
    PutBE(body, uint32_t(data.size() + 8), 4);
    PutBE(body, 0, 4);
    PutBE(body, 0, 4);
    body.insert(body.end(), data.begin(), data.end());

    std::vector<uint8_t> file;
    PutBE(file, F("FORM"), 4);
    PutBE(file, uint32_t(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    std::filesystem::path path = Scratch() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return path;
}

struct MaceFile {
    const char* name;
    OSType type;
    int channels;
    size_t bytes;  // not always whole blocks: the last part of one is dropped
    uint32_t seed;
};

void PrintTo(const MaceFile& c, std::ostream* os) {
    *os << c.name;
}

class MaceConversion : public ::testing::TestWithParam<std::tuple<MaceFile, Decoders>> {};

// The whole file through the converter, as the player plays it, against the ffmpeg tool's
// decode: the converter's own decoder by default, libavcodec's with VORLANE_DECODER=libav.
TEST_P(MaceConversion, MatchesTheReferenceDecodeOfTheSameBytes) {
    const auto& [t, decoders] = GetParam();
    DecoderSetting setting(decoders);
    std::vector<uint8_t> data(t.bytes);
    uint32_t seed = t.seed;
    for (auto& b : data) {
        seed = seed * 1103515245 + 12345;
        b = uint8_t(seed >> 16);
    }
    auto file = WriteMaceAiffC(std::string(NameOf(decoders)) + "-" + t.name + ".aifc", t.type,
                               t.channels, data);
    std::vector<uint8_t> expected = FfmpegDecode(file, "-f u8");
    ASSERT_FALSE(expected.empty());

    MovieSource source(file);
    ASSERT_EQ(source.err, noErr);
    ASSERT_EQ(source.format.format, t.type);
    vorlane::diag::SetVerbose(true);
    testing::internal::CaptureStderr();
    Conversion c = Convert(source);
    vorlane::diag::SetVerbose(false);
    const std::string said = testing::internal::GetCapturedStderr();
    const char* backend = decoders == Decoders::Native
                              ? "[decoder] the converter's own MACE decoder"
                              : "[decoder] libavcodec (VORLANE_DECODER=libav)";
    EXPECT_NE(said.find(backend), std::string::npos) << said;
    ASSERT_EQ(c.openErr, noErr);
    ASSERT_EQ(c.beginErr, noErr);
    ASSERT_EQ(c.fillErr, noErr);
    const size_t block = size_t(t.channels) * (t.type == F("MAC3") ? 2 : 1);
    EXPECT_EQ(c.out.size(), t.bytes / block * 6 * size_t(t.channels));
    EXPECT_TRUE(c.out == expected)
        << "largest sample difference " << MaxDifference(c.out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, MaceConversion,
    ::testing::Combine(::testing::Values(MaceFile{"mac3Mono", F("MAC3"), 1, 12000, 12345},
                                         MaceFile{"mac3Stereo", F("MAC3"), 2, 24003, 7},
                                         MaceFile{"mac6Mono", F("MAC6"), 1, 12001, 99},
                                         MaceFile{"mac6Stereo", F("MAC6"), 2, 24001, 12345},
                                         MaceFile{"mac3StereoShort", F("MAC3"), 2, 4, 5}),
                       ::testing::Values(Decoders::Native, Decoders::LibavOnly)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + NameOf(std::get<1>(info.param));
    });

// A mouse press stops the loop after one buffer; the end call gets no size and may write no
// more than the last buffer held, the very next output, and drops the rest.
TEST(EndConversion, WritesAtMostOneBufferOfTheContinuation) {
    auto mp3 = Encode("end.mp3", 44100, 2, "-c:a libmp3lame -b:a 128k");
    auto raw = Scratch() / "end.raw";
    ASSERT_TRUE(Ffmpeg("-i '" + mp3.string() + "' -f s16le '" + raw.string() + "'"));
    const std::vector<uint8_t> ffmpegDecode = ReadFile(raw);

    MovieSource decoded(mp3);
    ASSERT_EQ(decoded.err, noErr);
    for (Decoders decoders : {Decoders::Native, Decoders::LibavOnly}) {
        DecoderSetting setting(decoders);
        // libavcodec's decode is the ffmpeg tool's; another library's is its own whole decode.
        const std::vector<uint8_t> reference =
            decoders == Decoders::LibavOnly ? ffmpegDecode : Convert(decoded).out;
        ASSERT_EQ(reference.size(), ffmpegDecode.size());
        Samples copied = PcmSamples(F("sowt"), 2, 16, 44100, reference, 4);
        auto convert = [&](const char* name, uint32_t size) {
            return std::string(name) == "decoded" ? Convert(decoded, size, 1)
                                                  : Convert(copied, size, 1);
        };
        for (const char* name : {"decoded", "copied"}) {
            SCOPED_TRACE(std::string(name) + " " + NameOf(decoders));
            // Stopped after a small buffer, the converter holds more than one buffer's worth
            // (the rest of the run it was given): the tail is exactly one buffer.
            Conversion c = convert(name, 4096);
            ASSERT_EQ(c.fillErr, noErr);
            ASSERT_EQ(c.flags.size(), 1u);
            EXPECT_EQ(c.flags[0], uint32_t(kSoundConverterHasLeftOverData));
            EXPECT_EQ(c.endBytes, 4096u);
            EXPECT_EQ(c.endFrames, 1024u);
            ASSERT_EQ(c.out.size(), 2 * 4096u);
            EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), reference.begin()));

            // With the player's buffers: whatever it held, within one buffer, continuing the
            // sound.
            c = convert(name, 65536);
            ASSERT_EQ(c.fillErr, noErr);
            EXPECT_GT(c.endBytes, 0u);
            EXPECT_LE(c.endBytes, 65536u);
            ASSERT_LE(c.out.size(), reference.size());
            EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), reference.begin()));
        }
    }
}

}  // namespace
