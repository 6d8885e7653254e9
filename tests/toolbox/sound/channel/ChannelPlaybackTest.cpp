// Channels playing through the file and null outputs: what reaches the file, when and in which
// order the callbacks come, and what disposal waits for or drops.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

#include "ChannelTestSupport.h"
#include "nowplaying/NowPlaying.h"

using namespace channel_test;

namespace {

// Joins the samples in the order given, which is what a file should hold after those sounds were
// played. A sound of no frames adds nothing.
std::vector<unsigned char> concat(const std::vector<const Sound*>& sounds) {
    std::vector<unsigned char> all;
    for (const Sound* s : sounds)
        all.insert(all.end(), s->samples.begin(), s->samples.end());
    return all;
}

// Returns null when the channel could not be made, so callers assert on the result before they use
// it. EXPECT_EQ is needed here because the ASSERT macros work only in functions that return void.
SndChannelPtr openChannel(SndCallBackUPP callBack = Recorder::callBack) {
    SndChannelPtr chan = nullptr;
    EXPECT_EQ(SndNewChannel(&chan, sampledSynth, 0, callBack), noErr);
    return chan;
}

// A failed assertion leaves this helper only, and the calling test goes on. As true means not to
// wait, a full queue fails here at once instead of blocking.
void play(SndChannelPtr chan, const Sound& s) {
    ASSERT_EQ(SndDoCommand(chan, &s.command, true), noErr);
}

// The size test has to come first: std::equal reads as many bytes from whole as part has. An empty
// part counts as a prefix.
bool isPrefix(const std::vector<unsigned char>& part, const std::vector<unsigned char>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A sound format to play and what the finished file should say of itself. The probed text is rate,
// channels and bits, as in "44100,2,16" for 16-bit stereo.
struct FormatCase {
    const char* name;
    Format format;
    const char* options;  // after the path
    const char* probed;   // what ffprobe reports
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class FileOutputFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FileOutputFormats, FileHoldsExactlyTheQueuedFramesAndEachBufferCallsBackOnce) {
    const FormatCase& c = GetParam();
    auto wav = (scratchFolder() / "out.wav").string();
    setOutput("file:" + wav + c.options);
    Recorder::get().reset();

    std::vector<std::unique_ptr<Sound>> sounds;
    // The lengths include no frames at all, which must still call back, and a single frame.
    // Together they make 5874 frames.
    for (UInt32 frames : {1000u, 0u, 777u, 4096u, 1u})
        sounds.push_back(makeSound(c.format, frames, 10 + static_cast<unsigned>(sounds.size())));
    SndChannelPtr chan = openChannel();
    ASSERT_NE(chan, nullptr);
    for (auto& s : sounds)
        play(chan, *s);
    // Passing false waits for everything queued, so the callbacks and the file are complete when
    // they are read below.
    ASSERT_EQ(SndDisposeChannel(chan, false), noErr);

    auto calls = Recorder::get().snapshot();
    ASSERT_EQ(calls.size(), sounds.size());
    // Calls are matched to sounds by position, so this checks the order too. Each must come on a
    // thread other than the test's own.
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].channel, chan);
        EXPECT_EQ(calls[i].command.cmd, scheduledSoundCmd);
        EXPECT_EQ(param2(calls[i].command), param2(sounds[i]->command)) << "callback " << i;
        EXPECT_NE(calls[i].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(probeWav(wav), c.probed);
    std::vector<const Sound*> all;
    for (auto& s : sounds)
        all.push_back(s.get());
    EXPECT_EQ(decodeWav(wav, c.format.bits), concat(all));
}

// The 44100 Hz case alone leaves out "unpaced" and so runs at playing speed: its 5874 frames take
// about 0.13 s.
INSTANTIATE_TEST_SUITE_P(
    Formats, FileOutputFormats,
    ::testing::Values(
        FormatCase{"u8_mono_8000", {1, 8000u << 16, 8}, ",unpaced", "8000,1,8"},
        FormatCase{"s16_stereo_44100_paced", {2, 44100u << 16, 16}, "", "44100,2,16"},
        FormatCase{"s24_stereo_48000", {2, 48000u << 16, 24}, ",unpaced", "48000,2,24"},
        // 22254.545 Hz: outputs play at the rate's whole part.
        FormatCase{"s32_six_channels_22254", {6, 0x56EE8BA3u, 32}, ",unpaced", "22254,6,32"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelCallbacks, ComeInQueueOrderFromOneOtherThreadOnlyForWhatAsksForThem) {
    setOutput("null,unpaced");
    Recorder::get().reset();
    const Format f{2, 44100u << 16, 16};
    auto a = makeSound(f, 500, 1);
    // The last argument turns off this sound's request for a callback.
    auto silent = makeSound(f, 500, 2, false);
    auto empty = makeSound(f, 0, 3);
    auto d = makeSound(f, 300, 4);
    // The values 7 and 99 are there to be found again in the callback, which shows that it gets
    // the command as it was queued.
    SndCommand marker{callBackCmd, 7, 99};
    SndCommand nothing{nullCmd, 0, 0};

    SndChannelPtr chan = openChannel();
    ASSERT_NE(chan, nullptr);
    play(chan, *a);
    play(chan, *silent);
    ASSERT_EQ(SndDoCommand(chan, &marker, true), noErr);
    play(chan, *empty);
    ASSERT_EQ(SndDoCommand(chan, &nothing, true), noErr);
    play(chan, *d);
    ASSERT_EQ(SndDisposeChannel(chan, false), noErr);

    auto calls = Recorder::get().snapshot();
    // Six commands went in and four call back: a, the marker, the empty sound and d. The silent
    // sound and the nullCmd pass without one.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(param2(calls[0].command), param2(a->command));
    EXPECT_EQ(calls[1].command.cmd, callBackCmd);
    EXPECT_EQ(calls[1].command.param1, 7);
    EXPECT_EQ(param2(calls[1].command), 99);
    EXPECT_EQ(param2(calls[2].command), param2(empty->command));
    EXPECT_EQ(param2(calls[3].command), param2(d->command));
    for (auto& call : calls) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.thread, calls[0].thread);
    }
}

// A callback that queues the next sound itself, as long as sounds remain.
std::vector<std::unique_ptr<Sound>> gChain;
// Index of the next sound to queue. It starts at 1 because the test queues sound 0 itself. It is
// atomic as the callbacks that advance it run on the channel's thread; gChain needs no lock
// because it is filled before the channel opens and only read after that.
std::atomic<size_t> gChainNext{0};
// Records the call first, then queues the next sound on the same channel from within the callback.
// With five sounds the fifth call gets index 5, which is past the end, so the chain stops there.
void chainCallBack(SndChannelPtr chan, SndCommand* cmd) {
    Recorder::callBack(chan, cmd);
    size_t next = gChainNext++;
    if (next < gChain.size())
        SndDoCommand(chan, &gChain[next]->command, true);
}

TEST(ChannelCallbacks, MayQueueTheNextSoundFromInsideTheCallback) {
    auto wav = (scratchFolder() / "chain.wav").string();
    setOutput("file:" + wav + ",unpaced");
    Recorder::get().reset();
    const Format f{1, 11025u << 16, 16};
    gChain.clear();
    for (unsigned i = 0; i < 5; ++i)
        gChain.push_back(makeSound(f, 200 + i, 40 + i));
    gChainNext = 1;
    SndChannelPtr chan = openChannel(chainCallBack);
    ASSERT_NE(chan, nullptr);
    play(chan, *gChain[0]);
    // Each later sound is queued only by the callback of the one before it, so a dispose that
    // started earlier might find some not yet queued. The fifth recorded call means that all of
    // them were.
    ASSERT_TRUE(Recorder::get().waitFor(gChain.size()));
    ASSERT_EQ(SndDisposeChannel(chan, false), noErr);

    std::vector<const Sound*> all;
    for (auto& s : gChain)
        all.push_back(s.get());
    EXPECT_EQ(decodeWav(wav, 16), concat(all));
    EXPECT_EQ(Recorder::get().snapshot().size(), gChain.size());
}

TEST(ChannelDisposal, WaitsUntilEverythingQueuedHasPlayed) {
    for (const char* setting : {"null", "file"}) {
        SCOPED_TRACE(setting);
        auto wav = (scratchFolder() / "paced.wav").string();
        setOutput(std::string(setting) == "file" ? "file:" + wav : "null");
        Recorder::get().reset();
        const Format f{1, 8000u << 16, 16};
        // 400 frames at 8000 Hz are 50 ms, so the three sounds take about 150 ms in these paced
        // outputs, and a dispose that did not wait would return before their callbacks.
        auto s1 = makeSound(f, 400, 1), s2 = makeSound(f, 400, 2), s3 = makeSound(f, 400, 3);
        SndChannelPtr chan = openChannel();
        ASSERT_NE(chan, nullptr);
        play(chan, *s1);
        play(chan, *s2);
        play(chan, *s3);
        ASSERT_EQ(SndDisposeChannel(chan, false), noErr);
        // All three have played and called back by the time disposal returns.
        EXPECT_EQ(Recorder::get().snapshot().size(), 3u);
        // The null output leaves nothing to compare; for it the count of callbacks is the whole
        // check.
        if (std::string(setting) == "file") {
            EXPECT_EQ(decodeWav(wav, 16), concat({s1.get(), s2.get(), s3.get()}));
        }
    }
}

TEST(ChannelPause, NullAndFileOutputsStandStillWhilePausedAndGoOnWhereTheyStopped) {
    using Clock = std::chrono::steady_clock;
    for (const char* setting : {"null", "file"}) {
        SCOPED_TRACE(setting);
        auto wav = (scratchFolder() / "paused.wav").string();
        setOutput(std::string(setting) == "file" ? "file:" + wav : "null");
        Recorder::get().reset();
        const Format f{1, 8000u << 16, 16};
        auto s1 = makeSound(f, 2400, 1), s2 = makeSound(f, 2400, 2);  // 0.3 s each
        // Taken before the channel opens, so the time measured at the end covers both sounds and
        // the pause in full.
        const auto began = Clock::now();
        SndChannelPtr chan = openChannel();
        ASSERT_NE(chan, nullptr);
        play(chan, *s1);
        play(chan, *s2);
        // The channel plays on its own thread, so the pause has to wait until playing is reported.
        // The deadline keeps a channel that never starts from hanging the test.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!vorlane::nowplaying::Current().playing && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // SetPaused is expected to return true on pausing and false on resuming.
        ASSERT_TRUE(vorlane::nowplaying::SetPaused(true));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the pause's length
        // The second sound is due 0.6 s into the run: paused at its start, it has not come.
        EXPECT_LT(Recorder::get().snapshot().size(), 2u);
        // The pause has to end before the dispose below, which waits for the rest of the sound to
        // play.
        EXPECT_FALSE(vorlane::nowplaying::SetPaused(false));
        ASSERT_EQ(SndDisposeChannel(chan, false), noErr);
        // 0.6 s of sound and a 0.5 s pause; the paced clock may run a few ms ahead of the
        // wall clock, so the bound leaves room for that and still needs the pause to have held.
        EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(1000));
        EXPECT_EQ(Recorder::get().snapshot().size(), 2u);
        if (std::string(setting) == "file") {
            EXPECT_EQ(decodeWav(wav, 16), concat({s1.get(), s2.get()}));
        }
    }
}

TEST(ChannelDisposal, QuietNowDropsWhatHasNotPlayedWithoutCallingBack) {
    auto wav = (scratchFolder() / "quiet.wav").string();
    setOutput("file:" + wav);
    Recorder::get().reset();
    const Format f{1, 8000u << 16, 16};
    std::vector<std::unique_ptr<Sound>> sounds;
    for (unsigned i = 0; i < 4; ++i)
        sounds.push_back(makeSound(f, 8000, 60 + i));  // 1 s each
    SndChannelPtr chan = openChannel();
    ASSERT_NE(chan, nullptr);
    for (auto& s : sounds)
        play(chan, *s);
    // Four seconds of sound are queued and the output is paced, so a dispose that comes right
    // after the queueing finds nearly all of it unplayed.
    ASSERT_EQ(SndDisposeChannel(chan, true), noErr);
    // The count is kept because a sound or more may already have finished. What matters is that
    // the dropped sounds add no call to it later.
    size_t callsAtReturn = Recorder::get().snapshot().size();
    EXPECT_LT(callsAtReturn, sounds.size());

    // While another channel plays a quarter of a second, the disposed one stays silent.
    setOutput("null");
    auto other = makeSound(f, 2000, 65);
    SndChannelPtr second = openChannel();
    ASSERT_NE(second, nullptr);
    play(second, *other);
    ASSERT_EQ(SndDisposeChannel(second, false), noErr);
    auto calls = Recorder::get().snapshot();
    // The one extra call belongs to the second channel; a late call from the disposed one would
    // make the count larger.
    ASSERT_EQ(calls.size(), callsAtReturn + 1);
    EXPECT_EQ(calls.back().channel, second);

    std::vector<const Sound*> all;
    for (auto& s : sounds)
        all.push_back(s.get());
    auto queued = concat(all);
    auto written = decodeWav(wav, 16);
    EXPECT_LT(written.size(), queued.size());
    // A sample is 2 bytes here, so an odd size would mean that the cut fell inside one.
    EXPECT_EQ(written.size() % 2, 0u);
    // What did reach the file has to be the start of the queued samples, unchanged and without
    // gaps.
    EXPECT_TRUE(isPrefix(written, queued));
}

TEST(ChannelCommands, QuietStopsWhatIsPlayingAndLaterSoundsStillPlay) {
    auto wav = (scratchFolder() / "quietcmd.wav").string();
    setOutput("file:" + wav);
    Recorder::get().reset();
    const Format f{1, 8000u << 16, 16};
    auto longOne = makeSound(f, 16000, 70);  // 2 s
    auto after = makeSound(f, 80, 71);
    SndCommand quiet{quietCmd, 0, 0};
    SndChannelPtr chan = openChannel();
    ASSERT_NE(chan, nullptr);
    play(chan, *longOne);
    // The quiet takes effect ahead of the 2 s sound, not after it in the queue. The stopped sound
    // never calls back, which is why a single call is expected below.
    ASSERT_EQ(SndDoCommand(chan, &quiet, true), noErr);
    play(chan, *after);
    ASSERT_EQ(SndDisposeChannel(chan, false), noErr);

    auto calls = Recorder::get().snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(param2(calls[0].command), param2(after->command));
    auto written = decodeWav(wav, 16);
    ASSERT_GE(written.size(), after->samples.size());
    // The bytes of the long sound that got out before the quiet. If 1600 were written, the file
    // has 1760 bytes, as the later sound's 80 frames take 160, and head is 1600. The assertion
    // above keeps the unsigned subtraction from wrapping.
    size_t head = written.size() - after->samples.size();
    // Less than the whole long sound shows that it was cut; zero is allowed, for a quiet that came
    // before any of it was written.
    EXPECT_LT(head, longOne->samples.size());
    EXPECT_TRUE(std::equal(after->samples.begin(), after->samples.end(), written.begin() + head));
    EXPECT_TRUE(isPrefix({written.begin(), written.begin() + head}, longOne->samples));
}

// A callback that holds the channel's thread until the test lets it go.
struct Gate {
    // Guards both flags. The channel's thread sets entered and waits for open, while the test
    // waits for entered and sets open; one condition variable serves both directions because each
    // side waits on its own flag.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;
} gGate;
// Signals that the channel's thread has arrived, then holds it there. Once open is set it stays
// set, so later callbacks pass straight through. The wait releases the mutex, which lets the test
// take it, and it gives up after 30 s so that a test that failed early does not leave the thread
// stuck.
void gatedCallBack(SndChannelPtr chan, SndCommand* cmd) {
    Recorder::callBack(chan, cmd);
    std::unique_lock lock(gGate.mutex);
    gGate.entered = true;
    gGate.changed.notify_all();
    gGate.changed.wait_for(lock, std::chrono::seconds(30), [] { return gGate.open; });
}

TEST(ChannelCommands, QueueFullWhenItOverflowsAndFlushDropsWhatWaits) {
    auto wav = (scratchFolder() / "flush.wav").string();
    setOutput("file:" + wav + ",unpaced");
    Recorder::get().reset();
    // The gate is global and may still be open from an earlier run. It is reset before the channel
    // exists, while no callback can be using it.
    gGate.entered = gGate.open = false;
    const Format f{2, 44100u << 16, 16};
    auto first = makeSound(f, 100, 80);
    auto last = makeSound(f, 100, 81);
    SndChannelPtr chan = openChannel(gatedCallBack);
    ASSERT_NE(chan, nullptr);
    play(chan, *first);
    {
        // Without this wait the thread might still be taking commands off the queue while the test
        // tries to fill it.
        std::unique_lock lock(gGate.mutex);
        ASSERT_TRUE(
            gGate.changed.wait_for(lock, std::chrono::seconds(30), [] { return gGate.entered; }));
    }
    // The channel's thread is held in the callback: commands pile up in the queue.
    SndCommand marker{callBackCmd, 1, 0};
    OSErr err = noErr;
    size_t queued = 0;
    // Counts the commands accepted until one is refused. The limit of 10000 ends the loop if the
    // queue never fills; err is then still noErr and the check below fails.
    while ((err = SndDoCommand(chan, &marker, true)) == noErr && queued < 10000)
        ++queued;
    EXPECT_EQ(err, queueFull);
    EXPECT_GT(queued, 2u);  // the program keeps two queued
    SndCommand flush{flushCmd, 0, 0};
    // The flush is accepted although the queue has just been found full, and it empties the queue,
    // so there is room for the last sound.
    ASSERT_EQ(SndDoCommand(chan, &flush, true), noErr);
    play(chan, *last);
    {
        // The gate has to open before the dispose, which waits for the queue and so for the held
        // thread. The flag is set under the mutex so that the waiting callback cannot miss the
        // change.
        std::lock_guard lock(gGate.mutex);
        gGate.open = true;
        gGate.changed.notify_all();
    }
    ASSERT_EQ(SndDisposeChannel(chan, false), noErr);

    auto calls = Recorder::get().snapshot();
    // Only the two sounds call back. A marker that had outlived the flush would add a call between
    // them.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(param2(calls[0].command), param2(first->command));
    EXPECT_EQ(param2(calls[1].command), param2(last->command));
    EXPECT_EQ(decodeWav(wav, 16), concat({first.get(), last.get()}));
}

TEST(FileOutput, LaterChannelsWriteNumberedFilesBeforeTheExtension) {
    auto dir = scratchFolder();
    const Format f{1, 8000u << 16, 8};
    // One name with an extension and one without: the channels' files are take.wav, take-2.wav and
    // take-3.wav, then take, take-2 and take-3.
    for (const char* name : {"take.wav", "take"}) {
        SCOPED_TRACE(name);
        setOutput("file:" + (dir / name).string() + ",unpaced");
        auto s1 = makeSound(f, 10, 1), s2 = makeSound(f, 20, 2);
        // The declaration opens the channels from left to right, and the numbers follow that
        // order. Closing c2 before c1 below shows that the order of closing does not change them.
        SndChannelPtr c1 = openChannel(), c2 = openChannel(), c3 = openChannel();
        ASSERT_TRUE(c1 && c2 && c3);
        play(c1, *s1);
        play(c2, *s2);
        ASSERT_EQ(SndDisposeChannel(c2, false), noErr);
        ASSERT_EQ(SndDisposeChannel(c1, false), noErr);
        ASSERT_EQ(SndDisposeChannel(c3, false), noErr);
        // extension() includes the dot and is empty for "take", so the same expression builds both
        // kinds of name.
        std::string ext = std::filesystem::path(name).extension().string();
        std::string stem = std::filesystem::path(name).stem().string();
        EXPECT_EQ(decodeWav((dir / name).string(), 8), s1->samples);
        EXPECT_EQ(decodeWav((dir / (stem + "-2" + ext)).string(), 8), s2->samples);
        // A channel that played nothing still leaves a valid, empty file.
        auto third = (dir / (stem + "-3" + ext)).string();
        EXPECT_FALSE(probeWav(third).empty());
        EXPECT_TRUE(decodeWav(third, 16).empty());
    }
}

}  // namespace

namespace {

// The kernel's thread ids, which, unlike std::thread::id, a new thread never takes over from
// one that has ended a moment before.
std::mutex gTidsLock;
// Filled from the channels' threads and emptied by the test, with gTidsLock held in both places.
std::vector<pid_t> gTids;

// A callback runs on its channel's thread, so the id recorded here is that thread's.
void recordTid(SndChannelPtr, SndCommand*) {
    std::lock_guard lock(gTidsLock);
    gTids.push_back(pid_t(syscall(SYS_gettid)));
}

// Hands over the ids and leaves the list empty in one step under the lock, so each call returns
// only what came since the one before.
std::vector<pid_t> takeTids() {
    std::lock_guard lock(gTidsLock);
    return std::exchange(gTids, {});
}

}  // namespace

// A channel is opened per file played: one after another they run on one thread, which a
// channel open at the same time never shares.
TEST(ChannelThreads, ChannelsOneAfterAnotherShareAThreadAndChannelsAtOnceDoNot) {
    setOutput("null,unpaced");
    // The result is dropped on purpose: this only clears ids left by an earlier run.
    takeTids();
    const Format f{1, 8000u << 16, 16};
    auto sound = makeSound(f, 80, 1);
    for (int file = 0; file < 5; ++file) {
        SndChannelPtr chan = openChannel(recordTid);
        ASSERT_NE(chan, nullptr);
        play(chan, *sound);
        // Each channel is fully disposed before the next one opens, which is what lets its thread
        // be used again.
        ASSERT_EQ(SndDisposeChannel(chan, false), noErr);
    }
    auto tids = takeTids();
    ASSERT_EQ(tids.size(), 5u);
    for (pid_t tid : tids) {
        EXPECT_EQ(tid, tids.front());
        EXPECT_NE(tid, pid_t(syscall(SYS_gettid)));
    }

    // Both channels are open before either plays, so neither can take over a thread that the other
    // has given up.
    SndChannelPtr first = openChannel(recordTid), second = openChannel(recordTid);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    play(first, *sound);
    play(second, *sound);
    ASSERT_EQ(SndDisposeChannel(first, false), noErr);
    ASSERT_EQ(SndDisposeChannel(second, false), noErr);
    tids = takeTids();
    ASSERT_EQ(tids.size(), 2u);
    // The two calls may come in either order, so the ids are compared with each other and not
    // matched to a channel.
    EXPECT_NE(tids[0], tids[1]);
}
