// Reading the sound format and the decompression parameters of a media: what each outcome
// returns and writes, and that every handle made is released once.
#include <functional>
#include <vector>

#include "AppTest.h"
#include "TestSupport.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Calls MyGetSoundDescriptionExtension on a media made by the double and checks the result, the
// header fields, the atom pointer and the releases. The table-driven test sets up a run that would
// succeed, then lets the row's lambda change one step, so a row shows what is left behind when
// that step goes differently. Output arguments start out with recognisable values, which makes an
// untouched one visible. A second test fixes the exact order of calls in a successful run.
const AudioFormatAtomPtr kUnwrittenAtom = reinterpret_cast<AudioFormatAtomPtr>(0x40);
// 21 bytes, an odd length with a nonzero last byte, so a copy that is cut short does not compare
// equal.
const std::vector<UInt8> kWave{0,   0, 0, 12, 'f', 'r', 'm', 'a', 'i', 'm', 'a',
                               '4', 0, 0, 0,  8,   0,   0,   0,   0,   0xAB};

// One altered step and the state it must leave in both output arguments.
struct DescriptionCase {
    const char* situation;
    std::function<void(vldouble::Double&)> arrange;
    OSErr result;
    const char* atom;  // "p1", "nil", or "0x40" when not written
    // False when the sample description itself could not be read, since the fields are taken from
    // it.
    bool fieldsFilled;
    std::vector<std::string> releases;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << c.situation;
}

// A missing or unreadable extension still gives noErr and leaves the atom pointer unwritten, so a
// caller has to preset it to tell that there is none. A failed allocation does write it, as nil,
// and returns the error with the fields already filled. The extension handle is released before
// the description handle.
const DescriptionCase kDescriptionCases[] = {
    {"description not readable",
     [](auto& d) { d.Fail("GetMediaSampleDescription", noMediaHandler); },
     noMediaHandler,
     "0x40",
     false,
     {"DisposeHandle(h1)"}},
    {"no extension",
     [](auto& d) { d.config.waveExtension.reset(); },
     noErr,
     "0x40",
     true,
     {"DisposeHandle(h2)", "DisposeHandle(h1)"}},
    {"extension not readable",
     [](auto& d) { d.Fail("GetSoundDescriptionExtension", paramErr); },
     noErr,
     "0x40",
     true,
     {"DisposeHandle(h2)", "DisposeHandle(h1)"}},
    {"copy not allocated",
     [](auto& d) { d.Fail("NewPtr", memFullErr); },
     memFullErr,
     "nil",
     true,
     {"DisposeHandle(h2)", "DisposeHandle(h1)"}},
    {"extension copied",
     [](auto&) {},
     noErr,
     "p1",
     true,
     {"DisposeHandle(h2)", "DisposeHandle(h1)"}},
    // The toolbox may hand back a new handle in place of the empty one (and release that one).
    {"extension copied from a replacement handle",
     [](auto& d) { d.config.extensionReplacesHandle = true; },
     noErr,
     "p1",
     true,
     {"DisposeHandle(h3)", "DisposeHandle(h1)"}},
};

class SoundDescriptionTest : public AppTest,
                             public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(SoundDescriptionTest, FillsFiveFieldsAndCopiesTheDecompressionParameters) {
    const DescriptionCase& c = GetParam();
    d.config.description = Description(kIMACompression, 2, 16, 44100, fixedCompression);
    d.config.waveExtension = kWave;
    // Runs after the defaults are set, so that a row can take one back, as the reset of
    // waveExtension does.
    c.arrange(d);
    Media media = reinterpret_cast<Media>(d.Make<vldouble::Double::MediaObj>("media"));
    CmpSoundHeader info;
    std::memset(&info, 0xEE, sizeof info);
    // Neither nil nor a real block, so "not written" can be told from "set to nil".
    AudioFormatAtomPtr atom = kUnwrittenAtom;

    EXPECT_EQ(MyGetSoundDescriptionExtension(media, &atom, &info), c.result);

    EXPECT_EQ(d.Name(atom), c.atom);
    if (c.fieldsFilled) {
        EXPECT_EQ(Read(info.format), kIMACompression);
        EXPECT_EQ(Read(info.numChannels), 2u);
        EXPECT_EQ(Read(info.sampleSize), 16);
        // The rate is 16.16 fixed point with the whole number in the high word: 44100 becomes
        // 0xAC440000.
        EXPECT_EQ(Read(info.sampleRate), 44100u << 16);
        EXPECT_EQ(Read(info.compressionID), fixedCompression);
    } else {
        EXPECT_EQ(Read(info.format), 0xEEEEEEEEu);
        EXPECT_EQ(Read(info.numChannels), 0xEEEEEEEEu);
        EXPECT_EQ(Read(info.sampleSize), 0xEEEE);
        EXPECT_EQ(Read(info.sampleRate), 0xEEEEEEEEu);
        EXPECT_EQ(Read(info.compressionID), static_cast<SInt16>(0xEEEE));
    }
    // The fields outside the five keep what the caller put there.
    EXPECT_EQ(Read(info.numFrames), 0xEEEEEEEEu);
    EXPECT_EQ(Read(info.packetSize), 0xEEEE);
    EXPECT_EQ(Read(info.encode), 0xEE);
    // Read before the test releases the copy itself, otherwise its own DisposePtr would appear in
    // the list.
    EXPECT_THAT(d.Texts({"DisposeHandle", "DisposePtr"}), ElementsAreArray(c.releases));

    // The copy belongs to the caller, so it is compared and released here, ahead of the leak
    // check.
    if (atom != kUnwrittenAtom && atom != nullptr) {
        EXPECT_EQ(d.PtrBytes(atom), kWave);
        DisposePtr(reinterpret_cast<Ptr>(atom));
    }
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SoundDescriptionTest, ::testing::ValuesIn(kDescriptionCases),
                         [](const auto& info) {
                             return testsupport::CaseName(info.param.situation);
                         });

class SoundDescriptionCallsTest : public AppTest {};

// The extension stays locked from before the allocation of the copy until after the copy.
TEST_F(SoundDescriptionCallsTest, CopiesTheExtensionWhileItIsLocked) {
    d.config.description = Description(kMPEG4AudioFormat, 1, 16, 22050, variableCompression);
    d.config.waveExtension = kWave;
    Media media = reinterpret_cast<Media>(d.Make<vldouble::Double::MediaObj>("media"));
    CmpSoundHeader info{};
    AudioFormatAtomPtr atom = nullptr;

    ASSERT_EQ(MyGetSoundDescriptionExtension(media, &atom, &info), noErr);

    // The lock matters because NewPtr may move unlocked blocks, while BlockMoveData works from the
    // bare address *h2. GetMoviesError is asked right after GetMediaSampleDescription, which
    // returns no error of its own.
    EXPECT_THAT(d.Texts(),
                ElementsAre("NewHandle(0) -> h1", "GetMediaSampleDescription(media1, 1, h1)",
                            "GetMoviesError() -> 0", "NewHandle(0) -> h2",
                            "GetSoundDescriptionExtension(h1, &h2, 'wave') -> h2",
                            "GetHandleSize(h2) -> 21", "HLock(h2)", "NewPtr(21) -> p1",
                            "MemError() -> 0", "BlockMoveData(*h2, p1, 21)", "HUnlock(h2)",
                            "DisposeHandle(h2)", "DisposeHandle(h1)"));
    // A second compression setting, unlike the fixed one in the table, shows that the field
    // follows the description.
    EXPECT_EQ(Read(info.compressionID), variableCompression);
    EXPECT_EQ(Read(info.numChannels), 1u);
    DisposePtr(reinterpret_cast<Ptr>(atom));
}

}  // namespace
