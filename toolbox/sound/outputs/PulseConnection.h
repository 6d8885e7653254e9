// The process's one connection to a PulseAudio-protocol server, shared by every channel's
// output and kept for as long as it works, and the playback streams opened on it.
//
// A channel that closes leaves its stream behind as a tail that plays out what it holds. The
// next output to start in the same format takes the tail over and writes on into it, so two
// files in one format follow each other without a gap; an output in another format waits for
// the tails to play out first. Whether a stream has played out is the server's word: a tail is
// drained (the server answers once the sink has played its last frame) and closed only then,
// and tails left when the process exits are drained before it goes. A quit request or a cut
// silences them at once; a pause corks them.
//
// The stream of another format is filled ahead, corked, behind a lead-in of silence as long as
// the sink's latency, and starts as soon as the server says the sink has mixed the tails' last
// frames (they ran dry), not once they have been heard. Started, a stream joins the sink at the
// frame the sink plays now, re-mixing what the sink had mixed ahead (at most its latency): the
// lead-in covers that stretch, so its first frame comes after the tails' last one and after
// anything already mixed, which a recorder of the sink's monitor has taken (a re-mix never
// reaches it). What is left between the two is the silence the sink had mixed after the tails'
// last frame when it took it.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sound/outputs/Output.h"

namespace vorlane::sound::pulse {

// Connecting, creating a stream, and an answer to any request, must happen within this time.
inline constexpr pa_usec_t kAnswerTimeout = 5 * PA_USEC_PER_SEC;

class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop);
    ~LoopLock();
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

class Connection;

// One playback stream and what is known of its position. Touched with the loop locked.
struct Stream {
    pa_stream* handle = nullptr;
    pa_threaded_mainloop* loop = nullptr;  // signalled by every callback of the stream
    AudioFormat format;
    bool ready = false;
    bool broken = false;   // failed after it was ready
    uint64_t written = 0;  // frames sent to the server
    // Bytes taken from its output but not sent yet: a grown stream gathers what it is given and
    // sends it at the server's next request, so that the loop's thread wakes once per request
    // rather than once per write.
    std::vector<std::byte> staged;
    uint64_t drained = 0;                        // known to have played because a drain finished
    uint64_t reported = 0;                       // the furthest position reported
    std::optional<Clock::time_point> starvedAt;  // when it ran out with sound still to play
    uint64_t starvedFrames = 0;                  // its position then
    int drainResult = -1;                        // -1 while a drain is pending
    pa_operation* drainOp = nullptr;             // the drain asked for, until answered
    bool corked = false;                         // paused
    bool wantsRoom = false;                      // its output waits for the server's request
    bool held = false;     // filled ahead, corked until the tails before it have played out
    bool filling = false;  // new, corked until it is full, drained or left waiting
    bool grown = false;    // has asked for the buffer it keeps while it plays on
    pa_usec_t leadIn = 0;  // held behind a lead-in of this long: may start once the tails ran dry
    pa_time_event* fillWait = nullptr;  // while filling: starts it if no more comes
    pa_operation* dryCheck = nullptr;   // a tail: asking whether the sink has mixed all of it
    pa_usec_t dryLatency = 0;     // a tail whose every frame the sink has mixed: its latency then
    Connection* owner = nullptr;  // while a tail
    Connection* connection = nullptr;             // that opened it
    pa_time_event* expiry = nullptr;              // while a tail: when to close it if idle
    std::optional<Clock::time_point> playsOutBy;  // while a tail
    std::function<void()> wake;  // its output's, called on the loop's thread; none for a tail

    // Frames played, as the stream's timing tells, never backwards.
    uint64_t Frames();
};

class Connection {
  public:
    // The connection to the server that PULSE_SERVER names (or the default one): the one made
    // before while it works, else a new one. Null, after one diagnostic line, when the server
    // cannot be reached.
    static std::shared_ptr<Connection> Shared(OSErr& err);

    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }
    // The connection has gone (with the loop locked); it said so once if anyone was playing.
    bool Lost() const { return lost_; }

    // Outputs that use the connection: woken when it is lost.
    int Attach(std::function<void()> wake);
    void Detach(int id);

    // The rest with the loop locked.
    // Waits until done() holds, the connection is lost, a quit is requested or the time is up.
    bool WaitFor(const std::function<bool()>& done, pa_usec_t timeout);
    // A new stream, ready to play; null after a diagnostic line, with err set.
    std::unique_ptr<Stream> OpenStream(const AudioFormat& format, const std::string& mediaName,
                                       OSErr& err);
    void CloseStream(std::unique_ptr<Stream> stream);
    // Drains the stream, waiting as long as what it holds lasts and an answer's time (and for as
    // long as the sound is paused); false when the server did not answer so.
    bool Drain(Stream& stream);
    // Corks (pauses) or uncorks the stream; uncorked with less than the server's start
    // threshold, it is triggered unless trigger is false.
    void Cork(Stream& stream, bool corked, bool trigger = true);
    // A stream that should play out what it holds after its output has closed.
    void KeepTail(std::unique_ptr<Stream> stream);
    // The tail to write on into, if there is exactly one and it plays this format.
    std::unique_ptr<Stream> TakeTail(const AudioFormat& format);
    // Plays every tail out, then closes them.
    void SettleTails();
    // Whether a tail is still playing out.
    bool HasTails() const { return !tails_.empty(); }
    // Holds the stream (corked, to be filled ahead) until the tails have played out, behind a
    // lead-in of silence as long as the sink's latency; it starts the moment the server says the
    // sink has mixed the tails' last frames, or else the moment the last one has drained.
    // Returns the frames of the lead-in written.
    uint64_t StartAfterTails(Stream& stream);
    // Called on the loop's thread when a tail's drain is answered, or it ran dry.
    void OnTailDrained();
    // Called on the loop's thread when a tail has run out: asks whether all of it has been mixed.
    // False when nothing was asked.
    bool CheckRanDry(Stream& tail);
    // After a write to a stream still filling: starts it once the server takes no more, or once
    // nothing more has come for a moment.
    void NoteFilled(Stream& stream);
    // Once a stream has played a while, it asks for a larger buffer, topped up in larger steps.
    void GrowWhenSettled(Stream& stream);
    // How far ahead of what has played its writer should be, in milliseconds: the level at which
    // the server asks for more, as it has granted the stream's buffer (its whole buffer while
    // what it is given is staged, so that a request's worth is staged when the request comes).
    uint32_t LeadMs(Stream& stream);
    // How many bytes of what its output writes the stream may hold staged; 0 while it sends
    // what it is given at once (new, not grown, or with no room beyond its buffer on the server).
    size_t StageLimit(Stream& stream);
    // Sends what the stream has staged, as much as the server holds beyond what it has; with
    // all, waits for the server to take the rest too. False when a write failed (the stream is
    // then marked broken) or, with all, the rest was not taken.
    bool SendStaged(Stream& stream, bool all = false);

  private:
    OSErr Connect();
    void DropTails();
    // Lets the held stream go, and starts it unless start is false.
    void ReleaseHeld(bool start = true);
    void StartDrain(Stream& stream);
    void EndDrain(Stream& stream);
    // How long what the stream holds should take to play, as far as the server has said.
    pa_usec_t HeldTime(Stream& stream);
    void OnControl();
    static void OnContextState(pa_context* c, void* self);
    static void OnTailExpiry(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                             void* stream);
    void ArmExpiry(Stream& stream, pa_usec_t after);
    // Ends the filling of a new stream: it plays from now on (unless paused or held).
    void StartFilled(Stream& stream, bool trigger = true);
    // Marks the stream filled, its wait for more dropped, without starting it.
    void EndFilling(Stream& stream);
    static void OnFillWait(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                           void* stream);
    // The latency the sink of the stream is configured to, as the server says; 0 if unknown.
    pa_usec_t SinkLatency(Stream& stream);
    static void OnDryTiming(pa_stream* s, int success, void* tail);
    static void OnDrySink(pa_context* c, const pa_sink_info* info, int eol, void* tail);
    void EndDryCheck(Stream& tail);

    std::string server_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool connected_ = false;
    bool closing_ = false;
    bool lost_ = false;
    std::map<int, std::function<void()>> outputs_;
    int nextOutput_ = 0;
    std::vector<std::unique_ptr<Stream>> tails_;
    int quitWake_ = 0;
    uint64_t cuts_ = 0;       // the cuts seen
    Stream* held_ = nullptr;  // the stream waiting for the tails
};

}  // namespace vorlane::sound::pulse
