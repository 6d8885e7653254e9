// Files without Finder information whose only content is a fork of "snd " resources are
// System 7 sound files: the content rule reports "sfil" for them and for nothing else.
#include <gtest/gtest.h>

#include "CarrierAsserts.h"
#include "files/ContentType.h"

using namespace vorlane::testing;
using vorlane::files::ReadMacFile;
using vorlane::files::TypeFromContents;
namespace fs = std::filesystem;

namespace {

OSType DerivedType(const fs::path& file) {
    auto parts = ReadMacFile(file);
    return TypeFromContents(DataOf(parts), parts);
}

TEST(SoundResourceFiles, BareForksOfSoundsAreSystemSevenSoundFiles) {
    TempFolder dir;
    WriteFile(dir.path() / "sounds", SoundFork());
    WriteFile(dir.path() / "strings",
              BuildFork({{FourCC("STR "), 1, std::nullopt, Bytes("x")}}).bytes);
    WriteFile(dir.path() / "empty", BuildFork({}).bytes);
    // A data file whose sidecar holds sounds stays what its data says.
    WriteFile(dir.path() / "song.wav", Bytes(std::string("RIFF\0\0\0\0WAVEfmt ", 16)));
    WriteFile(dir.path() / "._song.wav", AppleDouble({{2, SoundFork()}}));

    EXPECT_EQ(DerivedType(dir.path() / "sounds"), FourCC("sfil"));
    EXPECT_EQ(DerivedType(dir.path() / "strings"), FourCC("????"));
    EXPECT_EQ(DerivedType(dir.path() / "empty"), FourCC("????"));
    EXPECT_EQ(DerivedType(dir.path() / "song.wav"), FourCC("WAVE"));
}

TEST(SoundResourceFiles, TheRealBareForkIsASoundFile) {
    const fs::path file = fs::path(VORLANE_SHARED_FIXTURES) / "classic" / "Maelstrom_Sounds";
    if (!fs::exists(file))
        GTEST_SKIP() << "no shared fixtures";
    EXPECT_EQ(DerivedType(file), FourCC("sfil"));
}

}  // namespace
