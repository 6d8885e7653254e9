#include "sound/channel/Channel.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"
#include "memory/Memory.h"
#include "nowplaying/NowPlaying.h"
#include "sound/outputs/QuitWatch.h"

using vorlane::sound::Clock;

namespace {
// The channel looks at the play position at least this often while sound is due, so a position
// estimate that turns out short costs a little lateness and not a stall.
constexpr auto kLongestWait = std::chrono::milliseconds(1000);
constexpr auto kShortestWait = std::chrono::milliseconds(1);
// A sound queued while the output holds this much more than lasts until the channel's next
// wake-up waits for that wake-up.
constexpr auto kDeferMargin = std::chrono::milliseconds(200);
}  // namespace

OSErr SndChannel::Open(SndCallBackUPP callBack, std::shared_ptr<SndChannel>& out) {
    auto channel = std::make_shared<SndChannel>(callBack);
    OSErr err = noErr;
    SndChannel* self = channel.get();
    channel->output_ = vorlane::sound::OpenConfiguredOutput([self] { self->Wake(); }, err);
    if (!channel->output_)
        return err != noErr ? err : OSErr{noHardwareErr};
    channel->cuts_ = vorlane::sound::CutCount();
    channel->presses_ = vorlane::events::WindowPressesRead();
    channel->quitWake_ = vorlane::sound::AddQuitWake([self] { self->Wake(); });
    // A thread that cannot start (no memory or threads left to the process) is an error of the
    // call, not the end of the process.
    try {
        channel->worker_ = vorlane::sound::RunOnChannelThread([self] { self->Run(); });
    } catch (const std::system_error& e) {
        vorlane::diag::Linef("cannot start a sound channel (%s)", e.what());
        vorlane::sound::RemoveQuitWake(std::exchange(channel->quitWake_, 0));
        return memFullErr;
    }
    out = std::move(channel);
    return noErr;
}

SndChannel::~SndChannel() {
    if (worker_.Joinable())
        Dispose(true);
}

void SndChannel::Wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_one();
}

OSErr SndChannel::DoCommand(const SndCommand& command, bool noWait) {
    Queued queued{command, std::nullopt};
    OSErr refused = noErr;
    switch (command.cmd) {
        case nullCmd:
            return noErr;
        case flushCmd: {
            // Acts at once: the commands still waiting are dropped, without callbacks.
            std::lock_guard lock(mutex_);
            queue_.clear();
            room_.notify_all();
            return noErr;
        }
        case quietCmd: {
            // Acts at once: every sound queued before it stops or is dropped, without callbacks.
            std::lock_guard lock(mutex_);
            queue_.clear();
            room_.notify_all();
            quiet_ = true;
            woken_ = true;
            changed_.notify_one();
            return noErr;
        }
        case callBackCmd:
            break;
        case scheduledSoundCmd: {
            vorlane::sound::ScheduledSound sound;
            auto* header = reinterpret_cast<const ScheduledSoundHeader*>(command.param2);
            refused = vorlane::sound::ReadScheduledSound(header, sound);
            if (refused != noErr) {
                // Its caller may be waiting for its callback: that still comes, in its turn,
                // though nothing plays.
                if (!header || !(header->flags & kScheduledSoundDoCallBack))
                    return refused;
                sound = vorlane::sound::ScheduledSound{};
                sound.callBack = true;
                NoteRefusal();
            }
            queued.sound = sound;
            break;
        }
        default:
            return paramErr;
    }

    std::unique_lock lock(mutex_);
    if (draining_ || quitting_)
        return badChannel;
    if (queue_.size() >= kQueueLength) {
        // The channel's own thread (a callback) cannot wait for itself to make room.
        if (noWait || OnChannelThread())
            return queueFull;
        room_.wait(lock, [&] { return queue_.size() < kQueueLength || draining_ || quitting_; });
        if (draining_ || quitting_)
            return badChannel;
    }
    queue_.push_back(queued);
    if (!deferQueued_) {
        woken_ = true;
        changed_.notify_one();
    }
    return refused;
}

void SndChannel::NoteRefusal() {
    if (!refusalReported_.exchange(true))
        vorlane::diag::Line("the sound channel cannot play a sound in this format; it is skipped");
}

OSErr SndChannel::Dispose(bool quietNow) {
    {
        std::lock_guard lock(mutex_);
        if (quietNow) {
            quitting_ = true;
            queue_.clear();
        }
        draining_ = true;
        woken_ = true;
        changed_.notify_one();
        room_.notify_all();
    }
    if (worker_.Joinable())
        worker_.Join();
    if (quitWake_ != 0)
        vorlane::sound::RemoveQuitWake(std::exchange(quitWake_, 0));
    output_.reset();
    if (started_)
        vorlane::nowplaying::ChannelEnded();
    return result_;
}

void SndChannel::Silence() {
    // What the output holds stops now, and everything queued completes unplayed, its callbacks
    // called, so that whoever waits for it goes on.
    silenced_ = true;
    output_->Stop();
    if (writing_)
        Complete(writing_->command, writing_->sound.callBack);
    writing_.reset();
    FireDue(true);
}

void SndChannel::FollowPause() {
    // A silenced or failed channel has nothing to hold: a pause would only keep its caller
    // waiting.
    const bool pause = !silenced_ && !failed_ && vorlane::nowplaying::Paused();
    if (pause == paused_)
        return;
    paused_ = pause;
    vorlane::diag::Verbose("output",
                           pause ? "paused: the output stands still" : "resumed where it stood");
    output_->Pause(pause);
    stall_.Reset();  // time spent paused is no stall
}

// A scheduled sound that the output has copied completes this long before it has played, so
// that the output always holds this much to play, however little one sound lasts: a caller
// that keeps two sounds queued (the next one queued from the last one's callback) and whose
// sounds are a fixed number of bytes would otherwise leave the output a few milliseconds of
// sound at many channels or a high rate, and the server would run dry between them. An output
// that plays with few wake-ups holds much more: the channel keeps it full.
uint64_t SndChannel::Lead() {
    return format_ ? uint64_t{format_->rate} * output_->LeadMs() / 1000 : 0;
}

void SndChannel::NotePress() {
    // The program stops at a press and waits for what it has queued to play. What the channel
    // wrote ahead for it, and completed early, is not part of that: the sound stops once as
    // much as the program still had queued has played, however far ahead the output was filled.
    presses_ = vorlane::events::WindowPressesRead();
    uint64_t queued = written_ - std::min(written_, firedEnd_);
    if (writing_)
        queued += writing_->sound.frames;
    {
        std::lock_guard lock(mutex_);
        for (const Queued& q : queue_) {
            if (q.sound)
                queued += q.sound->frames;
        }
    }
    cutAt_ = output_->PlayedFrames() + queued;
    vorlane::diag::Verbosef("output", "a press: %llu frames still play, what was queued",
                            static_cast<unsigned long long>(queued));
}

void SndChannel::Run() {
    for (;;) {
        std::optional<Queued> next;
        bool quiet = false;
        bool drain = false;
        if (!silenced_ && !quitting_ &&
            (vorlane::sound::QuitRequested() || vorlane::sound::CutCount() != cuts_)) {
            vorlane::diag::Verbose("output", vorlane::sound::QuitRequested()
                                                 ? "quit: what is queued is dropped"
                                                 : "cut short by the media controls: what is "
                                                   "queued is dropped");
            Silence();
        }
        if (!cutAt_ && vorlane::events::WindowPressesRead() != presses_)
            NotePress();
        if (CutPending() && output_->PlayedFrames() >= *cutAt_) {
            vorlane::diag::Verbose("output",
                                   "what was queued at the press has played: the rest "
                                   "written ahead is dropped");
            Silence();
        }
        FollowPause();
        {
            std::lock_guard lock(mutex_);
            quiet = std::exchange(quiet_, false);
            // While paused the caller's wait lasts longer: nothing new begins.
            if (!writing_ && !queue_.empty() && !paused_) {
                next = queue_.front();
                queue_.pop_front();
                room_.notify_all();
            }
            drain = draining_ && queue_.empty() && !next;
        }
        if (quitting_) {
            output_->Stop();
            return;
        }
        if (quiet) {
            output_->Stop();
            writing_.reset();
            completions_.clear();
            written_ = output_->PlayedFrames();
            firedEnd_ = written_;
        }
        if (!failed_) {
            if (OSErr err = output_->Failure(); err != noErr)
                NoteFailure(err);
        }
        if (next)
            Begin(*next);
        if (!paused_) {
            if (writing_)
                WriteSome();
            FireDue(failed_ || silenced_);
            WatchProgress();
        }
        if (next || (failed_ && writing_))
            continue;  // take the next command, or hand back what can no longer be written
        if (drain && !writing_ && !paused_ && !(CutPending() && written_ > *cutAt_)) {
            // A failed output has nothing more to play, and may never finish what it holds.
            if (!failed_ && !silenced_) {
                if (OSErr err = output_->Finish(); err != noErr)
                    NoteFailure(err);
            }
            FireDue(true);
            return;
        }
        WaitForChange();
    }
}

void SndChannel::Begin(const Queued& queued) {
    if (!queued.sound) {
        Complete(queued.command, true);  // callBackCmd: once all before it has played
        return;
    }
    const vorlane::sound::ScheduledSound& sound = *queued.sound;
    if (failed_ || silenced_ || sound.frames == 0) {
        Complete(queued.command, sound.callBack);
        return;
    }
    if (format_ != sound.format) {
        if (format_) {
            // A new run in another format starts once the old one has played out.
            if (OSErr err = output_->Drain(); err != noErr)
                NoteFailure(err);
            FireDue(true);
        }
        if (OSErr err = output_->Start(sound.format); err != noErr) {
            // The output has said why; the rest of the channel's sounds are handed back
            // unplayed, in order, rather than each failing again. A start cut short by a
            // quit is no failure: nothing was to play any more.
            if (vorlane::sound::QuitRequested())
                silenced_ = true;
            else
                NoteFailure(err);
            Complete(queued.command, sound.callBack);
            return;
        }
        format_ = sound.format;
        written_ = 0;
        firedEnd_ = 0;
        cutAt_.reset();  // a press is measured in the run it was made in
        if (!started_) {
            started_ = true;
            vorlane::nowplaying::ChannelStarted();
        }
        stall_.Reset();  // a new run's progress is counted afresh
    }
    writing_ = Writing{queued.command, sound, 0};
}

void SndChannel::Complete(const SndCommand& command, bool callBack, bool copied) {
    completions_.push_back({written_, command, callBack, copied});
}

void SndChannel::WriteSome() {
    Writing& w = *writing_;
    size_t total = w.sound.Bytes();
    if (failed_ || silenced_) {
        w.offset = total;
    } else {
        bool moreFollows;
        {
            std::lock_guard lock(mutex_);
            moreFollows = !queue_.empty();
        }
        while (w.offset < total) {
            std::span<const std::byte> rest(w.sound.samples + w.offset, total - w.offset);
            size_t taken = output_->Write(rest, moreFollows);
            if (taken == 0)
                break;
            w.offset += taken;
        }
    }
    if (w.offset < total)
        return;  // the output is full: wait for room
    written_ += w.sound.frames;
    Complete(w.command, w.sound.callBack, !failed_ && !silenced_);
    writing_.reset();
}

void SndChannel::FireDue(bool all) {
    // At the end (all) the output has played what it could: the last position is reported too.
    const bool ask = all ? !failed_ && format_ : !completions_.empty();
    uint64_t played = ask ? output_->PlayedFrames() : 0;
    // What the output was handed still plays out after the channel ends (on a stream that
    // outlives it), unless a quit dropped it: that is how far the file is heard.
    if (all && ask && !quitting_ && !silenced_)
        played = std::max(played, written_);
    if (played > 0 && format_)
        vorlane::nowplaying::Played(played, format_->rate);
    const uint64_t lead = completions_.empty() || all ? 0 : Lead();
    auto due = [&](const Completion& c) {
        return all || c.endFrame <= played + (c.copied ? lead : 0);
    };
    while (!completions_.empty() && due(completions_.front())) {
        Completion done = completions_.front();
        completions_.pop_front();
        firedEnd_ = done.endFrame;
        if (done.callBack && callBack_ && !quitting_) {
            SndCommand copy = done.command;
            callBack_(this, &copy);
        }
    }
}

void SndChannel::NoteFailure(OSErr err) {
    failed_ = true;
    if (result_ == noErr)
        result_ = err;
}

void SndChannel::WatchProgress() {
    if (failed_ || !format_ || (completions_.empty() && !writing_ && !CutPending())) {
        stall_.Reset();
        return;
    }
    // Every output is watched here, the server's stream as much as a device: what it has taken
    // beyond its position must play within its length and the watch's grace.
    uint64_t played = output_->PlayedFrames();
    uint64_t taken = written_ + (writing_ ? writing_->offset / format_->FrameBytes() : 0);
    if (!stall_.Stalled(played, taken - std::min(taken, played), format_->rate, Clock::now()))
        return;
    vorlane::sound::ReportSoundProblem("the sound output stopped playing; " +
                                       std::to_string(completions_.size() + (writing_ ? 1 : 0)) +
                                       " queued sound(s) given up");
    NoteFailure(noHardwareErr);
    output_->Stop();  // what it holds will not play: nothing is left to play out later
    FireDue(true);
}

void SndChannel::WaitForChange() {
    auto now = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (paused_) {
        // Woken by the resume (through the quit watch); looked at now and then all the same.
        deadline = now + 5 * kLongestWait;
    } else if (!completions_.empty() && !failed_) {
        const Completion& c = completions_.front();
        const uint64_t early = c.copied ? Lead() : 0;
        auto due = output_->WhenPlayed(c.endFrame - std::min(c.endFrame, early));
        deadline = std::clamp(due, now + kShortestWait, now + kLongestWait);
    }
    if (!paused_ && CutPending()) {
        auto cut =
            std::clamp(output_->WhenPlayed(*cutAt_), now + kShortestWait, now + kLongestWait);
        deadline = std::min(deadline.value_or(cut), cut);
    }
    if (auto stall = stall_.Deadline())
        deadline = std::min(deadline.value_or(*stall), std::max(*stall, now + kShortestWait));
    // A sound queued meanwhile can wait for that wake-up when the output holds well beyond it:
    // it is written then, along with the completion due, one wake-up for both.
    const bool defer = deadline && !paused_ && !failed_ && !silenced_ && !completions_.empty() &&
                       output_->WhenPlayed(written_) > *deadline + kDeferMargin;
    std::unique_lock lock(mutex_);
    deferQueued_ = defer;
    // A command waiting while nothing is being written needs no wake-up.
    auto woken = [&] { return woken_ || (!writing_ && !queue_.empty() && !deferQueued_); };
    if (deadline)
        changed_.wait_until(lock, *deadline, woken);
    else
        changed_.wait(lock, woken);
    woken_ = false;
    deferQueued_ = false;
}
