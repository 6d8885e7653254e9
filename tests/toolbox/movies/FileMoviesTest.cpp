// Sound files of many kinds, made by ffmpeg, opened as movies: what their sample descriptions
// say, how long their media are, and that reading every run to the end gives back exactly the
// stream's bytes as ffmpeg copies them.
#include "MovieTestSupport.h"

using namespace movietest;

namespace {

struct FormatCase {
    const char* file;
    std::vector<std::string> encode;  // after the tone
    // Exactly four bytes, which may include a zero as in "ms\x00\x11", so it is compared by length
    // and not as a C string.
    const char* dataFormat;
    int channels;
    int sampleSize;
    // In this table 0 stands for uncompressed samples, -1 for compressed data in units of a fixed
    // size, and -2 for packets of varying size, whose sizes are then checked one by one.
    int compressionID;
    const char* codecName;
    const char* muxer;  // ffmpeg's raw copy of the stream
    // Opus is the exception in the table, as its streams run on a 48000 Hz clock.
    int rate = 44100;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.file;
}

std::vector<FormatCase> Cases() {
    return {
        {"u8.wav", {"-c:a", "pcm_u8"}, "raw ", 1, 8, 0, "pcm_u8", "u8"},
        {"s16.wav", {"-ac", "2", "-c:a", "pcm_s16le"}, "sowt", 2, 16, 0, "pcm_s16le", "s16le"},
        {"six.wav", {"-ac", "6", "-c:a", "pcm_s16le"}, "sowt", 6, 16, 0, "pcm_s16le", "s16le"},
        {"s24.wav", {"-c:a", "pcm_s24le"}, "in24", 1, 24, 0, "pcm_s24le", "s24le"},
        {"ulaw.wav", {"-c:a", "pcm_mulaw"}, "ulaw", 1, 16, -1, "pcm_mulaw", "mulaw"},
        {"ima.wav", {"-c:a", "adpcm_ima_wav"}, "ms\x00\x11", 1, 16, -1, "adpcm_ima_wav", "data"},
        {"plain.aiff", {"-c:a", "pcm_s16be"}, "twos", 1, 16, 0, "pcm_s16be", "s16be"},
        {"sowt.aifc", {"-f", "aiff", "-c:a", "pcm_s16le"}, "sowt", 1, 16, 0, "pcm_s16le", "s16le"},
        {"fl32.aifc", {"-f", "aiff", "-c:a", "pcm_f32be"}, "fl32", 1, 32, 0, "pcm_f32be", "f32be"},
        {"ima4.aifc",
         {"-f", "aiff", "-c:a", "adpcm_ima_qt"},
         "ima4",
         1,
         16,
         -1,
         "adpcm_ima_qt",
         "data"},
        {"twos.mov", {"-ac", "2", "-c:a", "pcm_s16be"}, "twos", 2, 16, 0, "pcm_s16be", "s16be"},
        {"ima4.mov", {"-c:a", "adpcm_ima_qt"}, "ima4", 1, 16, -1, "adpcm_ima_qt", "data"},
        {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, ".mp3", 1, 16, -2, "mp3", "data"},
        {"tone.flac", {"-c:a", "flac"}, "fLaC", 1, 16, -2, "flac", "data"},
        {"tone24.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, "fLaC", 1, 24, -2, "flac", "data"},
        {"tone.m4a", {"-ac", "2", "-c:a", "aac", "-b:a", "64k"}, "mp4a", 2, 16, -2, "aac", "data"},
        {"tone.ogg", {"-c:a", "libvorbis"}, "OggV", 1, 16, -2, "vorbis", "data"},
        {"tone.opus", {"-c:a", "libopus"}, "opus", 1, 16, -2, "opus", "data", 48000},
    };
}

class FileMovies : public ::testing::TestWithParam<FormatCase> {
  protected:
    void SetUp() override { EnterMovies(); }
};

// Duration in frames: the stream's packet durations, in its time base, summed and rescaled.
long long ProbedFrames(const std::string& path, int rate) {
    std::string tb = ProbeStream(path, "time_base");
    long long num = 0, den = 0;
    // Only EXPECT fits here, since gtest's ASSERT macros need a function that returns void. If the
    // text cannot be parsed, den stays 0 and the result is -1.
    EXPECT_EQ(std::sscanf(tb.c_str(), "%lld/%lld", &num, &den), 2) << tb;
    long long sum = 0;
    for (long long d : ProbePackets(path, "duration"))
        sum += d;
    // Multiplies before dividing so that the integer arithmetic loses nothing on the way. With a
    // time base of 1/14112000 and a rate of 44100, a duration of 368640 gives 368640 * 44100 /
    // 14112000 = 1152 frames.
    return den ? sum * rate * num / den : -1;
}

TEST_P(FileMovies, DescriptionDurationAndBytes) {
    const FormatCase& c = GetParam();
    std::string path = Make(c.file, Concat(Tone(c.rate, 0.7), c.encode));
    OSErr err = noErr;
    Movie movie = OpenMovie(path, &err);
    ASSERT_EQ(err, noErr);
    ASSERT_NE(movie, nullptr);
    Media media = FirstSoundMedia(movie);
    ASSERT_NE(media, nullptr);

    Description d = Describe(media);
    EXPECT_EQ(FourCCText(d.fields.dataFormat), std::string(c.dataFormat, 4));
    EXPECT_EQ(d.fields.numChannels, c.channels);
    EXPECT_EQ(d.fields.sampleSize, c.sampleSize);
    EXPECT_EQ(d.fields.compressionID, c.compressionID);
    // The rate is a 16.16 fixed-point number: 44100 becomes 0xAC440000. It has to be unsigned,
    // because values from 32768 up use the top bit.
    EXPECT_EQ(d.fields.sampleRate, UnsignedFixed(c.rate) << 16);
    // The description's own size field must cover everything that was read, its extensions
    // included.
    EXPECT_EQ(size_t(d.fields.descSize), d.bytes.size());
    ASSERT_TRUE(d.wave) << "every file media carries its codec parameters";
    EXPECT_EQ(d.wave->codecName, c.codecName);
    EXPECT_EQ(d.wave->format, d.fields.dataFormat);
    EXPECT_EQ(d.wave->sampleRate, uint32_t(c.rate));
    EXPECT_EQ(d.wave->channels, c.channels);
    if (c.channels > 2) {
        // A layout the container names travels as its mask.
        EXPECT_EQ(__builtin_popcountll(d.wave->channelMask), c.channels);
    }
    EXPECT_EQ(d.wave->extradata.size(),
              size_t(std::atoi(ProbeStream(path, "extradata_size").c_str())));

    EXPECT_EQ(GetMediaTimeScale(media), c.rate);
    EXPECT_EQ(GetMediaDuration(media), ProbedFrames(path, c.rate));

    Readback back = ReadAll(media);
    EXPECT_EQ(back.err, noErr);
    // Reading must stop exactly at the media's duration, neither short of it nor beyond.
    EXPECT_EQ(back.endTime, GetMediaDuration(media));
    std::string reference = StreamBytes(path, c.muxer);
    EXPECT_EQ(back.bytes.size(), reference.size());
    // Compared as a bool so that a mismatch does not print both streams; the size check before it
    // already shows a difference in length.
    EXPECT_TRUE(back.bytes == reference) << "the runs differ from the stream's bytes";
    if (c.compressionID == -2) {
        // Each sample is one packet: the sizes follow ffprobe's packets one for one.
        std::vector<long long> sizes = ProbePackets(path, "size");
        // Must be an ASSERT, since the loop indexes both vectors up to sizes.size().
        ASSERT_EQ(back.sampleSizes.size(), sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i)
            ASSERT_EQ(back.sampleSizes[i], uint64_t(sizes[i])) << "packet " << i;
    }
    // Compressed data cannot be cut or decoded without some parameter, so at least one of block
    // size, frame size and extradata has to be set.
    if (c.compressionID != 0) {
        EXPECT_GT(d.wave->blockAlign + d.wave->frameSize + int(d.wave->extradata.size()), 0);
    }
    DisposeMovie(movie);
    EXPECT_EQ(GetMoviesError(), noErr);
}

INSTANTIATE_TEST_SUITE_P(Formats, FileMovies, ::testing::ValuesIn(Cases()), FileCaseName());

// Fixed-size packets: the parameters that tell the converter how to cut the bytes.
TEST(FileMovies, FixedPacketGeometry) {
    EnterMovies();
    struct Geometry {
        const char* file;
        std::vector<std::string> encode;
        int blockAlign, frameSize;
    };
    // The frame counts follow from the block layouts, for mono 4-bit ADPCM. An ima4 packet has 2
    // header bytes and 32 data bytes, giving 64 frames. A WAV IMA block has a 4-byte header that
    // holds one sample: (1024 - 4) * 2 + 1 = 2041. A Microsoft ADPCM block has a 7-byte header
    // that holds two: (1024 - 7) * 2 + 2 = 2036. For 16-bit stereo, one frame is 4 bytes.
    for (const Geometry& g :
         std::vector<Geometry>{{"ima4.aifc", {"-f", "aiff", "-c:a", "adpcm_ima_qt"}, 34, 64},
                               {"ima.wav", {"-c:a", "adpcm_ima_wav"}, 1024, 2041},
                               {"ms.wav", {"-c:a", "adpcm_ms"}, 1024, 2036},
                               {"s16.wav", {"-ac", "2", "-c:a", "pcm_s16le"}, 4, 1}}) {
        SCOPED_TRACE(g.file);
        std::string path = Make(g.file, Concat(Tone(44100, 0.7), g.encode));
        OSErr err;
        Movie movie = OpenMovie(path, &err);
        ASSERT_EQ(err, noErr);
        Media media = FirstSoundMedia(movie);
        Description d = Describe(media);
        ASSERT_TRUE(d.wave);
        EXPECT_EQ(d.wave->blockAlign, g.blockAlign);
        EXPECT_EQ(d.wave->frameSize, g.frameSize);
        // A fetch returns whole packets of that geometry.
        Handle h = NewHandle(0);
        SInt32 size = 0, count = 0;
        TimeValue start = 0, each = 0;
        // 4096 is no multiple of 34, so for ima4.aifc at most 120 whole packets (4080 bytes) fit,
        // and a split packet would fail the size check below.
        ASSERT_EQ(GetMediaSample(media, h, 4096, &size, 0, &start, &each, nullptr, nullptr, 0,
                                 &count, nullptr),
                  noErr);
        EXPECT_EQ(each, g.frameSize);
        EXPECT_EQ(size, count * g.blockAlign);
        DisposeHandle(h);
        DisposeMovie(movie);
    }
}

// Rates a 16.16 field cannot hold are described at an exact fraction; the true rate travels
// in the decompression parameters, and media time keeps counting true frames.
TEST(FileMovies, HighRatesDescribedAtAFractionOfTheirRate) {
    EnterMovies();
    struct RateCase {
        int rate, described;
    };
    // The whole part of a 16.16 number ends at 65535. Halving is enough for 88200 and 96000, but
    // 192000 / 2 = 96000 is still too large, so it is described at a quarter.
    for (RateCase c : {RateCase{88200, 44100}, RateCase{96000, 48000}, RateCase{192000, 48000},
                       RateCase{48000, 48000}}) {
        SCOPED_TRACE(c.rate);
        std::string path = Make("rate" + std::to_string(c.rate) + ".wav",
                                Concat(Tone(c.rate, 0.5), {"-c:a", "pcm_s16le"}));
        OSErr err;
        Movie movie = OpenMovie(path, &err);
        ASSERT_EQ(err, noErr);
        Media media = FirstSoundMedia(movie);
        Description d = Describe(media);
        EXPECT_EQ(d.fields.sampleRate, UnsignedFixed(c.described) << 16);
        ASSERT_TRUE(d.wave);
        EXPECT_EQ(d.wave->sampleRate, uint32_t(c.rate));
        EXPECT_EQ(GetMediaTimeScale(media), c.rate);
        // Half a second of sound counted in true frames: 96000 Hz gives 48000, although the
        // description says 48000 Hz.
        EXPECT_EQ(GetMediaDuration(media), c.rate / 2);
        Readback back = ReadAll(media);
        EXPECT_EQ(back.bytes, StreamBytes(path, "s16le"));
        DisposeMovie(movie);
    }
}

}  // namespace
