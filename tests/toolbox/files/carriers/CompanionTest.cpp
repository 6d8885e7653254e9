// Carriers beside the file: extended attributes and AppleDouble sidecars, each found in
// its place, the order between them, and damaged ones passed over.
#include <gtest/gtest.h>

#include <functional>

#include "CarrierAsserts.h"

using namespace vorlane::testing;
using vorlane::files::ReadMacFile;
namespace fs = std::filesystem;

namespace {

const ByteVector kData = Bytes("plain audio bytes");

// The Finder information comes first and the fork second; the damage cases below patch the second
// table entry and rely on this order.
ByteVector SidecarBytes(const char* type = "TEXT", const char* creator = "ttxt") {
    return AppleDouble({{9, FinderInfoBytes(type, creator)}, {2, SoundFork()}});
}

// Skips the test when the folder's file system keeps no user attributes.
#define REQUIRE_ATTRIBUTES(file)                                                       \
    do {                                                                               \
        if (!SetAttribute(file, "user.vorlane.probe", {1})) {                          \
            GTEST_SKIP() << "no user extended attributes on " << (file).parent_path(); \
        }                                                                              \
        removexattr((file).c_str(), "user.vorlane.probe");                             \
    } while (0)

struct PlaceCase {
    const char* name;
    // Puts the carrier for folder/sub/song.aiff in its place; false to skip.
    std::function<bool(const fs::path& song)> place;
    // The name ReadMacFile must give for the place it found
    const char* carrier;
};

TEST(Companions, EachCarrierIsFoundInItsPlace) {
    const PlaceCase cases[] = {
        {"Apple attributes",
         [](const fs::path& song) {
             // Finder information and fork sit in two separate attributes, each holding its bare
             // bytes.
             return SetAttribute(song, "user.com.apple.FinderInfo",
                                 FinderInfoBytes("TEXT", "ttxt")) &&
                    SetAttribute(song, "user.com.apple.ResourceFork", SoundFork());
         },
         "xattr"},
        {"netatalk attributes",
         [](const fs::path& song) {
             // Here the Finder information is wrapped in an AppleDouble header, while the fork
             // attribute holds the fork alone.
             return SetAttribute(song, "user.org.netatalk.Metadata",
                                 AppleDouble({{9, FinderInfoBytes("TEXT", "ttxt")}})) &&
                    SetAttribute(song, "user.org.netatalk.ResourceFork", SoundFork());
         },
         "netatalk-xattr"},
        {"._ sidecar",
         [](const fs::path& song) {
             WriteFile(song.parent_path() / "._song.aiff", SidecarBytes());
             return true;
         },
         "appledouble-sidecar"},
        {".AppleDouble folder",
         [](const fs::path& song) {
             // In this folder the sidecar has the song's own name, without the "._" in front.
             WriteFile(song.parent_path() / ".AppleDouble" / "song.aiff", SidecarBytes());
             return true;
         },
         "netatalk-sidecar"},
        {"__MACOSX beside the folder",
         [](const fs::path& song) {
             const fs::path dir = song.parent_path();
             // The folder's name is repeated inside __MACOSX: archive/sub/song.aiff has its
             // sidecar at archive/__MACOSX/sub/._song.aiff.
             WriteFile(dir.parent_path() / "__MACOSX" / dir.filename() / "._song.aiff",
                       SidecarBytes());
             return true;
         },
         "macosx-sidecar"},
        {"__MACOSX two folders up",
         [](const fs::path& song) {
             const fs::path dir = song.parent_path(), up = dir.parent_path();
             // One level higher, both folder names are repeated: the sidecar is
             // __MACOSX/archive/sub/._song.aiff beside archive.
             WriteFile(
                 up.parent_path() / "__MACOSX" / up.filename() / dir.filename() / "._song.aiff",
                 SidecarBytes());
             return true;
         },
         "macosx-sidecar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        // Two folders deep, so that the row with __MACOSX two folders up still stays inside the
        // temporary folder.
        const fs::path song = dir.path() / "archive" / "sub" / "song.aiff";
        WriteFile(song, kData);
        if (!c.place(song))
            GTEST_SKIP() << "no user extended attributes here";
        auto parts = ReadMacFile(song);
        EXPECT_EQ(parts.carrier, c.carrier);
        ExpectFinderInfo(parts, "TEXT", "ttxt");
        ExpectSoundFork(parts, 2);
        // A fork in a sidecar is a stretch of that file and has a location; one in an attribute
        // has none. The search matches both attribute carriers, "xattr" and "netatalk-xattr".
        ExpectForkLocation(parts, std::string(c.carrier).find("xattr") == std::string::npos);
        // A companion adds to the song but does not replace it, so the data fork must still point
        // at the song itself.
        EXPECT_EQ(parts.dataFork.path, song.string());
        EXPECT_EQ(DataOf(parts), kData);
    }
}

// A bare file name has an empty parent path, and the places beside the file must be found from it
// all the same.
TEST(Companions, RelativePathsFindTheirSidecars) {
    TempFolder dir;
    WriteFile(dir.path() / "song.aiff", kData);
    WriteFile(dir.path() / "._song.aiff", SidecarBytes());
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    auto parts = ReadMacFile("song.aiff");
    // The working folder belongs to the whole process, so it is put back before the checks and
    // before the temporary folder is removed.
    fs::current_path(saved);
    EXPECT_EQ(parts.carrier, "appledouble-sidecar");
    ExpectFinderInfo(parts, "TEXT", "ttxt");
}

TEST(Companions, FinderInformationAndForkComeFromTheFirstCarrierThatHasEach) {
    TempFolder dir;
    const fs::path song = dir.path() / "song.aiff";
    WriteFile(song, kData);
    REQUIRE_ATTRIBUTES(song);
    // The attribute has Finder information but no fork; the sidecar has both.
    ASSERT_TRUE(SetAttribute(song, "user.com.apple.FinderInfo", FinderInfoBytes("AIFF", "vlne")));
    WriteFile(dir.path() / "._song.aiff", SidecarBytes("TEXT", "ttxt"));
    WriteFile(dir.path() / ".AppleDouble" / "song.aiff", SidecarBytes("WAVE", "none"));
    auto parts = ReadMacFile(song);
    ExpectFinderInfo(parts, "AIFF", "vlne");
    ExpectSoundFork(parts, 2);
    // The name lists the carriers that gave something, in their order. The .AppleDouble sidecar
    // came too late for either part and is not named.
    EXPECT_EQ(parts.carrier, "xattr+appledouble-sidecar");
    EXPECT_EQ(DataOf(parts), kData);
}

TEST(Companions, AllZeroFinderInformationCountsAsNone) {
    TempFolder dir;
    const fs::path song = dir.path() / "song.aiff";
    WriteFile(song, kData);
    REQUIRE_ATTRIBUTES(song);
    // A full-sized record, so that only its zeros can be the reason to ignore it
    ASSERT_TRUE(SetAttribute(song, "user.com.apple.FinderInfo", ByteVector(32, 0)));
    auto plain = ReadMacFile(song);
    ExpectPlain(plain, song);
    // The empty attribute must not block the search: the sidecar after it still supplies the
    // information.
    WriteFile(dir.path() / "._song.aiff", SidecarBytes());
    ExpectFinderInfo(ReadMacFile(song), "TEXT", "ttxt");
}

TEST(Companions, ABareForkTakesItsFinderInformationFromASidecar) {
    TempFolder dir;
    const fs::path sounds = dir.path() / "Sounds";
    // The file's own bytes are a resource fork, with no wrapper around them.
    WriteFile(sounds, SoundFork());
    WriteFile(dir.path() / "._Sounds", AppleDouble({{9, FinderInfoBytes("sfil", "movr")}}));
    auto parts = ReadMacFile(sounds);
    EXPECT_EQ(parts.carrier, "bare-fork+appledouble-sidecar");
    ExpectFinderInfo(parts, "sfil", "movr");
    ExpectSoundFork(parts, 2);
    // The bytes of the file were taken as the fork, so nothing is left to be data.
    EXPECT_TRUE(parts.dataFork.empty());
}

struct DamagedSidecar {
    const char* name;
    std::function<ByteVector()> bytes;
    // True where the damage is confined to the fork and the Finder entry still counts
    bool keepsFinderInfo;
};

// A damaged sidecar never crashes the reader: an entry past its end discards the sidecar,
// a damaged fork inside it only the fork. The next carrier in order still answers.
TEST(Companions, DamagedSidecarsArePassedOver) {
    const DamagedSidecar cases[] = {
        {"entry past the end",
         [] {
             auto b = SidecarBytes();
             Put32(b, 26 + 12 + 4, 0x7FFFFFF0);  // the fork entry's offset
             return b;
         },
         false},
        {"entry length wraps around",
         [] {
             auto b = SidecarBytes();
             // The fork starts at 82, and 82 + 0xFFFFFFFF is 81 in 32 bits. A bounds check on a
             // 32-bit sum would let this entry through.
             Put32(b, 26 + 12 + 8, 0xFFFFFFFF);
             return b;
         },
         false},
        {"entry table past the end",
         [] {
             auto b = SidecarBytes();
             // 5000 entries would need a table of 26 + 12 * 5000 = 60026 bytes, far more than this
             // small sidecar has.
             Put16(b, 24, 5000);
             return b;
         },
         false},
        {"damaged fork",
         [] {
             auto fork = SoundFork();
             Put16(fork, fork.size() - 30, 0xFFFF);  // inside the map: breaks a reference
             fork.resize(fork.size() - 1);
             return AppleDouble({{9, FinderInfoBytes("TEXT", "ttxt")}, {2, fork}});
         },
         true},
        {"short Finder information",
         [] {
             // 12 bytes in place of the usual 32: the codes are there, but the record is not whole
             // and must count as absent.
             return AppleDouble({{9, FinderInfoBytes("TEXT", "ttxt", 0, 12)}});
         },
         false},
        {"unknown version",
         [] {
             auto b = SidecarBytes();
             // Only the version differs from a good sidecar, so the entries must be refused
             // although they could be read.
             Put32(b, 4, 0x00030000);
             return b;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path song = dir.path() / "dir" / "song.aiff";
        WriteFile(song, kData);
        WriteFile(song.parent_path() / "._song.aiff", c.bytes());
        auto parts = ReadMacFile(song);
        // No row leaves a usable fork, whatever becomes of its Finder information.
        EXPECT_FALSE(parts.resourceFork);
        EXPECT_EQ(bool(parts.finderInfo), c.keepsFinderInfo);
        EXPECT_EQ(DataOf(parts), kData);

        // A good sidecar further down the order is still found.
        WriteFile(dir.path() / "__MACOSX" / "dir" / "._song.aiff", SidecarBytes("WAVE", "none"));
        // The fork now comes from __MACOSX. The Finder information comes from there only if the
        // damaged sidecar, which stands earlier in the order, lost its own.
        parts = ReadMacFile(song);
        ExpectSoundFork(parts, 2);
        ExpectFinderInfo(parts, c.keepsFinderInfo ? "TEXT" : "WAVE",
                         c.keepsFinderInfo ? "ttxt" : "none");
    }
}

TEST(Companions, DamagedForkAttributeFallsBackToTheSidecar) {
    TempFolder dir;
    const fs::path song = dir.path() / "song.aiff";
    WriteFile(song, kData);
    REQUIRE_ATTRIBUTES(song);
    auto fork = SoundFork();
    // 40 bytes hold the 16-byte header of a fork but cannot hold a whole resource map after it.
    fork.resize(40);
    ASSERT_TRUE(SetAttribute(song, "user.com.apple.ResourceFork", fork));
    WriteFile(dir.path() / "._song.aiff", SidecarBytes());
    auto parts = ReadMacFile(song);
    ExpectSoundFork(parts, 2);
    // The damaged attribute gave nothing, so it has no part in the carrier's name.
    EXPECT_EQ(parts.carrier, "appledouble-sidecar");
}

TEST(Companions, AFileWithNoCarrierIsPlain) {
    TempFolder dir;
    const fs::path song = dir.path() / "song.aiff";
    WriteFile(song, Bytes("FORM\0\0\0\x10"
                          "AIFF"));
    // Sidecars of other files and a sidecar that is a folder are not this file's.
    WriteFile(dir.path() / "._other.aiff", SidecarBytes());
    fs::create_directories(dir.path() / ".AppleDouble" / "song.aiff");
    ExpectPlain(ReadMacFile(song), song);
}

}  // namespace
