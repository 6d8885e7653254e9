#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "TempFolder.h"
#include "files/FilePaths.h"

using vorlane::files::kLocalVolume;
using vorlane::files::SpecFromPath;

namespace {

FSSpec SpecOf(const std::string& path) {
    // A failure is noted with EXPECT because the ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    FSSpec spec{};
    EXPECT_EQ(SpecFromPath(path, &spec), noErr) << path;
    return spec;
}

std::string TypeOf(const std::string& path) {
    FSSpec spec = SpecOf(path);
    FInfo info{};
    OSErr err = FSpGetFInfo(&spec, &info);
    // The error goes back as text, so a comparison with a type such as "WAVE" fails and shows the
    // code.
    if (err != noErr)
        return "error " + std::to_string(err);
    // The unary plus makes a temporary copy, so the macro binds its reference to that and not to
    // the field inside the struct.
    EXPECT_EQ(+info.fdCreator, FourCC("????")) << path;
    return FourCCText(info.fdType);
}

// Sound files of each kind, made by the ffmpeg tool, named so that the name says nothing.
TEST(FSpGetFInfo, TypeComesFromTheContents) {
    TempFolder dir;
    struct Case {
        const char* args;
        const char* type;
    } cases[] = {
        {"-c:a pcm_s16le -f wav", "WAVE"},
        {"-c:a pcm_s16be -f aiff", "AIFF"},
        {"-c:a pcm_f32be -f aiff", "AIFC"},
        {"-c:a libmp3lame -f mp3", "MPG3"},
        {"-c:a libmp3lame -id3v2_version 0 -f mp3", "MPG3"},
        {"-c:a flac -f flac", "FLAC"},
        {"-c:a libvorbis -f ogg", "OggV"},
        {"-c:a libopus -f ogg", "Opus"},
        {"-c:a flac -f ogg", "OggS"},
        {"-c:a aac -f ipod", "M4A "},
        {"-c:a aac -f mp4", "mpg4"},
        {"-c:a pcm_s16be -f mov", "MooV"},
        {"-c:a aac -f adts", "AAC "},
        {"-c:a pcm_mulaw -f au", "ULAW"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The counter gives each clip its own file, and the .txt ending would mislead a lookup
        // that went by the name.
        std::string path = dir / ("clip-" + std::to_string(++n) + ".txt");
        ASSERT_TRUE(
            RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                       "sine=frequency=440:duration=0.3 -ar 48000 " +
                       std::string(c.args) + " " + Quoted(path)));
        EXPECT_EQ(TypeOf(path), c.type);
    }

    // The reverse case: a sound file's name on plain text, or on no bytes, must not produce a
    // type.
    WriteFile(dir / "notes.wav", "These are notes, not sound.\n");
    EXPECT_EQ(TypeOf(dir / "notes.wav"), "????");
    WriteFile(dir / "empty.aiff", "");
    EXPECT_EQ(TypeOf(dir / "empty.aiff"), "????");
}

TEST(FSpGetFInfo, FinderInfoAttributeWins) {
    TempFolder dir;
    std::string path = dir / "described";
    WriteFile(path, "RIFF\x24\0\0\0WAVEfmt ");  // looks like a WAVE file
    // The fields are big-endian: after type and creator, 01 00 is the flags 0x0100, 00 10 the
    // vertical and 00 20 the horizontal position. The sixteen bytes not listed are zero.
    unsigned char raw[32] = {'s',  'f',  'i',  'l',  'm',  'o',  'v',  'r',
                             0x01, 0x00, 0x00, 0x10, 0x00, 0x20, 0x00, 0x00};
    ASSERT_EQ(setxattr(path.c_str(), "user.com.apple.FinderInfo", raw, sizeof raw, 0), 0);
    FSSpec spec = SpecOf(path);
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(FourCCText(info.fdType), "sfil");
    EXPECT_EQ(FourCCText(info.fdCreator), "movr");
    EXPECT_EQ(+info.fdFlags, 0x0100);
    EXPECT_EQ(+info.fdLocation.v, 0x10);
    EXPECT_EQ(+info.fdLocation.h, 0x20);
}

TEST(FSpGetFInfo, Errors) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "folder");
    FInfo info{};

    // A spec can be made for a file that does not exist as long as its folder does, so the error
    // comes from the lookup and not from SpecOf.
    FSSpec missing = SpecOf(dir / "missing.wav");
    EXPECT_EQ(FSpGetFInfo(&missing, &info), fnfErr);
    FSSpec folder = SpecOf(dir / "folder");
    EXPECT_EQ(FSpGetFInfo(&folder, &info), notAFileErr);
    // Starting from a copy of the spec for the missing file, one field is spoilt at a time. The
    // expected codes show that a bad directory or volume is reported ahead of the missing file.
    FSSpec unknownDir = missing;
    unknownDir.parID = 0x7FFFFFF0;
    EXPECT_EQ(FSpGetFInfo(&unknownDir, &info), dirNFErr);
    FSSpec foreign = missing;
    foreign.vRefNum = 9;
    EXPECT_EQ(FSpGetFInfo(&foreign, &info), nsvErr);
    EXPECT_EQ(FSpGetFInfo(nullptr, &info), paramErr);

    // A named pipe is never opened, so asking about it cannot block.
    std::string pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(TypeOf(pipe), "????");
}

// Run by an ordinary user (a child process that gives up root, when the test runs as root),
// a file that may not be read reports permErr.
TEST(FSpGetFInfo, UnreadableFileGivesPermErr) {
    char templ[] = "/tmp/files-test-perm-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string dir = templ;
    // mkdtemp makes the folder for its owner alone. Others must be able to pass through it, or the
    // child would fail at the folder and not at the file.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string path = dir + "/locked.wav";
    WriteFile(path, "RIFF\0\0\0\0WAVE");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // The spec is made before the fork, so the child finds it, and whatever was recorded in memory
    // with it, in its copy of the process.
    FSSpec spec = SpecOf(path);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because setgid would be refused once setuid has given up root.
        // Exit status 100 tells this failure apart from a wrong lookup result, which is 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        FInfo info{};
        // _exit ends the child without running the parent's exit handlers or flushing its copied
        // output buffers a second time.
        _exit(FSpGetFInfo(&spec, &info) == permErr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Removed ahead of the checks on the child's status, since a failed ASSERT returns at once and
    // would leave the folder behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PBHGetFInfoSync, FileParamLookUpByName) {
    TempFolder dir;
    std::string path = dir / "tone";
    ASSERT_TRUE(
        RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                   "sine=duration=0.2 -c:a pcm_s16le -f wav " +
                   Quoted(path)));
    FSSpec spec = SpecOf(path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);

    HParamBlockRec pb{};
    pb.fileParam.ioCompletion = nullptr;
    pb.fileParam.ioNamePtr = spec.name;
    pb.fileParam.ioVRefNum = spec.vRefNum;
    pb.fileParam.ioDirID = spec.parID;
    pb.fileParam.ioFDirIndex = 0;
    // A value other than noErr, so the check below proves that the call wrote the result.
    pb.fileParam.ioResult = 1;
    ASSERT_EQ(PBHGetFInfoSync(&pb), noErr);
    EXPECT_EQ(+pb.fileParam.ioResult, noErr);
    EXPECT_EQ(FourCCText(pb.fileParam.ioFlFndrInfo.fdType), "WAVE");
    EXPECT_EQ(+pb.fileParam.ioFlLgLen, SInt32(st.st_size));
    EXPECT_GE(+pb.fileParam.ioFlPyLen, +pb.fileParam.ioFlLgLen);
    EXPECT_EQ(+pb.fileParam.ioFlRLgLen, 0);
    // The directory ID and name pointer must come back as they went in; the lookups below reuse
    // the same block and rely on it.
    EXPECT_EQ(+pb.fileParam.ioDirID, +spec.parID);
    EXPECT_EQ(StringPtr(pb.fileParam.ioNamePtr), spec.name);
    struct tm local {};
    localtime_r(&st.st_mtime, &local);
    // Classic Mac dates count seconds from 1904 in local time, hence the constant from 1904 to
    // 1970 plus the zone's offset. An mtime of 0 in a zone one hour ahead gives 2082848400.
    EXPECT_EQ(+pb.fileParam.ioFlMdDat, UInt32(st.st_mtime + 2082844800 + local.tm_gmtoff));
    EXPECT_NE(+pb.fileParam.ioFlCrDat, 0u);

    // A Pascal string: the first byte is the length, 7 for "absent!".
    Str63 missing = {7, 'a', 'b', 's', 'e', 'n', 't', '!'};
    pb.fileParam.ioNamePtr = missing;
    EXPECT_EQ(PBHGetFInfoSync(&pb), fnfErr);
    EXPECT_EQ(+pb.fileParam.ioResult, fnfErr);

    // The good name is put back so that the index is the one thing wrong; below, the index is
    // reset before the volume is spoilt.
    pb.fileParam.ioNamePtr = spec.name;
    pb.fileParam.ioFDirIndex = 1;
    EXPECT_EQ(PBHGetFInfoSync(&pb), paramErr);
    EXPECT_EQ(+pb.fileParam.ioResult, paramErr);

    pb.fileParam.ioFDirIndex = 0;
    pb.fileParam.ioVRefNum = 3;
    EXPECT_EQ(PBHGetFInfoSync(&pb), nsvErr);
}

}  // namespace
