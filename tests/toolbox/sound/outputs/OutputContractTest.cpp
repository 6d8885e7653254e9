// One contract, run over every sound output in the table: what the channel relies on from
// whichever output the setting names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "loader/DriverTable.h"
#include "sound/Sound.h"
#include "sound/outputs/Output.h"

namespace {

using namespace std::chrono_literals;
using vorlane::sound::AudioFormat;
using vorlane::sound::Output;

// Wakes from the output's own thread, as the channel's wait does.
struct Waker {
    // Guards woken, which the output's thread sets and the test's thread reads and clears.
    std::mutex lock;
    std::condition_variable changed;
    bool woken = false;
    // Setting the flag under the lock keeps a wake that arrives before the test starts to wait:
    // WaitAWhile then finds woken already true and returns at once.
    void wake() {
        std::lock_guard guard(lock);
        woken = true;
        changed.notify_all();
    }
    // Returns on a wake or after 20 ms, whichever comes first, so the caller's loop gets back to
    // its own deadline even when no wake comes. Clearing the flag makes the next call wait for a
    // new wake.
    void WaitAWhile() {
        std::unique_lock held(lock);
        changed.wait_for(held, 20ms, [&] { return woken; });
        woken = false;
    }
};

// The parameter is a driver's name. SetUp opens that driver's output and TearDown undoes whatever
// SetUp managed to set up. GoogleTest runs TearDown after a skipped or failed SetUp too, so
// module_ and folder_ stay at 0 and empty until there is something to remove.
class EveryOutput : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        const std::string& name = GetParam();
        if (name == "pulse") {
            if (!std::getenv("PULSE_SERVER"))
                GTEST_SKIP() << "no private sound server (run under scripts/with-services.sh)";
            // A sink of this test's own, so that tests recording the shared sink in parallel
            // never hear this one.
            std::string sink = "contract_" + std::to_string(getpid());
            // Opened as a pipe rather than run with system() because pactl prints the index of the
            // loaded module, which TearDown needs to unload it.
            FILE* p = popen(("pactl load-module module-null-sink sink_name=" + sink).c_str(), "r");
            ASSERT_NE(p, nullptr);
            char line[64] = {};
            // With no output the line becomes empty, atoi gives 0, and TearDown takes that as
            // nothing to unload.
            if (!std::fgets(line, sizeof line, p))
                line[0] = 0;
            ASSERT_EQ(pclose(p), 0) << "pactl cannot load a null sink";
            module_ = std::atoi(line);
            // Has to be set before the driver is opened below, since PulseAudio's client library
            // takes its default sink from this variable.
            setenv("PULSE_SINK", sink.c_str(), 1);
        }
        vorlane::sound::OutputRequest request;
        if (name == "file") {
            // A writable array, because mkdtemp replaces the six X characters in place with the
            // name it picked.
            char dir[] = "/tmp/vorlane-output-XXXXXX";
            ASSERT_NE(mkdtemp(dir), nullptr);
            folder_ = dir;
            request.argument = folder_ + "/out.wav";
        }
        request.paced = name == "pulse";  // the others play as fast as they are fed
        request.wake = [this] { waker_.wake(); };
        // A name that matches no driver leaves err_ at noErr and output_ empty, so the check of
        // output_ below is the one that catches it.
        for (const vorlane::sound::OutputDriver& driver : vorlane::sound::OutputDrivers()) {
            if (driver.name == name)
                output_ = driver.open(request, err_);
        }
        ASSERT_EQ(err_, noErr);
        ASSERT_TRUE(output_);
    }
    void TearDown() override {
        // The output goes first, while the sink it plays to and the folder it writes in still
        // exist.
        output_.reset();
        if (module_ > 0)
            std::system(("pactl unload-module " + std::to_string(module_)).c_str());
        if (!folder_.empty())
            std::system(("rm -rf " + folder_).c_str());
    }

    // Writes every frame, waiting for room as the channel does; bounded in time.
    void WriteAll(const std::vector<std::byte>& bytes) {
        // Counts bytes, not frames. Write may take only part of what is offered, so each pass
        // offers the rest from here and waits only when nothing was taken.
        size_t offset = 0;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (offset < bytes.size()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the output took no more";
            size_t taken = output_->Write(std::span(bytes).subspan(offset), false);
            offset += taken;
            if (taken == 0)
                waker_.WaitAWhile();
        }
    }

    // A fixed pattern of bytes from 0 to 127 that is not silence: 0, 37, 74, 111, then 148 & 0x7F
    // = 20, and so on.
    static std::vector<std::byte> Tone(const AudioFormat& f, size_t frames) {
        std::vector<std::byte> bytes(frames * f.FrameBytes());
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::byte((i * 37) & 0x7F);
        return bytes;
    }

    // Declared before output_ so that it is destroyed after it: the wake callback given to the
    // output reaches this member.
    Waker waker_;
    std::unique_ptr<Output> output_;
    OSErr err_ = noErr;
    std::string folder_;
    int module_ = 0;  // the null sink loaded for the pulse output
};

// The two runs differ in length so that a count carried over would show: the second would end at
// 6615 instead of 2205.
TEST_P(EveryOutput, PlaysEveryFrameWrittenAndCountsEachRunFromZero) {
    const AudioFormat stereo{2, 44100, 2};
    ASSERT_EQ(output_->Start(stereo), noErr);
    WriteAll(Tone(stereo, 4410));
    // Drain comes before the exact count is checked, because frames that Write took need not have
    // played yet.
    ASSERT_EQ(output_->Drain(), noErr);
    EXPECT_EQ(output_->PlayedFrames(), 4410u);
    EXPECT_EQ(output_->Failure(), noErr);

    // A new run counts afresh.
    ASSERT_EQ(output_->Start(stereo), noErr);
    EXPECT_EQ(output_->PlayedFrames(), 0u);
    WriteAll(Tone(stereo, 2205));
    ASSERT_EQ(output_->Drain(), noErr);
    EXPECT_EQ(output_->PlayedFrames(), 2205u);
}

// The first run is played to its end so that the output has already settled on stereo when the
// second format arrives.
TEST_P(EveryOutput, ARunInAnotherFormatPlaysOrIsRefusedWithAReason) {
    const AudioFormat stereo{2, 44100, 2};
    ASSERT_EQ(output_->Start(stereo), noErr);
    WriteAll(Tone(stereo, 441));
    ASSERT_EQ(output_->Drain(), noErr);

    const AudioFormat mono8{1, 22050, 1};
    // Captures only what this one Start prints, so the reason looked for below cannot come from
    // the earlier run.
    testing::internal::CaptureStderr();
    OSErr err = output_->Start(mono8);
    std::string said = testing::internal::GetCapturedStderr();
    if (GetParam() == "file") {
        // A WAV file holds one format.
        EXPECT_EQ(err, badFormat);
        EXPECT_NE(said.find("cannot change from"), std::string::npos) << said;
        return;
    }
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(output_->PlayedFrames(), 0u);
    WriteAll(Tone(mono8, 2205));
    ASSERT_EQ(output_->Drain(), noErr);
    EXPECT_EQ(output_->PlayedFrames(), 2205u);
}

// With 2 channels of 3 bytes a frame is 6 bytes: 10 frames make 60, cutting 2 leaves 58, and only
// 9 frames, 54 bytes, may be taken.
TEST_P(EveryOutput, TakesWholeFramesOnly) {
    const AudioFormat f{2, 48000, 3};
    ASSERT_EQ(output_->Start(f), noErr);
    std::vector<std::byte> bytes = Tone(f, 10);
    bytes.resize(bytes.size() - 2);  // the last frame is cut short
    size_t taken = 0;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Running out of time just ends the loop; the comparison of taken after it then reports the
    // failure.
    while (taken < 9 * f.FrameBytes() && std::chrono::steady_clock::now() < deadline) {
        size_t n = output_->Write(std::span(bytes).subspan(taken), false);
        EXPECT_EQ(n % f.FrameBytes(), 0u);
        taken += n;
        if (n == 0)
            waker_.WaitAWhile();
    }
    EXPECT_EQ(taken, 9 * f.FrameBytes());
    // Offers the 4 bytes left over on their own, which make no whole frame, so none may be taken.
    EXPECT_EQ(output_->Write(std::span(bytes).subspan(taken), false), 0u);
    ASSERT_EQ(output_->Drain(), noErr);
    EXPECT_EQ(output_->PlayedFrames(), 9u);
}

TEST_P(EveryOutput, StopDropsWhatHasNotPlayedAndTheOutputGoesOn) {
    const AudioFormat f{2, 44100, 2};
    ASSERT_EQ(output_->Start(f), noErr);
    WriteAll(Tone(f, 4410));
    output_->Stop();
    // Only an upper bound, since how much played before Stop depends on the output's speed and on
    // timing.
    EXPECT_LE(output_->PlayedFrames(), 4410u);
    EXPECT_EQ(output_->Failure(), noErr);
    ASSERT_EQ(output_->Start(f), noErr);
    WriteAll(Tone(f, 441));
    ASSERT_EQ(output_->Drain(), noErr);
    // Exactly the new run: neither frames dropped by Stop nor those played before it may be
    // counted here.
    EXPECT_EQ(output_->PlayedFrames(), 441u);
}

// Read from the same table that SetUp searches, so a driver added there is tested without a change
// here.
std::vector<std::string> OutputNames() {
    std::vector<std::string> names;
    for (const vorlane::sound::OutputDriver& driver : vorlane::sound::OutputDrivers())
        names.emplace_back(driver.name);
    return names;
}

// The driver's name becomes the end of each test's name, so GoogleTest needs it to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, EveryOutput, testing::ValuesIn(OutputNames()),
                         [](const auto& info) { return info.param; });

}  // namespace

namespace {

// A minimal table row; value only shows which row was chosen.
struct Row {
    std::string_view name;
    int value;
};

TEST(FindDriver, AnUnknownNameIsSaidOnceAndTheDefaultIsUsed) {
    constexpr Row kRows[] = {{"pulse", 1}, {"file", 2}, {"null", 3}};
    testing::internal::CaptureStderr();
    // A known name gives its own row, here the last one, and prints nothing.
    EXPECT_EQ(vorlane::loader::FindDriver<Row>(kRows, "null", "VORLANE_SOUND_OUTPUT").value, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    // An unknown name falls back to the first row, whose value is 1. The line feed in it must be
    // printed as a backslash and an n, which keeps the message on one line.
    EXPECT_EQ(vorlane::loader::FindDriver<Row>(kRows, "nul\n", "VORLANE_SOUND_OUTPUT").value, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vorlane: VORLANE_SOUND_OUTPUT=nul\\n is not known (pulse, file, null); using "
              "pulse\n");
}

}  // namespace
