// The libraries loaded ahead for the files a process starts with are the ones their opening
// loads: none for uncompressed WAV and AIFF, FLAC, MP3, Ogg Vorbis and Opus, and nothing is read
// from what is not a regular file.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "MovieTestSupport.h"
#include "movies/LaunchPreload.h"

using namespace movietest;
using vorlane::movies::LibrariesToOpen;
using vorlane::movies::LibraryNeeds;

namespace {

// Encodes half a second of stereo tone once per case and compares what LibrariesToOpen answers for
// the finished file with the case's expected LibraryNeeds. A separate test passes it a pipe, a
// folder, a missing path, an empty file and plain text, all of which must need nothing.
struct Case {
    // Also the key of Make's cache: a name already in the fixture folder is returned without
    // encoding, so cases need distinct names.
    const char* file;
    std::vector<std::string> encode;
    LibraryNeeds needs;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.file;
}

// Every case expects neither library or both, never just one.
constexpr LibraryNeeds kNothing{false, false};
constexpr LibraryNeeds kBoth{true, true};

class LaunchFiles : public ::testing::TestWithParam<Case> {};

TEST_P(LaunchFiles, NeedWhatTheirOpeningLoads) {
    const Case& c = GetParam();
    // The case's options come after the tone's, so in six.ogg "-ac 6" overrides the "-ac 2" from
    // Tone.
    std::string path = Make(c.file, Concat(Tone(44100, 0.5, 2), c.encode));
    EXPECT_EQ(LibrariesToOpen(path), c.needs);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LaunchFiles,
    ::testing::Values(Case{"s16.wav", {"-c:a", "pcm_s16le"}, kNothing},
                      Case{"s16.aiff", {"-c:a", "pcm_s16be"}, kNothing},
                      Case{"sowt.aifc", {"-f", "aiff", "-c:a", "pcm_s16le"}, kNothing},
                      Case{"tone.flac", {"-c:a", "flac"}, kNothing},
                      Case{"tone.mp3", {"-c:a", "libmp3lame"}, kNothing},
                      Case{"adpcm.wav", {"-c:a", "adpcm_ima_wav"}, kBoth},
                      Case{"ima4.aifc", {"-f", "aiff", "-c:a", "adpcm_ima_qt"}, kNothing},
                      Case{"tone.ogg", {"-c:a", "libvorbis"}, kNothing},
                      Case{"tone.opus", {"-c:a", "libopus"}, kNothing},
                      Case{"six.ogg", {"-ac", "6", "-c:a", "libvorbis"}, kBoth},
                      Case{"tone.m4a", {"-c:a", "aac"}, kBoth},
                      Case{"ima4.mov", {"-c:a", "adpcm_ima_qt"}, kNothing}),
    FileCaseName());

TEST(LaunchFiles, WhatIsNotARegularFileOrNotKnownNeedsNothingAndIsNotRead) {
    const std::string dir = FixtureDir();
    const std::string fifo = dir + "/launch.fifo";
    // mkfifo fails if the name exists, as when the test repeats in one process.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir + "/empty.mp3");
    std::ofstream(dir + "/text.wav") << "not a sound at all, only words";

    // The pipe has no writer, so a blocking open for reading would hang here.
    for (const std::string& path :
         {fifo, dir, dir + "/missing.wav", dir + "/empty.mp3", dir + "/text.wav"})
        EXPECT_EQ(LibrariesToOpen(path), kNothing) << path;
    unlink(fifo.c_str());
}

}  // namespace
