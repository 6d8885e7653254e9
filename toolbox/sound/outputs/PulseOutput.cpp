// An output on a PulseAudio-protocol server (PulseAudio, or PipeWire's pulse server): a
// playback stream on the default sink per run of sound, on the process's one connection. The
// play position comes from the stream's timing (what the sink has played), not from what was
// written. A run in the format of the stream that the last channel left playing writes on into
// that stream, so that the two follow each other without a gap.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>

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

// A position that does not move for this long while sound is waiting means the server is stuck.
constexpr auto kStallTimeout = std::chrono::seconds(10);

// What the server lists the stream as: the file playing.
std::string mediaName() {
    std::string name = vorlane::diag::Publishable(vorlane::nowplaying::Current().displayName);
    return name.empty() ? "Sound" : name;
}

class PulseOutput final : public Output {
  public:
    PulseOutput(std::shared_ptr<Connection> connection, std::function<void()> wake)
        : connection_(std::move(connection)), wake_(std::move(wake)) {
        attachment_ = connection_->attach(wake_);
    }
    ~PulseOutput() override;

    OSErr start(const AudioFormat& format) override;
    size_t write(std::span<const std::byte> frames, bool moreFollows) override;
    uint64_t playedFrames() override;
    Clock::time_point whenPlayed(uint64_t frame) override;
    void stop() override;
    void pause(bool paused) override;
    OSErr drain() override;
    OSErr finish() override;
    OSErr failure() override;

  private:
    pa_threaded_mainloop* loop() const { return connection_->loop(); }
    // With the loop locked: whether the output has failed, noticing a lost connection or a
    // broken stream.
    bool failed();
    void fail(OSErr err, const std::string& what);
    void own(std::unique_ptr<Stream> stream, uint64_t base);
    uint64_t written() const { return stream_ ? stream_->written - base_ : 0; }
    uint64_t played() {
        return stream_ ? stream_->frames() - std::min(base_, stream_->frames()) : 0;
    }

    std::shared_ptr<Connection> connection_;
    std::function<void()> wake_;
    int attachment_ = 0;
    std::unique_ptr<Stream> stream_;
    uint64_t base_ = 0;  // frames of the stream written before this output's run
    AudioFormat format_;
    std::atomic<OSErr> failure_ = noErr;
    uint64_t lastPlayed_ = 0;
    Clock::time_point lastProgress_{};
    bool paused_ = false;
};

PulseOutput::~PulseOutput() {
    {
        LoopLock lock(loop());
        if (stream_) {
            if (failure_ == noErr && !failed())
                connection_->keepTail(std::move(stream_));
            else
                connection_->closeStream(std::move(stream_));
        }
    }
    connection_->detach(attachment_);
}

bool PulseOutput::failed() {
    if (failure_ != noErr)
        return true;
    if (connection_->lost()) {
        failure_ = noHardwareErr;  // the connection has said so
    } else if (stream_ && stream_->broken) {
        fail(noHardwareErr, std::string("the sound stream failed: ") +
                                pa_strerror(pa_context_errno(connection_->context())));
    }
    return failure_ != noErr;
}

void PulseOutput::fail(OSErr err, const std::string& what) {
    OSErr expected = noErr;
    if (failure_.compare_exchange_strong(expected, err))
        ReportSoundProblem(what);
    pa_threaded_mainloop_signal(loop(), 0);
    if (wake_)
        wake_();
}

OSErr PulseOutput::failure() {
    if (failure_ != noErr)
        return failure_;
    LoopLock lock(loop());
    failed();
    return failure_;
}

void PulseOutput::own(std::unique_ptr<Stream> stream, uint64_t base) {
    stream_ = std::move(stream);
    stream_->wake = wake_;
    connection_->cork(*stream_, paused_);
    base_ = base;
    lastPlayed_ = 0;
    lastProgress_ = Clock::now();
}

OSErr PulseOutput::start(const AudioFormat& format) {
    LoopLock lock(loop());
    if (failed())
        return failure_;
    connection_->closeStream(std::move(stream_));
    format_ = format;
    std::string name = mediaName();
    if (auto tail = connection_->takeTail(format)) {
        // The last channel's sound is still playing in this format: write on after it.
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name.c_str());
        if (pa_operation* op =
                pa_stream_proplist_update(tail->handle, PA_UPDATE_REPLACE, props, nullptr, nullptr))
            pa_operation_unref(op);
        pa_proplist_free(props);
        uint64_t base = tail->written;
        own(std::move(tail), base);
        return noErr;
    }
    OSErr err = noErr;
    auto stream = connection_->openStream(format, name, err);
    if (!stream) {
        failure_ = err;
        return err;
    }
    own(std::move(stream), 0);
    // A run in another format starts once what the last channel left has played out: it is
    // filled meanwhile, corked, and starts as the server says the last one has drained.
    if (connection_->hasTails()) {
        connection_->cork(*stream_, true);
        connection_->startAfterTails(*stream_);
    }
    return noErr;
}

size_t PulseOutput::write(std::span<const std::byte> frames, bool) {
    LoopLock lock(loop());
    size_t frameBytes = format_.frameBytes();
    size_t whole = frames.size() / frameBytes * frameBytes;
    if (failed())
        return whole;  // nothing plays any more; let the channel move on
    if (!stream_) {
        OSErr err = noErr;
        auto stream = connection_->openStream(format_, mediaName(), err);
        if (!stream) {
            fail(err, "lost the sound stream");
            return whole;
        }
        own(std::move(stream), 0);
    }
    size_t room = pa_stream_writable_size(stream_->handle);
    if (room == static_cast<size_t>(-1)) {
        fail(noHardwareErr, std::string("the sound stream failed: ") +
                                pa_strerror(pa_context_errno(connection_->context())));
        return whole;
    }
    size_t take = std::min(room / frameBytes * frameBytes, whole);
    stream_->wantsRoom = take < whole;
    if (take == 0)
        return 0;
    if (pa_stream_write(stream_->handle, frames.data(), take, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        fail(noHardwareErr, std::string("cannot write to the sound stream: ") +
                                pa_strerror(pa_context_errno(connection_->context())));
        return whole;
    }
    // Not triggered when nothing more follows for now: a stream that holds less than its start
    // threshold starts when it is drained, so that the drain is answered once it has played.
    stream_->written += take / frameBytes;
    return take;
}

uint64_t PulseOutput::playedFrames() {
    LoopLock lock(loop());
    if (failed())
        return written();
    uint64_t now = played();
    auto time = Clock::now();
    if (now != lastPlayed_ || now >= written() || paused_) {
        lastPlayed_ = now;
        lastProgress_ = time;
    } else if (time - lastProgress_ > kStallTimeout) {
        fail(noHardwareErr, "the sound server stopped playing (no progress for 10 seconds)");
        return written();
    }
    return now;
}

Clock::time_point PulseOutput::whenPlayed(uint64_t frame) {
    LoopLock lock(loop());
    auto now = Clock::now();
    pa_usec_t time = 0;
    // No timing yet: it comes with the stream's first update, soon.
    if (!stream_ || pa_stream_get_time(stream_->handle, &time) < 0)
        return now + std::chrono::milliseconds(10);
    uint64_t done = played();
    if (frame <= done)
        return now;
    return now + std::chrono::microseconds((frame - done) * PA_USEC_PER_SEC / format_.rate);
}

void PulseOutput::stop() {
    // A new stream starts again from nothing; the old one's buffered sound is dropped with it.
    LoopLock lock(loop());
    connection_->closeStream(std::move(stream_));
    base_ = 0;
}

void PulseOutput::pause(bool paused) {
    // The stream stands still where it is; its position with it.
    LoopLock lock(loop());
    paused_ = paused;
    lastProgress_ = Clock::now();
    if (stream_)
        connection_->cork(*stream_, paused);
}

OSErr PulseOutput::drain() {
    LoopLock lock(loop());
    if (failed() || !stream_ || written() == 0)
        return failure_;
    const uint64_t cuts = cutCount();
    if (connection_->drain(*stream_) || quitRequested() || cutCount() != cuts)
        return noErr;
    if (!failed())
        fail(noHardwareErr, "the sound server did not finish playing the stream");
    return failure_;
}

OSErr PulseOutput::finish() {
    // The stream has copied what was written; it plays on as a tail once this output closes.
    return failure();
}

}  // namespace

std::unique_ptr<Output> OpenPulseOutput(const OutputRequest& request, OSErr& err) {
    auto connection = Connection::shared(err);
    if (!connection)
        return nullptr;
    return std::make_unique<PulseOutput>(std::move(connection), request.wake);
}

}  // namespace vorlane::sound
