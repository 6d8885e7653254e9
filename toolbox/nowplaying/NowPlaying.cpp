// The shared playback state and its listeners.
#include "nowplaying/NowPlaying.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "diagnostics/Diagnostics.h"

namespace vorlane::nowplaying {
namespace {

struct Shared {
    std::mutex lock;
    State state;
    bool playedSinceBegin = false;
    std::map<int, Listener> listeners;
    int nextId = 1;
};

// A copy of state.paused, for readers that look at every turn.
std::atomic<bool> gPaused{false};

Shared& TheState() {
    // Never destroyed: channel threads may still report while the process ends.
    static Shared* shared = new Shared;
    return *shared;
}

// Calls every listener with a copy of the state, outside the lock.
void Announce(std::unique_lock<std::mutex>& held) {
    Shared& s = TheState();
    State copy = s.state;
    std::vector<Listener> listeners;
    for (auto& [id, listener] : s.listeners)
        listeners.push_back(listener);
    held.unlock();
    for (const Listener& listener : listeners)
        listener(copy);
}

void OnFailure(const diag::Failure& failure) {
    Shared& s = TheState();
    std::unique_lock held(s.lock);
    s.state.failure = failure.text;
    s.state.failedPath = failure.path;
    s.state.playing = false;
    s.state.paused = false;
    gPaused = false;
    Announce(held);
}

// The failures of files become part of the state from the start of the process.
const bool kFollowsFailures = (diag::AddFailureListener(OnFailure), true);

}  // namespace

State Current() {
    Shared& s = TheState();
    std::lock_guard guard(s.lock);
    return s.state;
}

void BeginFile(std::string_view path) {
    Shared& s = TheState();
    std::unique_lock held(s.lock);
    // The File Manager, then the movie toolbox, begin the same file as the program works on
    // it: a failure reported in between still belongs to it.
    if (s.state.fileNumber > 0 && s.state.path == path && !s.playedSinceBegin)
        return;
    diag::BeginFile(path);
    s.state.path = path;
    s.state.displayName = diag::DisplayName(path);
    s.state.playing = false;
    s.state.paused = false;
    gPaused = false;
    s.state.elapsedSeconds = 0;
    s.state.totalSeconds = 0;
    s.state.failure.clear();
    s.state.failedPath.clear();
    ++s.state.fileNumber;
    s.playedSinceBegin = false;
    Announce(held);
}

void SetDuration(double seconds) {
    Shared& s = TheState();
    std::lock_guard guard(s.lock);
    s.state.totalSeconds = seconds;
}

void ChannelStarted() {
    Shared& s = TheState();
    std::unique_lock held(s.lock);
    s.state.playing = true;
    s.state.elapsedSeconds = 0;
    s.playedSinceBegin = true;
    Announce(held);
}

void Played(uint64_t frames, uint32_t rate) {
    if (rate == 0)
        return;
    Shared& s = TheState();
    std::lock_guard guard(s.lock);
    if (s.state.playing)
        s.state.elapsedSeconds = double(frames) / rate;
}

void ChannelEnded() {
    Shared& s = TheState();
    std::unique_lock held(s.lock);
    if (!s.state.playing)
        return;
    s.state.playing = false;
    s.state.paused = false;
    gPaused = false;
    Announce(held);
}

namespace {
bool ChangePause(bool toggle, bool paused) {
    Shared& s = TheState();
    std::unique_lock held(s.lock);
    const bool want = (toggle ? !s.state.paused : paused) && s.state.playing;
    if (want == s.state.paused)
        return want;
    s.state.paused = want;
    gPaused = want;
    Announce(held);
    return want;
}
}  // namespace

bool SetPaused(bool paused) {
    return ChangePause(false, paused);
}

bool TogglePause() {
    return ChangePause(true, false);
}

bool Paused() {
    return gPaused.load();
}

int AddListener(Listener listener) {
    Shared& s = TheState();
    std::lock_guard guard(s.lock);
    int id = s.nextId++;
    s.listeners.emplace(id, std::move(listener));
    return id;
}

void RemoveListener(int id) {
    Shared& s = TheState();
    std::lock_guard guard(s.lock);
    s.listeners.erase(id);
}

void ResetForTest() {
    Shared& s = TheState();
    std::lock_guard guard(s.lock);
    s.state = State{};
    gPaused = false;
    s.playedSinceBegin = false;
    s.listeners.clear();
}

}  // namespace vorlane::nowplaying
