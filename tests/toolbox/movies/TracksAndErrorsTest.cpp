// Tracks by media type in file order, and what happens with files that are not movies,
// files that are missing, and references that are not live.
#include <atomic>
#include <chrono>
#include <thread>

#include "MovieTestSupport.h"
#include "sound/Sound.h"

using namespace movietest;

namespace {

// Entering the toolbox in SetUp lets each test body start with movie calls directly. There is no
// matching teardown, so a test disposes of whatever movies it opens.
class Tracks : public ::testing::Test {
  protected:
    void SetUp() override { EnterMovies(); }
};

TEST_F(Tracks, SoundTracksInFileOrder) {
    // The two tones differ in rate, so the time scale alone shows which track came back. Both
    // inputs are mapped by hand because ffmpeg by default keeps one audio stream of all its
    // inputs.
    std::string path = Make("two.mov", Concat(Concat(Tone(44100, 0.5), Tone(22050, 0.5, 1, 880)),
                                              {"-map", "0", "-map", "1", "-c:a", "pcm_s16be"}));
    OSErr err;
    Movie movie = OpenMovie(path, &err);
    ASSERT_EQ(err, noErr);
    // The index counts from 1, and only among tracks of the given media type, not among all tracks
    // of the movie.
    Track first = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
    Track second = GetMovieIndTrackType(movie, 2, SoundMediaType, movieTrackMediaType);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // One past the last sound track gives null, and so does the first index of a type the movie
    // lacks.
    EXPECT_EQ(GetMovieIndTrackType(movie, 3, SoundMediaType, movieTrackMediaType), nullptr);
    EXPECT_EQ(GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType), nullptr);
    // The time scale of sound media is its sample rate, so one unit of media time is one frame.
    EXPECT_EQ(GetMediaTimeScale(GetTrackMedia(first)), 44100);
    EXPECT_EQ(GetMediaTimeScale(GetTrackMedia(second)), 22050);
    // The second track is read before the first, so neither read may depend on file order or on a
    // position left by the other. The last argument of StreamBytes picks the stream, counted from
    // 0, where the track index counts from 1.
    EXPECT_EQ(ReadAll(GetTrackMedia(second)).bytes, StreamBytes(path, "s16be", 1));
    EXPECT_EQ(ReadAll(GetTrackMedia(first)).bytes, StreamBytes(path, "s16be", 0));
    DisposeMovie(movie);
}

TEST_F(Tracks, VideoIsAVideoTrackAndCoverArtIsNone) {
    std::string videoOnly =
        Make("video.mov",
             {"-f", "lavfi", "-i", "testsrc=duration=0.5:size=64x48:rate=10", "-c:v", "mjpeg"});
    OSErr err;
    Movie movie = OpenMovie(videoOnly, &err);
    ASSERT_EQ(err, noErr) << "a file with a video stream is a movie";
    // A movie without sound still opens; the missing sound shows only when its track is asked for.
    EXPECT_EQ(GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType), nullptr);
    Track video = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    ASSERT_NE(video, nullptr);
    EXPECT_NE(GetTrackMedia(video), nullptr);
    DisposeMovie(movie);

    // The disposition marks the single mjpeg frame as an attached picture. That mark is what sets
    // this file apart from the one above, whose video must count as a track.
    std::string withCover = Make(
        "cover.mp3", Concat(Concat(Tone(44100, 0.5),
                                   {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=1:duration=1"}),
                            {"-map", "0", "-map", "1", "-frames:v", "1", "-c:v", "mjpeg", "-c:a",
                             "libmp3lame", "-disposition:v", "attached_pic"}));
    movie = OpenMovie(withCover, &err);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType), nullptr);
    Media sound = FirstSoundMedia(movie);
    ASSERT_NE(sound, nullptr);
    // The comparison is with the stream's packets as stored, not with decoded PCM: the media hands
    // out MP3 data still compressed.
    EXPECT_EQ(ReadAll(sound).bytes, StreamBytes(withCover, "data"));
    DisposeMovie(movie);
}

TEST_F(Tracks, FilesThatAreNotMoviesAreRefused) {
    struct Bad {
        const char* name;
        std::string contents;
    };
    // The three cases are readable text, a file of no bytes and 4000 equal bytes. The name does
    // not decide: empty.wav is called a sound file and is refused like the others.
    for (const Bad& b : {Bad{"notes.txt", "just some words\nand a second line\n"},
                         Bad{"empty.wav", ""}, Bad{"noise.bin", std::string(4000, '\x5a')}}) {
        SCOPED_TRACE(b.name);
        std::string path = FixtureDir() + "/" + b.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(b.contents.data(), 1, b.contents.size(), f);
        std::fclose(f);
        OSErr err;
        Movie movie = OpenMovie(path, &err);
        // Both results matter, since a caller may test either the error or the movie.
        EXPECT_EQ(err, noMovieFound);
        EXPECT_EQ(movie, nullptr);
    }
}

TEST_F(Tracks, MissingFilesAndUnknownReferences) {
    FSSpec spec{};
    std::string missing = FixtureDir() + "/missing.wav";
    // A spec can name a file that does not exist, so the result here is left unchecked; the error
    // under test is the one from the open.
    vorlane::files::SpecFromPath(missing, &spec);
    SInt16 refNum = 99;
    EXPECT_EQ(OpenMovieFile(&spec, &refNum, fsRdPerm), fnfErr);
    // The error is returned and also kept, for callers that ask GetMoviesError afterwards.
    EXPECT_EQ(GetMoviesError(), fnfErr);

    // Starting from a non-null value makes the null check below prove that the failed call cleared
    // it.
    Movie movie = reinterpret_cast<Movie>(&spec);  // not a movie
    SInt16 resId = 0;
    Boolean changed = false;
    // 31000 is a reference number that no open in this test gave out, so neither making a movie
    // from it nor closing it may succeed.
    EXPECT_NE(NewMovieFromFile(&movie, 31000, &resId, nullptr, newMovieActive, &changed), noErr);
    EXPECT_EQ(movie, nullptr);
    EXPECT_NE(CloseMovieFile(31000), noErr);

    // The address is readable memory but was never handed out as a movie, so a check against null
    // alone would not catch it. The same address gives invalidMovie, invalidTrack or invalidMedia,
    // depending on the kind of reference the call expects.
    Movie notMovie = reinterpret_cast<Movie>(&spec);
    EXPECT_EQ(GetMovieIndTrackType(notMovie, 1, SoundMediaType, movieTrackMediaType), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidMovie);
    EXPECT_EQ(GetTrackMedia(reinterpret_cast<Track>(&spec)), nullptr);
    EXPECT_EQ(GetMoviesError(), invalidTrack);
    Media notMedia = reinterpret_cast<Media>(&spec);
    // A call that returns a value instead of an error answers 0 or null here, and the reason can
    // be had only from GetMoviesError.
    EXPECT_EQ(GetMediaDuration(notMedia), 0);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    Handle h = NewHandle(0);
    GetMediaSampleDescription(notMedia, 1, h);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    // The 7 would survive if the failing call left the size alone; the 0 expected below shows that
    // it is written even on failure.
    SInt32 size = 7;
    EXPECT_EQ(GetMediaSample(notMedia, h, 100, &size, 0, nullptr, nullptr, nullptr, nullptr, 0,
                             nullptr, nullptr),
              invalidMedia);
    EXPECT_EQ(size, 0);
    DisposeHandle(h);
}

TEST_F(Tracks, DisposedMoviesAreNoLongerReachable) {
    OSErr err;
    Movie movie =
        OpenMovie(Make("s16.wav", Concat(Tone(44100, 0.5, 2), {"-c:a", "pcm_s16le"})), &err);
    ASSERT_EQ(err, noErr);
    // Track and media are fetched while the movie is live, and they stop being valid together with
    // it.
    Track track = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
    Media media = GetTrackMedia(track);
    DisposeMovie(movie);
    // The dispose itself succeeds, so the errors that follow come from the stale references.
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(GetTrackMedia(track), nullptr);
    EXPECT_EQ(GetMediaDuration(media), 0);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
    // A second dispose of the same movie is reported as invalidMovie instead of freeing anything
    // again.
    DisposeMovie(movie);
    EXPECT_EQ(GetMoviesError(), invalidMovie);
}

TEST_F(Tracks, ImporterComponentsByTypeAndSubtype) {
    // A non-null start value again lets the null checks show that a failed open clears the
    // instance.
    ComponentInstance ci = reinterpret_cast<ComponentInstance>(1);
    // The two failures differ: a known type with no such subtype gives cantFindHandler, an unknown
    // type gives badComponentType.
    EXPECT_EQ(OpenADefaultComponent(MovieImportType, VL_FOURCC('z', 'z', 'z', 'z'), &ci),
              cantFindHandler);
    EXPECT_EQ(ci, nullptr);
    EXPECT_EQ(
        OpenADefaultComponent(VL_FOURCC('n', 'o', 'n', 'e'), kQTFileTypeSystemSevenSound, &ci),
        badComponentType);
    EXPECT_EQ(ci, nullptr);
    ASSERT_EQ(OpenADefaultComponent(MovieImportType, kQTFileTypeSystemSevenSound, &ci), noErr);
    EXPECT_NE(ci, nullptr);
    EXPECT_EQ(CloseComponent(ci), noErr);
    EXPECT_NE(CloseComponent(ci), noErr) << "a closed instance is gone";
    // With all other arguments null or zero, the closed instance is still the error reported.
    EXPECT_EQ(MovieImportFile(ci, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr),
              badComponentInstance);
}

// A movie disposed by one thread while another reads its media: each read either finds the
// media live and reads it whole, or gets invalidMedia; none touches what the dispose freed.
TEST_F(Tracks, AMovieDisposedWhileAnotherThreadReadsItsMedia) {
    OSErr err;
    std::string path = Make("s16-race.wav", Concat(Tone(44100, 0.5, 2), {"-c:a", "pcm_s16le"}));
    Movie movie = OpenMovie(path, &err);
    ASSERT_EQ(err, noErr);
    Media media = FirstSoundMedia(movie);
    ASSERT_NE(media, nullptr);
    std::atomic<int> reads{0};
    std::atomic<bool> unexpected{false};
    std::thread reader([&] {
        Handle h = NewHandle(0);
        // The deadline ends the loop even if the dispose never turns the reads into invalidMedia,
        // so the join below returns.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            SInt32 size = 0;
            // Half a second of 16-bit sound at 44100 Hz is at least 44100 bytes, so a read of 4096
            // from time 0 always fits and a shorter one is an error.
            OSErr got = GetMediaSample(media, h, 4096, &size, 0, nullptr, nullptr, nullptr, nullptr,
                                       0, nullptr, nullptr);
            if (got == invalidMedia)
                break;
            if (got != noErr || size != 4096)
                unexpected = true;
            ++reads;
        }
        DisposeHandle(h);
    });
    // Twenty finished reads show that the reader is well into its loop, so the dispose falls among
    // reads and not before the first.
    while (reads < 20)
        std::this_thread::yield();
    DisposeMovie(movie);
    EXPECT_EQ(GetMoviesError(), noErr);
    // Only after the join is the last read over and the flag final.
    reader.join();
    EXPECT_FALSE(unexpected);
    EXPECT_EQ(GetMediaDuration(media), 0);
    EXPECT_EQ(GetMoviesError(), invalidMedia);
}

// A file whose sound has more channels than a sound channel plays is refused where it is
// opened; as many as play open.
TEST_F(Tracks, SoundWithMoreChannelsThanPlayIsRefusedAtOpen) {
    // 32 is the limit itself, 33 the first count above it, and 64 lies well beyond.
    for (int channels : {32, 33, 64}) {
        SCOPED_TRACE(channels);
        std::string tones;
        // aevalsrc makes one channel for each expression between bars. The amplitudes rise from
        // 0.01 to at most 0.64 for 64 channels, so each channel differs and none clips.
        for (int i = 0; i < channels; ++i)
            tones += (i ? "|" : "") + std::to_string(0.01 * (i + 1)) + "*sin(2*PI*440*t)";
        std::string name = "c" + std::to_string(channels) + ".wav";
        std::string path = Make(name, {"-f", "lavfi", "-i", "aevalsrc=" + tones + ":s=8000:d=0.1",
                                       "-c:a", "pcm_s16le"});
        ::testing::internal::CaptureStderr();
        // Only the open runs while stderr is captured, so the text compared below is its own.
        OSErr opened;
        Movie movie = OpenMovie(path, &opened);
        std::string said = ::testing::internal::GetCapturedStderr();
        if (channels <= 32) {
            EXPECT_EQ(opened, noErr);
            ASSERT_NE(movie, nullptr);
            EXPECT_EQ(Describe(FirstSoundMedia(movie)).fields.numChannels, channels);
            // A file that opens says nothing at all.
            EXPECT_EQ(said, "");
            DisposeMovie(movie);
        } else {
            EXPECT_EQ(opened, badFormat);
            EXPECT_EQ(movie, nullptr);
            EXPECT_EQ(said, "vorlane: " + path + ": too many channels (" +
                                std::to_string(channels) + "; at most 32 can play)\n");
        }
    }
}

}  // namespace
