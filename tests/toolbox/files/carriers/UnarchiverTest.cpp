// What unarchivers write beside a data file: unar's AppleDouble "NAME.rsrc", "%NAME", and
// macutils' "NAME.data" with "NAME.info" (a MacBinary header) and "NAME.rsrc" (a bare fork).
// Each is found from the data file, gives what an AppleDouble sidecar of the same fork gives,
// and nothing else counts: a bare fork named ".rsrc" beside a file, a ".rsrc" beside a
// ".data" without its header, a header that is not one, a sidecar of another user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "CarrierAsserts.h"

using namespace vorlane::testing;
using vorlane::files::ReadMacFile;
namespace fs = std::filesystem;

namespace {

const ByteVector kData = Bytes("plain audio bytes");

ByteVector AppleDoubleOf(const char* type, const char* creator) {
    return AppleDouble({{9, FinderInfoBytes(type, creator)}, {2, SoundFork()}});
}

// macutils' header: a MacBinary II header alone, its fork lengths those of the other files.
ByteVector InfoHeader(const char* type, const char* creator) {
    ByteVector h = MacBinary(MacBinaryVersion::kII, "Song", type, creator, 0, kData, SoundFork());
    h.resize(128);
    return h;
}

struct Layout {
    const char* name;
    const char* open;  // the file the user opens
    std::function<void(const fs::path& dir)> write;
    const char* carrier;
};

TEST(Unarchivers, EachLayoutGivesWhatAnAppleDoubleSidecarGives) {
    const Layout layouts[] = {
        {"unar: NAME and NAME.rsrc", "Song",
         [](const fs::path& d) { WriteFile(d / "Song.rsrc", AppleDoubleOf("sfil", "movr")); },
         "rsrc-sidecar"},
        {"%NAME", "Song",
         [](const fs::path& d) { WriteFile(d / "%Song", AppleDoubleOf("sfil", "movr")); },
         "percent-sidecar"},
        {"macutils: NAME.data, NAME.info, NAME.rsrc", "Song.data",
         [](const fs::path& d) {
             WriteFile(d / "Song.info", InfoHeader("sfil", "movr"));
             WriteFile(d / "Song.rsrc", SoundFork());
         },
         "macutils-sidecars"},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TempFolder dir;
        const fs::path song = dir.path() / layout.open;
        WriteFile(song, kData);
        layout.write(dir.path());
        auto parts = ReadMacFile(song);
        EXPECT_EQ(parts.carrier, layout.carrier);
        ExpectFinderInfo(parts, "sfil", "movr");
        ExpectSoundFork(parts, 2);
        ExpectForkLocation(parts, true);
        EXPECT_EQ(DataOf(parts), kData);

        // The same fork and Finder information in a "._" sidecar: the same parts.
        TempFolder other;
        const fs::path same = other.path() / "Song";
        WriteFile(same, kData);
        WriteFile(other.path() / "._Song", AppleDoubleOf("sfil", "movr"));
        auto reference = ReadMacFile(same);
        EXPECT_EQ(*parts.resourceFork, *reference.resourceFork);
        EXPECT_EQ(parts.finderInfo->fdType, reference.finderInfo->fdType);
        EXPECT_EQ(parts.finderInfo->fdCreator, reference.finderInfo->fdCreator);
    }
}

// The sidecars opened on their own are read as they always were: unar's AppleDouble file
// and macutils' bare fork (which takes its type from the header beside it).
TEST(Unarchivers, TheSidecarsOpenedOnTheirOwn) {
    TempFolder dir;
    WriteFile(dir.path() / "A.rsrc", AppleDoubleOf("sfil", "movr"));
    auto unar = ReadMacFile(dir.path() / "A.rsrc");
    EXPECT_EQ(unar.carrier, "appledouble-file");
    ExpectFinderInfo(unar, "sfil", "movr");
    ExpectSoundFork(unar, 2);

    WriteFile(dir.path() / "B.data", ByteVector{});
    WriteFile(dir.path() / "B.info", InfoHeader("sfil", "movr"));
    WriteFile(dir.path() / "B.rsrc", SoundFork());
    auto fork = ReadMacFile(dir.path() / "B.rsrc");
    EXPECT_EQ(fork.carrier, "bare-fork+macutils-sidecars");
    ExpectFinderInfo(fork, "sfil", "movr");
    ExpectSoundFork(fork, 2);
    EXPECT_TRUE(fork.dataFork.empty());
}

TEST(Unarchivers, WhatIsNotTheirLayoutIsPassedOver) {
    struct Case {
        const char* name;
        const char* open;
        std::function<void(const fs::path& dir)> write;
    };
    const Case cases[] = {
        {"a bare fork named NAME.rsrc beside NAME", "Song",
         [](const fs::path& d) { WriteFile(d / "Song.rsrc", SoundFork()); }},
        {"NAME.rsrc beside NAME.data without NAME.info", "Song.data",
         [](const fs::path& d) { WriteFile(d / "Song.rsrc", SoundFork()); }},
        {"NAME.info that is no MacBinary header", "Song.data",
         [](const fs::path& d) {
             ByteVector info = InfoHeader("sfil", "movr");
             info[124] ^= 0xFF;  // its CRC no longer matches, and 122-123 rule out version I
             WriteFile(d / "Song.info", info);
             WriteFile(d / "Song.rsrc", SoundFork());
         }},
        {"NAME.info of more than a header", "Song.data",
         [](const fs::path& d) {
             ByteVector info = InfoHeader("sfil", "movr");
             info.push_back(0);
             WriteFile(d / "Song.info", info);
             WriteFile(d / "Song.rsrc", SoundFork());
         }},
        {"the macutils set beside a name without .data", "Song",
         [](const fs::path& d) {
             WriteFile(d / "Song.info", InfoHeader("sfil", "movr"));
             WriteFile(d / "Song.rsrc", SoundFork());
         }},
        {"%NAME that is no AppleDouble header", "Song",
         [](const fs::path& d) { WriteFile(d / "%Song", SoundFork()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path song = dir.path() / c.open;
        WriteFile(song, kData);
        c.write(dir.path());
        ExpectPlain(ReadMacFile(song), song);
    }
}

// A damaged fork in macutils' set is left out; its header still gives the type.
TEST(Unarchivers, ADamagedMacutilsForkKeepsTheType) {
    TempFolder dir;
    const fs::path song = dir.path() / "Song.data";
    WriteFile(song, kData);
    WriteFile(dir.path() / "Song.info", InfoHeader("AIFF", "movr"));
    ByteVector fork = SoundFork();
    fork.resize(fork.size() - 3);
    WriteFile(dir.path() / "Song.rsrc", fork);
    auto parts = ReadMacFile(song);
    EXPECT_EQ(parts.carrier, "macutils-sidecars");
    ExpectFinderInfo(parts, "AIFF", "movr");
    EXPECT_FALSE(parts.resourceFork);
}

TEST(Unarchivers, SidecarsOfAnotherUserAreIgnored) {
    if (geteuid() != 0 || std::system("command -v runuser >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and runuser to act as another user";
    struct Case {
        const char* name;
        const char* open;
        std::vector<std::pair<const char*, ByteVector>> planted;  // by nobody
        std::vector<std::pair<const char*, ByteVector>> own;
    };
    const Case cases[] = {
        {"NAME.rsrc", "Song", {{"Song.rsrc", AppleDoubleOf("pref", "xxxx")}}, {}},
        {"%NAME", "Song", {{"%Song", AppleDoubleOf("pref", "xxxx")}}, {}},
        {"NAME.info",
         "Song.data",
         {{"Song.info", InfoHeader("pref", "xxxx")}},
         {{"Song.rsrc", SoundFork()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tmpl = "/tmp/vorlane-unarchived-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        const fs::path dir = tmpl;
        fs::permissions(dir, fs::perms(01777));
        const fs::path song = dir / c.open;
        WriteFile(song, kData);
        for (const auto& [name, bytes] : c.own)
            WriteFile(dir / name, bytes);
        for (const auto& [name, bytes] : c.planted) {
            const fs::path staging = dir / "staging";
            WriteFile(staging, bytes);
            fs::permissions(staging, fs::perms(0644));
            ASSERT_EQ(std::system(("runuser -u nobody -- cp " + staging.string() + " '" +
                                   (dir / name).string() + "'")
                                      .c_str()),
                      0);
            fs::remove(staging);
        }
        auto parts = ReadMacFile(song);
        EXPECT_FALSE(parts.finderInfo);
        EXPECT_FALSE(parts.resourceFork);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
}

}  // namespace
