// The classic kinds played end to end through the program's PlaySound, each written to a WAV
// file: a "snd " resource saved as a file of its own, Sound Designer II in each carrier (checked
// against libsndfile's sndfile-convert both ways), and synthesized "snd " resources rendered
// into sound (pitch, length, level).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "../../files/carriers/CarrierWriters.h"
#include "SndBuilder.h"
#include "Vorlane.h"
#include "diagnostics/Diagnostics.h"
#include "files/FilePaths.h"
#include "files/Files.h"

namespace fs = std::filesystem;
namespace vt = vorlane::testing;
using sys7test::Bytes;

namespace {

// One sound as read back from a WAV file. Samples of several channels stay interleaved, and
// left-justifying them lets files of different widths be compared value by value.
struct Wav {
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::vector<int32_t> samples;  // each left-justified in 32 bits
};

// Goes from the highest byte down, so the byte at the lowest address ends as the least
// significant: 44 AC 00 00 gives 0xAC44, or 44100. n is at most 4, and the caller checks that at +
// n lies within b.
uint32_t Le(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

// Walks the RIFF chunks from offset 12, past "RIFF", the size and "WAVE", and stops at the sample
// data. The format chunk has to come first, as the data cannot be cut into samples before bits is
// known. A file with no usable data chunk gives nullopt.
std::optional<Wav> ReadWav(const fs::path& p) {
    Bytes b = vt::ReadFile(p);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(&b[8], "WAVE", 4))
        return std::nullopt;
    Wav w;
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = Le(b, at + 4, 4);
        size_t body = at + 8;
        // The last field read, the bit depth, ends at body + 16, so a shorter format chunk at the
        // end of the file is passed over rather than read past the buffer.
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && body + 16 <= b.size()) {
            w.channels = uint16_t(Le(b, body + 2, 2));
            w.rate = Le(b, body + 4, 4);
            w.bits = uint16_t(Le(b, body + 14, 2));
        } else if (std::memcmp(&b[at], "data", 4) == 0 && w.bits % 8 == 0 && w.bits) {
            size_t n = w.bits / 8;
            // A data size that claims more than the file holds is cut to the bytes present, and
            // the loop below drops an incomplete sample at the end.
            size_t end = std::min(b.size(), body + size);
            for (size_t i = body; i + n <= end; i += n) {
                // The shift puts the sample's top bit at bit 31, so the sign comes out right
                // without extending it: 16-bit 0xFFFF becomes 0xFFFF0000, which is -65536, or -1
                // in 16-bit terms. For 32-bit samples the shift is 0.
                uint32_t v = Le(b, i, int(n)) << (32 - 8 * n);
                // Flipping the top bit moves the midpoint to zero: byte 0x80 is 0x80000000 after
                // the shift and 0 after the flip.
                if (n == 1)
                    v ^= 0x80000000u;  // 8-bit WAV is unsigned
                w.samples.push_back(int32_t(v));
            }
            return w;
        }
        // RIFF chunks are padded to an even length and the size field leaves the pad byte out: a
        // chunk of size 5 takes 8 + 5 + 1 bytes.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

bool Have(const char* tool) {
    // The shell's "command -v" exits with 0 when it finds the tool, so tests can skip where it is
    // not installed.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
int Shell(const std::string& command) {
    // Gives the status from std::system, so 0 means the command ran and succeeded; its output is
    // thrown away.
    return std::system((command + " >/dev/null 2>&1").c_str());
}
std::string Q(const fs::path& p) {
    // Keeps a path with spaces one word for the shell. The path must not contain a single quote
    // itself.
    return "'" + p.string() + "'";
}

// A Pascal string: one length byte, then the characters, so s may have at most 255. "44100"
// becomes 05 followed by its five characters.
Bytes PString(const std::string& s) {
    Bytes b{uint8_t(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// A Sound Designer II resource fork as its writers lay it out.
Bytes Sd2Fork(int bytesPerSample, const std::string& rate, int channels) {
    // The three values are stored as decimal text, and the sample size counts bytes, not bits:
    // 16-bit sound has "2" here.
    const ResType str = FourCC("STR ");
    return vt::BuildFork(
               {{str, 1000, std::string("sample-size"), PString(std::to_string(bytesPerSample))},
                {str, 1001, std::string("sample-rate"), PString(rate)},
                {str, 1002, std::string("channels"), PString(std::to_string(channels))}})
        .bytes;
}

// Big-endian PCM of a test signal: a different value in every sample of every channel.
Bytes Pcm(int bytesPerSample, int channels, int frames) {
    Bytes b;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Channel c runs at c + 1 times the base frequency, so swapped or merged channels
            // would show. The factor 0.8 keeps the peaks below full scale.
            double v = std::sin(f * 0.05 * (c + 1)) * 0.8;
            int64_t full = std::llround(v * 2147483647.0);
            // Writes the top bytes of the 32-bit value, highest first: two bytes per sample use
            // shifts 24 and 16. The cast to unsigned keeps the two's complement bits of negative
            // values.
            for (int i = 0; i < bytesPerSample; ++i)
                b.push_back(uint8_t(uint64_t(full) >> (24 - 8 * i)));
        }
    }
    return b;
}

// Gives each test an initialised toolbox and a temporary folder. Play and Libsndfile both take
// their output names from played_, so no two runs within a test share a WAV file.
class ClassicKinds : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VORLANE_UI", "headless", 1);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the toolbox.
        ASSERT_EQ(EnterMovies(), noErr);
    }

    // Chooses the output through the environment, plays the file and reads the result back at
    // once, which relies on PlaySound having finished the WAV when it returns. Failures are
    // recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::optional<Wav> Play(const fs::path& path) {
        // A new output file each time: the file output names later channels of one run apart.
        fs::path wav = dir_.path() / "out" / (std::to_string(++played_) + ".wav");
        fs::create_directories(wav.parent_path());
        // The last argument replaces the value left by an earlier call; without it every sound
        // would go to the first file named.
        setenv("VORLANE_SOUND_OUTPUT", ("file:" + wav.string() + ",unpaced").c_str(), 1);
        FSSpec spec{};
        EXPECT_EQ(vorlane::files::SpecFromPath(path.string(), &spec), noErr);
        EXPECT_EQ(PlaySound(&spec), noErr);
        return ReadWav(wav);
    }

    OSType TypeOf(const fs::path& path) {
        FSSpec spec{};
        FInfo info{};
        EXPECT_EQ(vorlane::files::SpecFromPath(path.string(), &spec), noErr);
        EXPECT_EQ(FSpGetFInfo(&spec, &info), noErr);
        return info.fdType;
    }

    // What libsndfile decodes the file to, as 32-bit samples.
    std::optional<Wav> Libsndfile(const fs::path& path) {
        fs::path ref = dir_.path() / "ref" / (std::to_string(++played_) + ".wav");
        fs::create_directories(ref.parent_path());
        // A failed conversion gives nullopt, which ExpectSameSound reports as a failure rather
        // than as silence.
        if (Shell("sndfile-convert -pcm32 " + Q(path) + " " + Q(ref)) != 0)
            return std::nullopt;
        return ReadWav(ref);
    }

    vt::TempFolder dir_;
    int played_ = 0;
};

// Two missing sounds do not count as equal: both must exist. The bit depth is not compared,
// because the reference from libsndfile is 32-bit whatever the source was, and left-justified
// samples match regardless.
void ExpectSameSound(const std::optional<Wav>& got, const std::optional<Wav>& want) {
    ASSERT_TRUE(got);
    ASSERT_TRUE(want);
    EXPECT_EQ(got->channels, want->channels);
    EXPECT_EQ(got->rate, want->rate);
    ASSERT_EQ(got->samples.size(), want->samples.size());
    // Compared as one truth value, so a mismatch prints a short message instead of the contents of
    // both vectors.
    EXPECT_TRUE(got->samples == want->samples) << "the samples differ";
}

// A resource saved as a file plays as the same resource does from a fork; Sun/NeXT ".snd"
// files, and bytes that only start like a resource, stay what they are.
TEST_F(ClassicKinds, ASoundResourceSavedAsAFilePlaysAsFromAFork) {
    using namespace sys7test;
    // In the stereo case the rate is 16.16 fixed point, and 44100 << 16 fits 32 bits only as
    // unsigned. Its 3200 bytes are 800 frames of two 16-bit channels.
    struct Case {
        const char* name;
        Bytes resource;
    } cases[] = {
        {"format1.snd", Resource(1, StandardHeader(kRate11k, Ramp(3000, 9)))},
        {"format2", Resource(2, StandardHeader(kRate22k, Ramp(2500, 1)))},
        {"stereo16.snd", Resource(1, ExtendedHeader(2, 44100u << 16, 16, 800, Ramp(3200, 4)))},
        {"beep.snd",
         [] {
             Bytes b;
             Put16(b, 1), Put16(b, 1), Put16(b, 1), Put32(b, 0);  // square-wave synthesizer
             // The number of commands that follow, each 8 bytes: the command, a 16-bit parameter
             // and a 32-bit one.
             Put16(b, 2);
             Put16(b, 40), Put16(b, 400), Put32(b, 69);  // freqDurationCmd: 200 ms of A
             Put16(b, 3), Put16(b, 0), Put32(b, 0);      // quietCmd
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir_.path() / c.name;
        vt::WriteFile(file, c.resource);
        EXPECT_EQ(TypeOf(file), FourCC("sfil"));
        fs::path forked = dir_.path() / (std::string("fork-") + c.name);
        vt::WriteFile(forked, ResourceForkOf({{"snd ", 128, c.resource}}));
        auto fromFile = Play(file);
        auto fromFork = Play(forked);
        ExpectSameSound(fromFile, fromFork);
        // Needed although ExpectSameSound checks the same: its ASSERT returns from that function
        // alone, and the next line dereferences the value.
        ASSERT_TRUE(fromFile);
        // Keeps two equally empty or cut-off results from passing as the same sound.
        EXPECT_GT(fromFile->samples.size(), 500u);
    }

    // With a Finder type from a carrier the data fork still plays as the resource; a resource
    // fork holding "snd " resources comes first, its first in map order playing.
    const Bytes a = Resource(1, StandardHeader(kRate11k, Ramp(1200, 3)));
    // Differs from a in length, 900 bytes of sound against 1200, so playing the wrong one of the
    // two cannot pass.
    const Bytes b = Resource(2, StandardHeader(kRate11k, Ramp(900, 5)));
    fs::path typed = dir_.path() / "typed";
    vt::WriteFile(typed, a);
    // Entry 9 of an AppleDouble file is the Finder information. There is no entry 2, the resource
    // fork, so the sound has to come from the data fork.
    vt::WriteFile(dir_.path() / "._typed",
                  vt::AppleDouble({{9, vt::FinderInfoBytes("snd ", "movr")}}));
    EXPECT_EQ(TypeOf(typed), FourCC("snd "));
    fs::path forkA = dir_.path() / "forkA";
    vt::WriteFile(forkA, ResourceForkOf({{"snd ", 1, a}}));
    ExpectSameSound(Play(typed), Play(forkA));
    // The data fork holds a, while the fork lists b with ID 9 ahead of a with ID 1. Taking the
    // data fork, or the lowest ID, would play a; the expected sound is b.
    fs::path both = dir_.path() / "both";
    vt::WriteFile(both, a);
    vt::WriteFile(dir_.path() / "._both",
                  vt::AppleDouble({{2, ResourceForkOf({{"snd ", 9, b}, {"snd ", 1, a}})}}));
    fs::path onlyB = dir_.path() / "onlyB";
    vt::WriteFile(onlyB, b);
    ExpectSameSound(Play(both), Play(onlyB));

    // Bytes that start as a format 1 resource but whose sound header lies past the end.
    Bytes cut = Resource(1, StandardHeader(kRate11k, Ramp(100)));
    // Offset 16 is the second parameter of the first command: 12 bytes up to and including the
    // command count, then 4 for the command and its first parameter. It holds the sound header's
    // offset, and 5000 is far beyond these few bytes.
    Set32(cut, 16, 5000);
    vt::WriteFile(dir_.path() / "cut.snd", cut);
    EXPECT_EQ(TypeOf(dir_.path() / "cut.snd"), FourCC("????"));

    // The checks above have already run by now; without sox only the Sun/NeXT part is left out.
    if (!Have("sox"))
        GTEST_SKIP() << "no sox";
    fs::path sun = dir_.path() / "sun.snd";
    ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -e u-law " + Q(sun) + " synth 0.25 sine 440"), 0);
    EXPECT_EQ(TypeOf(sun), FourCC("ULAW"));
    auto played = Play(sun);
    ASSERT_TRUE(played);
    EXPECT_EQ(played->rate, 8000u);
    // A quarter of a second at 8000 Hz.
    EXPECT_EQ(played->samples.size(), 2000u);
}

// Files libsndfile writes (data file and a bare "._name" fork whose last name runs past its
// end) play exactly as libsndfile decodes them.
TEST_F(ClassicKinds, SoundDesignerIIFromLibsndfilePlaysAsLibsndfileDecodesIt) {
    if (!Have("sndfile-convert") || !Have("sox"))
        GTEST_SKIP() << "no sndfile-convert or sox";
    for (const char* encoding : {"pcms8", "pcm16", "pcm24"}) {
        for (int channels : {1, 2}) {
            std::string name = std::string(encoding) + "-" + std::to_string(channels);
            SCOPED_TRACE(name);
            fs::path wav = dir_.path() / (name + ".wav");
            fs::path sd2 = dir_.path() / (name + ".sd2");
            ASSERT_EQ(Shell("sox -n -r 32000 -b 16 -c " + std::to_string(channels) + " " + Q(wav) +
                            " synth 0.3 sine 440 sine 660"),
                      0);
            ASSERT_EQ(
                Shell("sndfile-convert -" + std::string(encoding) + " " + Q(wav) + " " + Q(sd2)),
                0);
            // The format's sample size, rate and channels live in this companion file, so the
            // comparison means nothing unless libsndfile wrote it.
            ASSERT_TRUE(fs::exists(dir_.path() / ("._" + name + ".sd2")));
            auto want = Libsndfile(sd2);
            ASSERT_TRUE(want);
            // 0.3 s at 32000 Hz is 9600 frames, with one sample per channel in each.
            EXPECT_EQ(want->samples.size(), 9600u * channels);
            ExpectSameSound(Play(sd2), want);
        }
    }
}

// Sound Designer II files made here, in every carrier that gives the fork: the AppleDouble
// ones decode in libsndfile as they play; every carrier plays the same samples.
TEST_F(ClassicKinds, SoundDesignerIIInEveryCarrierPlaysItsPcm) {
    // The tool is optional here: without it the carriers are still compared with the PCM, and just
    // the cross-check is left out.
    const bool libsndfile = Have("sndfile-convert");
    for (int bytes : {1, 2, 3}) {
        for (int channels : {1, 2}) {
            std::string tag = std::to_string(bytes * 8) + "bit-" + std::to_string(channels);
            SCOPED_TRACE(tag);
            const Bytes pcm = Pcm(bytes, channels, 1500);
            const Bytes fork = Sd2Fork(bytes, "22254.545454", channels);
            const fs::path folder = dir_.path() / tag;
            const vt::ByteVector info = vt::FinderInfoBytes("Sd2f", "Sd2b");

            // Expected: the PCM itself, left-justified.
            Wav want;
            want.channels = uint16_t(channels);
            want.rate = 22254;  // the fraction dropped, as libsndfile drops it
            // Undoes what Pcm does, without going through any reader: the bytes 12 34 become
            // 0x12340000.
            for (size_t i = 0; i + size_t(bytes) <= pcm.size(); i += size_t(bytes)) {
                uint32_t v = 0;
                for (int k = 0; k < bytes; ++k)
                    v |= uint32_t(pcm[i + size_t(k)]) << (24 - 8 * k);
                want.samples.push_back(int32_t(v));
            }

            // write creates the file in one carrier and returns the path to play, or an empty path
            // when the carrier cannot be made here. The lambdas refer to this iteration's pcm,
            // fork and folder, so they must be called before it ends.
            struct Carrier {
                const char* name;
                std::function<fs::path()> write;
                bool libsndfileReads;
            } carriers[] = {
                {"appledouble",
                 [&] {
                     fs::path f = folder / "ad";
                     vt::WriteFile(f, pcm);
                     vt::WriteFile(folder / "._ad", vt::AppleDouble({{9, info}, {2, fork}}));
                     return f;
                 },
                 true},
                {"bare ._ fork, .sd2 name",
                 [&] {
                     fs::path f = folder / "bare.sd2";
                     vt::WriteFile(f, pcm);
                     // The fork stands here as it is, with no AppleDouble header and so no Finder
                     // type. Only the .sd2 name and the fork's own resources tell what the file
                     // is.
                     vt::WriteFile(folder / "._bare.sd2", fork);
                     return f;
                 },
                 true},
                {"macbinary",
                 [&] {
                     fs::path f = folder / "mb";
                     vt::WriteFile(f, vt::MacBinary(vt::MacBinaryVersion::kII, "mb", "Sd2f", "Sd2b",
                                                    0, pcm, fork));
                     return f;
                 },
                 false},
                {"binhex",
                 [&] {
                     fs::path f = folder / "bh.hqx";
                     vt::WriteFile(f, vt::BinHex("bh", "Sd2f", "Sd2b", 0, pcm, fork));
                     return f;
                 },
                 false},
                {"applesingle",
                 [&] {
                     fs::path f = folder / "as";
                     // Entry 1 is the data fork, which AppleSingle keeps in the same file as the
                     // other entries.
                     vt::WriteFile(f, vt::AppleSingle({{9, info}, {1, pcm}, {2, fork}}));
                     return f;
                 },
                 false},
                {"extended attributes",
                 [&]() -> fs::path {
                     fs::path f = folder / "xattr";
                     vt::WriteFile(f, pcm);
                     if (!vt::SetAttribute(f, "user.com.apple.FinderInfo", info) ||
                         !vt::SetAttribute(f, "user.com.apple.ResourceFork", fork))
                         return {};
                     return f;
                 },
                 false},
            };
            for (const auto& c : carriers) {
                SCOPED_TRACE(c.name);
                fs::path file = c.write();
                if (file.empty())
                    continue;  // no user attributes on this file system
                auto got = Play(file);
                ExpectSameSound(got, want);
                // Compared with what was played, not with want, so the played result is held
                // against both references.
                if (c.libsndfileReads && libsndfile)
                    ExpectSameSound(Libsndfile(file), got);
            }
        }
    }
}

// A Finder type of "Sd2f" without the format's resources is said to be so.
TEST_F(ClassicKinds, SoundDesignerIIWithoutItsResourcesFails) {
    fs::path f = dir_.path() / "noformat";
    // The samples and the Finder type are in order, so what is lacking is the three format
    // resources.
    vt::WriteFile(f, Pcm(2, 1, 100));
    vt::WriteFile(dir_.path() / "._noformat",
                  vt::AppleDouble({{9, vt::FinderInfoBytes("Sd2f", "Sd2b")}}));
    FSSpec spec{};
    ASSERT_EQ(vorlane::files::SpecFromPath(f.string(), &spec), noErr);
    // Calls PlaySound directly instead of using Play, which expects success.
    setenv("VORLANE_SOUND_OUTPUT", "null,unpaced", 1);
    EXPECT_NE(PlaySound(&spec), noErr);
}

// --- Synthesized sounds ---

struct Command {
    uint16_t cmd, param1;
    uint32_t param2;
};

// Builds a format 1 resource with a single synthesizer entry. The tail starts at 12 + 8 *
// commands.size(), and a command that points into it must use that offset: with three commands it
// is 36, which the wave table case below spells out as 4 + 6 + 2 + 8 * 3.
Bytes SynthResource(uint16_t synth, const std::vector<Command>& commands, const Bytes& tail = {}) {
    using namespace sys7test;
    Bytes b;
    Put16(b, 1);
    Put16(b, 1);
    Put16(b, synth);
    Put32(b, 0);
    Put16(b, uint16_t(commands.size()));
    for (const auto& c : commands) {
        Put16(b, c.cmd);
        Put16(b, c.param1);
        Put32(b, c.param2);
    }
    Append(b, tail);
    return b;
}

constexpr double kSynthHz = 22254.545;

// Frequency from the rising zero crossings of samples [begin, end).
double Pitch(const std::vector<int32_t>& s, size_t begin, size_t end) {
    // Measures from the first to the last crossing, so part periods at the ends do not count: 11
    // crossings span 10 periods, and over 506 samples that gives 10 * 22254.545 / 506, about 439.8
    // Hz.
    size_t first = 0, last = 0, count = 0;
    for (size_t i = begin + 1; i < end; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (count == 0)
                first = i;
            last = i;
            ++count;
        }
    }
    // Fewer than two crossings span no period, and the early 0 also avoids dividing by zero.
    return count < 2 ? 0 : (count - 1) * kSynthHz / double(last - first);
}

// Full scale is 1, so a full square wave gives 1 and a full sine 0.707. The range must not be
// empty, as the sum is divided by its length.
double Rms(const std::vector<int32_t>& s, size_t begin, size_t end) {
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(s[i]) * double(s[i]);
    return std::sqrt(sum / double(end - begin)) / 2147483648.0;
}

// Converts to double before taking the absolute value, because the most negative 32-bit integer
// has no positive counterpart.
double Peak(const std::vector<int32_t>& s, size_t begin, size_t end) {
    double peak = 0;
    for (size_t i = begin; i < end; ++i)
        peak = std::max(peak, std::fabs(double(s[i])) / 2147483648.0);
    return peak;
}

// Sound commands count time in half milliseconds, 2000 to the second: 2000 gives 22255 frames, 600
// gives 6676.
size_t Frames(double halfMs) {
    return size_t(std::llround(halfMs * kSynthHz / 2000));
}

TEST_F(ClassicKinds, SynthesizedNotesHaveTheirPitchLengthAndLevel) {
    // A wave table of one sine period, 8-bit offset binary.
    Bytes table(512);
    // The table swings 100 around the midpoint 128, so its RMS is 100 / 128 / 1.414, about 0.55,
    // the level the wave table case expects.
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint8_t(std::lround(128 + 100 * std::sin(2 * M_PI * double(i) / 512)));
    // The notes of a case must cover the whole sound in order, rests included, since their lengths
    // are added up to find each one's place and the total.
    struct Note {
        double hertz;   // 0: silence
        double halfMs;  // length
        double level;   // RMS expected in its middle, 0 for silence
    };
    // Expected levels follow from the amplitude out of 255 times 0.707 for the sine-like timbre:
    // 128 gives 0.355, and 64 in the note's high byte gives 0.177. In the held case, command 42
    // starts a note and the waits (10) give its length; the amplitude change in between makes the
    // same pitch count as two entries.
    struct Case {
        const char* name;
        Bytes resource;
        std::vector<Note> notes;
    } cases[] = {
        {"A above middle C, one second, square",
         SynthResource(1, {{40, 2000, 69}, {3, 0, 0}}),
         {{440, 2000, 0.98}}},
        {"middle C, sine-like",
         SynthResource(1, {{44, 0, 0}, {43, 255, 0}, {40, 1000, 60}}),
         {{261.63, 1000, 0.707}}},
        {"held note, quieter, a rest, another note",
         SynthResource(1, {{44, 0, 0},
                           {42, 0, 72},
                           {10, 600, 0},
                           {43, 128, 0},
                           {10, 600, 0},
                           {41, 400, 0},
                           {43, 255, 0},
                           {42, 0, 57},
                           {10, 800, 0},
                           {3, 0, 0}}),
         {{523.25, 600, 0.707}, {523.25, 600, 0.355}, {0, 400, 0}, {220, 800, 0.707}}},
        {"amplitude in the note's high byte",
         SynthResource(1, {{44, 0, 0}, {40, 1000, 64u << 24 | 69}}),
         {{440, 1000, 0.177}}},
        {"wave table in the resource",
         SynthResource(3, {{0x8000 | 60, 512, 4 + 6 + 2 + 8 * 3}, {40, 1200, 57}, {3, 0, 0}},
                       table),
         {{220, 1200, 0.55}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir_.path() / "synth.snd";
        vt::WriteFile(file, c.resource);
        auto wav = Play(file);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->channels, 1);
        EXPECT_EQ(wav->rate, 22254u);
        double total = 0;
        for (const Note& n : c.notes)
            total += n.halfMs;
        // The total is rounded once, not note by note, so rounding errors do not add up.
        ASSERT_EQ(wav->samples.size(), Frames(total));
        double at = 0;
        for (const Note& n : c.notes) {
            // The middle of the note, clear of the level ramps at its ends.
            size_t begin = Frames(at) + 200, end = Frames(at + n.halfMs) - 200;
            // Moved on before the branch for rests, so that a rest also shifts the notes after it.
            // The 200 frames left out at each end are about 9 ms; even the shortest part here, 400
            // half milliseconds or 4451 frames, keeps most of its length.
            at += n.halfMs;
            if (n.hertz == 0) {
                EXPECT_LT(Peak(wav->samples, begin, end), 1e-4);
                continue;
            }
            // Half a percent is far less than a semitone, which is about 6 percent, so a
            // neighbouring note fails.
            EXPECT_NEAR(Pitch(wav->samples, begin, end), n.hertz, n.hertz * 0.005);
            EXPECT_NEAR(Rms(wav->samples, begin, end), n.level, 0.05);
        }
        // Every sound starts and ends at silence.
        EXPECT_LT(Peak(wav->samples, 0, 2), 0.05);
        EXPECT_LT(Peak(wav->samples, wav->samples.size() - 2, wav->samples.size()), 0.05);
    }
}

// A beep as the System file's Simple Beep is made: the square-wave synthesizer, a timbre and
// an amplitude, one note held for a fraction of a second, then quiet.
TEST_F(ClassicKinds, ASimpleBeepSoundsAsABeep) {
    fs::path file = dir_.path() / "Simple Beep";
    // Timbre 32, amplitude 200, then note 69 (A, 440 Hz) for 600 half milliseconds.
    vt::WriteFile(file, SynthResource(1, {{44, 32, 0}, {43, 200, 0}, {40, 600, 69}, {3, 0, 0}}));
    EXPECT_EQ(TypeOf(file), FourCC("sfil"));
    auto wav = Play(file);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->samples.size(), Frames(600));  // 300 ms
    EXPECT_NEAR(Pitch(wav->samples, 0, wav->samples.size()), 440, 2);
    // Its envelope: up within 2 ms, steady, down within the last 2 ms.
    const size_t n = wav->samples.size(), ramp = 45;
    EXPECT_LT(Peak(wav->samples, 0, 3), 0.05);
    // 45 frames are just over 2 ms, so this range leaves out both ramps.
    const double steady = Peak(wav->samples, ramp, n - ramp);
    EXPECT_NEAR(steady, 200.0 / 255, 0.03);
    // 200 frames hold almost four periods of about 50.6 frames each, enough to meet the wave's
    // peak. Matching the peak of the whole steady part shows the level does not sag by the middle.
    EXPECT_NEAR(Peak(wav->samples, n / 2, n / 2 + 200), steady, 0.01);
}

}  // namespace

namespace {

// What the verbose output says while path plays: the importer path taken.
std::string VerboseLinesOf(const fs::path& path, const fs::path& log) {
    // Points file descriptor 2 at the log while the sound plays, then puts the old one back. The
    // result of playing is not checked here; the caller judges by the text returned.
    vorlane::diag::SetVerbose(true);
    // Text still buffered belongs to the old stderr and must leave before the descriptor is
    // switched.
    fflush(stderr);
    int saved = dup(2);
    // Opening with "w" empties the log, so a name used again holds just the latest run.
    FILE* out = fopen(log.c_str(), "w");
    dup2(fileno(out), 2);
    FSSpec spec{};
    setenv("VORLANE_SOUND_OUTPUT", "null,unpaced", 1);
    if (vorlane::files::SpecFromPath(path.string(), &spec) == noErr)
        PlaySound(&spec);
    // Flushed while descriptor 2 still leads to the log; after the switch back, buffered lines
    // would go to the real stderr and be missing from the result.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(out);
    vorlane::diag::SetVerbose(false);
    Bytes text = vt::ReadFile(log);
    return std::string(text.begin(), text.end());
}

TEST_F(ClassicKinds, VerboseOutputNamesTheImporterPath) {
    using namespace sys7test;
    fs::path sampled = dir_.path() / "sampled.snd";
    vt::WriteFile(sampled, Resource(1, StandardHeader(kRate11k, Ramp(500))));
    fs::path synth = dir_.path() / "synth";
    vt::WriteFile(synth, ResourceForkOf({{"snd ", 1, SynthResource(1, {{40, 100, 60}})}}));
    fs::path sd2 = dir_.path() / "tone.sd2";
    // 100 frames of two 16-bit channels are 400 bytes, from which the importer's line has to
    // arrive at "100 frames".
    vt::WriteFile(sd2, Pcm(2, 2, 100));
    vt::WriteFile(dir_.path() / "._tone.sd2", Sd2Fork(2, "48000", 2));
    struct Case {
        fs::path file;
        const char* says;
    } cases[] = {
        {sampled,
         "[movie] \"snd \" resource in the data fork: sampled, format 1, 8-bit offset binary"},
        {synth, "[movie] \"snd \" resource 1: synthesized, square-wave synthesizer, 1 note"},
        {sd2, "[movie] Sound Designer II: 48000 Hz, 16-bit, 2 channels, 100 frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        std::string said = VerboseLinesOf(c.file, dir_.path() / "verbose.log");
        // Looks for the line anywhere in the output, so other verbose lines around it do no harm,
        // and prints the whole text on failure.
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

}  // namespace
