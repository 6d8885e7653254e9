// An output on a PulseAudio-protocol server (PulseAudio, or PipeWire's pulse server): a
// playback stream on the default sink per run of sound, on the process's one connection. The
// play position comes from the stream's timing (what the sink has played), not from what was
// written. Once a stream plays with its larger buffer, what the output is given is staged and sent
// at the server's requests, one write per request (see PulseConnection.h). A run in the format of
// the stream that the last channel left playing writes on into that stream, so that the two follow
// each other without a gap.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "nowplaying/NowPlaying.h"
#include "sound/Sound.h"
#include "sound/outputs/Output.h"
#include "sound/outputs/PulseConnection.h"
#include "sound/outputs/QuitWatch.h"

namespace vorlane::sound {

namespace {

using pulse::Connection;
using pulse::LoopLock;
using pulse::Stream;

// What the server lists the stream as: the file playing.
std::string MediaName() {
    std::string name = vorlane::diag::Publishable(vorlane::nowplaying::Current().displayName);
    return name.empty() ? "Sound" : name;
}

class PulseOutput final : public Output {
  public:
    PulseOutput(std::shared_ptr<Connection> connection, std::function<void()> wake)
        : connection_(std::move(connection)), wake_(std::move(wake)) {
        attachment_ = connection_->Attach(wake_);
    }
    ~PulseOutput() override;

    OSErr Start(const AudioFormat& format) override;
    size_t Write(std::span<const std::byte> frames, bool moreFollows) override;
    uint64_t PlayedFrames() override;
    uint32_t LeadMs() override;
    Clock::time_point WhenPlayed(uint64_t frame) override;
    void Stop() override;
    void Pause(bool paused) override;
    OSErr Drain() override;
    OSErr Finish() override;
    OSErr Failure() override;

  private:
    pa_threaded_mainloop* Loop() const { return connection_->Loop(); }
    // With the loop locked: whether the output has failed, noticing a lost connection or a
    // broken stream.
    bool Failed();
    void Fail(OSErr err, const std::string& what);
    void Own(std::unique_ptr<Stream> stream, uint64_t base);
    // Taken from the channel: what was sent to the server and what is staged to be sent.
    uint64_t Written() const {
        return stream_ ? stream_->written + stream_->staged.size() / format_.FrameBytes() - base_
                       : 0;
    }
    // Sends what is staged, waiting for the server's room; fails the output if it cannot.
    bool SendStaged();
    uint64_t Played() {
        return stream_ ? stream_->Frames() - std::min(base_, stream_->Frames()) : 0;
    }

    std::shared_ptr<Connection> connection_;
    std::function<void()> wake_;
    int attachment_ = 0;
    std::unique_ptr<Stream> stream_;
    uint64_t base_ = 0;  // frames of the stream written before this output's run
    AudioFormat format_;
    std::atomic<OSErr> failure_ = noErr;
    bool paused_ = false;
    bool staging_ = false;  // the stream stages what it is given: said once
};

PulseOutput::~PulseOutput() {
    {
        LoopLock lock(Loop());
        if (stream_) {
            // What is staged plays on in the tail, after everything before it.
            if (failure_ == noErr && !Failed() && SendStaged())
                connection_->KeepTail(std::move(stream_));
            else
                connection_->CloseStream(std::move(stream_));
        }
    }
    connection_->Detach(attachment_);
}

bool PulseOutput::Failed() {
    if (failure_ != noErr)
        return true;
    if (connection_->Lost()) {
        failure_ = noHardwareErr;  // the connection has said so
    } else if (stream_ && stream_->broken) {
        Fail(noHardwareErr, std::string("the sound stream failed: ") +
                                pa_strerror(pa_context_errno(connection_->Context())));
    }
    return failure_ != noErr;
}

void PulseOutput::Fail(OSErr err, const std::string& what) {
    OSErr expected = noErr;
    if (failure_.compare_exchange_strong(expected, err))
        ReportSoundProblem(what);
    pa_threaded_mainloop_signal(Loop(), 0);
    if (wake_)
        wake_();
}

OSErr PulseOutput::Failure() {
    if (failure_ != noErr)
        return failure_;
    LoopLock lock(Loop());
    Failed();
    return failure_;
}

bool PulseOutput::SendStaged() {
    if (!stream_ || stream_->staged.empty())
        return true;
    if (connection_->SendStaged(*stream_, true))
        return true;
    if (!Failed() && !QuitRequested())
        Fail(noHardwareErr, "the sound server did not take the rest of the stream");
    return false;
}

void PulseOutput::Own(std::unique_ptr<Stream> stream, uint64_t base) {
    stream_ = std::move(stream);
    stream_->wake = wake_;
    connection_->Cork(*stream_, paused_);
    base_ = base;
    staging_ = false;
}

OSErr PulseOutput::Start(const AudioFormat& format) {
    LoopLock lock(Loop());
    if (Failed())
        return failure_;
    connection_->CloseStream(std::move(stream_));
    format_ = format;
    std::string name = MediaName();
    if (auto tail = connection_->TakeTail(format)) {
        // The last channel's sound is still playing in this format: write on after it.
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name.c_str());
        if (pa_operation* op =
                pa_stream_proplist_update(tail->handle, PA_UPDATE_REPLACE, props, nullptr, nullptr))
            pa_operation_unref(op);
        pa_proplist_free(props);
        uint64_t base = tail->written;
        Own(std::move(tail), base);
        diag::Verbosef("output", "the stream goes on (%s)", Describe(format).c_str());
        return noErr;
    }
    OSErr err = noErr;
    auto stream = connection_->OpenStream(format, name, err);
    if (!stream) {
        failure_ = err;
        return err;
    }
    Own(std::move(stream), 0);
    diag::Verbosef("output", "a new stream (%s)", Describe(format).c_str());
    // A run in another format starts once what the last channel left has played out: it is
    // filled meanwhile, corked, behind a lead-in of silence, and starts as the server says the
    // sink has mixed the last one (or, failing that, has drained it).
    if (connection_->HasTails()) {
        connection_->Cork(*stream_, true);
        base_ = connection_->StartAfterTails(*stream_);  // its lead-in is not the run's
    }
    return noErr;
}

size_t PulseOutput::Write(std::span<const std::byte> frames, bool) {
    LoopLock lock(Loop());
    size_t frameBytes = format_.FrameBytes();
    size_t whole = frames.size() / frameBytes * frameBytes;
    if (Failed())
        return whole;  // nothing plays any more; let the channel move on
    if (!stream_) {
        OSErr err = noErr;
        auto stream = connection_->OpenStream(format_, MediaName(), err);
        if (!stream) {
            Fail(err, "lost the sound stream");
            return whole;
        }
        Own(std::move(stream), 0);
    }
    size_t room = pa_stream_writable_size(stream_->handle);
    if (room == static_cast<size_t>(-1)) {
        Fail(noHardwareErr, std::string("the sound stream failed: ") +
                                pa_strerror(pa_context_errno(connection_->Context())));
        return whole;
    }
    auto failWrite = [&] {
        Fail(noHardwareErr, std::string("cannot write to the sound stream: ") +
                                pa_strerror(pa_context_errno(connection_->Context())));
        return whole;
    };
    if (size_t limit = connection_->StageLimit(*stream_); limit > 0) {
        if (!std::exchange(staging_, true))
            diag::Verbosef(
                "output",
                "what is written is staged, up to %llu ms, and sent as the "
                "server asks",
                static_cast<unsigned long long>(limit / frameBytes * 1000 / format_.rate));
        std::vector<std::byte>& staged = stream_->staged;
        size_t space =
            limit > staged.size() ? (limit - staged.size()) / frameBytes * frameBytes : 0;
        size_t take = std::min(space, whole);
        staged.insert(staged.end(), frames.begin(),
                      frames.begin() + static_cast<std::ptrdiff_t>(take));
        // A request not answered in full is answered now: the server asks for no more until then.
        if (room > 0 && !connection_->SendStaged(*stream_))
            return failWrite();
        stream_->wantsRoom = take < whole;
        return take;
    }
    // Staged before is sent first, in order.
    if (!stream_->staged.empty()) {
        if (!connection_->SendStaged(*stream_))
            return failWrite();
        room = pa_stream_writable_size(stream_->handle);
        if (room == static_cast<size_t>(-1))
            return failWrite();
    }
    size_t take = std::min(room / frameBytes * frameBytes, whole);
    stream_->wantsRoom = take < whole;
    if (take == 0) {
        connection_->NoteFilled(*stream_);
        return 0;
    }
    if (pa_stream_write(stream_->handle, frames.data(), take, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return failWrite();
    stream_->written += take / frameBytes;
    // A new stream starts once full; a sound shorter than that starts when it is drained, so
    // that the drain is answered once it has played.
    connection_->NoteFilled(*stream_);
    return take;
}

// A server that stops playing is given up on by the channel's stall watch (StallWatch.h),
// which watches this position as it watches every output's.
uint64_t PulseOutput::PlayedFrames() {
    LoopLock lock(Loop());
    if (Failed())
        return Written();
    if (stream_)
        connection_->GrowWhenSettled(*stream_);
    return Played();
}

uint32_t PulseOutput::LeadMs() {
    LoopLock lock(Loop());
    return stream_ ? connection_->LeadMs(*stream_) : kChannelLeadMs;
}

Clock::time_point PulseOutput::WhenPlayed(uint64_t frame) {
    LoopLock lock(Loop());
    auto now = Clock::now();
    pa_usec_t time = 0;
    // No timing yet: it comes with the stream's first update, soon.
    if (!stream_ || pa_stream_get_time(stream_->handle, &time) < 0)
        return now + std::chrono::milliseconds(10);
    uint64_t done = Played();
    if (frame <= done)
        return now;
    return now + std::chrono::microseconds((frame - done) * PA_USEC_PER_SEC / format_.rate);
}

void PulseOutput::Stop() {
    // A new stream starts again from nothing; the old one's buffered sound is dropped with it.
    LoopLock lock(Loop());
    connection_->CloseStream(std::move(stream_));
    base_ = 0;
}

void PulseOutput::Pause(bool paused) {
    // The stream stands still where it is; its position with it.
    LoopLock lock(Loop());
    paused_ = paused;
    if (stream_)
        connection_->Cork(*stream_, paused);
}

OSErr PulseOutput::Drain() {
    LoopLock lock(Loop());
    if (Failed() || !stream_ || Written() == 0 || !SendStaged())
        return failure_;
    const uint64_t cuts = CutCount();
    if (connection_->Drain(*stream_) || QuitRequested() || CutCount() != cuts)
        return noErr;
    if (!Failed())
        Fail(noHardwareErr, "the sound server did not finish playing the stream");
    return failure_;
}

OSErr PulseOutput::Finish() {
    // The stream has copied what was written; it plays on as a tail once this output closes,
    // what is staged sent first.
    {
        LoopLock lock(Loop());
        if (!Failed())
            SendStaged();
    }
    return Failure();
}

}  // namespace

std::unique_ptr<Output> OpenPulseOutput(const OutputRequest& request, OSErr& err) {
    auto connection = Connection::Shared(err);
    if (!connection)
        return nullptr;
    return std::make_unique<PulseOutput>(std::move(connection), request.wake);
}

}  // namespace vorlane::sound
