/*
 * Checks the mapping between Unix paths and FSSpecs in both directions, and FSMakeFSSpec, which
 * resolves classic colon paths. A spec holds a volume, the ID of the parent directory and a name
 * of at most 63 bytes, so long names must be shortened and still lead back to the full path.
 * Directory IDs obtained from SpecFromPath are then used as starting points for FSMakeFSSpec. Two
 * tests change the process's current directory for a moment and restore it before going on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>

#include "TempFolder.h"
#include "files/FilePaths.h"

using vorlane::files::kLocalVolume;
using vorlane::files::PathFromSpec;
using vorlane::files::SpecFromPath;

namespace {

// Reads a lead byte, takes the sequence length from its top bits and then wants that many bytes
// less one of the form 10xxxxxx. For C3 A9, C3 >> 5 is 6, so two bytes are due and A9 fits; a name
// cut after C3 fails because the sequence runs past the end.
bool ValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += n;
    }
    return true;
}

// Builds a length byte followed by the text: "song.wav" becomes 8 and then its eight characters.
// The callers pass c_str() of the temporary straight into a call, which is as long as that pointer
// stays valid.
std::basic_string<unsigned char> Pascal(const std::string& s) {
    std::basic_string<unsigned char> p(1, static_cast<unsigned char>(s.size()));
    p.append(s.begin(), s.end());
    return p;
}

// Two bytes of volume, four of parent ID and 64 of name (a length byte and 63 characters) make 70.
// Natural alignment would move parID to offset 4, so the struct has to stay packed.
TEST(FSSpecLayout, SeventyBytesInClassicOrder) {
    EXPECT_EQ(sizeof(FSSpec), 70u);
    EXPECT_EQ(offsetof(FSSpec, vRefNum), 0u);
    EXPECT_EQ(offsetof(FSSpec, parID), 2u);
    EXPECT_EQ(offsetof(FSSpec, name), 6u);
}

TEST(SpecFromPath, NamesRoundTripExactly) {
    TempFolder dir;
    const std::string longName = std::string(90, 'a') + " take two.flac";
    const std::string longerUtf8 = std::string(30, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" +
                                   std::string(40, 'y') + ".wav";  // cut point inside "é"s
    // A colon separates folders in classic paths, so it turns into a slash in the spec, which no
    // Unix file name can contain, and the swap can be undone. The utf-8 name is split into two
    // literals because an "e" right after \x9F would be read as one more hex digit.
    struct Case {
        const char* what;
        std::string name;
        std::string expectedSpecName;  // empty: do not check
    } cases[] = {
        {"ordinary", "take one.wav", "take one.wav"},
        {"colon", "a:b:c.aiff", "a/b/c.aiff"},
        {"utf-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x80\x94 \xE9\x9F\xB3\xE6\xA5\xBD.mp3",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x80\x94 \xE9\x9F\xB3\xE6\xA5\xBD.mp3"},
        {"exactly 63 bytes", std::string(63, 'n'), std::string(63, 'n')},
        {"long", longName, ""},
        {"long with colon", std::string(70, 'c') + ":x.ogg", ""},
        {"long utf-8", longerUtf8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / c.name;
        WriteFile(path, "x");
        FSSpec spec;
        ASSERT_EQ(SpecFromPath(path, &spec), noErr);
        EXPECT_EQ(+spec.vRefNum, kLocalVolume);
        std::string name = SpecName(spec);
        // The name field has room for 63 bytes after its length byte. Shortening must also keep
        // whole UTF-8 characters, which the check below covers.
        EXPECT_LE(name.size(), 63u);
        EXPECT_EQ(name.find(':'), std::string::npos);
        EXPECT_TRUE(ValidUtf8(name)) << name;
        if (!c.expectedSpecName.empty()) {
            EXPECT_EQ(name, c.expectedSpecName);
        }
        // The full path must return even for the names of 72 bytes and more, whose spec cannot
        // hold them whole.
        auto back = PathFromSpec(spec);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, path);
        FInfo info;
        EXPECT_EQ(FSpGetFInfo(&spec, &info), noErr);
    }
}

TEST(SpecFromPath, LongNamesKeepTheirExtensionAndStayDistinct) {
    TempFolder dir;
    // The two names differ first at byte 82, so simply cutting them at 63 bytes would make them
    // equal. Neither file is created, so the way back from spec to path cannot depend on finding
    // it in the folder.
    std::string first = dir / (std::string(80, 'q') + "-1.flac");
    std::string second = dir / (std::string(80, 'q') + "-2.flac");
    FSSpec a, b, again;
    ASSERT_EQ(SpecFromPath(first, &a), noErr);
    ASSERT_EQ(SpecFromPath(second, &b), noErr);
    ASSERT_EQ(SpecFromPath(first, &again), noErr);
    EXPECT_NE(SpecName(a), SpecName(b));
    EXPECT_EQ(SpecName(a), SpecName(again));
    EXPECT_EQ(SpecName(a).substr(SpecName(a).size() - 5), ".flac");
    EXPECT_EQ(PathFromSpec(a), first);
    EXPECT_EQ(PathFromSpec(b), second);
}

TEST(SpecFromPath, DirectoryIdsAreStable) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "sub");
    FSSpec inDir1, inDir2, inSub, subItself, root, atRoot;
    ASSERT_EQ(SpecFromPath(dir / "one", &inDir1), noErr);
    ASSERT_EQ(SpecFromPath(dir / "two", &inDir2), noErr);
    ASSERT_EQ(SpecFromPath(dir / "sub/three", &inSub), noErr);
    ASSERT_EQ(SpecFromPath(dir / "sub", &subItself), noErr);
    EXPECT_EQ(+inDir1.parID, +inDir2.parID);
    EXPECT_NE(+inDir1.parID, +inSub.parID);
    // A spec names an item inside its parent, so the one for "sub" carries the ID of the folder
    // around it and not the ID of "sub".
    EXPECT_EQ(+subItself.parID, +inDir1.parID);
    EXPECT_EQ(SpecName(subItself), "sub");

    // The root has no parent directory, so its spec carries the special ID fsRtParID, while items
    // directly in the root carry fsRtDirID.
    ASSERT_EQ(SpecFromPath("/", &root), noErr);
    EXPECT_EQ(+root.parID, fsRtParID);
    EXPECT_EQ(PathFromSpec(root), "/");
    ASSERT_EQ(SpecFromPath("/etc", &atRoot), noErr);
    EXPECT_EQ(+atRoot.parID, fsRtDirID);

    // Other spellings of the same directory give the same ID.
    FSSpec spelled;
    ASSERT_EQ(SpecFromPath(dir.path() + "/./sub/../sub//three", &spelled), noErr);
    EXPECT_EQ(+spelled.parID, +inSub.parID);
    EXPECT_EQ(SpecName(spelled), "three");
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    FSSpec relative;
    // EXPECT and not ASSERT: returning here would leave the whole process in the temporary folder.
    EXPECT_EQ(SpecFromPath("sub/three", &relative), noErr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(+relative.parID, +inSub.parID);
}

TEST(SpecFromPath, ErrorsAndUnknownSpecs) {
    TempFolder dir;
    FSSpec spec;
    // A missing parent folder is an error, but a missing last part is not: "f" below is accepted
    // although it was not created.
    EXPECT_EQ(SpecFromPath(dir / "missing/file", &spec), dirNFErr);
    EXPECT_EQ(SpecFromPath("", &spec), bdNamErr);
    // The explicit length keeps the zero byte in the string; without it the name would end after
    // "a".
    EXPECT_EQ(SpecFromPath(std::string("a\0b", 3), &spec), bdNamErr);

    ASSERT_EQ(SpecFromPath(dir / "f", &spec), noErr);
    FSSpec foreign = spec;
    foreign.vRefNum = 7;
    EXPECT_FALSE(PathFromSpec(foreign).has_value());
    FSSpec unknownDir = spec;
    unknownDir.parID = 0x7FFFFFF0;
    EXPECT_FALSE(PathFromSpec(unknownDir).has_value());
    // The name is set to ".." by hand. It would lead out of the parent directory, so it must not
    // become a path.
    FSSpec dots = spec;
    dots.name[0] = 2;
    dots.name[1] = dots.name[2] = '.';
    EXPECT_FALSE(PathFromSpec(dots).has_value());
}

TEST(FSMakeFSSpec, NamesAndRelativePaths) {
    TempFolder dir;
    std::filesystem::create_directories(dir / "sub/deeper");
    WriteFile(dir / "sub/song.wav", "x");
    WriteFile(dir / "top.wav", "x");
    FSSpec dirSpec;
    ASSERT_EQ(SpecFromPath(dir / "sub/song.wav", &dirSpec), noErr);
    // The parent ID of a file in "sub" is the ID of "sub" itself, the folder from which the names
    // below are resolved.
    SInt32 subID = dirSpec.parID;

    // A leading colon marks a path relative to the given directory, and a further colon goes up
    // one level: ":deeper::song.wav" enters "deeper", returns to "sub" and finds the song there.
    // An empty name means the directory itself. With fnfErr the spec is filled in all the same,
    // ready for creating the file, so its path is checked too.
    struct Case {
        const char* name;
        OSErr expected;
        std::string path;
    } cases[] = {
        {"song.wav", noErr, dir / "sub/song.wav"},
        {":song.wav", noErr, dir / "sub/song.wav"},
        {"::top.wav", noErr, dir / "top.wav"},
        {":deeper:", noErr, dir / "sub/deeper"},
        {":deeper::song.wav", noErr, dir / "sub/song.wav"},
        {"", noErr, dir / "sub"},
        {"absent.wav", fnfErr, dir / "sub/absent.wav"},
        {":deeper:absent.wav", fnfErr, dir / "sub/deeper/absent.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FSSpec spec{};
        EXPECT_EQ(FSMakeFSSpec(kLocalVolume, subID, Pascal(c.name).c_str(), &spec), c.expected);
        EXPECT_EQ(PathFromSpec(spec), c.path);
    }

    FSSpec spec;
    EXPECT_EQ(FSMakeFSSpec(kLocalVolume, subID, Pascal(":nowhere:song.wav").c_str(), &spec),
              dirNFErr);
    EXPECT_EQ(FSMakeFSSpec(5, subID, Pascal("song.wav").c_str(), &spec), nsvErr);
    EXPECT_EQ(FSMakeFSSpec(kLocalVolume, 0x7FFFFFF0, Pascal("song.wav").c_str(), &spec), dirNFErr);
    // Without a leading colon, the part before the first colon is a volume name, and an unknown
    // one fails although the volume number is valid.
    EXPECT_EQ(FSMakeFSSpec(kLocalVolume, subID, Pascal("OtherDisk:song.wav").c_str(), &spec),
              nsvErr);
    // Volume 0 and directory 0 are the default volume and the current directory.
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The result is kept and checked after the old directory is restored, so a failure cannot
    // leave the process elsewhere.
    OSErr inCurrent = FSMakeFSSpec(0, 0, Pascal(":sub:song.wav").c_str(), &spec);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(inCurrent, noErr);
    EXPECT_EQ(PathFromSpec(spec), dir / "sub/song.wav");

    // A null name acts like an empty one and gives the directory itself.
    EXPECT_EQ(FSMakeFSSpec(kLocalVolume, fsRtDirID, nullptr, &spec), noErr);
    EXPECT_EQ(PathFromSpec(spec), "/");
}

}  // namespace
