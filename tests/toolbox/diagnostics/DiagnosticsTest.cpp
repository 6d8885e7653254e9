/*
 * Checks how file names are made fit for a terminal line, for other programs and for display, and
 * how failures and verbose notes are reported. The name tests compare a table of inputs with the
 * exact text expected. The reporting tests capture standard error and compare all of it, so an
 * extra line fails them too. Failure state and the verbose switch outlive a single test, which is
 * why those tests set them at the start and put them back at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "diagnostics/Diagnostics.h"

namespace {

using vorlane::diag::Reason;
namespace diag = vorlane::diag;

// Escapes stay readable and unambiguous: a backslash in the name is doubled, so a name holding a
// real backslash and n differs from one holding a newline. Valid UTF-8 passes, except for control
// and unseen characters. Bytes that are not valid UTF-8 are escaped one by one, including a
// sequence cut short and an overlong form.
TEST(Printable, EscapesWhatCouldForgeALineOrDriveATerminal) {
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"Chord 16.aiff", "Chord 16.aiff"},
        {"bad\nvorlane: the sound server was replaced\n.wav",
         "bad\\nvorlane: the sound server was replaced\\n.wav"},
        {"a\x1b]0;title\x07z", "a\\x1b]0;title\\x07z"},
        {"tab\there\r", "tab\\there\\r"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9 \xe2\x99\xaa.mp3", "caf\xc3\xa9 \xe2\x99\xaa.mp3"},  // UTF-8 passes
        {"c1\xc2\x9b"
         "31m",
         "c1\\xc2\\x9b31m"},                         // CSI as C1
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},  // not UTF-8
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"cut \xe2\x99", "cut \\xe2\\x99"},
        {"del\x7f", "del\\x7f"},
        // Bidirectional controls and zero-width characters change what is shown unseen.
        {"evil\xe2\x80\xaevaw.exe", "evil\\u202evaw.exe"},  // U+202E RIGHT-TO-LEFT OVERRIDE
        {"iso\xe2\x81\xa7late", "iso\\u2067late"},          // U+2067 RIGHT-TO-LEFT ISOLATE
        {"zero\xe2\x80\x8bwidth\xef\xbb\xbf", "zero\\u200bwidth\\ufeff"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diag::Printable(c.name), c.shown) << c.shown;
}

// What other programs are given (the window's title, the media controls) holds no control
// character at all: each, and each unseen character, is U+FFFD, as is a byte that is not UTF-8.
TEST(Publishable, LeavesNoControlCharacterForAnotherProgramToWrite) {
    // One mark stands for one character, not one byte: the two bytes of U+009B give a single mark,
    // while a carriage return and a tab give two. Backslashes stay single, since no escapes are
    // written here.
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"Chord 16.aiff", "Chord 16.aiff"},
        {"a\x1b]0;title\x07z", "a" + r + "]0;title" + r + "z"},
        {"line\nbreak\r\t", "line" + r + "break" + r + r},
        {"c1\xc2\x9b", "c1" + r},
        {"del\x7f", "del" + r},
        {"evil\xe2\x80\xaevaw.exe", "evil" + r + "vaw.exe"},
        {"zero\xe2\x80\x8bwidth", "zero" + r + "width"},
        {"latin1 \xe9t\xe9", "latin1 " + r + "t" + r},
        {"caf\xc3\xa9 \xe2\x99\xaa back\\slash", "caf\xc3\xa9 \xe2\x99\xaa back\\slash"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diag::Publishable(c.name), c.shown) << c.shown;
}

// A trailing slash does not count as an empty last part, and the root, which has no last part, is
// shown as it is.
TEST(DisplayName, IsTheLastPartOfThePath) {
    EXPECT_EQ(diag::DisplayName("/music/Chord 16.aiff"), "Chord 16.aiff");
    EXPECT_EQ(diag::DisplayName("a.wav"), "a.wav");
    EXPECT_EQ(diag::DisplayName("/music/folder/"), "folder");
    EXPECT_EQ(diag::DisplayName("/"), "/");
}

TEST(FileFailed, WritesOneEscapedLinePerFileAndTellsTheListener) {
    // Drops any failure recorded by an earlier test, which would upset the checks below.
    diag::ResetForTest();
    std::vector<diag::Failure> seen;
    diag::AddFailureListener([&](const diag::Failure& f) { seen.push_back(f); });

    testing::internal::CaptureStderr();
    diag::BeginFile("/tmp/nosuch.wav");
    diag::FileFailed("/tmp/nosuch.wav", Reason::kNoSuchFile);
    diag::FileFailed("/tmp/nosuch.wav", Reason::kNotSound);  // the first reason stands
    // Beginning the next file clears the current file's failure, so a new reason can be recorded
    // for it.
    diag::BeginFile("/tmp/x\ny.txt");
    EXPECT_FALSE(diag::CurrentFileFailed());
    diag::FileFailed("/tmp/x\ny.txt", Reason::kNotSound, "Invalid data");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vorlane: /tmp/nosuch.wav: no such file\n"
              "vorlane: /tmp/x\\ny.txt: not a sound file or movie (Invalid data)\n");

    EXPECT_TRUE(diag::CurrentFileFailed());
    EXPECT_TRUE(diag::AnyFileFailed());
    // Three reports but two failures: the second report for the first file reaches neither the
    // listener nor standard error. The check is an ASSERT because the lines below index into seen.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "no such file");
    EXPECT_EQ(seen[1].path, "/tmp/x\ny.txt");  // the listener gets the name as it is
    diag::ResetForTest();
    EXPECT_FALSE(diag::AnyFileFailed());
}

TEST(Verbose, SaysWhatWasDecidedOnlyWhenAskedTo) {
    testing::internal::CaptureStderr();
    diag::SetVerbose(false);
    // The same note is sent again once the switch is on. It appears once in the expected text, so
    // output from this call would show as a second line.
    diag::Verbose("carrier", "AppleDouble sidecar ._a");
    diag::SetVerbose(true);
    EXPECT_TRUE(diag::VerboseOn());
    diag::Verbose("carrier", "AppleDouble sidecar ._a");
    diag::Verbosef("decoder", "%s for '%s'", "libFLAC", "flac");
    diag::SetVerbose(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vorlane: [carrier] AppleDouble sidecar ._a\n"
              "vorlane: [decoder] libFLAC for 'flac'\n");
}

}  // namespace
