// An output on a PulseAudio-protocol server (PulseAudio, or PipeWire's pulse server): one
// playback stream on the default sink per run of sound. The play position comes from the
// stream's timing (what the sink has played), not from what was written.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>

#include "sound/Sound.h"
#include "sound/outputs/Output.h"
#include "sound/outputs/PulseLibrary.h"

namespace vl::sound {

namespace {

// Connecting, creating a stream, and an answer to any request, must happen within this time.
constexpr pa_usec_t kAnswerTimeout = 5 * PA_USEC_PER_SEC;
// The channel hands over whole buffers of a few hundred milliseconds, and a buffer completes
// once it has played, so a short stream buffer would only wake both sides more often (on a
// sink with a short latency the server would ask for a few milliseconds at a time). The stream
// holds up to a second (a player's two buffers at once, so a busy machine cannot starve it)
// and the server asks for more in quarter-second steps.
constexpr pa_usec_t kTargetLatency = 600 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestStep = 200 * PA_USEC_PER_MSEC;
// Playback starts as soon as this much has arrived, whatever the stream buffer's size.
constexpr pa_usec_t kStartAfter = 10 * PA_USEC_PER_MSEC;
// A position that does not move for this long while sound is waiting means the server is stuck.
constexpr auto kStallTimeout = std::chrono::seconds(10);

pa_sample_format_t sampleFormat(uint32_t bytesPerSample) {
    switch (bytesPerSample) {
        case 1:
            return PA_SAMPLE_U8;
        case 2:
            return PA_SAMPLE_S16NE;
        case 3:
            return PA_SAMPLE_S24NE;
        default:
            return PA_SAMPLE_S32NE;
    }
}

std::string serverName() {
    const char* server = std::getenv("PULSE_SERVER");
    return server && *server ? std::string("\"") + server + "\"" : "(the default server)";
}

class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

class PulseOutput final : public Output {
  public:
    explicit PulseOutput(std::function<void()> wake) : wake_(std::move(wake)) {}
    ~PulseOutput() override;

    OSErr connect();
    OSErr start(const AudioFormat& format) override;
    size_t write(std::span<const std::byte> frames, bool moreFollows) override;
    uint64_t playedFrames() override;
    Clock::time_point whenPlayed(uint64_t frame) override;
    void stop() override;
    OSErr drain() override;
    OSErr failure() override { return failure_; }

  private:
    // Waits (with the loop locked) until done() holds, the output fails or the time is up.
    template <typename Done>
    bool waitFor(Done done, pa_usec_t timeout);
    OSErr openStream();
    void closeStream();
    void fail(OSErr err, const std::string& what);
    uint64_t streamFrames();  // with the loop locked

    static void onContextState(pa_context* c, void* self);
    static void onStreamState(pa_stream* s, void* self);
    static void onWritable(pa_stream* s, size_t bytes, void* self);
    static void onUnderflow(pa_stream* s, void* self);
    static void onDrained(pa_stream* s, int success, void* self);
    static void onTimer(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                        void* self);

    std::function<void()> wake_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool closing_ = false;
    bool connected_ = false;
    bool streamReady_ = false;
    bool timedOut_ = false;
    int drainResult_ = -1;  // -1 while a drain is pending
    std::atomic<OSErr> failure_ = noErr;

    AudioFormat format_;
    uint64_t written_ = 0;  // frames written to the current stream
    uint64_t drained_ = 0;  // frames known to have played because a drain finished
    uint64_t lastPlayed_ = 0;
    Clock::time_point lastProgress_{};
    std::optional<Clock::time_point> starvedAt_;  // when the stream ran out with sound to play
    uint64_t starvedFrames_ = 0;                  // the stream's position then
    uint64_t reported_ = 0;                       // the furthest position reported
};

PulseOutput::~PulseOutput() {
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        closing_ = true;
        closeStream();
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseOutput::fail(OSErr err, const std::string& what) {
    OSErr expected = noErr;
    if (failure_.compare_exchange_strong(expected, err))
        reportSoundProblem(what);
    pa_threaded_mainloop_signal(loop_, 0);
    if (wake_)
        wake_();
}

template <typename Done>
bool PulseOutput::waitFor(Done done, pa_usec_t timeout) {
    timedOut_ = false;
    pa_time_event* timer =
        pa_context_rttime_new(context_, pa_rtclock_now() + timeout, &PulseOutput::onTimer, this);
    while (!done() && !timedOut_ && failure_ == noErr)
        pa_threaded_mainloop_wait(loop_);
    if (timer)
        pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return done();
}

OSErr PulseOutput::connect() {
    if (!vorlane::sound::PulseLibrary().Load())
        return noHardwareErr;  // the loader said why
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return noHardwareErr;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Vorlane");
    if (!context_)
        return noHardwareErr;
    pa_context_set_state_callback(context_, &PulseOutput::onContextState, this);
    // Never start a server of our own: an unreachable server is an error to report.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        reportSoundProblem("cannot reach the sound server " + serverName() + ": " +
                           pa_strerror(pa_context_errno(context_)));
        return noHardwareErr;
    }
    if (pa_threaded_mainloop_start(loop_) < 0)
        return noHardwareErr;
    LoopLock lock(loop_);
    auto settled = [&] {
        auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    bool answered = waitFor(settled, kAnswerTimeout);
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
        connected_ = true;
        return noErr;
    }
    reportSoundProblem(
        "cannot reach the sound server " + serverName() + ": " +
        (answered ? pa_strerror(pa_context_errno(context_)) : "no answer within 5 seconds"));
    return noHardwareErr;
}

OSErr PulseOutput::start(const AudioFormat& format) {
    LoopLock lock(loop_);
    if (failure_ != noErr)
        return failure_;
    closeStream();
    format_ = format;
    return openStream();
}

OSErr PulseOutput::openStream() {
    pa_sample_spec spec{sampleFormat(format_.bytesPerSample), format_.rate,
                        static_cast<uint8_t>(format_.channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, "Sound", &spec, &map);
    if (!stream_) {
        reportSoundProblem("the sound server refused a stream of " + describe(format_) + ": " +
                           pa_strerror(pa_context_errno(context_)));
        return badFormat;
    }
    pa_stream_set_state_callback(stream_, &PulseOutput::onStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::onWritable, this);
    pa_stream_set_underflow_callback(stream_, &PulseOutput::onUnderflow, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatency, &spec));
    attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(kStartAfter, &spec));
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRequestStep, &spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    // Without PA_STREAM_ADJUST_LATENCY: the buffer is the stream's own, and the sink keeps the
    // latency it has.
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    written_ = drained_ = lastPlayed_ = reported_ = 0;
    lastProgress_ = Clock::now();
    starvedAt_.reset();
    streamReady_ = false;
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0) {
        auto settled = [&] {
            auto state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        };
        waitFor(settled, kAnswerTimeout);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
            streamReady_ = true;
            return noErr;
        }
    }
    if (failure_ != noErr)
        return failure_;
    reportSoundProblem("the sound server did not open a stream of " + describe(format_) + ": " +
                       pa_strerror(pa_context_errno(context_)));
    closeStream();
    return notEnoughHardwareErr;
}

void PulseOutput::closeStream() {
    if (!stream_)
        return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

size_t PulseOutput::write(std::span<const std::byte> frames, bool moreFollows) {
    LoopLock lock(loop_);
    size_t frameBytes = format_.frameBytes();
    size_t whole = frames.size() / frameBytes * frameBytes;
    if (failure_ != noErr)
        return whole;  // nothing plays any more; let the channel move on
    if (!stream_ && openStream() != noErr) {
        if (failure_ == noErr)
            fail(notEnoughHardwareErr, "lost the sound stream");
        return whole;
    }
    size_t room = pa_stream_writable_size(stream_);
    if (room == static_cast<size_t>(-1)) {
        fail(noHardwareErr,
             std::string("the sound stream failed: ") + pa_strerror(pa_context_errno(context_)));
        return whole;
    }
    size_t take = std::min(room / frameBytes * frameBytes, whole);
    if (take == 0)
        return 0;
    if (pa_stream_write(stream_, frames.data(), take, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        fail(noHardwareErr, std::string("cannot write to the sound stream: ") +
                                pa_strerror(pa_context_errno(context_)));
        return whole;
    }
    written_ += take / frameBytes;
    if (!moreFollows && take == whole) {
        // Nothing else to come for now: play what there is even if the server would rather
        // wait for a fuller buffer first.
        if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr))
            pa_operation_unref(op);
    }
    return take;
}

uint64_t PulseOutput::streamFrames() {
    pa_usec_t time = 0;
    if (!stream_ || pa_stream_get_time(stream_, &time) < 0)
        return drained_;
    uint64_t frames = time * format_.rate / PA_USEC_PER_SEC;
    // Once the sink has taken everything written, the stream counts as underrun and its clock
    // stops where it was, although the sink still has the last of it to play: the sink's
    // latency never shrinks, as it keeps filling up with silence. From there the rest plays
    // out in real time.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    bool starved =
        timing && !timing->playing && !timing->read_index_corrupt && timing->read_index >= 0 &&
        uint64_t(timing->read_index) >= written_ * format_.frameBytes() && frames < written_;
    if (!starved) {
        starvedAt_.reset();
    } else {
        auto now = Clock::now();
        if (!starvedAt_) {
            starvedAt_ = now;
            starvedFrames_ = frames;
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - *starvedAt_);
        frames = starvedFrames_ + uint64_t(elapsed.count()) * format_.rate / PA_USEC_PER_SEC;
    }
    // Never backwards, whatever the next timing update says.
    reported_ = std::max({std::min(frames, written_), drained_, reported_});
    return reported_;
}

uint64_t PulseOutput::playedFrames() {
    LoopLock lock(loop_);
    if (failure_ != noErr)
        return written_;
    uint64_t played = streamFrames();
    auto now = Clock::now();
    if (played != lastPlayed_ || played >= written_) {
        lastPlayed_ = played;
        lastProgress_ = now;
    } else if (now - lastProgress_ > kStallTimeout) {
        fail(noHardwareErr, "the sound server stopped playing (no progress for 10 seconds)");
        return written_;
    }
    return played;
}

Clock::time_point PulseOutput::whenPlayed(uint64_t frame) {
    LoopLock lock(loop_);
    auto now = Clock::now();
    pa_usec_t time = 0;
    // No timing yet: it comes with the stream's first update, soon.
    if (!stream_ || pa_stream_get_time(stream_, &time) < 0)
        return now + std::chrono::milliseconds(10);
    uint64_t played = streamFrames();
    if (frame <= played)
        return now;
    return now + std::chrono::microseconds((frame - played) * PA_USEC_PER_SEC / format_.rate);
}

void PulseOutput::stop() {
    // A new stream starts again from nothing; the old one's buffered sound is dropped with it.
    LoopLock lock(loop_);
    closeStream();
    written_ = drained_ = lastPlayed_ = reported_ = 0;
    starvedAt_.reset();
}

OSErr PulseOutput::drain() {
    LoopLock lock(loop_);
    if (failure_ != noErr || !stream_ || written_ == 0)
        return failure_;
    drainResult_ = -1;
    pa_operation* op = pa_stream_drain(stream_, &PulseOutput::onDrained, this);
    if (!op) {
        fail(noHardwareErr, std::string("cannot drain the sound stream: ") +
                                pa_strerror(pa_context_errno(context_)));
        return failure_;
    }
    uint64_t left = written_ - std::min(written_, streamFrames());
    pa_usec_t timeout = left * PA_USEC_PER_SEC / format_.rate + kAnswerTimeout;
    bool done = waitFor([&] { return drainResult_ != -1; }, timeout);
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    if (failure_ != noErr)
        return failure_;
    if (!done || drainResult_ == 0) {
        fail(noHardwareErr, "the sound server did not finish playing the stream");
        return failure_;
    }
    drained_ = written_;
    return noErr;
}

void PulseOutput::onContextState(pa_context* c, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    pa_context_state_t state = pa_context_get_state(c);
    if (!PA_CONTEXT_IS_GOOD(state) && !out->closing_) {
        // Before the connection was made, connect() reports why; afterwards it is news.
        if (out->connected_)
            out->fail(noHardwareErr, std::string("lost the connection to the sound server: ") +
                                         pa_strerror(pa_context_errno(c)));
    }
    pa_threaded_mainloop_signal(out->loop_, 0);
    if (out->wake_)
        out->wake_();
}

void PulseOutput::onStreamState(pa_stream* s, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    // A stream that fails to open is reported by openStream(); one that fails later is news.
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && !out->closing_ && s == out->stream_ &&
        out->streamReady_)
        out->fail(noHardwareErr, std::string("the sound stream failed: ") +
                                     pa_strerror(pa_context_errno(out->context_)));
    pa_threaded_mainloop_signal(out->loop_, 0);
    if (out->wake_)
        out->wake_();
}

void PulseOutput::onWritable(pa_stream*, size_t, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    if (out->wake_)
        out->wake_();
}

void PulseOutput::onUnderflow(pa_stream* s, void* self) {
    // Everything written has reached the sink: fresh timing makes the position catch up.
    if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr))
        pa_operation_unref(op);
    auto* out = static_cast<PulseOutput*>(self);
    if (out->wake_)
        out->wake_();
}

void PulseOutput::onDrained(pa_stream*, int success, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->drainResult_ = success ? 1 : 0;
    pa_threaded_mainloop_signal(out->loop_, 0);
}

void PulseOutput::onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->timedOut_ = true;
    pa_threaded_mainloop_signal(out->loop_, 0);
}

}  // namespace

std::unique_ptr<Output> openPulseOutput(const OutputRequest& request, OSErr& err) {
    auto output = std::make_unique<PulseOutput>(request.wake);
    err = output->connect();
    if (err != noErr)
        return nullptr;
    return output;
}

}  // namespace vl::sound
