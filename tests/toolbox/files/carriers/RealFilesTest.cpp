// The shared classic Macintosh files, each through its carrier, and BinHex checked against
// macutils' hexbin, which decodes the same files on its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CarrierAsserts.h"

using namespace vorlane::testing;
using vorlane::files::ReadMacFile;
namespace fs = std::filesystem;

namespace {

fs::path Fixture(const char* name) {
    return fs::path(VORLANE_SHARED_FIXTURES) / "classic" / name;
}

#define REQUIRE_FIXTURES()                            \
    do {                                              \
        if (!fs::exists(Fixture("Maelstrom_Sounds"))) \
            GTEST_SKIP() << "no shared fixtures";     \
    } while (0)

TEST(RealFiles, EachFixtureThroughItsCarrier) {
    REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        const char* carrier;
        const char* type;  // nullptr: no Finder information
        const char* creator;
        SInt16 sounds;
        bool dataEmpty;
    } cases[] = {
        {"Maelstrom_Sounds", "bare-fork", nullptr, nullptr, 35, true},
        {"Nemo's Market.binhex", "binhex", "gliH", "ozm5", 5, false},
        {"Empty House.binhex", "binhex", "gliH", "ozm5", 0, false},
        {"Clown.sounds.rsrc", "appledouble-file", "rsrc", "RSED", 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto parts = ReadMacFile(Fixture(c.file));
        EXPECT_EQ(parts.carrier, c.carrier);
        if (c.type) {
            ExpectFinderInfo(parts, c.type, c.creator);
        } else {
            EXPECT_FALSE(parts.finderInfo);
        }
        ExpectSoundFork(parts, c.sounds);
        EXPECT_EQ(parts.dataFork.empty(), c.dataEmpty);
    }
}

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// hexbin -3 writes the forks of a BinHex file as .data and .rsrc, and plain hexbin writes a
// MacBinary file: our BinHex and MacBinary readers must both give those same bytes.
TEST(RealFiles, BinHexAndMacBinaryAgreeWithHexbin) {
    REQUIRE_FIXTURES();
    if (!HaveTool("hexbin"))
        GTEST_SKIP() << "hexbin (macutils) is not installed";
    for (const char* name : {"Nemo's Market.binhex", "Empty House.binhex"}) {
        SCOPED_TRACE(name);
        TempFolder dir;
        const fs::path copy = dir.path() / "house.hqx";
        fs::copy_file(Fixture(name), copy);
        const std::string cd = "cd '" + dir.path().string() + "' && ";
        ASSERT_EQ(std::system((cd + "hexbin -3 -n house house.hqx >/dev/null 2>&1").c_str()), 0);
        ASSERT_EQ(std::system((cd + "hexbin -n macbin house.hqx >/dev/null 2>&1").c_str()), 0);
        const ByteVector data = ReadFile(dir.path() / "house.data");
        const ByteVector rsrc = ReadFile(dir.path() / "house.rsrc");

        auto hqx = ReadMacFile(copy);
        EXPECT_EQ(hqx.carrier, "binhex");
        EXPECT_EQ(DataOf(hqx), data);
        ASSERT_TRUE(hqx.resourceFork);
        EXPECT_EQ(*hqx.resourceFork, rsrc);

        auto bin = ReadMacFile(dir.path() / "macbin.bin");
        EXPECT_EQ(bin.carrier, "macbinary");
        EXPECT_EQ(DataOf(bin), data);
        ASSERT_TRUE(bin.resourceFork);
        EXPECT_EQ(*bin.resourceFork, rsrc);
        // hexbin writes MacBinary I (no CRC) and clears the has-been-inited flag, so only
        // type and creator are compared.
        ExpectFinderInfo(bin, "gliH", "ozm5");
    }
}

}  // namespace
