// Sidecars are believed only when the data file's owner or the user reading made them: another
// local user who can write a shared folder (as anyone can write /tmp) must not decide what a
// file is or what it plays. The other user here is nobody, run through runuser; the folder is
// made under /tmp with mode 1777 so that nobody can write it wherever the build tree lies.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "CarrierAsserts.h"

using namespace vorlane::testing;
using vorlane::files::ReadMacFile;
namespace fs = std::filesystem;

namespace {

ByteVector SidecarBytes() {
    return AppleDouble({{9, FinderInfoBytes("pref", "xxxx")}, {2, SoundFork()}});
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A folder under /tmp that every user may write in (sticky, as /tmp itself), removed at the end.
class SharedFolder {
  public:
    SharedFolder() {
        std::string tmpl = "/tmp/vorlane-shared-XXXXXX";
        if (mkdtemp(tmpl.data()) && chmod(tmpl.c_str(), 01777) == 0)
            path_ = tmpl;
    }
    ~SharedFolder() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Runs a shell command line as nobody; true when it succeeds.
bool AsNobody(const std::string& command) {
    return std::system(("runuser -u nobody -- sh -c " + Quoted(command)).c_str()) == 0;
}

// nobody writes the sidecar bytes (copied from staging, which every user may read) to path,
// making the folders on the way.
bool PlantAsNobody(const fs::path& staging, const fs::path& path) {
    return AsNobody("mkdir -p " + Quoted(path.parent_path().string()) + " && cp " +
                    Quoted(staging.string()) + " " + Quoted(path.string()));
}

#define REQUIRE_ANOTHER_USER()                                                        \
    do {                                                                              \
        if (geteuid() != 0 || std::system("command -v runuser >/dev/null 2>&1") != 0) \
            GTEST_SKIP() << "needs root and runuser to act as another user";          \
    } while (0)

TEST(Ownership, SidecarsPlantedByAnotherUserAreIgnored) {
    REQUIRE_ANOTHER_USER();
    struct Case {
        const char* name;
        // Where nobody plants the sidecar of dir/archive/sub/song.aiff.
        std::function<fs::path(const fs::path& dir)> where;
    };
    const Case cases[] = {
        {"._ sidecar", [](const fs::path& d) { return d / "archive/sub/._song.aiff"; }},
        {".AppleDouble folder",
         [](const fs::path& d) { return d / "archive/sub/.AppleDouble/song.aiff"; }},
        {"__MACOSX beside the folder",
         [](const fs::path& d) { return d / "archive/__MACOSX/sub/._song.aiff"; }},
        {"__MACOSX in the shared folder",
         [](const fs::path& d) { return d / "__MACOSX/archive/sub/._song.aiff"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedFolder dir;
        ASSERT_FALSE(dir.path().empty());
        const fs::path song = dir.path() / "archive/sub/song.aiff";
        WriteFile(song, Bytes("plain audio bytes"));
        // Folders of the data file's owner that another user may write, as /tmp is.
        fs::permissions(dir.path() / "archive", fs::perms(01777));
        fs::permissions(dir.path() / "archive/sub", fs::perms(01777));
        const fs::path staging = dir.path() / "staging";
        WriteFile(staging, SidecarBytes());
        fs::permissions(staging, fs::perms(0644));
        ASSERT_TRUE(PlantAsNobody(staging, c.where(dir.path())));

        ExpectPlain(ReadMacFile(song), song);
    }
}

TEST(Ownership, AnotherUsersFolderIsNotSearchedForArchiveSidecars) {
    REQUIRE_ANOTHER_USER();
    SharedFolder dir;
    ASSERT_FALSE(dir.path().empty());
    // nobody's folder holds a folder of root's with the song; a sidecar that root's own tools
    // wrote into nobody's __MACOSX does not count, for nobody may have put it there.
    ASSERT_TRUE(AsNobody("mkdir -p " + Quoted((dir.path() / "theirs/__MACOSX/sub").string()) +
                         " && chmod -R 777 " + Quoted((dir.path() / "theirs").string())));
    const fs::path song = dir.path() / "theirs/sub/song.aiff";
    WriteFile(song, Bytes("plain audio bytes"));
    WriteFile(dir.path() / "theirs/__MACOSX/sub/._song.aiff", SidecarBytes());
    ExpectPlain(ReadMacFile(song), song);
}

TEST(Ownership, SidecarsOfTheDataFilesOwnerCount) {
    REQUIRE_ANOTHER_USER();
    SharedFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path staging = dir.path() / "staging";
    WriteFile(staging, SidecarBytes());
    fs::permissions(staging, fs::perms(0644));
    // nobody's own song and nobody's sidecar beside it: read by root, it is what nobody says.
    const fs::path song = dir.path() / "song.aiff";
    ASSERT_TRUE(AsNobody("printf 'plain audio bytes' > " + Quoted(song.string())));
    ASSERT_TRUE(PlantAsNobody(staging, dir.path() / "._song.aiff"));
    auto parts = ReadMacFile(song);
    EXPECT_EQ(parts.carrier, "appledouble-sidecar");
    ExpectFinderInfo(parts, "pref", "xxxx");
    ExpectSoundFork(parts, 2);
}

}  // namespace
