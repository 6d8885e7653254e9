// Movies whose sound lives in a handle: the default "hndl" data reference, media that read
// through the handle's current block, descriptions with and without a "wave" extension, the
// importer of System 7 sound files, and what disposing a movie leaves alone.
#include <sys/stat.h>

#include "MovieTestSupport.h"
#include "movies/MovieInternals.h"

using namespace movietest;
using vorlane::movies::AddHandleSoundTrack;
using vorlane::movies::DefaultDataHandle;
using vorlane::movies::HandleSoundMedia;

namespace {

// A new movie whose default data reference names data.
Movie MovieOver(Handle data) {
    Movie movie = NewMovie(newMovieActive);
    Handle ref = nullptr;
    // The reference is a handle whose block holds the value of data itself, so one Handle's worth
    // of bytes is copied from the address of data, not the sound bytes it leads to.
    EXPECT_EQ(PtrToHand(&data, &ref, sizeof(Handle)), noErr);
    EXPECT_EQ(SetMovieDefaultDataRef(movie, ref, HandleDataHandlerSubType), noErr);
    DisposeHandle(ref);  // the movie keeps a copy of its own
    return movie;
}

// Describes length bytes of data, from offset on, as mono 16-bit sound with one frame to a packet.
// The time scale equals the sample rate, so one time unit is one frame and the duration is length
// / 2. Tests change the returned fields for other formats. The struct only names the handle, so
// the caller still has to dispose of it.
HandleSoundMedia Pcm16(Handle data, uint32_t offset, uint32_t length) {
    HandleSoundMedia m;
    m.data = data;
    m.offset = offset;
    m.length = length;
    m.description.dataFormat = FourCC("twos");
    m.description.numChannels = 1;
    m.description.sampleSize = 16;
    // The rate is 16.16 fixed point, with whole hertz in the upper 16 bits.
    m.description.sampleRate = UnsignedFixed(22050) << 16;
    m.bytesPerPacket = 2;
    m.framesPerPacket = 1;
    m.timeScale = 22050;
    return m;
}

// Fills a new handle, which the caller disposes of, with bytes that step by 7 modulo 256: seed 1
// gives 1, 8, 15 and so on. As 7 is odd, the pattern repeats only after 256 bytes, so a read that
// starts a few bytes off does not match.
Handle Bytes(size_t n, uint8_t seed) {
    Handle h = NewHandle(Size(n));
    for (size_t i = 0; i < n; ++i)
        (*h)[i] = char(uint8_t(seed + i * 7));
    return h;
}

TEST(HandleMedia, ReadsThroughTheHandleAsItIsNow) {
    EnterMovies();
    Handle data = Bytes(404, 1);
    Movie movie = MovieOver(data);
    EXPECT_EQ(DefaultDataHandle(movie), data);
    // The sound starts 4 bytes into the block, so a read that ignores the offset would return the
    // wrong bytes.
    Track track = AddHandleSoundTrack(movie, Pcm16(data, 4, 400));
    ASSERT_NE(track, nullptr);
    Media media = GetTrackMedia(track);
    // 400 bytes at 2 bytes a packet and 1 frame a packet make 200 time units.
    EXPECT_EQ(GetMediaDuration(media), 200);
    EXPECT_EQ(GetMediaTimeScale(media), 22050);
    EXPECT_EQ(ReadAll(media).bytes, std::string(*data + 4, 400));

    // The block grows and may move; new contents are what the next fetch returns.
    SetHandleSize(data, 1 << 20);
    // Stops here if the block could not grow, since the loop below writes through it.
    ASSERT_EQ(MemError(), noErr);
    // Every byte the media covers gets a new value; the first one, at offset 4, goes from 29 to
    // 251. A copy taken when the track was added would show up as the old bytes.
    for (int i = 0; i < 404; ++i)
        (*data)[i] = char(255 - i);
    EXPECT_EQ(ReadAll(media).bytes, std::string(*data + 4, 400));

    // Shrunk below the media's bytes: a fetch fails instead of reading past the block.
    SetHandleSize(data, 100);
    Handle out = NewHandle(512);
    SInt32 size = 0, count = 0;
    EXPECT_NE(GetMediaSample(media, out, 512, &size, 0, nullptr, nullptr, nullptr, nullptr, 0,
                             &count, nullptr),
              noErr);
    EXPECT_EQ(count, 0);
    DisposeHandle(out);

    DisposeMovie(movie);
    // The handle that the data reference named belongs to its caller and is still there.
    EXPECT_EQ(GetHandleSize(data), 100);
    // GetHandleSize also reports through MemError, so this confirms that the handle was still
    // valid after the movie went.
    EXPECT_EQ(MemError(), noErr);
    DisposeHandle(data);
    EXPECT_EQ(MemError(), noErr);
}

// Packets of several frames: time counts frames, while data can only be fetched in whole packets.
TEST(HandleMedia, PacketsOfFixedSizeAndDuration) {
    Handle data = Bytes(34 * 20, 3);
    Movie movie = MovieOver(data);
    HandleSoundMedia m = Pcm16(data, 0, 34 * 20);
    m.description.dataFormat = FourCC("ima4");
    m.description.compressionID = -1;
    m.bytesPerPacket = 34;
    m.framesPerPacket = 64;
    Media media = GetTrackMedia(AddHandleSoundTrack(movie, m));
    // 20 packets of 64 frames last 1280 units, although the handle holds 680 bytes.
    EXPECT_EQ(GetMediaDuration(media), 20 * 64);
    Handle out = NewHandle(0);
    SInt32 size = 0, count = 0;
    TimeValue start = 0, each = 0;
    // Time 130 falls inside packet 2 (130 / 64), so the run starts at that packet's own time, 2 *
    // 64 = 128. The limit of 112 bytes has room for three packets of 34, which is 102; the 10
    // bytes left over must not bring in part of a fourth.
    ASSERT_EQ(GetMediaSample(media, out, 34 * 3 + 10, &size, 130, &start, &each, nullptr, nullptr,
                             0, &count, nullptr),
              noErr);
    EXPECT_EQ(start, 128);
    EXPECT_EQ(each, 64);
    EXPECT_EQ(count, 3);
    // Packets 2 to 4 are bytes 68 to 169 of the handle. The output handle began empty, so the
    // fetch also had to size it.
    EXPECT_EQ(std::string(*out, size_t(size)), std::string(*data + 34 * 2, 34 * 3));
    DisposeHandle(out);
    DisposeMovie(movie);
    DisposeHandle(data);
}

TEST(HandleMedia, ExtensionsAsGivenAndNoneWhenNoneIsGiven) {
    Handle data = Bytes(64, 9);
    Movie movie = MovieOver(data);
    Media plain = GetTrackMedia(AddHandleSoundTrack(movie, Pcm16(data, 0, 64)));
    HandleSoundMedia withWave = Pcm16(data, 0, 64);
    withWave.waveExtension = {1, 2, 3, 4, 5};
    Media described = GetTrackMedia(AddHandleSoundTrack(movie, withWave));
    // The second sound track has to be found both with the media type flag and with flags of 0.
    EXPECT_EQ(GetMovieIndTrackType(movie, 2, SoundMediaType, movieTrackMediaType),
              GetMovieIndTrackType(movie, 2, SoundMediaType, 0));

    Description d = Describe(plain);
    // 36 bytes is the fixed part of a sound description, so nothing may follow it here.
    EXPECT_EQ(d.fields.descSize, 36);
    EXPECT_EQ(d.bytes.size(), 36u);
    EXPECT_EQ(d.fields.dataFormat, FourCC("twos"));
    EXPECT_FALSE(d.hasWave);

    // Without the extension: paramErr and the caller's handle untouched.
    Handle desc = NewHandle(0);
    GetMediaSampleDescription(plain, 1, desc);
    // Starts at 3 bytes, with a second copy of the handle's value, so that both a resize and a
    // replaced handle would be noticed after the failing call.
    Handle ext = NewHandle(3);
    Handle given = ext;
    EXPECT_EQ(GetSoundDescriptionExtension(reinterpret_cast<SoundDescriptionHandle>(desc), &ext,
                                           VL_FOURCC('w', 'a', 'v', 'e')),
              paramErr);
    EXPECT_EQ(ext, given);
    EXPECT_EQ(GetHandleSize(ext), 3);

    // With it: exactly the extension's bytes.
    GetMediaSampleDescription(described, 1, desc);
    // The extension is stored as an atom: 36 fixed bytes, an 8-byte size and type header, then the
    // 5 bytes given, with no padding after the odd length.
    EXPECT_EQ(GetHandleSize(desc), 36 + 8 + 5);
    EXPECT_EQ(GetSoundDescriptionExtension(reinterpret_cast<SoundDescriptionHandle>(desc), &ext,
                                           VL_FOURCC('w', 'a', 'v', 'e')),
              noErr);
    ASSERT_EQ(GetHandleSize(ext), 5);
    EXPECT_EQ(std::string(*ext, 5), std::string("\1\2\3\4\5"));
    DisposeHandle(ext);
    DisposeHandle(desc);
    DisposeMovie(movie);
    DisposeHandle(data);
}

TEST(HandleMedia, DamagedDescriptionsAreReadWithinTheirBounds) {
    // Builds a description followed by one "wave" atom whose body is zeros. The size the
    // description claims, the size the atom claims and the real size of the block are set
    // separately so that they can contradict each other. blockSize must be at least 44, the
    // description plus the atom header.
    auto withAtom = [](uint32_t atomSize, SInt32 descSize, size_t blockSize) {
        Handle h = NewHandleClear(Size(blockSize));
        SoundDescription sd{};
        sd.descSize = descSize;
        std::memcpy(*h, &sd, sizeof sd);
        auto* atom = reinterpret_cast<uint8_t*>(*h) + sizeof sd;
        // The atom's size is big-endian in memory whatever the host's byte order, so it is written
        // byte by byte.
        const uint8_t header[8] = {uint8_t(atomSize >> 24),
                                   uint8_t(atomSize >> 16),
                                   uint8_t(atomSize >> 8),
                                   uint8_t(atomSize),
                                   'w',
                                   'a',
                                   'v',
                                   'e'};
        std::memcpy(atom, header, 8);
        return reinterpret_cast<SoundDescriptionHandle>(h);
    };
    struct Damage {
        uint32_t atomSize;
        SInt32 descSize;
        OSErr expected;
    };
    // The block is 52 bytes in each case, with the atom at 36. 0xFFFFFFF0 runs far past the end,
    // and 36 plus it would wrap to 20 in 32 bits; 4 is less than the atom's own header; a
    // description of 44 bytes cuts a 16-byte atom short. The fourth case is consistent. The last
    // claims a description of 1 << 30 bytes, yet the atom ends exactly at 52, so the real block
    // size is the bound and the call succeeds.
    for (Damage dmg :
         {Damage{0xFFFFFFF0u, 36 + 16, paramErr}, Damage{4, 36 + 16, paramErr},
          Damage{16, 36 + 8, paramErr}, Damage{16, 36 + 16, noErr}, Damage{16, 1 << 30, noErr}}) {
        SCOPED_TRACE(dmg.atomSize);
        SoundDescriptionHandle desc = withAtom(dmg.atomSize, dmg.descSize, 36 + 16);
        Handle ext = NewHandle(0);
        EXPECT_EQ(GetSoundDescriptionExtension(desc, &ext, VL_FOURCC('w', 'a', 'v', 'e')),
                  dmg.expected);
        if (dmg.expected == noErr) {
            // The atom's 16 bytes include its 8-byte header, which is not returned.
            EXPECT_EQ(GetHandleSize(ext), 8);
        }
        DisposeHandle(ext);
        DisposeHandle(reinterpret_cast<Handle>(desc));
    }
    Handle ext = NewHandle(0);
    EXPECT_EQ(GetSoundDescriptionExtension(nullptr, &ext, VL_FOURCC('w', 'a', 'v', 'e')), paramErr);
    // Ten bytes cannot hold even the fixed 36-byte part, so no field past the block may be
    // consulted.
    Handle tiny = NewHandle(10);
    EXPECT_EQ(GetSoundDescriptionExtension(reinterpret_cast<SoundDescriptionHandle>(tiny), &ext,
                                           VL_FOURCC('w', 'a', 'v', 'e')),
              paramErr);
    DisposeHandle(tiny);
    DisposeHandle(ext);
}

// A real System 7 sound file: a bare resource fork holding "snd " resources.
std::string SoundResourceFixture() {
    std::string path = std::string(VORLANE_SHARED_FIXTURES) + "/classic/Maelstrom_Sounds";
    struct stat st {};
    // An empty path tells the callers to skip their test.
    return stat(path.c_str(), &st) == 0 ? path : "";
}

TEST(HandleMedia, TheSoundFileImporterAddsATrackToTheHandle) {
    std::string path = SoundResourceFixture();
    if (path.empty())
        GTEST_SKIP() << "shared fixtures absent";
    EnterMovies();
    // Starts empty: the importer has to grow this very handle, which it reaches through the
    // movie's default data reference because the call names no other.
    Handle data = NewHandle(0);
    Movie movie = MovieOver(data);
    MovieImportComponent importer = nullptr;
    ASSERT_EQ(OpenADefaultComponent(MovieImportType, kQTFileTypeSystemSevenSound, &importer),
              noErr);
    FSSpec spec{};
    ASSERT_EQ(vorlane::files::SpecFromPath(path, &spec), noErr);
    Track used = nullptr;
    TimeValue added = 0;
    SInt32 flags = -1;
    EXPECT_EQ(MovieImportFile(importer, &spec, movie, nullptr, &used, 0, &added, 0, &flags), noErr);
    // Closed before the track is read, so the media must not depend on the importer staying open.
    CloseComponent(importer);
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used, GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType));
    Media media = GetTrackMedia(used);
    EXPECT_GT(added, 0);
    EXPECT_EQ(added, GetMediaDuration(media));
    Readback back = ReadAll(media);
    EXPECT_EQ(back.err, noErr);
    EXPECT_GT(GetHandleSize(data), 0);
    // Equal sizes also mean that the media covers the whole handle, with no header or gap left in
    // it.
    EXPECT_EQ(back.bytes.size(), size_t(GetHandleSize(data))) << "8-bit sound: a byte a frame";
    DisposeMovie(movie);
    EXPECT_EQ(GetHandleSize(data), Size(back.bytes.size()));
    DisposeHandle(data);

    // A missing file is the File Manager's error.
    ASSERT_EQ(OpenADefaultComponent(MovieImportType, kQTFileTypeSystemSevenSound, &importer),
              noErr);
    FSSpec missing{};
    // The result is not checked, because what matters is the error the importer returns for this
    // spec.
    vorlane::files::SpecFromPath(FixtureDir() + "/no-such-sound", &missing);
    movie = NewMovie(0);
    EXPECT_EQ(MovieImportFile(importer, &missing, movie, nullptr, &used, 0, &added, 0, &flags),
              fnfErr);
    // The variable still held the track of the first movie, now disposed of, so the failing call
    // must have cleared it.
    EXPECT_EQ(used, nullptr);
    CloseComponent(importer);
    DisposeMovie(movie);
}

TEST(HandleMedia, AFileWithOnlySoundResourcesOpensAsAMovie) {
    std::string path = SoundResourceFixture();
    if (path.empty())
        GTEST_SKIP() << "shared fixtures absent";
    EnterMovies();
    OSErr err;
    Movie movie = OpenMovie(path, &err);
    ASSERT_EQ(err, noErr);
    Media media = FirstSoundMedia(movie);
    ASSERT_NE(media, nullptr);
    Description d = Describe(media);
    EXPECT_EQ(d.fields.dataFormat, FourCC("raw "));
    EXPECT_EQ(d.fields.sampleSize, 8);
    Readback back = ReadAll(media);
    EXPECT_EQ(back.err, noErr);
    // One time unit is one frame here, so reading to the end yields as many samples as the
    // duration.
    EXPECT_EQ(back.samples, GetMediaDuration(media));
    DisposeMovie(movie);  // also releases the data handle the movie made for itself
    EXPECT_EQ(GetMoviesError(), noErr);
}

}  // namespace
