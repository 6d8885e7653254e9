// A quit request made in a signal handler while a thread waits for a buffer to complete: the
// channel drops what it holds, completes every queued buffer at once (calling back), disposal
// returns without playing the rest, and a channel opened afterwards plays nothing. Its own
// program: a quit request lasts for the rest of the process.
#include <gtest/gtest.h>
#include <signal.h>

#include "ChannelTestSupport.h"
#include "events/EventQueue.h"

using namespace channel_test;

namespace {

void onSignal(int) {
    vorlane::events::SetQuitRequested();
}

// Frames of 16-bit stereo in a WAV file, as ffmpeg decodes it.
size_t frames(const std::string& path) {
    return decodeWav(path, 16).size() / 4;
}

TEST(ChannelQuit, ASignalCompletesEverythingQueuedAtOnceAndNothingMorePlays) {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    auto dir = scratchFolder();
    auto wav = (dir / "out.wav").string();
    setOutput("file:" + wav);  // paced: in real time, and the file keeps only what played
    Recorder& recorder = Recorder::get();
    recorder.reset();
    const Format f{2, 44100u << 16, 16};
    std::vector<std::unique_ptr<Sound>> sounds;
    sounds.push_back(makeSound(f, 441, 1));  // 10 ms, then 6 s queued behind it
    for (unsigned i = 0; i < 6; ++i)
        sounds.push_back(makeSound(f, 44100, 2 + i));
    SndChannelPtr chan = nullptr;
    ASSERT_EQ(SndNewChannel(&chan, sampledSynth, 0, Recorder::callBack), noErr);
    for (auto& s : sounds)
        ASSERT_EQ(SndDoCommand(chan, &s->command, true), noErr);
    // A sound completes once the output has it and it is due within the channel's lead
    // (400 ms): the second one's callback comes once the first has played.
    ASSERT_TRUE(recorder.waitFor(2)) << "nothing played";

    std::thread signaller([] { raise(SIGUSR1); });
    signaller.join();
    EXPECT_TRUE(recorder.waitFor(sounds.size())) << recorder.snapshot().size() << " called back";
    EXPECT_EQ(SndDisposeChannel(chan, false), noErr);
    // Well short of the 6 s queued: what had played when the request came, and no more.
    size_t played = frames(wav);
    EXPECT_GE(played, 441u);
    EXPECT_LT(played, 3 * 44100u);

    // A later channel takes its buffers and completes them unplayed.
    recorder.reset();
    auto later = (dir / "out-2.wav").string();
    chan = nullptr;
    ASSERT_EQ(SndNewChannel(&chan, sampledSynth, 0, Recorder::callBack), noErr);
    for (unsigned i = 1; i < 3; ++i)
        ASSERT_EQ(SndDoCommand(chan, &sounds[i]->command, true), noErr);
    EXPECT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(SndDisposeChannel(chan, false), noErr);
    EXPECT_TRUE(std::filesystem::exists(later));
    EXPECT_EQ(frames(later), 0u);
}

}  // namespace
