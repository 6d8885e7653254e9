/*
 * Follows the process-wide record of what is playing through its calls: a file begins, its channel
 * starts, progress comes in and the channel ends. Tests read the record with Current or gather the
 * states passed to a listener, and reset it first because it outlives a single test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "diagnostics/Diagnostics.h"
#include "nowplaying/NowPlaying.h"

namespace {

namespace np = vorlane::nowplaying;
namespace diag = vorlane::diag;

TEST(NowPlaying, FollowsAFileFromItsBeginningThroughPlayingToItsEnd) {
    np::ResetForTest();
    std::vector<np::State> announced;
    np::AddListener([&](const np::State& s) { announced.push_back(s); });

    np::BeginFile("/music/Chord 16.aiff");
    np::BeginFile("/music/Chord 16.aiff");  // the same file asked about again
    np::SetDuration(12.5);
    np::ChannelStarted();
    // Progress is given in frames with their rate: 132300 frames at 44100 Hz are 3.0 seconds.
    np::Played(44100 * 3, 44100);
    np::State now = np::Current();
    EXPECT_EQ(now.displayName, "Chord 16.aiff");
    EXPECT_TRUE(now.playing);
    EXPECT_DOUBLE_EQ(now.elapsedSeconds, 3.0);
    EXPECT_DOUBLE_EQ(now.totalSeconds, 12.5);
    // The repeated BeginFile before the channel started did not count as a second file.
    EXPECT_EQ(now.fileNumber, 1u);
    np::ChannelEnded();

    // Begun, started, ended: progress alone is not announced.
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_FALSE(announced[0].playing);
    EXPECT_TRUE(announced[1].playing);
    EXPECT_FALSE(announced[2].playing);
    // The end keeps the position reached instead of going back to zero.
    EXPECT_DOUBLE_EQ(announced[2].elapsedSeconds, 3.0);

    // The same file played again is a new file for the displays.
    np::BeginFile("/music/Chord 16.aiff");
    EXPECT_EQ(np::Current().fileNumber, 2u);
    EXPECT_DOUBLE_EQ(np::Current().elapsedSeconds, 0);
}

TEST(NowPlaying, KeepsTheReasonOfAFailureUntilTheNextFileBegins) {
    np::ResetForTest();
    // The failure is also printed, so capturing stderr keeps an expected message out of the test's
    // output.
    testing::internal::CaptureStderr();
    np::BeginFile("/tmp/fake.wav");
    // The failure is told to the diagnostics alone, yet it must show up in the record.
    diag::FileFailed("/tmp/fake.wav", diag::Reason::kNotSound);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(np::Current().failure, "not a sound file or movie");
    EXPECT_EQ(np::Current().failedPath, "/tmp/fake.wav");

    np::BeginFile("/tmp/next.wav");
    EXPECT_EQ(np::Current().failure, "");
    EXPECT_EQ(np::Current().displayName, "next.wav");
}

}  // namespace
