// Opening a sound file as a movie and finding its sound media: which out variables each outcome
// writes, the calls made on the way, and that the caller's clean-up leaves nothing behind.
#include <functional>
#include <vector>

#include "AppTest.h"
#include "TestSupport.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Values the caller's variables hold before the call, to see which ones the call writes.
const Movie kUnwrittenMovie = reinterpret_cast<Movie>(0x10);
const Media kUnwrittenMedia = reinterpret_cast<Media>(0x20);
const Handle kUnwrittenHandle = reinterpret_cast<Handle>(0x30);

struct OpenCase {
    const char* situation;
    OSType fileType;  // 0: the file is not known to the File Manager
    std::function<void(vldouble::Double&)> arrange;
    OSErr result;
    // What the three variables hold afterwards: an object's name, "nil", or "0x10"/"0x20"/"0x30"
    // when the call left them alone.
    const char* movie;
    const char* media;
    const char* handle;
    std::vector<std::string> calls;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.situation;
}

const OSType kSfil = kQTFileTypeSystemSevenSound;
const OSType kWave = VL_FOURCC('W', 'A', 'V', 'E');
const std::vector<vldouble::TrackConfig> kVideoOnly{{VideoMediaType, true}};
const std::vector<vldouble::TrackConfig> kSoundWithoutMedia{{SoundMediaType, false}};

const std::vector<std::string> kImportCalls{"FSpGetFInfo",
                                            "NewMovie",
                                            "NewHandle",
                                            "PtrToHand",
                                            "SetMovieDefaultDataRef",
                                            "OpenADefaultComponent",
                                            "MovieImportFile",
                                            "CloseComponent",
                                            "DisposeHandle"};

std::vector<std::string> Plus(std::vector<std::string> calls, std::vector<std::string> more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

const std::vector<std::string> kReadCalls{"FSpGetFInfo", "OpenMovieFile", "NewMovieFromFile",
                                          "CloseMovieFile"};

const OpenCase kOpenCases[] = {
    {"finder information not readable",
     0,
     [](auto&) {},
     fnfErr,
     "0x10",
     "0x20",
     "0x30",
     {"FSpGetFInfo"}},
    {"sfil: data reference not made",
     kSfil,
     [](auto& d) { d.Fail("PtrToHand", memFullErr); },
     memFullErr,
     "movie1",
     "0x20",
     "nil",
     {"FSpGetFInfo", "NewMovie", "NewHandle", "PtrToHand", "DisposeHandle"}},
    {"sfil: import failed", kSfil, [](auto& d) { d.Fail("MovieImportFile", badFileFormat); },
     badFileFormat, "movie1", "0x20", "h1", kImportCalls},
    {"sfil: no importer",
     kSfil,
     [](auto& d) { d.config.importerAvailable = false; },
     invalidTrack,
     "movie1",
     "0x20",
     "h1",
     {"FSpGetFInfo", "NewMovie", "NewHandle", "PtrToHand", "SetMovieDefaultDataRef",
      "OpenADefaultComponent", "DisposeHandle", "GetMovieIndTrackType"}},
    {"movie file not opened",
     kWave,
     [](auto& d) { d.Fail("OpenMovieFile", permErr); },
     permErr,
     "0x10",
     "0x20",
     "0x30",
     {"FSpGetFInfo", "OpenMovieFile"}},
    {"movie not read from the file", kWave,
     [](auto& d) { d.Fail("NewMovieFromFile", noMovieFound); }, noMovieFound, "0x10", "0x20",
     "0x30", kReadCalls},
    {"no sound track", kWave, [](auto& d) { d.config.movieTracks = kVideoOnly; }, invalidTrack,
     "movie1", "0x20", "0x30", Plus(kReadCalls, {"GetMovieIndTrackType"})},
    {"sfil: no sound track", kSfil, [](auto& d) { d.config.importedTracks = {}; }, invalidTrack,
     "movie1", "0x20", "h1", Plus(kImportCalls, {"GetMovieIndTrackType"})},
    {"sound track without media", kWave, [](auto& d) { d.config.movieTracks = kSoundWithoutMedia; },
     invalidMedia, "movie1", "nil", "0x30",
     Plus(kReadCalls, {"GetMovieIndTrackType", "GetTrackMedia"})},
    {"sfil: sound track without media", kSfil,
     [](auto& d) { d.config.importedTracks = kSoundWithoutMedia; }, invalidMedia, "movie1", "nil",
     "h1", Plus(kImportCalls, {"GetMovieIndTrackType", "GetTrackMedia"})},
    // The first sound track in track order: the video track's media is media1.
    {"success, movie file", kWave,
     [](auto& d) {
         d.config.movieTracks = {
             {VideoMediaType, true}, {SoundMediaType, true}, {SoundMediaType, true}};
     },
     noErr, "movie1", "media2", "0x30",
     Plus(kReadCalls, {"GetMovieIndTrackType", "GetTrackMedia"})},
    {"success, sfil", kSfil, [](auto&) {}, noErr, "movie1", "media1", "h1",
     Plus(kImportCalls, {"GetMovieIndTrackType", "GetTrackMedia"})},
};

class GetMovieMediaTest : public AppTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(GetMovieMediaTest, WritesTheOutVariablesOfItsOutcomeAndLeavesNothingBehind) {
    const OpenCase& c = GetParam();
    if (c.fileType != 0) {
        d.config.files["sound"] = {c.fileType};
    }
    c.arrange(d);
    FSSpec spec = Spec("sound");
    const FSSpec before = spec;
    Movie movie = kUnwrittenMovie;
    Media media = kUnwrittenMedia;
    Handle handle = kUnwrittenHandle;

    EXPECT_EQ(GetMovieMedia(&spec, &movie, &media, &handle), c.result);

    EXPECT_EQ(d.Name(movie), c.movie);
    EXPECT_EQ(d.Name(media), c.media);
    EXPECT_EQ(d.Name(handle), c.handle);
    EXPECT_THAT(d.Names(), ElementsAreArray(c.calls));
    EXPECT_EQ(std::memcmp(&spec, &before, sizeof spec), 0);
    // The data reference never outlives the call, the movie file is never left open.
    EXPECT_THAT(d.Leaks(), ::testing::Each(::testing::AnyOf(c.movie, c.handle)));

    // The caller's clean-up: the movie first, then the handle it reads from.
    if (movie != kUnwrittenMovie && movie != nullptr) {
        DisposeMovie(movie);
    }
    if (handle != kUnwrittenHandle && handle != nullptr) {
        DisposeHandle(handle);
    }
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, GetMovieMediaTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) {
                             return testsupport::CaseName(info.param.situation);
                         });

class GetMovieMediaCallsTest : public AppTest {};

// The import path: an empty movie whose default data reference names the new handle (the
// reference holds exactly one handle reference), the default "sfil" importer, and the file's
// type alone choosing the path.
TEST_F(GetMovieMediaCallsTest, ImportsASystemSevenSoundFileIntoANewMovie) {
    d.config.files["tune.aiff"] = {kSfil};
    FSSpec spec = Spec("tune.aiff");
    Movie movie = nullptr;
    Media media = nullptr;
    Handle handle = nullptr;

    ASSERT_EQ(GetMovieMedia(&spec, &movie, &media, &handle), noErr);

    EXPECT_THAT(
        d.Texts(),
        ElementsAre("FSpGetFInfo(spec:tune.aiff, &) -> 'sfil'", "NewMovie(1) -> movie1",
                    "NewHandle(0) -> h1", "PtrToHand(addr, &, 8) -> h2",
                    "SetMovieDefaultDataRef(movie1, h2=>h1, 'hndl')",
                    "OpenADefaultComponent('eat ', 'sfil', &) -> importer1",
                    "MovieImportFile(importer1, spec:tune.aiff, movie1, nil, &, 0, &, 0, &)",
                    "CloseComponent(importer1)", "DisposeHandle(h2)",
                    "GetMovieIndTrackType(movie1, 1, 'soun', 1) -> track1",
                    "GetTrackMedia(track1) -> media1"));
    // The imported sample data is in the handle handed back.
    EXPECT_EQ(d.HandleBytes(handle).size(), 1024u);
    DisposeMovie(movie);
    DisposeHandle(handle);
}

TEST_F(GetMovieMediaCallsTest, OpensAnyOtherFileAsAMovieFileReadOnly) {
    d.config.files["beep.snd"] = {VL_FOURCC('M', 'o', 'o', 'V')};
    FSSpec spec = Spec("beep.snd");
    Movie movie = nullptr;
    Media media = nullptr;
    Handle handle = nullptr;

    ASSERT_EQ(GetMovieMedia(&spec, &movie, &media, &handle), noErr);

    EXPECT_THAT(d.Texts(), ElementsAre("FSpGetFInfo(spec:beep.snd, &) -> 'MooV'",
                                       "OpenMovieFile(spec:beep.snd, &, 1) -> 1000",
                                       "NewMovieFromFile(&, 1000, &0, nil, 1, &) -> movie1",
                                       "CloseMovieFile(1000)",
                                       "GetMovieIndTrackType(movie1, 1, 'soun', 1) -> track1",
                                       "GetTrackMedia(track1) -> media1"));
    EXPECT_EQ(handle, nullptr);
    DisposeMovie(movie);
}

}  // namespace
