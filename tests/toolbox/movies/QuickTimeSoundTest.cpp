// QuickTime movies of one sound track of plain or IMA 4:1 samples are read without libavformat:
// what the movie gives (description, "wave" parameters, duration, every byte of every run) must
// equal what libavformat's reading of the same file gives, and movies this reader does not take
// (edits that move the sound, damaged atoms, other tracks) must still open through libavformat.
#include <cstring>
#include <fstream>
#include <iterator>

#include "ReadersAgainstLibav.h"
#include "movies/LaunchPreload.h"
#include "movies/QuickTimeSound.h"

using namespace movietest;
using vorlane::movies::ForkReader;

namespace {

bool ReaderTakes(const std::string& path) {
    return movietest::ReaderTakes(vorlane::movies::ReadQuickTimeSound, path);
}

uint32_t GetBe32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}
std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
void PutBe32(std::string& s, size_t at, uint32_t v) {
    s.replace(at, 4, Be32(v));
}
std::string Box(const char* type, const std::string& body) {
    return Be32(uint32_t(body.size() + 8)) + type + body;
}
// The whole atom (header included) of the first one of this type, searched by its name.
std::string AtomOf(const std::string& file, const char* type) {
    size_t at = file.find(type);
    EXPECT_NE(at, std::string::npos) << type;
    if (at == std::string::npos || at < 4)
        return {};
    return file.substr(at - 4, GetBe32(file, at - 4));
}
// Position of the size field of the first atom of this type.
size_t AtomAt(const std::string& file, const char* type) {
    size_t at = file.find(type);
    EXPECT_NE(at, std::string::npos) << type;
    return at == std::string::npos ? 0 : at - 4;
}

// An ffmpeg-made movie laid out again with its sound in chunks of the given numbers of samples,
// a few bytes of other data between them, its atoms (description, durations, sizes) as they
// were. With co64, 64-bit chunk offsets.
std::string Rechunk(const std::string& original, const std::vector<uint32_t>& chunkSamples,
                    uint32_t bytesPerSample, bool co64 = false) {
    const std::string f = Slurp(original);
    const size_t mdat = AtomAt(f, "mdat");
    const std::string sound = f.substr(mdat + 8, GetBe32(f, mdat) - 8);
    const std::string ftyp = AtomOf(f, "ftyp");
    std::string data;
    std::vector<uint64_t> offsets;
    size_t used = 0;
    const size_t dataStart = ftyp.size() + 8;
    for (uint32_t n : chunkSamples) {
        data += "gapgap!";
        offsets.push_back(dataStart + data.size());
        data += sound.substr(used, size_t(n) * bytesPerSample);
        used += size_t(n) * bytesPerSample;
    }
    EXPECT_EQ(used, sound.size()) << "the chunks hold all the sound";
    std::string stsc, runs;
    uint32_t count = 0;
    for (size_t i = 0; i < chunkSamples.size(); ++i) {
        if (i > 0 && chunkSamples[i] == chunkSamples[i - 1])
            continue;
        runs += Be32(uint32_t(i + 1)) + Be32(chunkSamples[i]) + Be32(1);
        ++count;
    }
    stsc = Box("stsc", Be32(0) + Be32(count) + runs);
    std::string table = Be32(0) + Be32(uint32_t(offsets.size()));
    for (uint64_t o : offsets)
        table += co64 ? Be32(uint32_t(o >> 32)) + Be32(uint32_t(o)) : Be32(uint32_t(o));
    const std::string stco = Box(co64 ? "co64" : "stco", table);
    const std::string stbl =
        Box("stbl", AtomOf(f, "stsd") + AtomOf(f, "stts") + stsc + AtomOf(f, "stsz") + stco);
    const std::string minf = Box("minf", AtomOf(f, "smhd") + AtomOf(f, "dinf") + stbl);
    const size_t mdia = AtomAt(f, "mdia");
    const std::string hdlr = AtomOf(f.substr(mdia), "hdlr");
    const std::string trak = Box("trak", AtomOf(f, "tkhd") + AtomOf(f, "edts") +
                                             Box("mdia", AtomOf(f, "mdhd") + hdlr + minf));
    return ftyp + Box("mdat", data) + Box("moov", AtomOf(f, "mvhd") + trak);
}

struct Case {
    const char* file;
    std::vector<std::string> encode;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.file;
}

class QuickTimeFiles : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { EnterMovies(); }
};

TEST_P(QuickTimeFiles, ReadWithoutLibavformatAsLibavformatReadsThem) {
    const Case& c = GetParam();
    std::string path = Make(c.file, Concat(Tone(22050, 0.5, 1), c.encode));
    EXPECT_TRUE(ReaderTakes(path));
    ExpectSameMovie(path);
    // Nothing of FFmpeg is preloaded for such a file.
    const auto needs = vorlane::movies::LibrariesToOpen(path);
    EXPECT_FALSE(needs.reader || needs.decoder);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, QuickTimeFiles,
    ::testing::Values(
        Case{"ima4-mono.mov", {"-c:a", "adpcm_ima_qt"}},
        Case{"ima4-stereo.mov", {"-ac", "2", "-c:a", "adpcm_ima_qt"}},
        Case{"s16be.mov", {"-c:a", "pcm_s16be"}},
        Case{"s16le-stereo.mov", {"-ac", "2", "-c:a", "pcm_s16le"}},
        Case{"s24be.mov", {"-c:a", "pcm_s24be"}}, Case{"s24le.mov", {"-c:a", "pcm_s24le"}},
        Case{"s32le.mov", {"-c:a", "pcm_s32le"}}, Case{"f32be.mov", {"-c:a", "pcm_f32be"}},
        Case{"f32le.mov", {"-c:a", "pcm_f32le"}}, Case{"f64be.mov", {"-c:a", "pcm_f64be"}},
        Case{"u8.mov", {"-c:a", "pcm_u8"}}, Case{"s8.mov", {"-c:a", "pcm_s8"}},
        Case{"alaw.mov", {"-c:a", "pcm_alaw"}}, Case{"mulaw.mov", {"-c:a", "pcm_mulaw"}},
        Case{"six-channels.mov", {"-ac", "6", "-c:a", "pcm_s16be"}},
        Case{"lpcm-96k.mov", {"-ar", "96000", "-c:a", "pcm_s16le"}},
        Case{"moov-first.mov", {"-c:a", "pcm_s16be", "-movflags", "faststart"}}),
    FileCaseName());

// Several chunks, of changing sizes, with other bytes between them; with 32- and 64-bit offsets.
TEST(QuickTimeChunks, SeveralChunksReadAsLibavformatReadsThem) {
    EnterMovies();
    // 11025 frames of 16-bit mono; 173 IMA packets of 68 bytes (stereo).
    const std::string pcm =
        Make("chunked-src.mov", Concat(Tone(22050, 0.5, 1), {"-c:a", "pcm_s16be"}));
    const std::string ima =
        Make("chunked-ima-src.mov", Concat(Tone(22050, 0.5, 2), {"-c:a", "adpcm_ima_qt"}));
    for (bool co64 : {false, true}) {
        SCOPED_TRACE(co64 ? "co64" : "stco");
        const std::string a = Write(co64 ? "chunked64.mov" : "chunked.mov",
                                    Rechunk(pcm, {4000, 4000, 2000, 1000, 25}, 2, co64));
        EXPECT_TRUE(ReaderTakes(a));
        ExpectSameMovie(a);
        const std::string b = Write(co64 ? "chunked-ima64.mov" : "chunked-ima.mov",
                                    Rechunk(ima, {50, 50, 50, 20, 3}, 68, co64));
        EXPECT_TRUE(ReaderTakes(b));
        ExpectSameMovie(b);
    }
}

// The layout QuickTime itself writes for IMA 4:1: a sample of one frame in stsz and stts, the
// chunk's packets from the version 1 description.
TEST(QuickTimeChunks, ImaCountedInFramesReadAsLibavformatReadsIt) {
    EnterMovies();
    const std::string src =
        Make("frames-ima-src.mov", Concat(Tone(22050, 0.5, 2), {"-c:a", "adpcm_ima_qt"}));
    std::string f = Slurp(Write("frames-ima-base.mov", Rechunk(src, {100, 73}, 68)));
    // Chunks counted in frames: 64 a packet.
    const size_t stsc = AtomAt(f, "stsc");
    PutBe32(f, stsc + 20, 100 * 64);
    PutBe32(f, stsc + 32, 73 * 64);
    // Durations and sizes of one frame, counted in frames.
    const size_t stts = AtomAt(f, "stts");
    PutBe32(f, stts + 16, 173 * 64);
    PutBe32(f, stts + 20, 1);
    const size_t stsz = AtomAt(f, "stsz");
    PutBe32(f, stsz + 12, 1);
    PutBe32(f, stsz + 16, 173 * 64);
    // The version 1 fields as QuickTime fills them: 34 bytes a packet, 68 a frame of packets.
    const size_t stsd = AtomAt(f, "stsd");
    PutBe32(f, stsd + 16 + 36 + 4, 34);
    PutBe32(f, stsd + 16 + 36 + 8, 68);
    const std::string path = Write("frames-ima.mov", f);
    EXPECT_TRUE(ReaderTakes(path));
    ExpectSameMovie(path);
}

// A movie cut short in its sound data plays what is there, as libavformat reads it.
TEST(QuickTimeDamage, TruncatedMovieReadsWhatIsThere) {
    EnterMovies();
    for (const char* codec : {"pcm_s16be", "adpcm_ima_qt"}) {
        SCOPED_TRACE(codec);
        const std::string name = std::string("whole-") + codec + ".mov";
        const std::string whole = Slurp(
            Make(name, Concat(Tone(22050, 0.5, 2), {"-c:a", codec, "-movflags", "faststart"})));
        const std::string cut =
            Write(std::string("cut-") + codec + ".mov", whole.substr(0, whole.size() - 1001));
        EXPECT_TRUE(ReaderTakes(cut));
        ExpectSameMovie(cut);
        // Cut within the movie atom: nothing is found, by either reading.
        const std::string headless = Write(std::string("headless-") + codec + ".mov",
                                           whole.substr(0, AtomAt(whole, "stsz") + 6));
        EXPECT_FALSE(ReaderTakes(headless));
        ExpectSameMovie(headless, false);
    }
}

// Damaged atoms, edits that move or cut the sound, other tracks: declined here, and opened (or
// refused) as libavformat opens them.
TEST(QuickTimeDamage, MoviesThisReaderDoesNotTakeOpenAsLibavformatOpensThem) {
    EnterMovies();
    const std::string base =
        Slurp(Make("declined-base.mov", Concat(Tone(22050, 0.5, 1), {"-c:a", "pcm_s16be"})));
    struct Variant {
        const char* name;
        std::string bytes;
        bool plays;
    };
    std::vector<Variant> variants;
    {
        std::string b = base;  // an atom that claims more than its parent holds
        PutBe32(b, AtomAt(b, "stsz"), 4000);
        variants.push_back({"stsz-too-long.mov", b, false});
    }
    {
        std::string b = base;  // an atom shorter than its own header
        PutBe32(b, AtomAt(b, "stco"), 3);
        variants.push_back({"stco-too-short.mov", b, false});
    }
    {
        std::string b = base;  // more chunk entries than the atom holds
        PutBe32(b, AtomAt(b, "stco") + 12, 1000);
        variants.push_back({"stco-count.mov", b, false});
    }
    {
        std::string b = base;  // an edit that starts a tenth of a second in
        PutBe32(b, AtomAt(b, "elst") + 20, 2205);
        variants.push_back({"edit-shifted.mov", b, true});
    }
    {
        std::string b = base;  // an edit that ends before the sound does
        PutBe32(b, AtomAt(b, "elst") + 16, 250);
        variants.push_back({"edit-shorter.mov", b, true});
    }
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string path = Write(v.name, v.bytes);
        EXPECT_FALSE(ReaderTakes(path));
        ExpectSameMovie(path, v.plays);
    }
    // An edit list that starts with an empty edit, as ffmpeg writes for sound that starts late.
    const std::string late =
        Make("late.mov",
             Concat(Tone(22050, 0.5, 1), {"-af", "asetpts=PTS+0.1/TB", "-c:a", "pcm_s16be"}));
    EXPECT_FALSE(ReaderTakes(late));
    ExpectSameMovie(late);
    // A movie with a second sound track, and an MPEG-4 file.
    const std::string two = Make(
        "two-tracks.mov",
        Concat(Tone(22050, 0.5, 1), {"-f", "lavfi", "-i", "sine=sample_rate=22050:duration=0.5",
                                     "-map", "0", "-map", "1", "-c:a", "pcm_s16be"}));
    EXPECT_FALSE(ReaderTakes(two));
    ExpectSameMovie(two);
    // The same movie cut short after its first track: what the movie atom held is not known.
    const std::string twoBytes = Slurp(two);
    const size_t firstTrack = AtomAt(twoBytes, "trak");
    const std::string oneLeft =
        Write("two-tracks-cut.mov", twoBytes.substr(0, firstTrack + GetBe32(twoBytes, firstTrack)));
    EXPECT_FALSE(ReaderTakes(oneLeft));
    ExpectSameMovie(oneLeft, false);
    const std::string mp4 = Make("alac.m4a", Concat(Tone(22050, 0.5, 1), {"-c:a", "alac"}));
    EXPECT_FALSE(ReaderTakes(mp4));
}

// A description without a channel layout leaves the channels' meaning open, as libavformat does.
TEST(QuickTimeChannels, NoLayoutAtomLeavesTheChannelsUnnamed) {
    EnterMovies();
    for (const char* codec : {"pcm_s16le", "adpcm_ima_qt"}) {
        SCOPED_TRACE(codec);
        std::string b = Slurp(Make(std::string("named-") + codec + ".mov",
                                   Concat(Tone(22050, 0.5, 2), {"-c:a", codec})));
        const size_t chan = b.find("chan");
        ASSERT_NE(chan, std::string::npos);
        b.replace(chan, 4, "xxxx");  // an atom this reader and libavformat pass over
        const std::string path = Write(std::string("unnamed-") + codec + ".mov", b);
        EXPECT_TRUE(ReaderTakes(path));
        ExpectSameMovie(path);
    }
}

}  // namespace
