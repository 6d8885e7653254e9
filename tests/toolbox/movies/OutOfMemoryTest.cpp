// Allocation that fails inside a Movie Toolbox or Sound Converter call: the call returns
// memFullErr and says so on standard error, no exception reaches the caller, and the same call
// succeeds once memory is there again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>

#include "FailingAllocator.h"
#include "MovieTestSupport.h"
#include "TestSupport.h"
#include "sound/Sound.h"

using namespace movietest;

namespace {
// Allocations of the C++ allocator at least this large fail while it is not zero.
std::atomic<std::size_t> failFrom = 0;
}  // namespace

namespace {

// While it lives, C++ allocations of `from` bytes or more fail.
struct ShortOfMemory {
    explicit ShortOfMemory(std::size_t from) {
        failFrom = from;
        testsupport::gAllocationFails = [](std::size_t size) { return size >= failFrom; };
    }
    ~ShortOfMemory() { testsupport::gAllocationFails = nullptr; }
};

using testsupport::StderrCapture;

std::string Said(StderrCapture& capture) {
    return capture.release();
}

TEST(OutOfMemory, OpeningAMovieFailsWithMemFullErrAndALine) {
    EnterMovies();
    std::string path = Make("short.flac", Concat(Tone(44100, 1.0, 2), {"-c:a", "flac"}));
    StderrCapture capture(FixtureDir() + "/oom-open.txt");
    OSErr err = noErr;
    Movie movie = nullptr;
    {
        ShortOfMemory shortage(64 * 1024);
        movie = OpenMovie(path, &err);
    }
    std::string said = Said(capture);
    EXPECT_EQ(err, memFullErr);
    EXPECT_EQ(movie, nullptr);
    EXPECT_NE(said.find("vorlane: " + path + ": not enough memory"), std::string::npos) << said;

    movie = OpenMovie(path, &err);
    EXPECT_EQ(err, noErr);
    ASSERT_NE(movie, nullptr);
    DisposeMovie(movie);
}

// Ogg and Matroska samples are read again through libavformat when they are fetched.
TEST(OutOfMemory, FetchingSamplesFailsWithMemFullErrThenReadsTheSameBytes) {
    EnterMovies();
    std::string path = Make("short.mka", Concat(Tone(44100, 1.0, 2), {"-c:a", "pcm_s16le"}));
    OSErr err = noErr;
    Movie movie = OpenMovie(path, &err);
    ASSERT_EQ(err, noErr);
    Media media = FirstSoundMedia(movie);
    ASSERT_NE(media, nullptr);
    Readback whole = ReadAll(media);
    ASSERT_EQ(whole.err, noErr);

    Movie fresh = OpenMovie(path, &err);
    Media again = FirstSoundMedia(fresh);
    ASSERT_NE(again, nullptr);
    Handle data = NewHandle(65536);  // the handle's own growth is the Memory Manager's to fail
    SInt32 size = 0;
    StderrCapture capture(FixtureDir() + "/oom-fetch.txt");
    {
        ShortOfMemory shortage(1024);
        err = GetMediaSample(again, data, 65536, &size, 0, nullptr, nullptr, nullptr, nullptr, 0,
                             nullptr, nullptr);
    }
    std::string said = Said(capture);
    EXPECT_EQ(err, memFullErr);
    EXPECT_EQ(GetMoviesError(), memFullErr);
    EXPECT_NE(said.find("vorlane: GetMediaSample: not enough memory"), std::string::npos) << said;
    DisposeHandle(data);
    Readback after = ReadAll(again);
    EXPECT_EQ(after.err, whole.err);
    EXPECT_TRUE(after.bytes == whole.bytes);
    DisposeMovie(fresh);
    DisposeMovie(movie);
}

TEST(OutOfMemory, OpeningAConverterFailsWithMemFullErrAndALine) {
    SoundComponentData in{};
    in.format = kSoundNotCompressed;
    in.numChannels = 2;
    in.sampleSize = 16;
    in.sampleRate = UnsignedFixed(44100) << 16;
    SoundComponentData out = in;
    out.format = kSoundNotCompressed;
    SoundConverter sc = nullptr;
    StderrCapture capture(FixtureDir() + "/oom-converter.txt");
    OSErr err = noErr;
    {
        ShortOfMemory shortage(256);
        err = SoundConverterOpen(&in, &out, &sc);
    }
    std::string said = Said(capture);
    EXPECT_EQ(err, memFullErr);
    EXPECT_EQ(sc, nullptr);
    EXPECT_NE(said.find("vorlane: SoundConverterOpen: not enough memory"), std::string::npos)
        << said;
    ASSERT_EQ(SoundConverterOpen(&in, &out, &sc), noErr);
    EXPECT_EQ(SoundConverterClose(sc), noErr);
}

}  // namespace
