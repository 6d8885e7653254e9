#include "sound/outputs/QuitWatch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/QuitState.h"
#include "events/EventQueue.h"
#include "nowplaying/NowPlaying.h"

namespace vorlane::sound {

namespace {

std::atomic<uint64_t> gCuts{0};
std::atomic<int> gEventFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct Watch {
    std::mutex mutex;
    std::condition_variable quit;  // for SleepUntilOrQuit
    std::map<int, std::function<void()>> wakes;
    int nextId = 0;
    std::recursive_mutex calling;  // held while the wakes run
};

// Never destroyed: the watcher thread and signal handlers may use it while the process exits.
Watch& TheWatch() {
    static Watch* watch = new Watch;
    return *watch;
}

// Wakes the watcher, which wakes everyone; safe in a signal handler.
void NotifyWatcher() {
    if (int fd = gEventFd.load(); fd >= 0) {
        const int saved = errno;
        uint64_t one = 1;
        ssize_t ignored = write(fd, &one, sizeof one);
        (void)ignored;
        errno = saved;
    }
}

// In whatever context asked to quit, possibly a signal handler.
void OnQuitRequested() {
    NotifyWatcher();
}

// A pause or a resume: the channels and the connection cork or uncork what they play.
void OnPlaybackChanged(const vorlane::nowplaying::State& state) {
    static std::atomic<bool> paused{false};
    if (paused.exchange(state.paused) != state.paused)
        NotifyWatcher();
}

void WakeEveryone() {
    Watch& w = TheWatch();
    std::lock_guard calling(w.calling);
    std::map<int, std::function<void()>> wakes;
    {
        std::lock_guard lock(w.mutex);
        wakes = w.wakes;
        w.quit.notify_all();
    }
    for (auto& [id, wake] : wakes)
        wake();
}

void WatchForQuit(int fd) {
    for (;;) {
        uint64_t count = 0;
        ssize_t got = read(fd, &count, sizeof count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return;
        WakeEveryone();
    }
}

// Starts the watcher the first time sound is used.
void EnsureWatching() {
    static std::once_flag started;
    std::call_once(started, [] {
        int fd = eventfd(0, EFD_CLOEXEC);
        if (fd >= 0) {
            try {
                std::thread(WatchForQuit, fd).detach();
                gEventFd.store(fd);
            } catch (const std::system_error&) {
                close(fd);  // no thread to spare: the flag alone, as without the eventfd
            }
        }
        // Without the eventfd a request still sets the flag, which every wait looks at within
        // its bounded time-out.
        vorlane::events::AddQuitListener(OnQuitRequested);
        vorlane::nowplaying::AddListener(OnPlaybackChanged);
    });
}

}  // namespace

bool QuitRequested() {
    return core::QuitRequested();
}

uint64_t CutCount() {
    return gCuts.load();
}

void RequestCut() {
    EnsureWatching();
    gCuts.fetch_add(1);
    NotifyWatcher();
}

int AddQuitWake(std::function<void()> wake) {
    EnsureWatching();
    Watch& w = TheWatch();
    int id;
    {
        std::lock_guard lock(w.mutex);
        id = ++w.nextId;
        w.wakes.emplace(id, wake);
    }
    if (core::QuitRequested())
        wake();
    return id;
}

void RemoveQuitWake(int id) {
    Watch& w = TheWatch();
    {
        std::lock_guard lock(w.mutex);
        w.wakes.erase(id);
    }
    // A wake already copied out may be running: wait for it to return.
    std::lock_guard calling(w.calling);
}

void SleepUntilOrQuit(Clock::time_point until) {
    EnsureWatching();
    Watch& w = TheWatch();
    std::unique_lock lock(w.mutex);
    const uint64_t cuts = gCuts.load();
    w.quit.wait_until(lock, until,
                      [cuts] { return core::QuitRequested() || gCuts.load() != cuts; });
}

}  // namespace vorlane::sound
