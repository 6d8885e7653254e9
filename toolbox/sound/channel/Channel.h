// A sound channel: a queue of commands played in order on one output by the channel's own
// thread (one the last channel ran on, when it waits: see ChannelThreads.h), which also calls
// the channel's callback as scheduled sounds finish playing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "sound/Sound.h"
#include "sound/channel/ChannelThreads.h"
#include "sound/channel/ScheduledSound.h"
#include "sound/outputs/Output.h"
#include "sound/outputs/StallWatch.h"

struct SndChannel {
  public:
    // Commands that may wait in the queue at once.
    static constexpr size_t kQueueLength = 128;

    // Opens the configured output and starts the channel's thread.
    static OSErr Open(SndCallBackUPP callBack, std::shared_ptr<SndChannel>& out);

    explicit SndChannel(SndCallBackUPP callBack) : callBack_(callBack) {}
    ~SndChannel();
    SndChannel(const SndChannel&) = delete;
    SndChannel& operator=(const SndChannel&) = delete;

    OSErr DoCommand(const SndCommand& command, bool noWait);
    // Waits until everything queued has been played, or handed to an output that plays the
    // rest on by itself (or drops it all when quietNow, or after a quit request), then stops
    // the thread and closes the output; no callback comes after it returns. The first error
    // of the output, or noErr.
    OSErr Dispose(bool quietNow);
    bool OnChannelThread() const { return worker_.OnItsThread(); }

  private:
    struct Queued {
        SndCommand command;
        std::optional<vorlane::sound::ScheduledSound> sound;  // for scheduled sounds
    };
    // A completion waiting for the play position to pass its end (or, for a sound the output
    // has copied, to come within the lead of it).
    struct Completion {
        uint64_t endFrame;
        SndCommand command;
        bool callBack;
        bool copied;
    };
    // The sound being handed to the output.
    struct Writing {
        SndCommand command;
        vorlane::sound::ScheduledSound sound;
        size_t offset = 0;
    };

    void Wake();
    void NoteRefusal();  // says once per channel that a sound was refused
    void Run();
    void Begin(const Queued& queued);
    void Complete(const SndCommand& command, bool callBack, bool copied = false);
    void Silence();
    void FollowPause();
    uint64_t Lead();
    void NotePress();
    bool CutPending() const { return cutAt_ && !silenced_ && !failed_; }
    void WriteSome();
    void FireDue(bool all);
    void NoteFailure(OSErr err);
    void WatchProgress();
    void WaitForChange();

    SndCallBackUPP callBack_;

    std::mutex mutex_;
    std::condition_variable changed_;  // wakes the channel's thread
    std::condition_variable room_;     // wakes a command waiting for room in the queue
    std::deque<Queued> queue_;
    bool woken_ = false;
    bool draining_ = false;
    bool quiet_ = false;
    bool deferQueued_ = false;  // the thread sleeps until a set time, and a new sound can wait
    std::atomic<bool> quitting_ = false;
    std::atomic<bool> refusalReported_ = false;

    // The channel's thread alone touches these.
    std::unique_ptr<vorlane::sound::Output> output_;
    std::optional<vorlane::sound::AudioFormat> format_;
    std::optional<Writing> writing_;
    std::deque<Completion> completions_;
    uint64_t written_ = 0;  // frames of the current run handed to the output
    bool started_ = false;  // sound has begun to play on this channel
    OSErr result_ = noErr;
    bool failed_ = false;
    bool silenced_ = false;  // a quit or a cut was requested: nothing more plays
    bool paused_ = false;    // the output is paused: nothing is written or completed
    uint64_t cuts_ = 0;      // the cuts requested before the channel opened
    uint64_t presses_ = 0;   // the presses in the windows read before the channel opened
    // Where the sound stops after a press: the position then, plus what the program had queued
    // and not yet seen complete.
    std::optional<uint64_t> cutAt_;
    uint64_t firedEnd_ = 0;  // the end of the last completion handed back, in the current run
    // The output's progress, watched while sound is due.
    vorlane::sound::StallWatch stall_;

    int quitWake_ = 0;
    vorlane::sound::ChannelTask worker_;
};
