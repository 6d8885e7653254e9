// GetMediaSample's runs: they begin with the sample that holds the asked time, hold whole
// samples of one size and one duration, respect the byte and sample limits, and fail
// cleanly past the end or when one sample alone exceeds the limit.
#include "MovieTestSupport.h"

using namespace movietest;

namespace {

struct Fetch {
    OSErr err = noErr;
    SInt32 size = -1, count = -1;
    TimeValue start = -1, each = -1;
};

Fetch Get(Media media, Handle h, SInt32 limit, TimeValue time, SInt32 maxSamples = 0) {
    Fetch f;
    f.err = GetMediaSample(media, h, limit, &f.size, time, &f.start, &f.each, nullptr, nullptr,
                           maxSamples, &f.count, nullptr);
    return f;
}

class Runs : public ::testing::Test {
  protected:
    void SetUp() override { EnterMovies(); }
    void TearDown() override {
        for (Movie m : movies_)
            DisposeMovie(m);
    }
    Media Open(const std::string& name, const std::vector<std::string>& encode, int channels = 1) {
        OSErr err;
        Movie movie = OpenMovie(Make(name, Concat(Tone(44100, 0.7, channels), encode)), &err);
        EXPECT_EQ(err, noErr);
        movies_.push_back(movie);
        return FirstSoundMedia(movie);
    }
    std::vector<Movie> movies_;
};

TEST_F(Runs, PcmRunsAreFramesWithinTheByteLimit) {
    Media media = Open("s16.wav", {"-c:a", "pcm_s16le"}, 2);
    Handle h = NewHandle(1000);
    Fetch f = Get(media, h, 1000, 1234);
    EXPECT_EQ(f.err, noErr);
    EXPECT_EQ(f.start, 1234);
    EXPECT_EQ(f.each, 1);
    EXPECT_EQ(f.count, 250);  // 4-byte frames in 1000 bytes
    EXPECT_EQ(f.size, 1000);
    // A limit that is not a whole number of frames returns only whole frames.
    f = Get(media, h, 999, 0);
    EXPECT_EQ(f.count, 249);
    EXPECT_EQ(f.size, 996);
    // The sample limit, when given, also holds.
    f = Get(media, h, 1000, 0, 7);
    EXPECT_EQ(f.count, 7);
    EXPECT_EQ(f.size, 28);
    // The last run stops at the end of the media.
    TimeValue duration = GetMediaDuration(media);
    f = Get(media, h, 1000, duration - 3);
    EXPECT_EQ(f.err, noErr);
    EXPECT_EQ(f.count, 3);
    DisposeHandle(h);
}

TEST_F(Runs, FixedPacketRunStartsWithThePacketHoldingTheTime) {
    Media media = Open("ima4.aifc", {"-f", "aiff", "-c:a", "adpcm_ima_qt"});
    Handle h = NewHandle(0);
    Fetch f = Get(media, h, 34 * 10, 100);
    EXPECT_EQ(f.err, noErr);
    EXPECT_EQ(f.start, 64);  // the packet of frames 64..127 holds frame 100
    EXPECT_EQ(f.each, 64);
    EXPECT_EQ(f.count, 10);
    EXPECT_EQ(f.size, 340);
    EXPECT_GE(GetHandleSize(h), 340) << "a smaller handle grows to the run";
    DisposeHandle(h);
}

TEST_F(Runs, CompressedRunsAreWholePacketsOfOneSize) {
    Media media = Open("tone.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"});
    Handle h = NewHandle(65536);
    Fetch f = Get(media, h, 65536, 2000);
    EXPECT_EQ(f.err, noErr);
    EXPECT_EQ(f.start, 1152);  // the second 1152-frame packet holds frame 2000
    EXPECT_EQ(f.each, 1152);
    ASSERT_GT(f.count, 0);
    EXPECT_EQ(f.size % f.count, 0);
    SInt32 packet = f.size / f.count;
    // Room for exactly two packets gives two; the next fetch follows on.
    f = Get(media, h, 2 * packet, 1152);
    EXPECT_LE(f.count, 2);
    EXPECT_LE(f.size, 2 * packet);
    // One sample alone larger than the limit: an error that says how large the sample is.
    f = Get(media, h, 10, 0);
    EXPECT_EQ(f.err, paramErr);
    EXPECT_GT(f.size, 10);
    EXPECT_EQ(f.count, 0);
    DisposeHandle(h);
}

TEST_F(Runs, TimesOutsideTheMediaAreInvalid) {
    for (Media media : {Open("s16.wav", {"-c:a", "pcm_s16le"}, 2),
                        Open("tone.m4a", {"-c:a", "aac", "-b:a", "64k"})}) {
        Handle h = NewHandle(4096);
        TimeValue duration = GetMediaDuration(media);
        for (TimeValue t : {duration, duration + 1, TimeValue(-1)}) {
            Fetch f = Get(media, h, 4096, t);
            EXPECT_EQ(f.err, invalidTime) << t;
            EXPECT_EQ(GetMoviesError(), invalidTime);
            EXPECT_EQ(f.size, 0);
            EXPECT_EQ(f.count, 0);
        }
        DisposeHandle(h);
    }
}

TEST_F(Runs, OneFrameLargerThanTheLimitIsAnError) {
    Media media = Open("s16.wav", {"-c:a", "pcm_s16le"}, 2);
    Handle h = NewHandle(16);
    Fetch f = Get(media, h, 3, 0);
    EXPECT_EQ(f.err, paramErr);
    EXPECT_EQ(f.size, 4);
    EXPECT_EQ(GetHandleSize(h), 16) << "nothing written, nothing resized";
    DisposeHandle(h);
}

TEST_F(Runs, ALockedBlockOfFullSizeIsWrittenInPlace) {
    Media media = Open("tone.flac", {"-c:a", "flac"});
    Handle h = NewHandle(65536);
    HLock(h);
    Ptr before = *h;
    Fetch f = Get(media, h, 65536, 0);
    EXPECT_EQ(f.err, noErr);
    EXPECT_EQ(*h, before);
    EXPECT_EQ(GetHandleSize(h), 65536) << "a larger handle is not shrunk";
    HUnlock(h);
    DisposeHandle(h);
}

TEST_F(Runs, TheDescriptionCanComeWithTheSample) {
    Media media = Open("s16.wav", {"-c:a", "pcm_s16le"}, 2);
    Handle h = NewHandle(64);
    Handle desc = NewHandle(0);
    SInt32 size = 0, count = 0, index = 0;
    TimeValue start = 0, each = 0;
    ASSERT_EQ(
        GetMediaSample(media, h, 64, &size, 0, &start, &each, desc, &index, 0, &count, nullptr),
        noErr);
    EXPECT_EQ(index, 1);
    Description d = Describe(media);
    ASSERT_EQ(size_t(GetHandleSize(desc)), d.bytes.size());
    EXPECT_EQ(std::memcmp(*desc, d.bytes.data(), d.bytes.size()), 0);
    DisposeHandle(desc);
    DisposeHandle(h);
}

}  // namespace

namespace {

std::string ReadFile(const std::string& path) {
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string ReadAllOf(const std::string& path) {
    OSErr err;
    Movie movie = OpenMovie(path, &err);
    EXPECT_EQ(err, noErr);
    if (!movie)
        return "";
    Readback back = ReadAll(FirstSoundMedia(movie));
    EXPECT_EQ(back.err, noErr);
    DisposeMovie(movie);
    return back.bytes;
}

// WAV files as they come: with a chunk after the sound, and cut short in the middle of a frame.
TEST(OneRunFiles, OnlyTheSoundBytesAreRead) {
    EnterMovies();
    std::string original = Make("edge.wav", Concat(Tone(44100, 0.5, 2), {"-c:a", "pcm_s16le"}));
    std::string sound = StreamBytes(original, "s16le");
    std::string bytes = ReadFile(original);
    ASSERT_GT(bytes.size(), sound.size());
    size_t dataStart = bytes.size() - sound.size();  // ffmpeg writes the sound last

    std::string trailing = bytes + std::string("junk\x06\0\0\0abcdef", 14);
    uint32_t riff = uint32_t(trailing.size() - 8);
    for (int i = 0; i < 4; ++i)
        trailing[4 + i] = char(riff >> (8 * i));
    std::string withChunk = FixtureDir() + "/trailing.wav";
    WriteFile(withChunk, trailing);
    EXPECT_TRUE(ReadAllOf(withChunk) == sound) << "the chunk after the sound is not sound";

    std::string cut = FixtureDir() + "/cut.wav";
    WriteFile(cut, bytes.substr(0, bytes.size() - 1001));
    size_t whole = (sound.size() - 1001) / 4 * 4;
    std::string back = ReadAllOf(cut);
    EXPECT_EQ(back.size(), whole);
    EXPECT_TRUE(back == sound.substr(0, whole));
    EXPECT_EQ(bytes.substr(dataStart, 16), sound.substr(0, 16));
}

}  // namespace
