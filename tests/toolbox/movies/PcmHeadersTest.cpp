// WAV and AIFF files of uncompressed sound (and AIFF-C of IMA 4:1 or MACE), FLAC, MP3, Ogg
// Vorbis and Ogg Opus files are read without libavformat:
// what the movie gives (description, "wave" parameters, duration, every byte of every run) must
// equal what libavformat's reading of the same file gives, and headers this reader does not know
// must still open, through libavformat.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ReadersAgainstLibav.h"
#include "movies/FlacHeaders.h"
#include "movies/MovieObjects.h"
#include "movies/Mp3Headers.h"
#include "movies/OggFileMovie.h"
#include "movies/PcmHeaders.h"

using namespace movietest;
using vorlane::movies::ForkReader;

namespace {

// What a file that must play gives: it opens, with a sound track.
Opened OpenPlaying(Opener open, const std::string& path) {
    Opened o = OpenWith(open, path);
    EXPECT_EQ(o.err, noErr) << path;
    EXPECT_TRUE(o.hasSound) << path;
    return o;
}

void PutLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char(v >> (8 * i));
}

struct Case {
    const char* file;
    std::vector<std::string> encode;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.file;
}

class HeaderFiles : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { EnterMovies(); }
};
class PcmHeaders : public HeaderFiles {};

TEST_P(PcmHeaders, ReadWithoutLibavformatAsLibavformatReadsThem) {
    const Case& c = GetParam();
    std::string path = Make(c.file, Concat(Tone(22050, 0.5, 1), c.encode));
    EXPECT_TRUE(ReaderTakes(vorlane::movies::ReadPcmHeader, path));
    ExpectSameMovie(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PcmHeaders,
    ::testing::Values(
        Case{"u8.wav", {"-c:a", "pcm_u8"}}, Case{"s16.wav", {"-ac", "2", "-c:a", "pcm_s16le"}},
        Case{"s24.wav", {"-c:a", "pcm_s24le"}}, Case{"s32.wav", {"-c:a", "pcm_s32le"}},
        Case{"f32.wav", {"-c:a", "pcm_f32le"}}, Case{"f64.wav", {"-c:a", "pcm_f64le"}},
        Case{"alaw.wav", {"-c:a", "pcm_alaw"}}, Case{"ulaw.wav", {"-c:a", "pcm_mulaw"}},
        Case{"six.wav", {"-ac", "6", "-c:a", "pcm_s16le"}},
        Case{"quad.wav", {"-ac", "4", "-c:a", "pcm_s24le"}},
        Case{"listed.wav", {"-metadata", "title=A title", "-c:a", "pcm_s16le"}},
        Case{"s8.aiff", {"-c:a", "pcm_s8"}}, Case{"s16.aiff", {"-ac", "2", "-c:a", "pcm_s16be"}},
        Case{"s24.aiff", {"-c:a", "pcm_s24be"}}, Case{"s32.aiff", {"-c:a", "pcm_s32be"}},
        Case{"sowt.aifc", {"-f", "aiff", "-c:a", "pcm_s16le"}},
        Case{"fl32.aifc", {"-f", "aiff", "-c:a", "pcm_f32be"}},
        Case{"fl64.aifc", {"-f", "aiff", "-c:a", "pcm_f64be"}},
        Case{"alaw.aifc", {"-f", "aiff", "-c:a", "pcm_alaw"}},
        Case{"ulaw.aifc", {"-f", "aiff", "-c:a", "pcm_mulaw"}},
        Case{"ima4.aifc", {"-f", "aiff", "-c:a", "adpcm_ima_qt"}},
        Case{"ima4-stereo.aifc", {"-ac", "2", "-f", "aiff", "-c:a", "adpcm_ima_qt"}},
        Case{"named.aiff", {"-metadata", "title=A title", "-c:a", "pcm_s16be"}}),
    FileCaseName());

// FLAC: the metadata read here, the frames split by libavcodec's parser without libavformat.
class FlacFiles : public HeaderFiles {};

TEST_P(FlacFiles, ReadWithoutLibavformatAsLibavformatReadsThem) {
    const Case& c = GetParam();
    std::string path = Make(c.file, Concat(Tone(44100, 1.5, 1), c.encode));
    // ffmpeg names the speakers of six channels in a comment, which is libavformat's to read.
    const bool native = c.file != std::string("six.flac");
    EXPECT_EQ(ReaderTakes(vorlane::movies::ReadFlacHeader, path), native);
    ExpectSameMovie(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FlacFiles,
    ::testing::Values(Case{"mono.flac", {"-c:a", "flac"}},
                      Case{"stereo.flac", {"-ac", "2", "-c:a", "flac"}},
                      Case{"s24.flac", {"-c:a", "flac", "-sample_fmt", "s32"}},
                      Case{"six.flac", {"-ac", "6", "-c:a", "flac"}},
                      Case{"tagged.flac", {"-metadata", "title=A title", "-c:a", "flac"}},
                      Case{"small-frames.flac", {"-c:a", "flac", "-frame_size", "576"}},
                      Case{"short.flac", {"-t", "0.01", "-c:a", "flac"}}),
    FileCaseName());

// MP3: tags read here, frames split by libavcodec's parser, gapless padding as libavformat
// applies it.
class Mp3Files : public HeaderFiles {};

TEST_P(Mp3Files, ReadWithoutLibavformatAsLibavformatReadsThem) {
    const Case& c = GetParam();
    std::string path = Make(c.file, Concat(Tone(44100, 1.5, 1), c.encode));
    EXPECT_TRUE(ReaderTakes(vorlane::movies::ReadMp3Header, path));
    ExpectSameMovie(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mp3Files,
    ::testing::Values(Case{"cbr.mp3", {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}},
                      Case{"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}},
                      Case{"low.mp3", {"-ar", "22050", "-c:a", "libmp3lame", "-b:a", "32k"}},
                      Case{"lowest.mp3", {"-ar", "8000", "-c:a", "libmp3lame", "-b:a", "16k"}},
                      Case{"tagged.mp3", {"-metadata", "title=A title", "-c:a", "libmp3lame"}},
                      Case{"short.mp3", {"-t", "0.05", "-c:a", "libmp3lame"}}),
    FileCaseName());

// Files of many stretches of frames, whose frames are found as playing reaches them: every
// frame plays as libavformat's reading gives it, and runs asked for out of order (a seek back,
// one far ahead, one into a stretch not yet reached) are the same runs.
struct SeekRead {
    OSErr err = noErr;
    TimeValue start = 0;
    SInt32 count = 0;
    std::string bytes;
};

std::vector<SeekRead> ReadAtTimes(Opener open, const std::string& path,
                                  const std::vector<double>& fractions) {
    std::vector<SeekRead> reads;
    std::unique_ptr<vorlane::movies::MovieObject> object;
    EXPECT_EQ(open(path, &object), noErr);
    if (!object)
        return reads;
    Movie movie = vorlane::movies::Register(std::move(object));
    Media media = FirstSoundMedia(movie);
    const TimeValue duration = GetMediaDuration(media);
    Handle h = NewHandle(8192);
    for (double f : fractions) {
        SeekRead r;
        SInt32 size = 0;
        TimeValue each = 0;
        r.err = GetMediaSample(media, h, 8192, &size, TimeValue(duration * f), &r.start, &each,
                               nullptr, nullptr, 0, &r.count, nullptr);
        if (r.err == noErr)
            r.bytes.assign(*h, size_t(size));
        reads.push_back(r);
    }
    DisposeHandle(h);
    DisposeMovie(movie);
    return reads;
}

class LongFiles : public HeaderFiles {};

TEST_P(LongFiles, FramesFoundAsReachedReadAsLibavformatReadsThem) {
    const Case& c = GetParam();
    std::string path = Make(c.file, Concat(Tone(44100, 30, 2), c.encode));
    ExpectSameMovie(path);
    const std::vector<double> order = {0.9, 0.1, 0.5, 0.0, 0.999, 0.3, 0.31, 0.05};
    const auto own = ReadAtTimes(OpenEither, path, order);
    const auto libav = ReadAtTimes(OpenThroughLibav, path, order);
    ASSERT_EQ(own.size(), libav.size());
    for (size_t i = 0; i < own.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(own[i].err, noErr);
        EXPECT_EQ(own[i].err, libav[i].err);
        EXPECT_EQ(own[i].start, libav[i].start);
        EXPECT_EQ(own[i].count, libav[i].count);
        EXPECT_TRUE(own[i].bytes == libav[i].bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LongFiles,
    ::testing::Values(Case{"long-cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
                      Case{"long-vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}},
                      Case{"long.flac", {"-c:a", "flac", "-frame_size", "576"}}),
    FileCaseName());

// Damaged frames: a stretch overwritten (sync patterns of other kinds in it), bytes that are no
// frame between frames, the last frame cut short. The frames are split as libavformat's reading
// splits them and decoded alike.
TEST_F(HeaderFiles, DamagedMp3ReadAsLibavformatReadsIt) {
    std::string bytes =
        Slurp(Make("cbr.mp3", Concat(Tone(44100, 1.5, 1),
                                     {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"})));
    const size_t at = bytes.size() / 2;
    for (size_t i = 0; i < 900; ++i)
        bytes[at + i] = char(i * 37 % 251);
    bytes.replace(at + 100, 4, "\xFF\xFD\x90\x00", 4);
    bytes.replace(at + 400, 4, "\xFF\xFB\x90\x64", 4);
    bytes.insert(bytes.size() / 3, std::string(700, '\x55'));
    bytes.resize(bytes.size() - 77);
    const std::string path = Write("damaged.mp3", bytes);
    EXPECT_TRUE(ReaderTakes(vorlane::movies::ReadMp3Header, path));
    ExpectSameMovie(path);
}

// A FLAC file with a damaged frame opens and reads as libavformat reads it.
TEST_F(HeaderFiles, DamagedFlacReadAsLibavformatReadsIt) {
    std::string bytes =
        Slurp(Make("stereo.flac", Concat(Tone(44100, 1.5, 1), {"-ac", "2", "-c:a", "flac"})));
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
    const std::string path = Write("damaged.flac", bytes);
    EXPECT_TRUE(ReaderTakes(vorlane::movies::ReadFlacHeader, path));
    ExpectSameMovie(path);
}

// Ogg Vorbis and Opus: pages, packets, durations and gapless trimming read here.
bool OggReaderTakes(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    OSErr err = noErr;
    auto fork = ForkReader::Open({path, 0, uint64_t(st.st_size), nullptr}, &err);
    return fork && vorlane::movies::OpenOggFileMovie(fork) != nullptr;
}

struct OggCase {
    const char* file;
    std::vector<std::string> encode;
    double seconds = 1.5;
    int channels = 1;
    bool native = true;  // the reader takes it, rather than leaving it to libavformat
};
void PrintTo(const OggCase& c, std::ostream* os) {
    *os << c.file;
}

class OggFiles : public ::testing::TestWithParam<OggCase> {
  protected:
    void SetUp() override { EnterMovies(); }
};

TEST_P(OggFiles, ReadWithoutLibavformatAsLibavformatReadsThem) {
    const OggCase& c = GetParam();
    std::string path = Make(c.file, Concat(Tone(48000, c.seconds, c.channels), c.encode));
    EXPECT_EQ(OggReaderTakes(path), c.native);
    ExpectSameMovie(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OggFiles,
    ::testing::Values(
        OggCase{"vorbis.ogg", {"-c:a", "libvorbis"}},
        OggCase{"stereo.ogg", {"-c:a", "libvorbis", "-q:a", "8"}, 1.5, 2},
        // Packets of several hundred bytes: many lie across two pages.
        OggCase{"rich.ogg", {"-ar", "44100", "-c:a", "libvorbis", "-q:a", "10"}, 3, 2},
        OggCase{"low.ogg", {"-ar", "22050", "-c:a", "libvorbis", "-q:a", "0"}},
        OggCase{"tagged.ogg", {"-metadata", "title=A title", "-c:a", "libvorbis"}},
        OggCase{"opus.opus", {"-c:a", "libopus"}},
        OggCase{"stereo.opus", {"-c:a", "libopus", "-b:a", "160k"}, 1.5, 2},
        OggCase{"long-frames.opus", {"-c:a", "libopus", "-frame_duration", "60"}},
        OggCase{"short-frames.opus", {"-c:a", "libopus", "-frame_duration", "2.5"}},
        OggCase{"voice.opus", {"-ar", "16000", "-c:a", "libopus", "-application", "voip"}},
        OggCase{"tagged.opus", {"-metadata", "title=A title", "-c:a", "libopus"}},
        // All the sound on one page, and more than two channels: libavformat's to read.
        OggCase{"short.opus", {"-c:a", "libopus"}, 0.05, 1, false},
        OggCase{"short.ogg", {"-c:a", "libvorbis"}, 0.05, 1, false},
        OggCase{"six.opus", {"-c:a", "libopus"}, 1.5, 6, false},
        OggCase{"six.ogg", {"-c:a", "libvorbis"}, 1.5, 6, false}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// Ogg files out of the plain case open all the same, through libavformat: a page that fails
// its checksum, bytes after the last page or between two links of a chain.
TEST(OggFallback, FilesThisReaderDoesNotTakeOpenThroughLibavformat) {
    EnterMovies();
    std::string opus = Slurp(Make("base.opus", Concat(Tone(48000, 1, 1), {"-c:a", "libopus"})));
    std::string vorbis = Slurp(Make("base.ogg", Concat(Tone(48000, 1, 1), {"-c:a", "libvorbis"})));
    ASSERT_GT(opus.size(), 4000u);
    std::string damaged = opus;
    damaged[opus.size() / 2] ^= 0x55;
    struct Bad {
        const char* name;
        std::string bytes;
    };
    for (const Bad& b : {Bad{"damaged.opus", damaged}, Bad{"trailing.ogg", vorbis + "junk"},
                         Bad{"junk-then-link.ogg", vorbis + "junk" + vorbis}}) {
        SCOPED_TRACE(b.name);
        std::string path = Write(b.name, b.bytes);
        EXPECT_FALSE(OggReaderTakes(path));
        std::unique_ptr<vorlane::movies::MovieObject> object;
        EXPECT_EQ(OpenEither(path, &object), noErr);
    }
    // A chained file (here a file after itself, the same serial number again, as concatenated
    // files are) is this reader's: link after link, each with its own header.
    for (const Bad& b : {Bad{"chained.opus", opus + opus}, Bad{"chained.ogg", vorbis + vorbis}}) {
        SCOPED_TRACE(b.name);
        EXPECT_TRUE(OggReaderTakes(Write(b.name, b.bytes)));
    }
}

// Ogg's CRC (polynomial 0x04C11DB7, most significant bit first), to keep a page whose granule
// position was rewritten whole.
uint32_t OggCrc(const std::string& page) {
    uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= uint32_t(byte) << 24;
        for (int k = 0; k < 8; ++k)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The file with the granule position of its page number `page` set to granule, the page's
// checksum put right.
std::string WithGranule(std::string ogg, int page, uint64_t granule) {
    size_t at = 0;
    for (int i = 0; i <= page; ++i) {
        at = ogg.find("OggS", i ? at + 1 : 0);
        if (at == std::string::npos)
            return ogg;
    }
    const size_t segments = uint8_t(ogg[at + 26]);
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        length += uint8_t(ogg[at + 27 + i]);
    for (int i = 0; i < 8; ++i)
        ogg[at + 6 + i] = char(granule >> (8 * i));
    std::memset(&ogg[at + 22], 0, 4);
    const uint32_t crc = OggCrc(ogg.substr(at, length));
    for (int i = 0; i < 4; ++i)
        ogg[at + 22 + i] = char(crc >> (8 * i));
    return ogg;
}

// Granule positions at the ends of the 64-bit range, on a header page, an audio page and the
// last page: the reader's arithmetic on them never overflows (the sanitizer stage stops on
// one that does), and the file opens or is refused, as libavformat takes it.
TEST(OggGranules, ExtremeGranulePositionsAreCheckedArithmetic) {
    EnterMovies();
    std::string opus = Slurp(Make("granules.opus", Concat(Tone(48000, 1, 1), {"-c:a", "libopus"})));
    std::string vorbis =
        Slurp(Make("granules.ogg", Concat(Tone(48000, 1, 1), {"-c:a", "libvorbis"})));
    const size_t opusPages = size_t(std::count_if(opus.begin(), opus.end() - 3, [&](const char& c) {
        return std::memcmp(&c, "OggS", 4) == 0;
    }));
    ASSERT_GE(opusPages, 4u);
    const uint64_t granules[] = {uint64_t(INT64_MAX), uint64_t(INT64_MAX) - 960,
                                 uint64_t(INT64_MIN), uint64_t(INT64_MIN) + 1, uint64_t(-2)};
    for (const auto& [name, base] : {std::pair{"opus", opus}, std::pair{"ogg", vorbis}}) {
        for (int page : {1, 2, 3, -1}) {
            for (uint64_t g : granules) {
                SCOPED_TRACE(std::string(name) + " page " + std::to_string(page) + " granule " +
                             std::to_string(int64_t(g)));
                std::string bytes = page >= 0 ? WithGranule(base, page, g) : base;
                if (page < 0) {  // the last page, then the one before it
                    const size_t last = bytes.rfind("OggS");
                    const int pages = int(std::count_if(
                        bytes.begin(), bytes.begin() + long(last),
                        [&](const char& c) { return std::memcmp(&c, "OggS", 4) == 0; }));
                    bytes = WithGranule(WithGranule(bytes, pages - 1, g), pages, g);
                }
                const std::string path = Write(std::string("granule.") + name, bytes);
                const bool taken = OggReaderTakes(path);
                std::unique_ptr<vorlane::movies::MovieObject> object;
                OpenEither(path, &object);
                // The end of the range on the page before the last leaves the last page's
                // packets past it: no length can be counted, and the reader declines.
                if (page < 0 && g == uint64_t(INT64_MAX)) {
                    EXPECT_FALSE(taken);
                }
            }
        }
    }
}

// Headers left to libavformat open all the same, and as libavformat reads them.
TEST(PcmHeaderFallback, HeadersThisReaderDoesNotTakeOpenThroughLibavformat) {
    EnterMovies();
    std::string wav = Slurp(Make("base.wav", Concat(Tone(8000, 0.5, 1), {"-c:a", "pcm_s16le"})));
    ASSERT_GT(wav.size(), 2000u);
    ASSERT_EQ(wav.substr(12, 4), "fmt ");
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);

    std::string cut = wav.substr(0, wav.size() - 1001);  // data cut short
    std::string streamed = wav;                          // a writer that never came back
    PutLe32(streamed, data + 4, 0xFFFFFFFF);
    std::string odd = wav;  // 16-bit samples in 3-byte frames
    odd[32] = 3;

    for (auto [name, bytes] : {std::pair{"cut.wav", cut}, std::pair{"streamed.wav", streamed}}) {
        SCOPED_TRACE(name);
        std::string path = Write(name, bytes);
        EXPECT_FALSE(ReaderTakes(vorlane::movies::ReadPcmHeader, path));
        ExpectSameMovie(path);
    }
    EXPECT_FALSE(ReaderTakes(vorlane::movies::ReadPcmHeader, Write("odd.wav", odd)));

    std::string mute = wav;  // a format of no channels at all
    mute[22] = mute[23] = 0;
    mute[32] = mute[33] = 0;
    std::string path = Write("mute.wav", mute);
    EXPECT_FALSE(ReaderTakes(vorlane::movies::ReadPcmHeader, path));
    // libavformat reads it, and finds no sound to play in it.
    std::unique_ptr<vorlane::movies::MovieObject> object;
    ASSERT_EQ(OpenEither(path, &object), noErr);
    Movie movie = vorlane::movies::Register(std::move(object));
    EXPECT_EQ(FirstSoundMedia(movie), nullptr);
    DisposeMovie(movie);
}

// An RF64 whose ds64 chunk gives its sizes opens by the header reader as libavformat opens it.
TEST(PcmHeaderChunks, Rf64TakesItsSizesFromDs64) {
    EnterMovies();
    std::string path = Make("sizes.rf64.wav", Concat(Tone(8000, 0.5, 1), {"-rf64", "always"}));
    ASSERT_EQ(Slurp(path).substr(0, 4), "RF64");
    EXPECT_TRUE(ReaderTakes(vorlane::movies::ReadPcmHeader, path));
    ExpectSameMovie(path);
}

// Chunks in any order, padded to even lengths: an AIFF whose COMM follows its sound data, after
// an odd-sized chunk of its own.
TEST(PcmHeaderChunks, CommAfterSoundDataAndOddChunksArePassedOver) {
    EnterMovies();
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string samples;
    for (int i = 0; i < 1000; ++i)
        samples += std::string{char((i * 37) >> 8), char(i * 37)};
    std::string ssnd = "SSND" + be32(8 + uint32_t(samples.size())) + be32(0) + be32(0) + samples;
    std::string note = "ANNO" + be32(3) + std::string("abc") + std::string(1, '\0');
    // 1000 mono 16-bit frames at 8000 Hz: the rate as an 80-bit float.
    std::string rate = {'\x40', '\x0B', '\xFA', '\0', '\0', '\0', '\0', '\0', '\0', '\0'};
    std::string comm =
        "COMM" + be32(18) + std::string{0, 1} + be32(1000) + std::string{0, 16} + rate;
    std::string body = "AIFF" + note + ssnd + comm;
    std::string path = Write("late-comm.aiff", "FORM" + be32(uint32_t(body.size())) + body);
    EXPECT_TRUE(ReaderTakes(vorlane::movies::ReadPcmHeader, path));
    ExpectSameMovie(path);
    Opened own = OpenPlaying(OpenEither, path);
    EXPECT_EQ(own.scale, 8000);
    EXPECT_EQ(own.readback.bytes, samples);
}

}  // namespace

namespace {

std::string Be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A mono 16-bit AIFF whose COMM counts `counted` frames and whose SSND holds `samples`, with
// another chunk after it.
std::string AiffWithCount(uint32_t counted, const std::string& samples, const std::string& rate) {
    std::string ssnd = "SSND" + Be32(8 + uint32_t(samples.size())) + Be32(0) + Be32(0) + samples;
    std::string comm =
        "COMM" + Be32(18) + std::string{0, 1} + Be32(counted) + std::string{0, 16} + rate;
    std::string note = "ANNO" + Be32(8) + std::string("a note!!");
    std::string body = "AIFF" + comm + ssnd + note;
    return "FORM" + Be32(uint32_t(body.size())) + body;
}

std::string Ramp(int frames) {
    std::string samples;
    for (int i = 0; i < frames; ++i)
        samples += std::string{char((i * 37) >> 8), char(i * 37)};
    return samples;
}

}  // namespace

// A COMM that counts more frames than SSND holds: the frames end with the sound data, on both
// readers, and the chunk that follows is never played as samples. A WAV's data chunk followed
// by another chunk ends the same way.
TEST(PcmHeaderChunks, FramesEndWithTheSoundData) {
    EnterMovies();
    const std::string rate8000 = {'\x40', '\x0B', '\xFA', '\0', '\0', '\0', '\0', '\0', '\0', '\0'};
    const std::string samples = Ramp(1000);
    std::string aiff = Write("overcounted.aiff", AiffWithCount(1005, samples, rate8000));
    EXPECT_TRUE(ReaderTakes(vorlane::movies::ReadPcmHeader, aiff));
    ExpectSameMovie(aiff);
    Opened own = OpenPlaying(OpenEither, aiff);
    EXPECT_EQ(own.duration, 1000);
    EXPECT_EQ(own.readback.bytes, samples);

    std::string wav = Slurp(Make("plain.wav", Concat(Tone(8000, 0.125, 1), {"-c:a", "pcm_s16le"})));
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const uint32_t dataBytes = uint32_t(wav.size() - data - 8);
    std::string trailed = Write("trailed.wav", wav + "LIST" + std::string{4, 0, 0, 0} + "abcd");
    ExpectSameMovie(trailed);
    Opened wavMovie = OpenPlaying(OpenEither, trailed);
    EXPECT_EQ(wavMovie.duration, TimeValue(dataBytes / 2));
    EXPECT_EQ(wavMovie.readback.bytes, wav.substr(data + 8));
}

// An 80-bit rate between whole hertz (22254.545... Hz, a classic Macintosh rate) rounds to the
// nearest one on both readers.
TEST(PcmHeaderChunks, ExtendedRatesRoundToTheNearestHertz) {
    EnterMovies();
    const std::string rate = {'\x40', '\x0D', '\xAD', '\xDD', '\x17',
                              '\x45', '\xD1', '\x74', '\x58', '\0'};
    std::string path = Write("odd-rate.aiff", AiffWithCount(1000, Ramp(1000), rate));
    EXPECT_TRUE(ReaderTakes(vorlane::movies::ReadPcmHeader, path));
    ExpectSameMovie(path);
    EXPECT_EQ(OpenPlaying(OpenEither, path).scale, 22255);
    EXPECT_EQ(OpenPlaying(OpenThroughLibav, path).scale, 22255);
}

// MACE in AIFF-C (nothing here encodes it: the file is written by hand around pseudo-random
// blocks, whose COMM counts the blocks, the part of one after them where a block is longer than
// a byte): read without libavformat as libavformat reads it, mono and stereo, 3:1 and 6:1.
TEST(PcmHeaderChunks, MaceAifcReadAsLibavformatReadsIt) {
    EnterMovies();
    const std::string rate22050 = {'\x40', '\x0D', '\xAC', '\x44', 0, 0, 0, 0, 0, 0};
    for (const char* type : {"MAC3", "MAC6"}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(channels));
            const uint32_t block = uint32_t(channels) * (type[3] == '3' ? 2 : 1);
            const uint32_t blocks = 1501;
            std::string data(blocks * block + (block > 1 ? 1 : 0), '\0');
            uint32_t seed = 7;
            for (char& b : data) {
                seed = seed * 1103515245u + 12345u;
                b = char(seed >> 16);
            }
            std::string comm = "COMM" + Be32(24) + std::string{0, char(channels)} + Be32(blocks) +
                               std::string{0, 8} + rate22050 + type + std::string{0, 0};
            std::string ssnd = "SSND" + Be32(8 + uint32_t(data.size())) + Be32(0) + Be32(0) + data +
                               std::string(data.size() % 2, '\0');
            std::string body = "AIFC" + comm + ssnd;
            std::string path =
                Write(std::string("mace-") + type + std::to_string(channels) + ".aifc",
                      "FORM" + Be32(uint32_t(body.size())) + body);
            EXPECT_TRUE(ReaderTakes(vorlane::movies::ReadPcmHeader, path));
            ExpectSameMovie(path);
            Opened own = OpenPlaying(OpenEither, path);
            EXPECT_EQ(own.duration, TimeValue(blocks * 6));
            EXPECT_EQ(own.readback.bytes, data.substr(0, blocks * block));
        }
    }
}
