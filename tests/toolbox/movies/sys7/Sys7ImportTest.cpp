// The System 7 sound importer through the real Movie Toolbox: resources built here and real
// classic files, imported into a movie whose default data reference names a handle, then read
// back through the track's media as the program reads them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "SndBuilder.h"
#include "files/FilePaths.h"
#include "files/carriers/MacFile.h"
#include "memory/Memory.h"
#include "movies/Movies.h"
#include "movies/sys7/Sys7Import.h"
#include "resources/ResourceFork.h"
#include "sound/DecompressionParams.h"
#include "sound/Sound.h"

using namespace sys7test;
using vorlane::files::MacFileParts;
using vorlane::movies::HasSoundResources;
using vorlane::movies::ImportSystem7Sound;

namespace {

// A movie set up as the program sets one up for an import: an empty movie whose default data
// reference ("hndl") names the handle that receives the sample data.
struct ImportTarget {
    Movie movie = nullptr;
    Handle data = nullptr;

    explicit ImportTarget(const Bytes& initial = {}) {
        movie = NewMovie(newMovieActive);
        data = NewHandle(Size(initial.size()));
        // An empty vector may return a null data(), which memcpy must not be given.
        if (!initial.empty())
            std::memcpy(*data, initial.data(), initial.size());
        Handle ref = nullptr;
        // The reference's contents are the value of data itself, sizeof(Handle) bytes, and not the
        // sample bytes. That is how an import reaches the handle to add to it. The checks are
        // EXPECT because ASSERT returns from the function, which a constructor doesn't allow.
        EXPECT_EQ(PtrToHand(&data, &ref, sizeof(Handle)), noErr);
        EXPECT_EQ(SetMovieDefaultDataRef(movie, ref, HandleDataHandlerSubType), noErr);
        DisposeHandle(ref);  // the movie keeps its own copy
    }
    // The movie goes first, while the handle that its data reference names still exists.
    ~ImportTarget() {
        if (movie)
            DisposeMovie(movie);
        if (data)
            DisposeHandle(data);
    }
    // Returns a copy, since the block that *data points to may move when the handle is resized.
    Bytes HandleBytes() const {
        Size n = GetHandleSize(data);
        return Bytes(reinterpret_cast<uint8_t*>(*data), reinterpret_cast<uint8_t*>(*data) + n);
    }
    // Looks up the first sound track and gives nullptr when there is none, which the failure tests
    // use to show that nothing was added.
    Media SoundMedia() const {
        Track track = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
        return track ? GetTrackMedia(track) : nullptr;
    }
};

// What the tests compare of a sample description: its fixed part and, when the
// siDecompressionParams extension is there, the decoded contents of that. wave stays empty without
// the extension.
struct Description {
    SoundDescription sd{};
    std::optional<vorlane::sound::DecompressionParams> wave;
};

// The toolbox fills h, which starts empty and must come back at least as large as a
// SoundDescription. Extensions lie behind the fixed part in the same handle, so the copy stops at
// sizeof d.sd and the extension is fetched by a call of its own.
Description DescriptionOf(Media media) {
    Description d;
    Handle h = NewHandle(0);
    GetMediaSampleDescription(media, 1, h);
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_GE(GetHandleSize(h), Size(sizeof(SoundDescription)));
    std::memcpy(&d.sd, *h, sizeof d.sd);
    Handle ext = NewHandle(0);
    if (GetSoundDescriptionExtension(reinterpret_cast<SoundDescriptionHandle>(h), &ext,
                                     siDecompressionParams) == noErr) {
        auto* p = reinterpret_cast<const uint8_t*>(*ext);
        // p points into the block of ext, so the decoding has to be done before that handle is
        // disposed of.
        d.wave = vorlane::sound::DecodeDecompressionParams({p, size_t(GetHandleSize(ext))});
    }
    DisposeHandle(ext);
    DisposeHandle(h);
    return d;
}

// Every sample of the media, read run after run as the converter's feed reads them.
Bytes ReadAllSamples(Media media) {
    Bytes all;
    Handle out = NewHandle(0);
    const TimeValue duration = GetMediaDuration(media);
    TimeValue time = 0;
    while (time < duration) {
        SInt32 size = 0, count = 0;
        TimeValue sampleTime = -1, perSample = 0;
        // Asks for up to 65536 bytes from time onwards. The call decides how many samples that
        // makes and reports them in size, count and perSample.
        OSErr err = GetMediaSample(media, out, 65536, &size, time, &sampleTime, &perSample, nullptr,
                                   nullptr, 0, &count, nullptr);
        EXPECT_EQ(err, noErr) << "at time " << time;
        // An error or an empty run would leave time where it is and the loop without an end, so
        // the bytes read so far are returned and the caller's comparison fails.
        if (err != noErr || size <= 0 || count <= 0 || perSample <= 0)
            break;
        // A run must start exactly where the one before it ended; otherwise bytes would be
        // repeated or skipped in the result.
        EXPECT_EQ(sampleTime, time);
        all.insert(all.end(), reinterpret_cast<uint8_t*>(*out),
                   reinterpret_cast<uint8_t*>(*out) + size);
        // perSample is the duration of one sample, so the run covers perSample * count: 3000
        // samples of duration 1 take time from 0 to 3000 and end the loop for a medium of that
        // length.
        time = sampleTime + perSample * count;
    }
    DisposeHandle(out);
    return all;
}

// Keeps two cases apart: nullopt leaves resourceFork null, a file without a fork, while an empty
// Bytes gives a fork that is present but has no bytes. The fork is held in memory, with no place
// in a file recorded for it.
MacFileParts PartsWithFork(std::optional<Bytes> fork) {
    MacFileParts parts;
    if (fork)
        parts.resourceFork = std::make_shared<const Bytes>(std::move(*fork));
    return parts;
}

// One import and what the movie must hold afterwards. data is both what the handle receives and
// what the media reads back, and the whole part of rate is also the media's time scale.
struct ImportCase {
    const char* name;
    Bytes resource;
    Bytes data;
    OSType format;
    SInt16 channels;
    SInt16 sampleSize;
    SInt16 compressionID;
    UnsignedFixed rate;
    TimeValue duration;      // in frames
    int32_t bytesPerPacket;  // of the "wave" extension; 0 when there should be none
};

std::vector<ImportCase> ImportCases() {
    // The sizes fix the durations below. 3000 bytes are 3000 8-bit frames; 4000 bytes are 1000
    // stereo or 2000 mono 16-bit frames. MACE 3:1 has 1000 / 2 = 500 packets and 6:1 has 700 of
    // one byte, each of 6 frames, giving 3000 and 4200. The ima4 data is 1360 / 68 = 20 packets of
    // 64 frames, so 1280.
    Bytes d8 = Ramp(3000, 1);
    Bytes s16 = Ramp(4 * 1000, 2);
    Bytes mac3 = Ramp(2 * 500, 3);
    Bytes mac6 = Ramp(700, 4);
    Bytes ima = Ramp(2 * 34 * 20, 5);
    Bytes law = Ramp(1500, 6);
    return {
        {"standard 8-bit, format 1", Resource(1, StandardHeader(kRate11k, d8)), d8, FourCC("raw "),
         1, 8, 0, kRate11k, 3000, 0},
        {"standard 8-bit, format 2", Resource(2, StandardHeader(kRate22257, d8)), d8,
         FourCC("raw "), 1, 8, 0, kRate22257, 3000, 0},
        {"extended 16-bit stereo", Resource(1, ExtendedHeader(2, 44100u << 16, 16, 1000, s16)), s16,
         FourCC("twos"), 2, 16, 0, 44100u << 16, 1000, 0},
        {"MACE 3:1", Resource(1, CompressedHeader(1, kRate11k, 500, "\0\0\0\0", 3, 16, 8, mac3)),
         mac3, FourCC("MAC3"), 1, 8, -1, kRate11k, 500 * 6, 2},
        {"MACE 6:1", Resource(1, CompressedHeader(1, kRate22k, 700, "\0\0\0\0", 4, 8, 8, mac6)),
         mac6, FourCC("MAC6"), 1, 8, -1, kRate22k, 700 * 6, 1},
        {"ima4 stereo", Resource(1, CompressedHeader(2, 22050u << 16, 1280, "ima4", -1, 0, 2, ima)),
         ima, FourCC("ima4"), 2, 16, -1, 22050u << 16, 20 * 64, 68},
        {"ulaw", Resource(1, CompressedHeader(1, 8000u << 16, 1500, "ulaw", -1, 0, 16, law)), law,
         FourCC("ulaw"), 1, 16, -1, 8000u << 16, 1500, 1},
        {"alaw", Resource(1, CompressedHeader(1, 8000u << 16, 1500, "alaw", -1, 0, 16, law)), law,
         FourCC("alaw"), 1, 16, -1, 8000u << 16, 1500, 1},
        {"twos", Resource(1, CompressedHeader(1, 32000u << 16, 2000, "twos", 0, 0, 16, s16)), s16,
         FourCC("twos"), 1, 16, 0, 32000u << 16, 2000, 0},
        {"sowt", Resource(1, CompressedHeader(2, 48000u << 16, 1000, "sowt", 0, 0, 16, s16)), s16,
         FourCC("sowt"), 2, 16, 0, 48000u << 16, 1000, 0},
        {"raw", Resource(1, CompressedHeader(1, kRate11k, 3000, "raw ", 0, 0, 8, d8)), d8,
         FourCC("raw "), 1, 8, 0, kRate11k, 3000, 0},
    };
}

class Sys7Import : public ::testing::Test {
  protected:
    // The toolbox has to be entered before a movie is made. A fatal failure here keeps the test
    // body from running.
    void SetUp() override { ASSERT_EQ(EnterMovies(), noErr); }
};

TEST_F(Sys7Import, AddsOneSoundTrackReadingTheResourceSampleBytes) {
    for (const auto& c : ImportCases()) {
        SCOPED_TRACE(c.name);
        // Another type first, and a second "snd " that must not be the one imported.
        Bytes other = Resource(1, StandardHeader(kRate11k, Ramp(77, 99)));
        ImportTarget target;
        // The wanted sound has ID 200 and comes before ID 100, so an importer that picked the
        // lowest ID instead of the first in map order would bring in the 77 bytes of other.
        MacFileParts parts = PartsWithFork(ResourceForkOf(
            {{"STR ", 1, {3, 'a', 'b', 'c'}}, {"snd ", 200, c.resource}, {"snd ", 100, other}}));
        ASSERT_EQ(ImportSystem7Sound(parts, target.movie), noErr);

        // The handle started empty, so equality means that the sample bytes were added alone,
        // without the resource's commands or sound header.
        EXPECT_EQ(target.HandleBytes(), c.data);
        // Together with the media found below, a null second track shows that exactly one sound
        // track was added.
        EXPECT_EQ(GetMovieIndTrackType(target.movie, 2, SoundMediaType, movieTrackMediaType),
                  nullptr);
        Media media = target.SoundMedia();
        ASSERT_NE(media, nullptr);
        Description d = DescriptionOf(media);
        EXPECT_EQ(d.sd.dataFormat, c.format);
        EXPECT_EQ(d.sd.numChannels, c.channels);
        EXPECT_EQ(d.sd.sampleSize, c.sampleSize);
        EXPECT_EQ(d.sd.compressionID, c.compressionID);
        EXPECT_EQ(d.sd.sampleRate, c.rate);
        // A time scale is a whole number, so the fraction of the rate is dropped: 0x2B7745D1 gives
        // 0x2B77 = 11127 units per second, and one unit stands for one frame.
        EXPECT_EQ(GetMediaTimeScale(media), TimeScale(c.rate >> 16));
        EXPECT_EQ(GetMediaDuration(media), c.duration);
        if (c.bytesPerPacket) {
            ASSERT_TRUE(d.wave.has_value());
            EXPECT_EQ(d.wave->format, c.format);
            EXPECT_EQ(d.wave->blockAlign, c.bytesPerPacket);
            EXPECT_EQ(d.wave->channels, c.channels);
        }
        // Reads through the sample table, which the handle comparison above doesn't touch: wrong
        // offsets or sizes in the media would show here.
        EXPECT_EQ(ReadAllSamples(media), c.data);
    }
}

// The fork's bytes as a bare fork in a file of its own, read through the carriers: the importer
// then reads the sound from the file rather than from the copy.
std::string WriteBareFork(const Bytes& fork, const std::string& name) {
    // The process ID in the directory name keeps test processes that run at the same time from
    // overwriting each other's files.
    std::filesystem::path dir = std::filesystem::path(VORLANE_BINARY_DIR) / "test-tmp" /
                                ("sys7-import-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / name).string();
    // The stream is a temporary, closed at the end of this statement, so the whole file is written
    // before the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(fork.data()), std::streamsize(fork.size()));
    return path;
}

TEST_F(Sys7Import, AppendsAfterWhatTheHandleAlreadyHolds) {
    Bytes before = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    Bytes data = Ramp(5000, 42);
    Bytes fork = ResourceForkOf({{"snd ", 128, Resource(2, StandardHeader(kRate11k, data))}});
    const std::string file = WriteBareFork(fork, "appends.rsrc");
    // The same import runs from both sources, which must give the same result.
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "fork in a file" : "fork in memory");
        ImportTarget target(before);
        MacFileParts parts = fromFile ? vorlane::files::ReadMacFile(file) : PartsWithFork(fork);
        // Confirms which source this pass uses: a place in a file is recorded only for a fork that
        // was read from one.
        ASSERT_EQ(parts.resourceForkAt.has_value(), fromFile);
        ASSERT_EQ(ImportSystem7Sound(std::move(parts), target.movie), noErr);
        Bytes expected = before;
        Append(expected, data);
        EXPECT_EQ(target.HandleBytes(), expected);
        Media media = target.SoundMedia();
        ASSERT_NE(media, nullptr);
        // The media must return the new bytes alone, so its samples have to be located from offset
        // 7, behind "keep me", and not from the start of the handle.
        EXPECT_EQ(ReadAllSamples(media), data);
    }
}

TEST_F(Sys7Import, AForkFileCutShortAfterItWasReadAddsNothing) {
    Bytes before = {'k', 'e', 'e', 'p'};
    Bytes fork = ResourceForkOf({{"snd ", 1, Resource(1, StandardHeader(kRate11k, Ramp(4000)))}});
    const std::string file = WriteBareFork(fork, "cut.rsrc");
    MacFileParts parts = vorlane::files::ReadMacFile(file);
    ASSERT_TRUE(parts.resourceForkAt);
    // The cut comes between reading the parts and importing them. ResourceForkOf puts the resource
    // data at 256, so a file of 100 bytes has lost all of it, while the parts still describe the
    // longer file.
    std::filesystem::resize_file(file, 100);
    ImportTarget target(before);
    EXPECT_EQ(ImportSystem7Sound(std::move(parts), target.movie), ioErr);
    // The handle must hold the four old bytes and nothing of a partly copied sound.
    EXPECT_EQ(target.HandleBytes(), before);
    EXPECT_EQ(target.SoundMedia(), nullptr);
}

TEST_F(Sys7Import, FailuresAddNothing) {
    // The offsets patched below are those of a format 1 resource: the command count is at 10 and
    // the bufferCmd's header offset at 16. The resource is 20 + 22 + 100 = 142 bytes, so 5000 lies
    // well past its end.
    Bytes good = Resource(1, StandardHeader(kRate11k, Ramp(100)));
    Bytes pastEnd = good;
    Set32(pastEnd, 16, 5000);  // bufferCmd's header offset
    Bytes hugeCount = good;
    hugeCount[10] = 0xFF;
    hugeCount[11] = 0xFF;
    // 30 bytes keep the 20 in front of the sound header and 10 of its 22.
    Bytes truncated(good.begin(), good.begin() + 30);
    // The header is well formed apart from its format code, so the refusal has to come from the
    // compression.
    Bytes unknown = Resource(1, CompressedHeader(1, kRate11k, 10, "qdm2", -1, 0, 16, Ramp(100)));
    Bytes notAFork = Ramp(600);
    // A fork with no sound to offer must give noMovieFound, whether it is absent, empty,
    // unreadable or without a "snd ". For a damaged sound the table leaves the code open and asks
    // just for an error.
    struct Case {
        const char* name;
        std::optional<Bytes> fork;
        OSErr err;  // 0: any error
    } cases[] = {
        {"no resource fork", std::nullopt, noMovieFound},
        {"empty resource fork", Bytes{}, noMovieFound},
        {"not a resource fork", notAFork, noMovieFound},
        {"no \"snd \" resource", ResourceForkOf({{"STR ", 1, {1, 'x'}}}), noMovieFound},
        {"header offset past the end", ResourceForkOf({{"snd ", 1, pastEnd}}), 0},
        {"command count huge", ResourceForkOf({{"snd ", 1, hugeCount}}), 0},
        {"header truncated", ResourceForkOf({{"snd ", 1, truncated}}), 0},
        {"unknown compression", ResourceForkOf({{"snd ", 1, unknown}}), 0},
        // Only the first "snd " counts: a good second one is not taken instead.
        {"first damaged, second good", ResourceForkOf({{"snd ", 1, truncated}, {"snd ", 2, good}}),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes before = {1, 2, 3};
        ImportTarget target(before);
        OSErr err = ImportSystem7Sound(PartsWithFork(c.fork), target.movie);
        EXPECT_NE(err, noErr);
        if (c.err != 0) {
            EXPECT_EQ(err, c.err);
        }
        // before is there to catch a failure that clears or shortens the handle as well as one
        // that adds to it.
        EXPECT_EQ(target.HandleBytes(), before);
        EXPECT_EQ(GetMovieIndTrackType(target.movie, 1, SoundMediaType, movieTrackMediaType),
                  nullptr);
    }
}

TEST_F(Sys7Import, AMovieWithoutADataHandleGetsNothing) {
    // This movie is made directly, not through ImportTarget, so that no default data reference is
    // set. It therefore has to be disposed of by hand.
    Movie movie = NewMovie(newMovieActive);
    Bytes fork = ResourceForkOf({{"snd ", 1, Resource(1, StandardHeader(kRate11k, Ramp(50)))}});
    EXPECT_NE(ImportSystem7Sound(PartsWithFork(fork), movie), noErr);
    EXPECT_EQ(GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType), nullptr);
    DisposeMovie(movie);
}

// Runs without the Sys7Import fixture, as the check works on the fork alone and needs no movie.
TEST(Sys7HasSoundResources, TellsForksWithSoundFromOthers) {
    Bytes snd = Resource(1, StandardHeader(kRate11k, Ramp(50)));
    EXPECT_TRUE(HasSoundResources(PartsWithFork(ResourceForkOf({{"snd ", 1, snd}}))));
    // Four bytes of filler are no valid sound, yet the answer is true: the resource's type counts,
    // not its contents. The negative ID and the other type in front of it must make no difference.
    EXPECT_TRUE(HasSoundResources(
        PartsWithFork(ResourceForkOf({{"STR ", 5, {0}}, {"snd ", -3, Ramp(4)}}))));
    EXPECT_FALSE(HasSoundResources(PartsWithFork(ResourceForkOf({{"STR ", 5, {0}}}))));
    EXPECT_FALSE(HasSoundResources(PartsWithFork(Ramp(300))));
    EXPECT_FALSE(HasSoundResources(PartsWithFork(std::nullopt)));
}

// Real files: what the importer reads must be exactly the sample bytes of the file's first
// "snd " resource, found here through the resource fork reader alone.
struct FixtureCase {
    const char* file;
    SInt16 resourceId;    // the first "snd " in map order
    uint32_t dataOffset;  // within the resource
    uint32_t dataLength;
    OSType format;
    UnsignedFixed rate;
    TimeValue duration;
};

std::string ClassicFixtures() {
    return std::string(VORLANE_SHARED_FIXTURES) + "/classic";
}

TEST_F(Sys7Import, RealFilesImportThroughTheMovieImporter) {
    // The files are optional, so their absence skips the test instead of failing it.
    if (!std::filesystem::is_directory(ClassicFixtures()))
        GTEST_SKIP() << "no classic fixtures";
    // 20 + 22 is a format 1 resource with a standard header, 20 + 64 one with a compressed header.
    // The MAC6 sound has 2303 one-byte packets of 6 frames, which last 13818 frames.
    const FixtureCase cases[] = {
        {"Maelstrom_Sounds", 107, 20 + 22, 9760, FourCC("raw "), 0x2B7745D1, 9760},
        {"Nemo's Market.binhex", 3004, 20 + 64, 2303, FourCC("MAC6"), 0x56EE8BA3, 2303 * 6},
        {"Clown.sounds.rsrc", 10001, 20 + 22, 6784, FourCC("raw "), 0x2B7745D1, 6784},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = ClassicFixtures() + "/" + c.file;
        MacFileParts parts = vorlane::files::ReadMacFile(path);
        ASSERT_TRUE(parts.resourceFork) << "carrier: " << parts.carrier;
        OSErr err = noErr;
        auto fork = vorlane::resources::ResourceFork::Parse(*parts.resourceFork, &err);
        ASSERT_TRUE(fork) << err;
        auto first = fork->GetIndexed(FourCC("snd "), 1);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->id, c.resourceId);
        // The slice below is taken with plain iterator arithmetic, so the resource must be shown
        // to reach that far first.
        ASSERT_GE(first->data.size(), size_t(c.dataOffset) + c.dataLength);
        Bytes expected(first->data.begin() + c.dataOffset,
                       first->data.begin() + c.dataOffset + c.dataLength);
        EXPECT_TRUE(HasSoundResources(parts));

        FSSpec spec{};
        ASSERT_EQ(vorlane::files::SpecFromPath(path, &spec), noErr);
        ImportTarget target;
        MovieImportComponent importer = nullptr;
        // Finds the importer by component type and file type, as a program would, so this test
        // covers the component's registration and its file reading as well as the import itself.
        OpenADefaultComponent(MovieImportType, kQTFileTypeSystemSevenSound, &importer);
        ASSERT_NE(importer, nullptr);
        Track used = nullptr;
        TimeValue added = 0;
        SInt32 outFlags = 0;
        EXPECT_EQ(
            MovieImportFile(importer, &spec, target.movie, nullptr, &used, 0, &added, 0, &outFlags),
            noErr);
        // The importer is closed before the movie is looked at, so what it added must not depend
        // on the component staying open.
        CloseComponent(importer);

        Media media = target.SoundMedia();
        ASSERT_NE(media, nullptr);
        Description d = DescriptionOf(media);
        EXPECT_EQ(d.sd.dataFormat, c.format);
        EXPECT_EQ(d.sd.numChannels, 1);
        EXPECT_EQ(d.sd.sampleSize, 8);
        EXPECT_EQ(d.sd.sampleRate, c.rate);
        EXPECT_EQ(GetMediaDuration(media), c.duration);
        EXPECT_EQ(target.HandleBytes(), expected);
        // The bytes have to match twice: in the handle, where they were copied, and through the
        // media, which has to find them there.
        EXPECT_EQ(ReadAllSamples(media), expected);
    }
}

TEST_F(Sys7Import, ARealFileWithoutSoundImportsNothing) {
    std::string path = ClassicFixtures() + "/Empty House.binhex";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no classic fixtures";
    // Establishes that the fork has no sound, so the import below must fail for that reason.
    EXPECT_FALSE(HasSoundResources(vorlane::files::ReadMacFile(path)));
    FSSpec spec{};
    ASSERT_EQ(vorlane::files::SpecFromPath(path, &spec), noErr);
    ImportTarget target;
    MovieImportComponent importer = nullptr;
    OpenADefaultComponent(MovieImportType, kQTFileTypeSystemSevenSound, &importer);
    ASSERT_NE(importer, nullptr);
    Track used = nullptr;
    TimeValue added = 0;
    SInt32 outFlags = 0;
    EXPECT_NE(
        MovieImportFile(importer, &spec, target.movie, nullptr, &used, 0, &added, 0, &outFlags),
        noErr);
    CloseComponent(importer);
    EXPECT_EQ(target.SoundMedia(), nullptr);
    // The target started with an empty handle, so any size above 0 would be data left behind by
    // the failed import.
    EXPECT_EQ(GetHandleSize(target.data), 0);
}

}  // namespace
