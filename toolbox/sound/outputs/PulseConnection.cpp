#include "sound/outputs/PulseConnection.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "diagnostics/Diagnostics.h"
#include "nowplaying/NowPlaying.h"
#include "sound/Sound.h"
#include "sound/outputs/PulseLibrary.h"
#include "sound/outputs/QuitWatch.h"

namespace vorlane::sound::pulse {

namespace {

// The channel keeps the stream a few hundred milliseconds ahead of the sink. The stream may
// hold 2 s (far more than the channel's lead and one of its sounds, so a write is always
// taken at once and a busy machine cannot starve it), and the server asks for more only in
// 500 ms steps: few messages and wake-ups per second played. A quit, a cut or a pause acts
// on the stream itself, however much it holds.
constexpr pa_usec_t kTargetLatency = 2000 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestStep = 500 * PA_USEC_PER_MSEC;
// Playback starts once this much has arrived (less than the channel's lead, which it always
// writes at once), or when the stream is drained. A sound shorter than that is then still in
// the stream's buffer when the drain is asked for, and the server answers the drain once the
// sink has played it, not at once: it answers at once when the sink has already taken all.
constexpr pa_usec_t kStartAfter = 250 * PA_USEC_PER_MSEC;
// The server holds no more than this for a stream, whatever it is asked for.
constexpr uint32_t kServerMaxBytes = 4 * 1024 * 1024;
// A tail is looked at this often until the server has said it drained, and closed then, so
// that a stream does not stay listed on the server between files that come far apart.
constexpr pa_usec_t kTailLinger = 200 * PA_USEC_PER_MSEC;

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

std::string serverSetting() {
    const char* server = std::getenv("PULSE_SERVER");
    return server ? server : "";
}

std::string serverName(const std::string& setting) {
    return setting.empty() ? "(the default server)" : "\"" + setting + "\"";
}

// What the server shows of the player: its name, icon and kind of sound.
pa_proplist* playerProperties(const std::string* mediaName) {
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, "Vorlane");
    pa_proplist_sets(p, PA_PROP_APPLICATION_ID, "org.vorlane.Vorlane");
    pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, "org.vorlane.Vorlane");
    if (mediaName) {
        pa_proplist_sets(p, PA_PROP_MEDIA_ROLE, "music");
        pa_proplist_sets(p, PA_PROP_MEDIA_NAME, mediaName->c_str());
    }
    return p;
}

void notify(Stream* stream) {
    pa_threaded_mainloop_signal(stream->loop, 0);
    if (stream->wake)
        stream->wake();
}

void onStreamState(pa_stream* s, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && stream->ready)
        stream->broken = true;
    notify(stream);
}

void onWritable(pa_stream*, size_t, void* userdata) {
    // Only an output that found the stream full waits for room; the rest sleep on.
    auto* stream = static_cast<Stream*>(userdata);
    if (std::exchange(stream->wantsRoom, false))
        notify(stream);
    else
        pa_threaded_mainloop_signal(stream->loop, 0);
}

void onUnderflow(pa_stream* s, void* userdata) {
    // Everything written has reached the sink: fresh timing makes the position catch up.
    if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr))
        pa_operation_unref(op);
    notify(static_cast<Stream*>(userdata));
}

void onDrained(pa_stream*, int success, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    stream->drainResult = success ? 1 : 0;
    // Nothing is written to a stream while its drain is pending.
    if (success)
        stream->drained = stream->written;
    if (stream->drainOp) {
        pa_operation_unref(stream->drainOp);
        stream->drainOp = nullptr;
    }
    if (stream->owner)
        stream->owner->onTailDrained();
    pa_threaded_mainloop_signal(stream->loop, 0);
}

struct Registry {
    std::mutex mutex;
    std::shared_ptr<Connection> current;
    std::string server;
    bool exitHandlerSet = false;
};

// Never destroyed: outputs may close while the process exits.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

// The last sound given plays to its end before the process goes.
void PlayOutTailsAtExit() {
    Registry& r = TheRegistry();
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(r.mutex);
        connection = std::move(r.current);
    }
    if (!connection)
        return;
    LoopLock lock(connection->loop());
    connection->settleTails();
}

}  // namespace

LoopLock::LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    pa_threaded_mainloop_lock(loop_);
}
LoopLock::~LoopLock() {
    pa_threaded_mainloop_unlock(loop_);
}

uint64_t Stream::frames() {
    pa_usec_t time = 0;
    if (!handle || pa_stream_get_time(handle, &time) < 0)
        return std::max(drained, reported);
    uint64_t played = time * format.rate / PA_USEC_PER_SEC;
    // Once the sink has taken everything written, the stream counts as underrun and its clock
    // stops where it was, although the sink still has the last of it to play: the sink's
    // latency never shrinks, as it keeps filling up with silence. From there the rest plays
    // out in real time.
    const pa_timing_info* timing = pa_stream_get_timing_info(handle);
    bool starved = !corked && timing && !timing->playing && !timing->read_index_corrupt &&
                   timing->read_index >= 0 &&
                   uint64_t(timing->read_index) >= written * format.frameBytes() &&
                   played < written;
    if (!starved) {
        starvedAt.reset();
    } else {
        auto now = Clock::now();
        if (!starvedAt) {
            starvedAt = now;
            starvedFrames = played;
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - *starvedAt);
        played = starvedFrames + uint64_t(elapsed.count()) * format.rate / PA_USEC_PER_SEC;
    }
    reported = std::max({std::min(played, written), drained, reported});
    return reported;
}

std::shared_ptr<Connection> Connection::shared(OSErr& err) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    std::string server = serverSetting();
    if (r.current && r.server == server) {
        LoopLock loopLock(r.current->loop());
        if (!r.current->lost()) {
            err = noErr;
            return r.current;
        }
    }
    auto connection = std::make_shared<Connection>();
    connection->server_ = server;
    err = connection->connect();
    if (err != noErr)
        return nullptr;
    r.current = connection;
    r.server = server;
    if (!r.exitHandlerSet) {
        r.exitHandlerSet = true;
        std::atexit(PlayOutTailsAtExit);
    }
    return connection;
}

OSErr Connection::connect() {
    if (!vorlane::sound::PulseLibrary().Load())
        return noHardwareErr;  // the loader said why
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return noHardwareErr;
    pa_proplist* props = playerProperties(nullptr);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Vorlane", props);
    pa_proplist_free(props);
    if (!context_)
        return noHardwareErr;
    pa_context_set_state_callback(context_, &Connection::onContextState, this);
    // Never start a server of our own: an unreachable server is an error to report.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        ReportSoundProblem("cannot reach the sound server " + serverName(server_) + ": " +
                           pa_strerror(pa_context_errno(context_)));
        return noHardwareErr;
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
        ReportSoundProblem("cannot start the thread of the sound server's connection");
        return noHardwareErr;
    }
    {
        LoopLock lock(loop_);
        auto settled = [&] {
            auto state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        bool answered = waitFor(settled, kAnswerTimeout);
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (quitRequested())
                return noHardwareErr;  // nothing is to play any more: no news
            ReportSoundProblem("cannot reach the sound server " + serverName(server_) + ": " +
                               (answered          ? pa_strerror(pa_context_errno(context_))
                                : quitRequested() ? "quit before it answered"
                                                  : "no answer within 5 seconds"));
            return noHardwareErr;
        }
        connected_ = true;
    }
    // A quit or a cut silences the tails at once, a pause corks them; every wait on the loop
    // looks again.
    cuts_ = cutCount();
    quitWake_ = addQuitWake([this] { onControl(); });
    return noErr;
}

void Connection::onControl() {
    LoopLock lock(loop_);
    const uint64_t cuts = cutCount();
    if (quitRequested() || cuts != cuts_) {
        cuts_ = cuts;
        dropTails();
    }
    const bool paused = nowplaying::Paused();
    for (auto& tail : tails_)
        cork(*tail, paused);
    pa_threaded_mainloop_signal(loop_, 0);
}

Connection::~Connection() {
    if (quitWake_ != 0)
        removeQuitWake(quitWake_);
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        closing_ = true;
        dropTails();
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

int Connection::attach(std::function<void()> wake) {
    LoopLock lock(loop_);
    outputs_.emplace(++nextOutput_, std::move(wake));
    return nextOutput_;
}

void Connection::detach(int id) {
    LoopLock lock(loop_);
    outputs_.erase(id);
}

void Connection::onContextState(pa_context* c, void* self) {
    auto* connection = static_cast<Connection*>(self);
    pa_context_state_t state = pa_context_get_state(c);
    if (!PA_CONTEXT_IS_GOOD(state) && connection->connected_ && !connection->closing_ &&
        !connection->lost_) {
        connection->lost_ = true;
        // News only to someone playing; an idle connection is made again when next needed.
        if (!connection->outputs_.empty() || !connection->tails_.empty())
            ReportSoundProblem(std::string("lost the connection to the sound server: ") +
                               pa_strerror(pa_context_errno(c)));
        for (auto& [id, wake] : connection->outputs_)
            wake();
    }
    pa_threaded_mainloop_signal(connection->loop_, 0);
}

namespace {
struct Timer {
    bool fired = false;
    pa_threaded_mainloop* loop;
};
void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* timer = static_cast<Timer*>(userdata);
    timer->fired = true;
    pa_threaded_mainloop_signal(timer->loop, 0);
}
}  // namespace

bool Connection::waitFor(const std::function<bool()>& done, pa_usec_t timeout) {
    Timer timer{false, loop_};
    pa_time_event* event =
        pa_context_rttime_new(context_, pa_rtclock_now() + timeout, &onTimer, &timer);
    while (!done() && !timer.fired && !lost_ && !quitRequested())
        pa_threaded_mainloop_wait(loop_);
    if (event)
        pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done();
}

std::unique_ptr<Stream> Connection::openStream(const AudioFormat& format,
                                               const std::string& mediaName, OSErr& err) {
    pa_sample_spec spec{sampleFormat(format.bytesPerSample), format.rate,
                        static_cast<uint8_t>(format.channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    auto stream = std::make_unique<Stream>();
    stream->format = format;
    stream->loop = loop_;
    pa_proplist* props = playerProperties(&mediaName);
    stream->handle = pa_stream_new_with_proplist(context_, mediaName.c_str(), &spec, &map, props);
    pa_proplist_free(props);
    if (!stream->handle) {
        ReportSoundProblem("the sound server refused a stream of " + Describe(format) + ": " +
                           pa_strerror(pa_context_errno(context_)));
        err = badFormat;
        return nullptr;
    }
    Stream* s = stream.get();
    pa_stream_set_state_callback(s->handle, &onStreamState, s);
    pa_stream_set_write_callback(s->handle, &onWritable, s);
    pa_stream_set_underflow_callback(s->handle, &onUnderflow, s);

    // Sized in time, within what the server holds at most (a few hundred milliseconds at the
    // most channels and the highest rates), in whole frames.
    const uint32_t frame = static_cast<uint32_t>(format.frameBytes());
    auto frames = [frame](size_t bytes) {
        return static_cast<uint32_t>(std::max<size_t>(bytes / frame, 1) * frame);
    };
    pa_buffer_attr attr;
    attr.maxlength = frames(kServerMaxBytes);
    attr.tlength = std::min(frames(pa_usec_to_bytes(kTargetLatency, &spec)), attr.maxlength);
    attr.prebuf = std::min(frames(pa_usec_to_bytes(kStartAfter, &spec)), frames(attr.tlength / 2));
    attr.minreq = std::min(frames(pa_usec_to_bytes(kRequestStep, &spec)), frames(attr.tlength / 4));
    attr.fragsize = static_cast<uint32_t>(-1);
    // Without PA_STREAM_ADJUST_LATENCY: the buffer is the stream's own, and the sink keeps the
    // latency it has.
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(s->handle, nullptr, &attr, flags, nullptr, nullptr) == 0) {
        auto settled = [s] {
            auto state = pa_stream_get_state(s->handle);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        };
        waitFor(settled, kAnswerTimeout);
        if (pa_stream_get_state(s->handle) == PA_STREAM_READY) {
            s->ready = true;
            err = noErr;
            return stream;
        }
    }
    err = notEnoughHardwareErr;
    if (lost_) {
        err = noHardwareErr;  // the connection said why
    } else if (quitRequested()) {
        // Nothing is to play any more: no news.
    } else {
        ReportSoundProblem("the sound server did not open a stream of " + Describe(format) + ": " +
                           pa_strerror(pa_context_errno(context_)));
    }
    closeStream(std::move(stream));
    return nullptr;
}

void Connection::closeStream(std::unique_ptr<Stream> stream) {
    if (stream && stream.get() == held_)
        held_ = nullptr;
    if (!stream || !stream->handle)
        return;
    if (stream->expiry)
        pa_threaded_mainloop_get_api(loop_)->time_free(stream->expiry);
    endDrain(*stream);
    pa_stream_set_state_callback(stream->handle, nullptr, nullptr);
    pa_stream_set_write_callback(stream->handle, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream->handle, nullptr, nullptr);
    pa_stream_disconnect(stream->handle);
    pa_stream_unref(stream->handle);
}

void Connection::startDrain(Stream& stream) {
    endDrain(stream);
    stream.drainResult = -1;
    stream.drainOp = pa_stream_drain(stream.handle, &onDrained, &stream);
}

void Connection::endDrain(Stream& stream) {
    // An answer still to come must not find the stream gone.
    if (stream.drainOp) {
        pa_operation_cancel(stream.drainOp);
        pa_operation_unref(stream.drainOp);
        stream.drainOp = nullptr;
    }
}

pa_usec_t Connection::heldTime(Stream& stream) {
    uint64_t read = stream.frames();
    pa_usec_t sink = 0;
    if (const pa_timing_info* t = pa_stream_get_timing_info(stream.handle)) {
        if (!t->read_index_corrupt && t->read_index >= 0)
            read = uint64_t(t->read_index) / stream.format.frameBytes();
        sink = t->sink_usec;
    }
    uint64_t held = stream.written - std::min(stream.written, read);
    return held * PA_USEC_PER_SEC / stream.format.rate + sink;
}

void Connection::cork(Stream& stream, bool corked) {
    // A stream held for the tails starts only once they have played out.
    if (!corked && stream.held)
        return;
    if (stream.corked == corked || !stream.handle)
        return;
    stream.corked = corked;
    stream.starvedAt.reset();
    if (pa_operation* op = pa_stream_cork(stream.handle, corked ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
    // Resumed with less than the start threshold left, the stream would wait for more.
    if (!corked) {
        if (pa_operation* op = pa_stream_trigger(stream.handle, nullptr, nullptr))
            pa_operation_unref(op);
    }
}

bool Connection::drain(Stream& stream) {
    if (stream.drainResult == 1 && stream.drained == stream.written)
        return true;
    // A drain asked for already (by keepTail) is waited for: asked again once the sink has
    // taken everything, the server would answer at once.
    if (!stream.drainOp)
        startDrain(stream);
    if (!stream.drainOp)
        return false;
    const uint64_t cuts = cutCount();
    auto answered = [&] { return stream.drainResult != -1 || cutCount() != cuts; };
    // The server answers once the sink has played the last frame; the wait is bounded by what it
    // holds, the sink's latency and an answer's time, not counting time spent paused.
    pa_usec_t deadline = pa_rtclock_now() + heldTime(stream) + kAnswerTimeout;
    while (!answered() && !lost_ && !quitRequested()) {
        const pa_usec_t now = pa_rtclock_now();
        if (nowplaying::Paused()) {
            cork(stream, true);
            waitFor([&] { return answered() || !nowplaying::Paused(); }, kAnswerTimeout);
            deadline += pa_rtclock_now() - now;
            continue;
        }
        cork(stream, false);
        if (now >= deadline)
            break;
        waitFor([&] { return answered() || nowplaying::Paused(); }, deadline - now);
    }
    const bool drained = stream.drainResult == 1;
    endDrain(stream);
    if (!drained)
        return false;
    diag::Verbosef("output", "the server drained the stream: its %llu frames have played",
                   static_cast<unsigned long long>(stream.written));
    stream.drained = stream.written;
    return true;
}

void Connection::armExpiry(Stream& stream, pa_usec_t after) {
    stream.expiry =
        pa_context_rttime_new(context_, pa_rtclock_now() + after, &Connection::onTailExpiry, this);
}

void Connection::keepTail(std::unique_ptr<Stream> stream) {
    if (lost_ || quitRequested() || !stream->ready || stream->broken || stream->written == 0) {
        closeStream(std::move(stream));
        return;
    }
    Stream& s = *stream;
    s.wake = nullptr;
    s.owner = this;
    // The server says when it has played out; until then it may be taken over.
    startDrain(s);
    s.playsOutBy = Clock::now() + std::chrono::microseconds(heldTime(s));
    cork(s, nowplaying::Paused());
    armExpiry(s, kTailLinger);
    tails_.push_back(std::move(stream));
}

void Connection::onTailExpiry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*,
                              void* self) {
    auto* connection = static_cast<Connection*>(self);
    auto& tails = connection->tails_;
    auto it = std::find_if(tails.begin(), tails.end(), [e](auto& t) { return t->expiry == e; });
    if (it == tails.end())
        return;
    Stream& s = **it;
    api->time_free(e);
    s.expiry = nullptr;
    // Time spent paused does not count.
    if (s.corked)
        *s.playsOutBy += std::chrono::microseconds(kTailLinger);
    // A server that has not played it by now is not going to soon: the tail goes anyway.
    bool late = Clock::now() > *s.playsOutBy + std::chrono::microseconds(kAnswerTimeout);
    if (s.drainResult == -1 && s.drainOp && !s.broken && !late) {
        connection->armExpiry(s, kTailLinger);
        return;
    }
    std::unique_ptr<Stream> done = std::move(*it);
    tails.erase(it);
    connection->closeStream(std::move(done));
    connection->onTailDrained();
}

std::unique_ptr<Stream> Connection::takeTail(const AudioFormat& format) {
    if (tails_.size() != 1 || lost_ || tails_.front()->broken ||
        !(tails_.front()->format == format))
        return nullptr;
    std::unique_ptr<Stream> stream = std::move(tails_.front());
    tails_.clear();
    if (stream->expiry) {
        pa_threaded_mainloop_get_api(loop_)->time_free(stream->expiry);
        stream->expiry = nullptr;
    }
    stream->playsOutBy.reset();
    stream->owner = nullptr;
    endDrain(*stream);
    stream->drainResult = -1;
    return stream;
}

void Connection::settleTails() {
    std::vector<std::unique_ptr<Stream>> tails = std::move(tails_);
    tails_.clear();
    for (auto& tail : tails) {
        // The stream's own estimate of what has played may run ahead of the sink (one that
        // renders in large blocks); only the server's answer says it has played out.
        if (tail.get() == held_)
            releaseHeld();
        if (!lost_ && !quitRequested() && !tail->broken && tail->written > 0)
            drain(*tail);
        closeStream(std::move(tail));
    }
    releaseHeld();
}

void Connection::dropTails() {
    for (auto& tail : tails_)
        closeStream(std::move(tail));
    tails_.clear();
    // After a quit nothing more is to be heard: the held stream stays silent until it closes.
    releaseHeld(!quitRequested());
}

void Connection::startAfterTails(Stream& stream) {
    held_ = &stream;
    stream.held = true;
    onTailDrained();
}

void Connection::onTailDrained() {
    // Every tail has played out (the server has answered their drains, or given up on): the
    // stream filled ahead starts now.
    for (auto& tail : tails_) {
        if (tail.get() != held_ && tail->drainResult == -1 && tail->drainOp && !tail->broken)
            return;
    }
    releaseHeld();
}

void Connection::releaseHeld(bool start) {
    Stream* stream = std::exchange(held_, nullptr);
    if (!stream)
        return;
    stream->held = false;
    if (!start)
        return;
    diag::Verbose("output", "the last stream has played out: the next one, filled ahead, starts");
    cork(*stream, nowplaying::Paused());
    if (pa_operation* op = pa_stream_trigger(stream->handle, nullptr, nullptr))
        pa_operation_unref(op);
    pa_threaded_mainloop_signal(loop_, 0);
}

}  // namespace vorlane::sound::pulse
