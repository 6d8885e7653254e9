// The carriers of a file are decoded once for the look-ups of one play, and a file or sidecar
// that changes is read afresh: the kept answer is never stale.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "CarrierAsserts.h"
#include "files/carriers/MacFileCache.h"

using namespace vorlane::testing;
using vorlane::files::ReadMacFile;
namespace fs = std::filesystem;
namespace carriers = vorlane::files::carriers;

namespace {

const ByteVector kData = Bytes("plain audio bytes");

// Entry 9 holds the Finder information and entry 2 the resource fork. The creator is the same for
// each sidecar, so the type alone tells which version was read.
ByteVector Sidecar(const char* type) {
    return AppleDouble({{9, FinderInfoBytes(type, "ttxt")}, {2, SoundFork()}});
}

// Waits (at most 5 s) until the file and its sidecars have gone unchanged long enough for
// their answer to be kept (folders need not settle).
void WaitUntilSettled(const fs::path& file) {
    // A steady clock keeps the limit at 5 s even if the wall clock is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const int64_t settle = std::chrono::nanoseconds(carriers::kSettleTime).count();
    for (;;) {
        // A new snapshot each round, since the stamps are measured against the time it was taken.
        const carriers::Snapshot s = carriers::TakeSnapshot(file);
        bool settled = true;
        // A carrier that does not exist has nothing to settle, and folders are left out; every
        // other stamp must be older than the settle time.
        for (const carriers::Stamp& stamp : s.stamps)
            settled =
                settled && (!stamp.exists || stamp.folder || stamp.changed < s.taken - settle);
        if (settled)
            return;
        // A failed ASSERT leaves only this helper; the test that called it goes on and is reported
        // as failed.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the clock does not move";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Counts the lines written to stderr over three look-ups. A decoder that ran again on each look-up
// would report the same damage three times.
TEST(KeptAnswers, ADamagedCarrierIsDecodedAndReportedOnceForTheLookUpsOfAPlay) {
    TempFolder dir;
    const fs::path file = dir.path() / "sound.hqx";
    std::string text = BinHex("sound", "TEXT", "ttxt", 0, kData, SoundFork());
    // Whatever character stands in the middle, it is replaced by a different one, and both letters
    // belong to the BinHex alphabet.
    text[text.size() / 2] = text[text.size() / 2] == 'a' ? 'b' : 'a';  // a CRC mismatch
    WriteFile(file, text);
    // An answer for a file changed a moment ago is not kept, so without the wait the damage could
    // be reported more than once.
    WaitUntilSettled(file);
    ::testing::internal::CaptureStderr();
    // The damaged file must come back as a plain one, from the first look-up as well as from the
    // kept answer.
    for (int lookUp = 0; lookUp < 3; ++lookUp)
        ExpectPlain(ReadMacFile(file), file);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// One row: the folder as first read, what happens to it, and the Finder type expected on either
// side.
struct Change {
    const char* name;
    std::function<void(const fs::path& dir)> before;  // the folder as first read
    std::function<void(const fs::path& dir)> change;
    const char* typeBefore;  // nullptr: no Finder information
    // nullptr: the Finder information must be gone after the change
    const char* typeAfter;
};

// Each row reads the file, changes it or a sidecar, and reads again in the same process. An answer
// kept from the first read would show the old type.
TEST(KeptAnswers, EveryChangeToTheFileOrASidecarIsSeen) {
    auto song = [](const fs::path& d) { return d / "archive" / "song.aiff"; };
    const Change changes[] = {
        {"BinHex rewritten in place, same size",
         [&](const fs::path& d) {
             WriteFile(song(d), BinHex("song", "TEXT", "ttxt", 0, kData, SoundFork()));
         },
         [&](const fs::path& d) {
             // Both types have four letters, so the name and the size stay the same and cannot
             // give the change away.
             WriteFile(song(d), BinHex("song", "AIFF", "ttxt", 0, kData, SoundFork()));
         },
         "TEXT", "AIFF"},
        {"BinHex replaced by another file",
         [&](const fs::path& d) {
             WriteFile(song(d), BinHex("song", "TEXT", "ttxt", 0, kData, SoundFork()));
         },
         [&](const fs::path& d) {
             WriteFile(d / "new", BinHex("song", "WAVE", "ttxt", 0, kData, SoundFork()));
             // The rename puts a different file under the old name, where the rows above write
             // into the existing one.
             fs::rename(d / "new", song(d));
         },
         "TEXT", "WAVE"},
        {"MacBinary fork changed in place",
         [&](const fs::path& d) {
             WriteFile(song(d), MacBinary(MacBinaryVersion::kII, "song", "TEXT", "ttxt", 0, kData,
                                          SoundFork()));
         },
         [&](const fs::path& d) {
             WriteFile(song(d), MacBinary(MacBinaryVersion::kII, "song", "AIFF", "ttxt", 0, kData,
                                          SoundFork()));
         },
         "TEXT", "AIFF"},
        {"._ sidecar rewritten",
         [&](const fs::path& d) {
             WriteFile(song(d), kData);
             WriteFile(d / "archive" / "._song.aiff", Sidecar("TEXT"));
         },
         [&](const fs::path& d) { WriteFile(d / "archive" / "._song.aiff", Sidecar("pref")); },
         "TEXT", "pref"},
        {"._ sidecar added", [&](const fs::path& d) { WriteFile(song(d), kData); },
         [&](const fs::path& d) { WriteFile(d / "archive" / "._song.aiff", Sidecar("pref")); },
         nullptr, "pref"},
        {"._ sidecar removed",
         [&](const fs::path& d) {
             WriteFile(song(d), kData);
             WriteFile(d / "archive" / "._song.aiff", Sidecar("TEXT"));
         },
         [&](const fs::path& d) { fs::remove(d / "archive" / "._song.aiff"); }, "TEXT", nullptr},
        {"__MACOSX sidecar added", [&](const fs::path& d) { WriteFile(song(d), kData); },
         [&](const fs::path& d) {
             // Neither __MACOSX nor the folder in it exists at the first read; WriteFile makes
             // them, so the place itself is new as well.
             WriteFile(d / "__MACOSX" / "archive" / "._song.aiff", Sidecar("pref"));
         },
         nullptr, "pref"},
        {"unar's NAME.rsrc added", [&](const fs::path& d) { WriteFile(song(d), kData); },
         [&](const fs::path& d) { WriteFile(d / "archive" / "song.aiff.rsrc", Sidecar("pref")); },
         nullptr, "pref"},
        {"%NAME rewritten",
         [&](const fs::path& d) {
             WriteFile(song(d), kData);
             WriteFile(d / "archive" / "%song.aiff", Sidecar("TEXT"));
         },
         [&](const fs::path& d) { WriteFile(d / "archive" / "%song.aiff", Sidecar("pref")); },
         "TEXT", "pref"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        c.before(dir.path());
        // The first answer has to be one that may be kept. Otherwise the second read would decode
        // afresh anyway and the row would prove nothing.
        WaitUntilSettled(song(dir.path()));
        auto first = ReadMacFile(song(dir.path()));
        if (c.typeBefore)
            ExpectFinderInfo(first, c.typeBefore, "ttxt");
        else
            EXPECT_FALSE(first.finderInfo);
        c.change(dir.path());
        // There is no wait here: the change must show at once, not after the file has settled
        // again.
        auto second = ReadMacFile(song(dir.path()));
        if (c.typeAfter) {
            ExpectFinderInfo(second, c.typeAfter, "ttxt");
            // Every change that leaves a type also leaves a fork with two sounds, so the fork must
            // arrive along with the new type.
            ExpectSoundFork(second, 2);
        } else {
            EXPECT_FALSE(second.finderInfo);
        }
        // The data fork is the same in every row, whether it lies in the file as it is or inside
        // BinHex or MacBinary.
        EXPECT_EQ(DataOf(second), kData);
    }
}

// Waits (at most 5 s) until each folder has gone unchanged long enough to stand for the
// sidecars it does not hold.
void WaitUntilFoldersSettled(std::initializer_list<fs::path> folders) {
    // One deadline covers all the folders of a call, not 5 s for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (const fs::path& folder : folders) {
        for (;;) {
            struct stat st {};
            struct timespec now {};
            ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
            // File times come from the wall clock, so the age has to be taken from the same clock
            // and not from the steady one above.
            clock_gettime(CLOCK_REALTIME, &now);
            // The nanosecond difference may be negative, and the sum still comes out right: from 8
            // s 900 ns to 10 s 100 ns is 2 s less 800 ns.
            const auto age = std::chrono::seconds(now.tv_sec - st.st_ctim.tv_sec) +
                             std::chrono::nanoseconds(now.tv_nsec - st.st_ctim.tv_nsec);
            // Twice the settle time leaves a margin over the age that the cache itself asks for.
            if (age > 2 * carriers::kSettleTime)
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the clock does not move";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// Once the folders have settled, their own times are what shows a sidecar that appears in
// them: each place a sidecar can appear in, down to a folder inside an archive's __MACOSX.
TEST(KeptAnswers, ASidecarAddedToASettledFolderIsSeen) {
    struct Case {
        const char* name;
        std::vector<const char*> folders;  // made first, under the test's folder
        const char* sidecar;               // written once they have settled
    };
    const Case cases[] = {
        {"._NAME", {"archive"}, "archive/._song.aiff"},
        {".AppleDouble/NAME",
         {"archive", "archive/.AppleDouble"},
         "archive/.AppleDouble/song.aiff"},
        {"__MACOSX/archive/._NAME",
         {"archive", "__MACOSX", "__MACOSX/archive"},
         "__MACOSX/archive/._song.aiff"},
        {"NAME.rsrc", {"archive"}, "archive/song.aiff.rsrc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path song = dir.path() / "archive" / "song.aiff";
        // The folders are made before the first read, so that writing the sidecar later adds a
        // name to an existing folder and creates no folder on the way.
        for (const char* folder : c.folders)
            fs::create_directories(dir.path() / folder);
        WriteFile(song, kData);
        // This must follow the write of the song, which also changes the time of the archive
        // folder.
        WaitUntilSettled(song);
        for (const char* folder : c.folders)
            WaitUntilFoldersSettled({dir.path() / folder});
        // The top folder comes last; it changed when archive and __MACOSX were made in it.
        WaitUntilFoldersSettled({dir.path()});
        EXPECT_FALSE(ReadMacFile(song).finderInfo);
        EXPECT_FALSE(ReadMacFile(song).finderInfo);  // the kept answer
        // The song itself is not touched, so nothing about that file can reveal the sidecar.
        WriteFile(dir.path() / c.sidecar, Sidecar("pref"));
        const auto after = ReadMacFile(song);
        ExpectFinderInfo(after, "pref", "ttxt");
        ExpectSoundFork(after, 2);
    }
}

TEST(KeptAnswers, AnAttributeSetOnTheFileIsSeen) {
    TempFolder dir;
    const fs::path file = dir.path() / "song.aiff";
    WriteFile(file, kData);
    // The probe tells whether the file system takes such attributes at all; a skip ends the test
    // here.
    if (!SetAttribute(file, "user.vorlane.probe", {1}))
        GTEST_SKIP() << "no user extended attributes here";
    // Setting the probe changed the file's status time, so the wait comes after it.
    WaitUntilSettled(file);
    EXPECT_FALSE(ReadMacFile(file).finderInfo);
    // An attribute changes neither the size nor the modification time of a file, only its status
    // time. A cache that compared just the first two would miss this.
    ASSERT_TRUE(SetAttribute(file, "user.com.apple.FinderInfo", FinderInfoBytes("pref", "ttxt")));
    ExpectFinderInfo(ReadMacFile(file), "pref", "ttxt");
}

TEST(KeptAnswers, AKeptForkThatLiesInAFileIsReadAgainFromIt) {
    TempFolder dir;
    const fs::path file = dir.path() / "song.bin";
    // With an empty data fork the resource fork follows the 128-byte header directly, at offset
    // 128.
    WriteFile(file, MacBinary(MacBinaryVersion::kII, "song", "sfil", "ttxt", 0, {}, SoundFork()));
    WaitUntilSettled(file);
    auto first = ReadMacFile(file);
    auto second = ReadMacFile(file);
    ExpectSoundFork(second, 2);
    // The kept answer must still name the place in the file, and the bytes there must equal the
    // fork it hands out.
    ExpectForkLocation(second, true);
    EXPECT_EQ(*first.resourceFork, *second.resourceFork);
}

}  // namespace
