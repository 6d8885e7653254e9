// Imported sounds played end to end: the program's PlaySound on the real toolbox, writing
// what it plays to a WAV file, compared with an independent decode of the same sample data
// (the bytes themselves for 8-bit PCM, the ffmpeg command-line tool for compressed sound).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "../../resources/DcmpEncoder.h"
#include "../../resources/ForkBuilder.h"
#include "SndBuilder.h"
#include "TestSupport.h"
#include "Vorlane.h"
#include "files/FilePaths.h"
#include "files/carriers/MacFile.h"
#include "resources/ResourceFork.h"

using namespace sys7test;
using testsupport::ReadWav;
using testsupport::Wav;
namespace fs = std::filesystem;

namespace {

Bytes ReadFileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFileBytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::string ClassicFixtures() {
    return std::string(VORLANE_SHARED_FIXTURES) + "/classic";
}

bool HaveFfmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

int Ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -nostdin -v error -y " + args).c_str());
}

std::string Quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// A System 7 sound file: an empty data fork and an AppleDouble "._name" sidecar with the
// Finder information (type "sfil") and the resource fork.
void WriteSoundFile(const fs::path& path, const Bytes& fork) {
    WriteFileBytes(path, {});
    Bytes ad;
    Put32(ad, 0x00051607);
    Put32(ad, 0x00020000);
    ad.insert(ad.end(), 16, 0);
    Put16(ad, 2);
    const uint32_t finderAt = 26 + 2 * 12;
    Put32(ad, 9);
    Put32(ad, finderAt);
    Put32(ad, 32);
    Put32(ad, 2);
    Put32(ad, finderAt + 32);
    Put32(ad, uint32_t(fork.size()));
    PutCode(ad, "sfil");
    PutCode(ad, "vltt");
    ad.insert(ad.end(), 24, 0);
    Append(ad, fork);
    WriteFileBytes(path.parent_path() / ("._" + path.filename().string()), ad);
}

// The 80-bit extended rate of an AIFF COMM chunk, for a whole number of hertz.
Bytes Extended80(uint32_t hz) {
    int exponent = 0;
    while ((uint64_t(1) << (exponent + 1)) <= hz)
        ++exponent;
    uint64_t mantissa = uint64_t(hz) << (63 - exponent);
    Bytes b;
    Put16(b, uint32_t(16383 + exponent));
    Put32(b, uint32_t(mantissa >> 32));
    Put32(b, uint32_t(mantissa));
    return b;
}

// An AIFF-C file around compressed sample data, so that ffmpeg decodes it independently.
Bytes AifcOf(const char (&compression)[5], uint16_t channels, uint32_t packets, uint32_t hz,
             const Bytes& data) {
    Bytes comm;
    Put16(comm, channels);
    Put32(comm, packets);
    Put16(comm, 16);
    Append(comm, Extended80(hz));
    PutCode(comm, compression);
    Put16(comm, 0);  // empty name, padded
    Bytes body;
    PutCode(body, "AIFC");
    PutCode(body, "FVER");
    Put32(body, 4);
    Put32(body, 0xA2805140);
    PutCode(body, "COMM");
    Put32(body, uint32_t(comm.size()));
    Append(body, comm);
    PutCode(body, "SSND");
    Put32(body, uint32_t(8 + data.size()));
    Put32(body, 0);
    Put32(body, 0);
    Append(body, data);
    if (data.size() % 2)
        body.push_back(0);
    Bytes file;
    PutCode(file, "FORM");
    Put32(file, uint32_t(body.size()));
    Append(file, body);
    return file;
}

uint32_t Get32BE(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The sample data of an AIFF-C file's SSND chunk.
Bytes SsndData(const Bytes& aiff) {
    for (size_t at = 12; at + 8 <= aiff.size();) {
        uint32_t size = Get32BE(aiff, at + 4);
        if (std::memcmp(&aiff[at], "SSND", 4) == 0 && at + 16 <= aiff.size()) {
            size_t begin = at + 16 + Get32BE(aiff, at + 8);
            size_t end = std::min(aiff.size(), at + 8 + size);
            return Bytes(aiff.begin() + begin, aiff.begin() + end);
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

class Sys7Play : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorlane-sys7-play-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("VORLANE_UI", "headless", 1);
        ASSERT_EQ(EnterMovies(), noErr);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Plays the file at path through PlaySound into a WAV file of its own.
    std::optional<Wav> Play(const fs::path& path) {
        fs::path wav = dir_ / (path.filename().string() + ".wav");
        setenv("VORLANE_SOUND_OUTPUT", ("file:" + wav.string() + ",unpaced").c_str(), 1);
        FSSpec spec{};
        EXPECT_EQ(vorlane::files::SpecFromPath(path.string(), &spec), noErr);
        EXPECT_EQ(PlaySound(&spec), noErr);
        return ReadWav(wav);
    }

    // The sample data of a real file's "snd " resource, in a fork of its own.
    std::optional<Bytes> RealResource(const char* file, SInt16 id) {
        auto parts = vorlane::files::ReadMacFile(ClassicFixtures() + "/" + file);
        if (!parts.resourceFork)
            return std::nullopt;
        OSErr err = noErr;
        auto fork = vorlane::resources::ResourceFork::Parse(*parts.resourceFork, &err);
        if (!fork)
            return std::nullopt;
        auto r = fork->Get(FourCC("snd "), id);
        if (!r)
            return std::nullopt;
        return Bytes(r->data.begin(), r->data.end());
    }

    fs::path dir_;
};

TEST_F(Sys7Play, EightBitSoundPlaysItsOwnBytes) {
    Bytes data = Ramp(20000, 3);
    fs::path file = dir_ / "ramp";
    WriteSoundFile(file,
                   ResourceForkOf({{"snd ", 128, Resource(1, StandardHeader(kRate11k, data))}}));
    auto wav = Play(file);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->bits, 8);
    EXPECT_NEAR(double(wav->rate), 11127.27, 1.0);
    EXPECT_EQ(wav->data, data);
}

// Sound banks as they come, not of type "sfil": a bare resource fork without Finder
// information, and an AppleDouble file of type "rsrc" with no data fork beside it.
TEST_F(Sys7Play, RealSoundBanksPlayTheirFirstSound) {
    if (!fs::is_directory(ClassicFixtures()))
        GTEST_SKIP() << "no classic fixtures";
    struct Case {
        const char* file;
        SInt16 id;
        uint32_t length;  // of the 8-bit data after the standard header at 20
    } cases[] = {
        {"Maelstrom_Sounds", 107, 9760},
        {"Clown.sounds.rsrc", 10001, 6784},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto resource = RealResource(c.file, c.id);
        ASSERT_TRUE(resource);
        ASSERT_GE(resource->size(), 42u + c.length);
        Bytes expected(resource->begin() + 42, resource->begin() + 42 + c.length);
        auto wav = Play(fs::path(ClassicFixtures()) / c.file);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->channels, 1);
        EXPECT_EQ(wav->bits, 8);
        EXPECT_NEAR(double(wav->rate), 11127.27, 1.0);
        EXPECT_EQ(wav->data, expected);
    }
}

// MACE from real files, decoded for reference by ffmpeg from an AIFF-C around the same bytes.
TEST_F(Sys7Play, MaceSoundsMatchAnIndependentDecode) {
    if (!fs::is_directory(ClassicFixtures()))
        GTEST_SKIP() << "no classic fixtures";
    if (!HaveFfmpeg())
        GTEST_SKIP() << "no ffmpeg command";
    struct Case {
        const char* file;
        SInt16 id;
        char compression[5];
        uint32_t bytesPerPacket;
    } cases[] = {
        {"Clown.sounds.rsrc", 10000, "MAC3", 2},
        {"Nemo's Market.binhex", 3004, "MAC6", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto resource = RealResource(c.file, c.id);
        ASSERT_TRUE(resource);
        Bytes data(resource->begin() + 84, resource->end());  // after the compressed header
        ASSERT_EQ(data.size() % c.bytesPerPacket, 0u);
        fs::path file = dir_ / c.compression;
        WriteSoundFile(file, ResourceForkOf({{"snd ", c.id, *resource}}));

        fs::path aifc = dir_ / (std::string(c.compression) + ".aifc");
        fs::path ref = dir_ / (std::string(c.compression) + ".u8");
        WriteFileBytes(
            aifc, AifcOf(c.compression, 1, uint32_t(data.size() / c.bytesPerPacket), 11127, data));
        ASSERT_EQ(Ffmpeg("-i " + Quoted(aifc) + " -f u8 -c:a pcm_u8 " + Quoted(ref)), 0);
        Bytes expected = ReadFileBytes(ref);
        ASSERT_EQ(expected.size(), data.size() / c.bytesPerPacket * 6);

        auto wav = Play(file);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->channels, 1);
        EXPECT_EQ(wav->bits, 8);
        EXPECT_EQ(wav->data, expected);
    }
}

// IMA 4:1 stereo and u-law, encoded here by ffmpeg from a test tone, put in "snd " resources
// and decoded again by ffmpeg for reference.
TEST_F(Sys7Play, ImaAndULawSoundsMatchAnIndependentDecode) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "no ffmpeg command";
    const std::string tone2 =
        "-f lavfi -i 'aevalsrc=0.6*sin(440*2*PI*t)|0.4*sin(660*2*PI*t):s=22050:d=0.7' ";
    const std::string tone1 = "-f lavfi -i 'sine=frequency=500:sample_rate=8000:duration=0.6' ";

    // IMA 4:1, two channels.
    fs::path imaAifc = dir_ / "tone.aifc";
    ASSERT_EQ(Ffmpeg(tone2 + "-c:a adpcm_ima_qt -f aiff " + Quoted(imaAifc)), 0);
    Bytes ima = SsndData(ReadFileBytes(imaAifc));
    ASSERT_GT(ima.size(), 0u);
    ASSERT_EQ(ima.size() % 68, 0u);
    fs::path imaRef = dir_ / "ima.s16";
    ASSERT_EQ(Ffmpeg("-i " + Quoted(imaAifc) + " -f s16le -c:a pcm_s16le " + Quoted(imaRef)), 0);
    fs::path imaFile = dir_ / "ima";
    WriteSoundFile(
        imaFile,
        ResourceForkOf({{"snd ", 1,
                         Resource(1, CompressedHeader(2, 22050u << 16, uint32_t(ima.size() / 68),
                                                      "ima4", -1, 0, 2, ima))}}));

    // u-law, one channel.
    fs::path ulaw = dir_ / "tone.ulaw";
    ASSERT_EQ(Ffmpeg(tone1 + "-c:a pcm_mulaw -f mulaw " + Quoted(ulaw)), 0);
    Bytes law = ReadFileBytes(ulaw);
    ASSERT_GT(law.size(), 0u);
    fs::path lawRef = dir_ / "ulaw.s16";
    ASSERT_EQ(Ffmpeg("-f mulaw -ar 8000 -ac 1 -i " + Quoted(ulaw) + " -f s16le -c:a pcm_s16le " +
                     Quoted(lawRef)),
              0);
    fs::path lawFile = dir_ / "ulaw";
    WriteSoundFile(
        lawFile, ResourceForkOf({{"snd ", 1,
                                  Resource(2, CompressedHeader(1, 8000u << 16, uint32_t(law.size()),
                                                               "ulaw", -1, 0, 16, law))}}));

    struct Case {
        const char* name;
        fs::path file;
        fs::path ref;
        uint16_t channels;
        uint32_t rate;
    } cases[] = {
        {"ima4", imaFile, imaRef, 2, 22050},
        {"ulaw", lawFile, lawRef, 1, 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto wav = Play(c.file);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->channels, c.channels);
        EXPECT_EQ(wav->bits, 16);
        EXPECT_EQ(wav->rate, c.rate);
        Bytes expected = ReadFileBytes(c.ref);
        ASSERT_GT(expected.size(), 0u);
        EXPECT_EQ(wav->data.size(), expected.size());
        EXPECT_TRUE(wav->data == expected) << "decoded samples differ";
    }
}

// A sound stored compressed, by each of the System's decompressors, plays exactly as the same
// resource stored as it is: a made 8-bit sound, a 16-bit stereo one, and a real bank's sound.
TEST_F(Sys7Play, CompressedSoundsPlayAsTheSameSoundUncompressed) {
    namespace dc = vorlane::testing::dcmp;
    std::vector<std::pair<std::string, Bytes>> sounds = {
        {"8-bit", Resource(1, StandardHeader(kRate11k, Ramp(9001, 5)))},
        {"16-bit stereo", Resource(1, ExtendedHeader(2, kRate22257, 16, 1500, Ramp(6000, 9)))},
    };
    if (fs::is_directory(ClassicFixtures())) {
        auto real = RealResource("Maelstrom_Sounds", 107);
        ASSERT_TRUE(real);
        sounds.push_back({"Maelstrom_Sounds 107", *real});
    }
    const std::pair<const char*, std::function<Bytes(const Bytes&)>> kinds[] = {
        {"dcmp 0",
         [](const Bytes& b) {
             dc::Codes c;
             return dc::Dcmp0Encoder(c).Encode(b);
         }},
        {"dcmp 1",
         [](const Bytes& b) {
             dc::Codes c;
             return dc::Dcmp1Encoder(c).Encode(b);
         }},
        {"dcmp 2",
         [](const Bytes& b) {
             dc::Codes c;
             return *dc::EncodeDcmp2(b, false, true, c);
         }},
        {"dcmp 2, own table",
         [](const Bytes& b) {
             dc::Codes c;
             return *dc::EncodeDcmp2(b, true, true, c);
         }},
    };
    for (const auto& [name, snd] : sounds) {
        SCOPED_TRACE(name);
        fs::path plainFile = dir_ / ("plain " + name);
        WriteSoundFile(plainFile, ResourceForkOf({{"snd ", 128, snd}}));
        auto plain = Play(plainFile);
        ASSERT_TRUE(plain);
        ASSERT_GT(plain->data.size(), 0u);
        for (const auto& [kind, encode] : kinds) {
            SCOPED_TRACE(kind);
            const Bytes stored = encode(snd);
            ASSERT_NE(stored, snd);
            fs::path file = dir_ / (std::string(kind) + " " + name);
            WriteSoundFile(file, vorlane::testing::BuildFork(
                                     {{FourCC("snd "), 128, std::nullopt, stored, 0x01}})
                                     .bytes);
            auto wav = Play(file);
            ASSERT_TRUE(wav);
            EXPECT_EQ(wav->channels, plain->channels);
            EXPECT_EQ(wav->rate, plain->rate);
            EXPECT_EQ(wav->bits, plain->bits);
            EXPECT_TRUE(wav->data == plain->data) << "played samples differ";
        }
    }
}

}  // namespace
