#include "sound/outputs/PulseConnection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "nowplaying/NowPlaying.h"
#include "sound/Sound.h"
#include "sound/outputs/PulseLibrary.h"
#include "sound/outputs/QuitWatch.h"

namespace vorlane::sound::pulse {

namespace {

// Set by the loop's first dispatch: proof that the loop's thread runs.
struct LoopStart {
    std::mutex lock;
    std::condition_variable ran;
    bool running = false;
};

void OnLoopRunning(pa_mainloop_api*, void* userdata) {
    auto* start = static_cast<LoopStart*>(userdata);
    std::lock_guard guard(start->lock);
    start->running = true;
    start->ran.notify_all();
}

// A new stream holds what the channel writes ahead, and the server asks for more in steps of
// half that. The stream is opened corked and starts only once it is full: a stream that starts
// with less, on a sink that has just been idle (its latency still large and winding down), and
// is topped up right after, loses its first tenths of a second on the sink (more at more
// channels: most of a 32-channel second). Started full, it loses none, whatever its size.
constexpr pa_usec_t kTargetLatency = kChannelLeadMs * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestStep = kTargetLatency / 2;
// A stream that runs dry while it plays starts again once it holds this much again.
constexpr pa_usec_t kRestartAfter = kTargetLatency / 2;
// A stream still filling starts anyway when nothing more has come for this long: its writer
// has nothing more to give until something plays.
constexpr pa_usec_t kFillWait = 50 * PA_USEC_PER_MSEC;
// Once it has played this much (the sink's latency has settled by then), a stream holds this
// much, asked for in steps of half that: the server's requests and the writes that answer them
// come once a second. Nothing waits on the larger buffer: a quit, a cut or a pause acts on the
// server at once, and the channel stops after a press at what was queued.
constexpr pa_usec_t kGrowAfter = PA_USEC_PER_SEC;
constexpr pa_usec_t kGrownLatency = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kGrownRequestStep = kGrownLatency / 2;
// What a grown stream is given is staged and sent at the server's next request, up to this much:
// about what plays between two requests, and what the channel writes while it waits for one.
constexpr pa_usec_t kMostStaged = 1500 * PA_USEC_PER_MSEC;
// A stream of another format waits behind a lead-in of silence as long as the sink's latency;
// a sink that mixes further ahead than this keeps it waiting for the tails' drains instead.
constexpr pa_usec_t kMaxLeadIn = 250 * PA_USEC_PER_MSEC;
// The server holds no more than this for a stream, whatever it is asked for.
constexpr uint32_t kServerMaxBytes = 4 * 1024 * 1024;
// A tail is looked at this often until the server has said it drained, and closed then, so
// that a stream does not stay listed on the server between files that come far apart.
constexpr pa_usec_t kTailLinger = 200 * PA_USEC_PER_MSEC;

pa_sample_format_t SampleFormat(uint32_t bytesPerSample) {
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

pa_sample_spec SpecOf(const AudioFormat& format) {
    return {SampleFormat(format.bytesPerSample), format.rate,
            static_cast<uint8_t>(format.channels)};
}

// So many bytes rounded down to whole frames of the format, one frame at the least: the
// server's buffer attributes are in whole frames.
uint32_t WholeFrames(const AudioFormat& format, size_t bytes) {
    const size_t frame = std::max<size_t>(format.FrameBytes(), 1);
    return static_cast<uint32_t>(std::max<size_t>(bytes / frame, 1) * frame);
}

// The bytes of the format that play for so long, in whole frames.
uint32_t BytesFor(const AudioFormat& format, pa_usec_t usec) {
    const pa_sample_spec spec = SpecOf(format);
    return WholeFrames(format, pa_usec_to_bytes(usec, &spec));
}

// How long so many bytes of the format play, in milliseconds.
uint64_t MsOf(const AudioFormat& format, uint64_t bytes) {
    const uint64_t frames = bytes / std::max<size_t>(format.FrameBytes(), 1);
    return frames * 1000 / std::max<uint32_t>(format.rate, 1);
}

std::string ServerSetting() {
    const char* server = std::getenv("PULSE_SERVER");
    return server ? server : "";
}

std::string ServerName(const std::string& setting) {
    return setting.empty() ? "(the default server)" : "\"" + setting + "\"";
}

// What the server shows of the player: its name, icon and kind of sound.
pa_proplist* PlayerProperties(const std::string* mediaName) {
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

void Notify(Stream* stream) {
    pa_threaded_mainloop_signal(stream->loop, 0);
    if (stream->wake)
        stream->wake();
}

void OnStreamState(pa_stream* s, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && stream->ready)
        stream->broken = true;
    Notify(stream);
}

void OnWritable(pa_stream*, size_t, void* userdata) {
    // What is staged is sent now, in one write, on this thread that the request woke anyway.
    // Only an output that found the stream full waits for room; the rest sleep on.
    auto* stream = static_cast<Stream*>(userdata);
    if (!stream->staged.empty() && !stream->connection->SendStaged(*stream))
        stream->wantsRoom = true;  // its output is told of the failure
    if (std::exchange(stream->wantsRoom, false))
        Notify(stream);
    else
        pa_threaded_mainloop_signal(stream->loop, 0);
}

void OnUnderflow(pa_stream* s, void* userdata) {
    // Everything written has reached the sink: fresh timing makes the position catch up (and
    // tells of a tail whether the sink has mixed all of it).
    auto* stream = static_cast<Stream*>(userdata);
    if (!stream->staged.empty())
        stream->connection->SendStaged(*stream);  // no request came in time: sent all the same
    if (!stream->owner || !stream->owner->CheckRanDry(*stream)) {
        if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr))
            pa_operation_unref(op);
    }
    Notify(stream);
}

// The answer to a question about a sink: the latency it is configured to.
struct SinkAnswer {
    pa_threaded_mainloop* loop;
    bool done = false;
    pa_usec_t latency = 0;
};

void OnSinkLatency(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* answer = static_cast<SinkAnswer*>(userdata);
    if (info)
        answer->latency = info->configured_latency;
    if (eol != 0)
        answer->done = true;
    pa_threaded_mainloop_signal(answer->loop, 0);
}

void OnDrained(pa_stream*, int success, void* userdata) {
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
        stream->owner->OnTailDrained();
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
    LoopLock lock(connection->Loop());
    connection->SettleTails();
}

}  // namespace

LoopLock::LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    pa_threaded_mainloop_lock(loop_);
}
LoopLock::~LoopLock() {
    pa_threaded_mainloop_unlock(loop_);
}

uint64_t Stream::Frames() {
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
                   uint64_t(timing->read_index) >= written * format.FrameBytes() &&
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

std::shared_ptr<Connection> Connection::Shared(OSErr& err) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    std::string server = ServerSetting();
    if (r.current && r.server == server) {
        LoopLock loopLock(r.current->Loop());
        if (!r.current->Lost()) {
            err = noErr;
            return r.current;
        }
    }
    auto connection = std::make_shared<Connection>();
    connection->server_ = server;
    err = connection->Connect();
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

OSErr Connection::Connect() {
    if (!vorlane::sound::PulseLibrary().Load())
        return noHardwareErr;  // the loader said why
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return noHardwareErr;
    pa_proplist* props = PlayerProperties(nullptr);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Vorlane", props);
    pa_proplist_free(props);
    if (!context_)
        return noHardwareErr;
    pa_context_set_state_callback(context_, &Connection::OnContextState, this);
    // Never start a server of our own: an unreachable server is an error to report.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        ReportSoundProblem("cannot reach the sound server " + ServerName(server_) + ": " +
                           pa_strerror(pa_context_errno(context_)));
        return noHardwareErr;
    }
    // libpulse takes a thread that could not be created (pthread_create's error number) for one
    // started, and every wait on the loop would then block for ever: the loop's first dispatch
    // is awaited here, for a bounded time. Should it never come, the loop and the context are
    // left as they are, since stopping the loop would join a thread that never was (and the
    // record of the start, which that thread might yet touch, is left too).
    auto* start = new LoopStart;
    pa_mainloop_api_once(pa_threaded_mainloop_get_api(loop_), &OnLoopRunning, start);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        ReportSoundProblem("cannot start the thread of the sound server's connection");
        delete start;  // the loop never ran, and freeing it drops the call unmade
        return noHardwareErr;
    }
    {
        std::unique_lock guard(start->lock);
        if (!start->ran.wait_for(guard, std::chrono::microseconds(kAnswerTimeout),
                                 [start] { return start->running; })) {
            guard.unlock();
            ReportSoundProblem("cannot start the thread of the sound server's connection");
            loop_ = nullptr;
            context_ = nullptr;
            return noHardwareErr;
        }
    }
    delete start;
    {
        LoopLock lock(loop_);
        auto settled = [&] {
            auto state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        bool answered = WaitFor(settled, kAnswerTimeout);
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (QuitRequested())
                return noHardwareErr;  // nothing is to play any more: no news
            ReportSoundProblem("cannot reach the sound server " + ServerName(server_) + ": " +
                               (answered          ? pa_strerror(pa_context_errno(context_))
                                : QuitRequested() ? "quit before it answered"
                                                  : "no answer within 5 seconds"));
            return noHardwareErr;
        }
        connected_ = true;
    }
    // A quit or a cut silences the tails at once, a pause corks them; every wait on the loop
    // looks again.
    cuts_ = CutCount();
    quitWake_ = AddQuitWake([this] { OnControl(); });
    return noErr;
}

void Connection::OnControl() {
    LoopLock lock(loop_);
    const uint64_t cuts = CutCount();
    if (QuitRequested() || cuts != cuts_) {
        cuts_ = cuts;
        DropTails();
    }
    const bool paused = nowplaying::Paused();
    for (auto& tail : tails_)
        Cork(*tail, paused);
    pa_threaded_mainloop_signal(loop_, 0);
}

Connection::~Connection() {
    if (quitWake_ != 0)
        RemoveQuitWake(quitWake_);
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        closing_ = true;
        DropTails();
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

int Connection::Attach(std::function<void()> wake) {
    LoopLock lock(loop_);
    outputs_.emplace(++nextOutput_, std::move(wake));
    return nextOutput_;
}

void Connection::Detach(int id) {
    LoopLock lock(loop_);
    outputs_.erase(id);
}

void Connection::OnContextState(pa_context* c, void* self) {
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
void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* timer = static_cast<Timer*>(userdata);
    timer->fired = true;
    pa_threaded_mainloop_signal(timer->loop, 0);
}
}  // namespace

bool Connection::WaitFor(const std::function<bool()>& done, pa_usec_t timeout) {
    Timer timer{false, loop_};
    pa_time_event* event =
        pa_context_rttime_new(context_, pa_rtclock_now() + timeout, &OnTimer, &timer);
    while (!done() && !timer.fired && !lost_ && !QuitRequested())
        pa_threaded_mainloop_wait(loop_);
    if (event)
        pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done();
}

std::unique_ptr<Stream> Connection::OpenStream(const AudioFormat& format,
                                               const std::string& mediaName, OSErr& err) {
    pa_sample_spec spec = SpecOf(format);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    auto stream = std::make_unique<Stream>();
    stream->format = format;
    stream->loop = loop_;
    pa_proplist* props = PlayerProperties(&mediaName);
    stream->handle = pa_stream_new_with_proplist(context_, mediaName.c_str(), &spec, &map, props);
    pa_proplist_free(props);
    if (!stream->handle) {
        ReportSoundProblem("the sound server refused a stream of " + Describe(format) + ": " +
                           pa_strerror(pa_context_errno(context_)));
        err = badFormat;
        return nullptr;
    }
    Stream* s = stream.get();
    pa_stream_set_state_callback(s->handle, &OnStreamState, s);
    pa_stream_set_write_callback(s->handle, &OnWritable, s);
    pa_stream_set_underflow_callback(s->handle, &OnUnderflow, s);

    // Sized in time, within what the server holds at most (a few hundred milliseconds at the
    // most channels and the highest rates), in whole frames.
    pa_buffer_attr attr;
    attr.maxlength = WholeFrames(format, kServerMaxBytes);
    attr.tlength = std::min(BytesFor(format, kTargetLatency), attr.maxlength);
    attr.prebuf = std::min(BytesFor(format, kRestartAfter), WholeFrames(format, attr.tlength / 2));
    attr.minreq = std::min(BytesFor(format, kRequestStep), WholeFrames(format, attr.tlength / 4));
    attr.fragsize = static_cast<uint32_t>(-1);
    // Without PA_STREAM_ADJUST_LATENCY: the buffer is the stream's own, and the sink keeps the
    // latency it has. Corked until it is full (see NoteFilled).
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_CORKED);
    s->corked = true;
    s->filling = true;
    s->connection = this;
    if (pa_stream_connect_playback(s->handle, nullptr, &attr, flags, nullptr, nullptr) == 0) {
        auto settled = [s] {
            auto state = pa_stream_get_state(s->handle);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        };
        WaitFor(settled, kAnswerTimeout);
        if (pa_stream_get_state(s->handle) == PA_STREAM_READY) {
            s->ready = true;
            err = noErr;
            return stream;
        }
    }
    err = notEnoughHardwareErr;
    if (lost_) {
        err = noHardwareErr;  // the connection said why
    } else if (QuitRequested()) {
        // Nothing is to play any more: no news.
    } else {
        ReportSoundProblem("the sound server did not open a stream of " + Describe(format) + ": " +
                           pa_strerror(pa_context_errno(context_)));
    }
    CloseStream(std::move(stream));
    return nullptr;
}

void Connection::CloseStream(std::unique_ptr<Stream> stream) {
    if (stream && stream.get() == held_)
        held_ = nullptr;
    if (!stream || !stream->handle)
        return;
    if (stream->expiry)
        pa_threaded_mainloop_get_api(loop_)->time_free(stream->expiry);
    if (stream->fillWait)
        pa_threaded_mainloop_get_api(loop_)->time_free(stream->fillWait);
    EndDrain(*stream);
    EndDryCheck(*stream);
    pa_stream_set_state_callback(stream->handle, nullptr, nullptr);
    pa_stream_set_write_callback(stream->handle, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream->handle, nullptr, nullptr);
    pa_stream_disconnect(stream->handle);
    pa_stream_unref(stream->handle);
}

void Connection::StartDrain(Stream& stream) {
    // Everything there is has been written: a stream still filling plays it now. Not
    // triggered: the drain itself starts a stream that holds less than its start threshold, and
    // a trigger ahead of it would let the sink take all of a short sound before the drain is
    // seen, which the server then answers at once, long before the sound has played.
    StartFilled(stream, false);
    EndDrain(stream);
    stream.drainResult = -1;
    stream.drainOp = pa_stream_drain(stream.handle, &OnDrained, &stream);
}

void Connection::EndDrain(Stream& stream) {
    // An answer still to come must not find the stream gone.
    if (stream.drainOp) {
        pa_operation_cancel(stream.drainOp);
        pa_operation_unref(stream.drainOp);
        stream.drainOp = nullptr;
    }
}

pa_usec_t Connection::HeldTime(Stream& stream) {
    uint64_t read = stream.Frames();
    pa_usec_t sink = 0;
    if (const pa_timing_info* t = pa_stream_get_timing_info(stream.handle)) {
        if (!t->read_index_corrupt && t->read_index >= 0)
            read = uint64_t(t->read_index) / stream.format.FrameBytes();
        sink = t->sink_usec;
    }
    uint64_t held = stream.written - std::min(stream.written, read);
    return held * PA_USEC_PER_SEC / stream.format.rate + sink;
}

namespace {
// Whether the stream holds less than the server waits for before it plays.
bool BelowStart(Stream& stream) {
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream.handle);
    const size_t room = pa_stream_writable_size(stream.handle);
    if (!attr || room == static_cast<size_t>(-1) || room > attr->tlength)
        return true;
    return attr->tlength - room < attr->prebuf;
}
}  // namespace

void Connection::Cork(Stream& stream, bool corked, bool trigger) {
    // A stream held for the tails starts only once they have played out, a new one once full.
    if (!corked && (stream.held || stream.filling))
        return;
    if (stream.corked == corked || !stream.handle)
        return;
    stream.corked = corked;
    stream.starvedAt.reset();
    if (pa_operation* op = pa_stream_cork(stream.handle, corked ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
    // Resumed with less than the start threshold left, the stream would wait for more. A
    // trigger is not asked for otherwise: a stream that joins a sink triggered plays its start
    // a little later than one that starts by itself.
    if (!corked && trigger && BelowStart(stream)) {
        if (pa_operation* op = pa_stream_trigger(stream.handle, nullptr, nullptr))
            pa_operation_unref(op);
    }
}

bool Connection::Drain(Stream& stream) {
    if (stream.drainResult == 1 && stream.drained == stream.written)
        return true;
    // A drain asked for already (by keepTail) is waited for: asked again once the sink has
    // taken everything, the server would answer at once.
    if (!stream.drainOp)
        StartDrain(stream);
    if (!stream.drainOp)
        return false;
    const uint64_t cuts = CutCount();
    auto answered = [&] { return stream.drainResult != -1 || CutCount() != cuts; };
    // The server answers once the sink has played the last frame; the wait is bounded by what it
    // holds, the sink's latency and an answer's time, not counting time spent paused.
    pa_usec_t deadline = pa_rtclock_now() + HeldTime(stream) + kAnswerTimeout;
    while (!answered() && !lost_ && !QuitRequested()) {
        const pa_usec_t now = pa_rtclock_now();
        if (nowplaying::Paused()) {
            Cork(stream, true);
            WaitFor([&] { return answered() || !nowplaying::Paused(); }, kAnswerTimeout);
            deadline += pa_rtclock_now() - now;
            continue;
        }
        Cork(stream, false);
        if (now >= deadline)
            break;
        WaitFor([&] { return answered() || nowplaying::Paused(); }, deadline - now);
    }
    const bool drained = stream.drainResult == 1;
    EndDrain(stream);
    if (!drained)
        return false;
    diag::Verbosef("output", "the server drained the stream: its %llu frames have played",
                   static_cast<unsigned long long>(stream.written));
    stream.drained = stream.written;
    return true;
}

void Connection::NoteFilled(Stream& stream) {
    if (!stream.filling)
        return;
    if (pa_stream_writable_size(stream.handle) == 0) {
        StartFilled(stream);
        return;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    if (stream.fillWait)
        api->time_free(stream.fillWait);
    stream.fillWait = pa_context_rttime_new(context_, pa_rtclock_now() + kFillWait,
                                            &Connection::OnFillWait, &stream);
}

void Connection::GrowWhenSettled(Stream& stream) {
    if (stream.grown || stream.filling || stream.held || stream.corked || !stream.handle)
        return;
    if (stream.Frames() < kGrowAfter * stream.format.rate / PA_USEC_PER_SEC)
        return;
    stream.grown = true;
    const pa_buffer_attr* now = pa_stream_get_buffer_attr(stream.handle);
    if (!now)
        return;
    const AudioFormat& format = stream.format;
    pa_buffer_attr attr = *now;
    attr.tlength = std::min(BytesFor(format, kGrownLatency), attr.maxlength);
    if (attr.tlength <= now->tlength)
        return;  // the server gives no more at this rate and width
    attr.minreq =
        std::min(BytesFor(format, kGrownRequestStep), WholeFrames(format, attr.tlength / 2));
    attr.fragsize = static_cast<uint32_t>(-1);
    if (pa_operation* op = pa_stream_set_buffer_attr(stream.handle, &attr, nullptr, nullptr))
        pa_operation_unref(op);
    diag::Verbosef("output", "the stream plays on with a buffer of %llu ms",
                   static_cast<unsigned long long>(MsOf(stream.format, attr.tlength)));
}

uint32_t Connection::LeadMs(Stream& stream) {
    // The server asks for more once the stream holds less than its target less one request's
    // step. Sounds that complete at that level are written as soon as they come, so that their
    // writer is paced by what plays, not by the server's requests. A stream that stages what it
    // is given is written ahead by half a step more: when the server asks, most of a request's
    // worth is staged, sent in one write, and the staging never fills (a full one would hold
    // the writer until the next request).
    const pa_buffer_attr* attr = stream.handle ? pa_stream_get_buffer_attr(stream.handle) : nullptr;
    if (!attr || attr->minreq >= attr->tlength)
        return kChannelLeadMs;
    const uint32_t ahead = StageLimit(stream) > 0 ? attr->minreq / 2 : 0;
    const uint64_t level = MsOf(stream.format, attr->tlength - attr->minreq + ahead);
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(level, kChannelLeadMs, kGrownLatency / PA_USEC_PER_MSEC));
}

size_t Connection::StageLimit(Stream& stream) {
    if (!stream.grown || stream.filling || stream.held || !stream.handle)
        return 0;
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream.handle);
    if (!attr || attr->maxlength <= attr->tlength)
        return 0;
    // Only once the server has granted the larger buffer, asked for in large steps.
    const pa_sample_spec spec = SpecOf(stream.format);
    if (attr->minreq < pa_usec_to_bytes(kGrownRequestStep / 2, &spec))
        return 0;
    // Sent on top of a buffer that is full, it still fits in what the server holds.
    const size_t frame = stream.format.FrameBytes();
    const size_t most =
        std::min<size_t>(pa_usec_to_bytes(kMostStaged, &spec), attr->maxlength - attr->tlength);
    return most / frame * frame;
}

bool Connection::SendStaged(Stream& stream, bool all) {
    const size_t frame = stream.format.FrameBytes();
    auto sendSome = [&] {
        if (stream.staged.empty() || !stream.handle)
            return true;
        // Never beyond what the server holds for the stream (counting what the sink has taken as
        // still held): the rest waits for its next request.
        size_t send = stream.staged.size();
        if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream.handle)) {
            const uint64_t played = stream.Frames();
            const uint64_t held = (stream.written - std::min(stream.written, played)) * frame;
            const size_t space = held < attr->maxlength ? attr->maxlength - held : 0;
            send = std::min(send, space / frame * frame);
        }
        if (send == 0)
            return true;
        if (pa_stream_write(stream.handle, stream.staged.data(), send, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0) {
            stream.broken = true;
            return false;
        }
        stream.written += send / frame;
        stream.staged.erase(stream.staged.begin(),
                            stream.staged.begin() + static_cast<std::ptrdiff_t>(send));
        return true;
    };
    if (!sendSome())
        return false;
    if (!all || stream.staged.empty())
        return true;
    // The rest goes out as the server asks for it (OnWritable), once it has room.
    WaitFor([&] { return stream.staged.empty() || stream.broken; },
            HeldTime(stream) + kAnswerTimeout);
    return stream.staged.empty();
}

void Connection::OnFillWait(pa_mainloop_api* api, pa_time_event* e, const struct timeval*,
                            void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    api->time_free(e);
    stream->fillWait = nullptr;
    stream->connection->StartFilled(*stream);
}

void Connection::EndFilling(Stream& stream) {
    stream.filling = false;
    if (stream.fillWait) {
        pa_threaded_mainloop_get_api(loop_)->time_free(stream.fillWait);
        stream.fillWait = nullptr;
    }
}

void Connection::StartFilled(Stream& stream, bool trigger) {
    if (!stream.filling)
        return;
    EndFilling(stream);
    if (!stream.held)
        diag::Verbosef("output", "the new stream starts, holding %llu frames",
                       static_cast<unsigned long long>(stream.written));
    Cork(stream, nowplaying::Paused(), trigger);
    if (stream.wake)
        stream.wake();
}

void Connection::ArmExpiry(Stream& stream, pa_usec_t after) {
    stream.expiry =
        pa_context_rttime_new(context_, pa_rtclock_now() + after, &Connection::OnTailExpiry, this);
}

void Connection::KeepTail(std::unique_ptr<Stream> stream) {
    if (lost_ || QuitRequested() || !stream->ready || stream->broken || stream->written == 0) {
        CloseStream(std::move(stream));
        return;
    }
    Stream& s = *stream;
    s.wake = nullptr;
    s.owner = this;
    // The server says when it has played out; until then it may be taken over.
    StartDrain(s);
    s.playsOutBy = Clock::now() + std::chrono::microseconds(HeldTime(s));
    Cork(s, nowplaying::Paused());
    ArmExpiry(s, kTailLinger);
    tails_.push_back(std::move(stream));
}

void Connection::OnTailExpiry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*,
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
        connection->ArmExpiry(s, kTailLinger);
        return;
    }
    std::unique_ptr<Stream> done = std::move(*it);
    tails.erase(it);
    connection->CloseStream(std::move(done));
    connection->OnTailDrained();
}

std::unique_ptr<Stream> Connection::TakeTail(const AudioFormat& format) {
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
    EndDrain(*stream);
    EndDryCheck(*stream);
    stream->dryLatency = 0;
    stream->drainResult = -1;
    return stream;
}

void Connection::SettleTails() {
    std::vector<std::unique_ptr<Stream>> tails = std::move(tails_);
    tails_.clear();
    for (auto& tail : tails) {
        // The stream's own estimate of what has played may run ahead of the sink (one that
        // renders in large blocks); only the server's answer says it has played out.
        if (tail.get() == held_)
            ReleaseHeld();
        if (!lost_ && !QuitRequested() && !tail->broken && tail->written > 0)
            Drain(*tail);
        CloseStream(std::move(tail));
    }
    ReleaseHeld();
}

void Connection::DropTails() {
    for (auto& tail : tails_)
        CloseStream(std::move(tail));
    tails_.clear();
    // After a quit nothing more is to be heard: the held stream stays silent until it closes.
    ReleaseHeld(!QuitRequested());
}

pa_usec_t Connection::SinkLatency(Stream& stream) {
    const uint32_t sink = pa_stream_get_device_index(stream.handle);
    if (sink == PA_INVALID_INDEX)
        return 0;
    SinkAnswer answer{loop_};
    pa_operation* op = pa_context_get_sink_info_by_index(context_, sink, &OnSinkLatency, &answer);
    if (!op)
        return 0;
    WaitFor([&] { return answer.done; }, kAnswerTimeout);
    if (!answer.done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return answer.done ? answer.latency : 0;
}

uint64_t Connection::StartAfterTails(Stream& stream) {
    held_ = &stream;
    stream.held = true;
    stream.leadIn = 0;
    // The lead-in: as long as the sink may mix ahead of what it plays, so that the stream's
    // first frame comes after everything the sink had mixed when the stream started.
    uint64_t lead = 0;
    const pa_usec_t latency = SinkLatency(stream);
    if (latency > 0 && latency <= kMaxLeadIn) {
        lead = (latency * stream.format.rate + PA_USEC_PER_SEC - 1) / PA_USEC_PER_SEC;
        const auto silence =
            std::byte{stream.format.bytesPerSample == 1 ? uint8_t(0x80) : uint8_t(0)};
        std::vector<std::byte> frames(lead * stream.format.FrameBytes(), silence);
        if (pa_stream_write(stream.handle, frames.data(), frames.size(), nullptr, 0,
                            PA_SEEK_RELATIVE) == 0) {
            stream.written += lead;
            stream.leadIn = latency;
        } else {
            lead = 0;
        }
    }
    if (stream.leadIn > 0)
        diag::Verbosef(
            "output",
            "the next stream waits behind %.1f ms of silence, the sink's latency, to start "
            "once the sink has mixed the last one",
            double(latency) / PA_USEC_PER_MSEC);
    else
        diag::Verbose("output", "the next stream waits for the last one to drain");
    // A tail may have run dry already.
    for (auto& tail : tails_) {
        if (tail.get() != &stream)
            CheckRanDry(*tail);
    }
    OnTailDrained();
    return lead;
}

bool Connection::CheckRanDry(Stream& tail) {
    // Only worth asking while a stream waits behind a lead-in.
    if (!held_ || held_->leadIn == 0 || &tail == held_ || tail.owner != this || tail.broken ||
        tail.dryLatency > 0 || tail.dryCheck)
        return false;
    tail.dryCheck = pa_stream_update_timing_info(tail.handle, &Connection::OnDryTiming, &tail);
    return tail.dryCheck != nullptr;
}

void Connection::OnDryTiming(pa_stream* s, int success, void* userdata) {
    auto* tail = static_cast<Stream*>(userdata);
    Connection* connection = tail->connection;
    pa_operation_unref(std::exchange(tail->dryCheck, nullptr));
    // Run dry after its last frame: the sink has taken everything written and has since been
    // handed silence for it, which the sink asks for only once it has mixed all it had taken.
    // (An underflow the server told of before the last writes came fails this.)
    const pa_timing_info* t = success ? pa_stream_get_timing_info(s) : nullptr;
    const bool dry = t && !t->read_index_corrupt && t->read_index >= 0 &&
                     uint64_t(t->read_index) >= tail->written * tail->format.FrameBytes() &&
                     !t->playing && t->since_underrun > 0;
    if (!dry || !connection->held_)
        return;
    // And how far ahead the sink mixes now: the held stream's lead-in must cover it.
    const uint32_t sink = pa_stream_get_device_index(s);
    if (sink != PA_INVALID_INDEX)
        tail->dryCheck = pa_context_get_sink_info_by_index(connection->context_, sink,
                                                           &Connection::OnDrySink, tail);
}

void Connection::OnDrySink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* tail = static_cast<Stream*>(userdata);
    if (info) {
        tail->dryLatency = std::max<pa_usec_t>(info->configured_latency, 1);
        return;
    }
    if (eol == 0)
        return;
    pa_operation_unref(std::exchange(tail->dryCheck, nullptr));
    Connection* connection = tail->connection;
    Stream* held = connection->held_;
    if (tail->dryLatency > 0 && held && held->leadIn > 0) {
        diag::Verbosef(
            "output",
            "the sink has mixed the last stream's every frame and mixes %.1f ms ahead "
            "(the lead-in: %.1f ms)%s",
            double(tail->dryLatency) / PA_USEC_PER_MSEC, double(held->leadIn) / PA_USEC_PER_MSEC,
            tail->dryLatency > held->leadIn ? ": the next stream waits for the drain" : "");
        connection->OnTailDrained();
    }
}

void Connection::EndDryCheck(Stream& tail) {
    // An answer still to come must not find the stream gone.
    if (tail.dryCheck) {
        pa_operation_cancel(tail.dryCheck);
        pa_operation_unref(tail.dryCheck);
        tail.dryCheck = nullptr;
    }
}

void Connection::OnTailDrained() {
    // Every tail has played out (the server has answered their drains, or given up on), or,
    // for a stream behind a lead-in that covers how far ahead the sink mixes, every tail has
    // been mixed: the stream filled ahead starts now.
    for (auto& tail : tails_) {
        if (tail.get() == held_ || tail->drainResult != -1 || !tail->drainOp || tail->broken)
            continue;
        if (held_ && held_->leadIn > 0 && tail->dryLatency > 0 && tail->dryLatency <= held_->leadIn)
            continue;
        return;
    }
    ReleaseHeld();
}

void Connection::ReleaseHeld(bool start) {
    Stream* stream = std::exchange(held_, nullptr);
    if (!stream)
        return;
    stream->held = false;
    if (!start)
        return;
    if (stream->filling) {
        // Not full yet (the tails ran out first): it starts once it is, as any new stream.
        diag::Verbose("output", "the next stream starts once it is full");
        return;
    }
    diag::Verbose("output", "the next stream, filled ahead, starts");
    Cork(*stream, nowplaying::Paused());
    if (pa_operation* op = pa_stream_trigger(stream->handle, nullptr, nullptr))
        pa_operation_unref(op);
    pa_threaded_mainloop_signal(loop_, 0);
}

}  // namespace vorlane::sound::pulse
