// The event queue and WaitNextEvent. Events are queued from any thread; the main thread waits
// for them on a wake-up descriptor that any poster writes. With the menu bar the wait runs
// GLib's main context (where the descriptor is one more source), so that the toolkit is
// serviced while the program waits; without it GLib is not needed and not loaded.
#include "events/EventQueue.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/QuitState.h"
#include "events/UiBackend.h"
#include "libglib/Glib.h"

namespace vorlane::events {
namespace {

struct Queued {
    EventRecord record;
    std::shared_ptr<void> payload;
};

struct Queue {
    std::mutex lock;
    std::deque<Queued> events;
    std::shared_ptr<void> delivered;  // payload of the high-level event handed out last
};

// Built on first use and never destroyed: events may be posted while the process exits.
Queue& TheQueue() {
    static Queue* queue = new Queue;
    return *queue;
}

std::atomic<bool> gQuitEventPending{false};
std::atomic<LaunchHook> gLaunchHook{nullptr};
std::atomic<QuitRequester> gQuitRequester{nullptr};
std::atomic<IdleHook> gIdleHook{nullptr};
std::atomic<bool> gHandedOutHighLevel{false};
std::atomic<uint64_t> gWindowPressesRead{0};

// A stop requested by RequestStop, and whether the program handles an event (it has been handed
// one and has not yet asked for the next), which is when something can be playing.
struct StopRequest {
    std::mutex lock;
    bool handling = false;
    bool fileStop = false;
    bool eventStop = false;
};

StopRequest& TheStop() {
    static StopRequest* stop = new StopRequest;  // read by Button until the process ends
    return *stop;
}

void BeginHandling() {
    StopRequest& s = TheStop();
    std::lock_guard guard(s.lock);
    s.handling = true;
}

// True when a requested stop makes the button read down; a stop of one file is taken by it.
bool TakeRequestedStop() {
    StopRequest& s = TheStop();
    std::lock_guard guard(s.lock);
    return std::exchange(s.fileStop, false) || s.eventStop;
}

EventMask MaskOf(EventKind kind) {
    if (kind == kHighLevelEvent)
        return highLevelEventMask;
    return kind < 16 ? static_cast<EventMask>(1u << kind) : 0;
}

// The quit event ('aevt' 'quit'), as PostHighLevelEvent records it.
bool IsQuitEvent(const EventRecord& record) {
    constexpr UInt32 kCoreClass = 'a' << 24 | 'e' << 16 | 'v' << 8 | 't';
    constexpr UInt32 kQuit = 'q' << 24 | 'u' << 16 | 'i' << 8 | 't';
    const UInt32 id = UInt32(UInt16(record.where.v)) << 16 | UInt16(record.where.h);
    return record.message == kCoreClass && id == kQuit;
}

// Takes the first queued event that mask accepts. Once a quit was asked for, the high-level
// events queued before the quit (documents to open, however many) are dropped unopened: the
// quit comes next.
bool TakeEvent(EventMask mask, EventRecord* out) {
    Queue& q = TheQueue();
    std::lock_guard guard(q.lock);
    const bool quitting = core::QuitRequested();
    for (auto it = q.events.begin(); it != q.events.end();) {
        if (quitting && it->record.what == kHighLevelEvent && !IsQuitEvent(it->record)) {
            it = q.events.erase(it);
            continue;
        }
        if ((MaskOf(it->record.what) & mask) == 0) {
            ++it;
            continue;
        }
        *out = it->record;
        if (it->record.what == kHighLevelEvent) {
            q.delivered = std::move(it->payload);
            gHandedOutHighLevel.store(true);
        }
        q.events.erase(it);
        return true;
    }
    return false;
}

bool HasEvents() {
    Queue& q = TheQueue();
    std::lock_guard guard(q.lock);
    return !q.events.empty();
}

// Something for WaitNextEvent to take: a wait that finds it does not block.
bool HasWork() {
    return gQuitEventPending.load() || HasEvents();
}

gboolean StopWaiting(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

// The descriptor WakeUp writes: an eventfd, made once (at the launch, before any signal
// handler may write it). -1 when none could be made: waits then look again every
// kBlindSliceMs.
constexpr int kBlindSliceMs = 10;
std::atomic<int> gWakeFd{-1};

int WakeFd() {
    static std::once_flag once;
    std::call_once(once, [] { gWakeFd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); });
    return gWakeFd.load();
}

void DrainWakeUps(int fd) {
    uint64_t count = 0;
    while (fd >= 0 && read(fd, &count, sizeof count) > 0) {
    }
}

gboolean DrainOnMainContext(gint fd, GIOCondition, gpointer) {
    DrainWakeUps(fd);
    return G_SOURCE_CONTINUE;
}

// Whether waits run GLib's main context (a toolkit needs it serviced) rather than the
// descriptor alone. Set once, never cleared.
std::atomic<bool> gMainContext{false};

// Only one thread waits at a time; any other just waits a little (it is never the program's
// main thread, which is the one that waits).
void SleepAsAnotherThread(int timeoutMs) {
    if (timeoutMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(
            timeoutMs < 0 || timeoutMs > kBlindSliceMs ? kBlindSliceMs : timeoutMs));
}

void WaitOnDescriptor(int timeoutMs) {
    static std::atomic<bool> waiting{false};
    if (waiting.exchange(true)) {
        SleepAsAnotherThread(timeoutMs);
        return;
    }
    const int fd = WakeFd();
    if (timeoutMs != 0 && !HasWork()) {
        if (fd < 0) {
            SleepAsAnotherThread(timeoutMs);
        } else {
            pollfd wake{fd, POLLIN, 0};
            poll(&wake, 1, timeoutMs);
        }
    }
    DrainWakeUps(fd);
    waiting.store(false);
}

void WaitOnGlibContext(int timeoutMs) {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        SleepAsAnotherThread(timeoutMs);
        return;
    }
    if (timeoutMs == 0) {
        g_main_context_iteration(context, FALSE);
        g_main_context_release(context);
        return;
    }
    if (WakeFd() < 0 && (timeoutMs < 0 || timeoutMs > kBlindSliceMs))
        timeoutMs = kBlindSliceMs;
    // One blocking iteration returns after any source was dispatched (the wake-up descriptor
    // is one); the time-out source bounds it.
    bool timedOut = false;
    GSource* timer = nullptr;
    if (timeoutMs > 0) {
        timer = g_timeout_source_new(static_cast<guint>(timeoutMs));
        g_source_set_callback(timer, StopWaiting, &timedOut, nullptr);
        g_source_attach(timer, context);
    }
    if (!HasWork())
        g_main_context_iteration(context, TRUE);
    if (timer) {
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    g_main_context_release(context);
}

// Converts a quit asked for from another context (a signal, another thread) into the quit
// event, here on the main thread.
void DeliverPendingQuit() {
    if (!gQuitEventPending.exchange(false))
        return;
    if (QuitRequester requester = gQuitRequester.load())
        requester();
}

}  // namespace

void PostEvent(const EventRecord& event) {
    Queued item{event, nullptr};
    if (item.record.when == 0)
        item.record.when = TickCount();
    {
        Queue& q = TheQueue();
        std::lock_guard guard(q.lock);
        q.events.push_back(std::move(item));
    }
    WakeUp();
}

void PostHighLevelEvent(UInt32 eventClass, UInt32 eventID, std::shared_ptr<void> payload) {
    EventRecord record{};
    record.what = kHighLevelEvent;
    record.message = eventClass;
    record.when = TickCount();
    record.where.v = static_cast<SInt16>(eventID >> 16);
    record.where.h = static_cast<SInt16>(eventID & 0xFFFF);
    {
        Queue& q = TheQueue();
        std::lock_guard guard(q.lock);
        q.events.push_back(Queued{record, std::move(payload)});
    }
    WakeUp();
}

std::shared_ptr<void> DeliveredHighLevelPayload() {
    Queue& q = TheQueue();
    std::lock_guard guard(q.lock);
    return q.delivered;
}

bool PrepareWakeUp() {
    return WakeFd() >= 0;
}

void WakeUp() {
    // Only a write: this may run in a signal handler.
    const int fd = gWakeFd.load();
    const uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
        // The counter is full: the wait is woken all the same.
    }
}

void ServiceMainContext() {
    if (gMainContext.exchange(true))
        return;
    if (const int fd = WakeFd(); fd >= 0)
        g_unix_fd_add(fd, G_IO_IN, DrainOnMainContext, nullptr);
}

void WaitOnMainContext(int timeoutMs) {
    if (gMainContext.load()) {
        WaitOnGlibContext(timeoutMs);
    } else {
        WaitOnDescriptor(timeoutMs);
    }
}

// Playback waits for its buffers' callbacks; a quit must not wait on one that never comes: the
// quit state bounds those waits too.
void SetQuitRequested() {
    core::NoteQuitRequested();
    NotifyQuitListeners();
}
bool QuitRequested() {
    return core::QuitRequested();
}

void RequestStop(bool wholeEvent) {
    StopRequest& s = TheStop();
    std::lock_guard guard(s.lock);
    if (!s.handling)
        return;
    (wholeEvent ? s.eventStop : s.fileStop) = true;
}

uint64_t WindowPressesRead() {
    return gWindowPressesRead.load();
}

void DropFileStop() {
    StopRequest& s = TheStop();
    std::lock_guard guard(s.lock);
    s.fileStop = false;
}

void EventHandled() {
    StopRequest& s = TheStop();
    std::lock_guard guard(s.lock);
    s.handling = false;
    s.fileStop = false;
    s.eventStop = false;
}

void SetLaunchHook(LaunchHook hook) {
    gLaunchHook.store(hook);
}

void EnsureLaunched() {
    // The hook runs once; a re-entrant call made by the launch itself finds it already taken.
    if (LaunchHook hook = gLaunchHook.exchange(nullptr))
        hook();
}

void SetIdleHook(IdleHook hook) {
    gIdleHook.store(hook);
}

bool QueueIsEmpty() {
    return !HasEvents();
}

namespace {
std::atomic<DocumentOpener> gDocumentOpener{nullptr};
}  // namespace

void SetDocumentOpener(DocumentOpener opener) {
    gDocumentOpener.store(opener);
}

void OpenDocuments(const std::vector<std::string>& paths) {
    if (DocumentOpener opener = gDocumentOpener.load(); opener && !paths.empty())
        opener(paths);
}

void SetQuitRequester(QuitRequester requester) {
    gQuitRequester.store(requester);
}

void RequestQuit() {
    gQuitEventPending.store(true);
    WakeUp();
}

}  // namespace vorlane::events

namespace vorlane::events {
namespace {
std::atomic<bool> gEventLoopStarted{false};
}  // namespace

bool EventLoopStarted() {
    return gEventLoopStarted.load();
}
}  // namespace vorlane::events

using namespace vorlane::events;

Boolean WaitNextEvent(EventMask eventMask, EventRecord* theEvent, UInt32 sleep,
                      RgnHandle /*mouseRgn*/) {
    EnsureLaunched();
    gEventLoopStarted.store(true);
    EventHandled();
    EventRecord scratch{};
    EventRecord* out = theEvent ? theEvent : &scratch;
    // Ticks to microseconds, rounded up so that a sleep of 1 still waits.
    using Clock = std::chrono::steady_clock;
    const std::chrono::microseconds wait((static_cast<int64_t>(sleep) * 1000000 + 59) / 60);
    const Clock::time_point deadline = Clock::now() + wait;
    for (bool serviced = false;; serviced = true) {
        DeliverPendingQuit();
        if (TakeEvent(eventMask, out)) {
            BeginHandling();
            return true;
        }
        if (gHandedOutHighLevel.load()) {
            if (IdleHook hook = gIdleHook.exchange(nullptr)) {
                hook();
                continue;
            }
        }
        const int64_t left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0 && serviced)
            break;
        // Long sleeps are waited in slices of at most an hour; the loop goes on with the rest.
        const int64_t sliceMs = std::min<int64_t>((left + 999) / 1000, 3600 * 1000);
        WaitOnMainContext(left <= 0 ? 0 : static_cast<int>(sliceMs));
    }
    *out = EventRecord{};
    out->what = nullEvent;
    out->when = TickCount();
    out->modifiers = Button() ? 0 : btnState;
    return false;
}

void FlushEvents(EventMask whichMask, EventMask stopMask) {
    Queue& q = TheQueue();
    std::lock_guard guard(q.lock);
    for (auto it = q.events.begin(); it != q.events.end();) {
        const EventMask kindMask = MaskOf(it->record.what);
        if (kindMask & stopMask)
            break;
        if (kindMask & whichMask) {
            it = q.events.erase(it);
        } else {
            ++it;
        }
    }
}

Boolean Button(void) {
    EnsureLaunched();
    // Playback polls the button; let UI input through meanwhile.
    WaitOnMainContext(0);
    if (QuitRequested() || TakeRequestedStop())
        return true;
    if (!UiBackend().button())
        return false;
    gWindowPressesRead.fetch_add(1);
    return true;
}

SInt16 FindWindow(Point thePoint, WindowRef* window) {
    if (window)
        *window = nullptr;
    return UiBackend().inMenuBar(thePoint) ? inMenuBar : inDesk;
}
