// Chooses and opens the UI backend: by VORLANE_UI, or in table order for "auto".
#include "events/UiBackends.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"
#include "loader/DriverTable.h"
#include "nowplaying/NowPlaying.h"

namespace vorlane::events {
namespace {

// "auto" comes first, as the default: it has no backend of its own but chooses among the rest.
const UiBackendEntry kTable[] = {
    {"auto", "the menu bar where a display opens, else headless", nullptr},
    {"gtk", "GTK 3: a menu bar window, native file chooser, message dialogs", LoadGtkModule},
    {"headless", "no display: no menus, alerts on standard error", LoadHeadlessBackend},
};

void HostPostEvent(const EventRecord* event) {
    if (event)
        PostEvent(*event);
}
void HostRequestQuit() {
    SetQuitRequested();
    RequestQuit();
}
void HostWait(SInt32 timeoutMs) {
    // Folds every negative timeout into -1, the value that VLUiHost defines as no limit.
    WaitOnMainContext(timeoutMs < 0 ? -1 : timeoutMs);
}
void HostDiagnostic(const char* line) {
    diag::Line(line ? line : "");
    std::fflush(stderr);
}

// Copies text into a fixed buffer, cut at a character's boundary when it does not fit.
template <size_t N>
void CopyText(char (&to)[N], std::string_view text) {
    // One byte is kept back for the terminating zero, so at most N - 1 bytes of text are copied.
    size_t length = std::min(text.size(), N - 1);
    if (length < text.size()) {
        // text[length] is the first byte left out. While it is a continuation byte (10xxxxxx) the
        // cut lies inside a character, so it moves back to the lead byte and drops that character
        // whole. With N = 256, a three-byte character starting at 254 has a continuation byte at
        // 255: length goes from 255 to 254.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    text.copy(to, length);
    to[length] = '\0';
}

void HostNowPlaying(VLUiNowPlaying* out) {
    if (!out)
        return;
    // Works from one local copy, so the fields handed out come from a single call to Current().
    const nowplaying::State state = nowplaying::Current();
    *out = VLUiNowPlaying{};
    out->fileNumber = state.fileNumber;
    out->playing = state.playing;
    out->paused = state.paused;
    out->elapsedSeconds = state.elapsedSeconds;
    out->totalSeconds = state.totalSeconds;
    // Shown in the window's title and the menu bar, which other programs may copy out.
    CopyText(out->displayName, diag::Publishable(state.displayName));
    if (!state.failure.empty()) {
        const std::string name =
            state.failedPath.empty() ? state.displayName : diag::DisplayName(state.failedPath);
        CopyText(out->failure, diag::Publishable("Could not play " + name + ": " + state.failure));
    }
}

void HostTogglePause() {
    nowplaying::TogglePause();
}

// Nil and empty entries are dropped, and nil paths give an empty list. The strings are copied into
// the list before it is passed on.
void HostOpenDocuments(const char* const* paths, SInt32 count) {
    std::vector<std::string> list;
    for (SInt32 i = 0; paths && i < count; ++i) {
        if (paths[i] && *paths[i])
            list.emplace_back(paths[i]);
    }
    OpenDocuments(list);
}

// Initialised by position: the order must match the members of VLUiHost.
const VLUiHost kHost = {
    kVLUiBackendAbiVersion, HostPostEvent,  HostRequestQuit, HostWait,          WakeUp,
    HostDiagnostic,         HostNowPlaying, HostTogglePause, HostOpenDocuments,
};

// A variable that is set but empty counts as no display.
bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

std::atomic<bool> gAutoIsHeadless{false};

std::string_view Setting() {
    const char* setting = std::getenv("VORLANE_UI");
    return setting && *setting ? setting : "auto";
}

std::atomic<void (*)()> gModuleHook{nullptr};

// The exchange takes the hook out as it reads it, so a stored hook runs at most once even when
// TryOpen and WhenUiModuleLoaded both get here.
void RunModuleHook() {
    if (void (*hook)() = gModuleHook.exchange(nullptr))
        hook();
}

// 0 means that no listener is registered; TeardownAtExit relies on it.
std::atomic<int> gNowPlayingListener{0};

// Needs an entry whose load is not nil, so the "auto" row must not come here. The version is
// compared before the other members are used, since another version may lay them out differently.
// The hook is used up even if open then fails, so a fallback to headless does not run it again.
const VLUiBackend* TryOpen(const UiBackendEntry& entry) {
    const VLUiBackend* backend = entry.load();
    if (!backend || backend->abiVersion != kVLUiBackendAbiVersion)
        return nullptr;
    RunModuleHook();
    if (!backend->open(&kHost))
        return nullptr;
    // A backend that shows what plays is told when it changes, rather than asking all along.
    if (void (*changed)() = backend->nowPlayingChanged)
        gNowPlayingListener =
            nowplaying::AddListener([changed](const nowplaying::State&) { changed(); });
    return backend;
}

void TeardownAtExit() {
    // The listener goes first, so that later changes are not passed to a backend already taken
    // down.
    if (int listener = gNowPlayingListener.exchange(0))
        nowplaying::RemoveListener(listener);
    if (const VLUiBackend* backend = UiBackendIfOpen())
        backend->teardown();
}

std::atomic<const VLUiBackend*> gOpen{nullptr};

// Relies on the order of kTable: "auto" first, GTK second, headless last.
const VLUiBackend* Choose() {
    const char* setting = std::getenv("VORLANE_UI");
    std::string_view wanted = setting && *setting ? setting : kTable[0].name;
    const UiBackendEntry& chosen =
        vorlane::loader::FindDriver<UiBackendEntry>(kTable, wanted, "VORLANE_UI");
    const UiBackendEntry& gtk = kTable[1];
    const UiBackendEntry& headless = kTable[std::size(kTable) - 1];
    // A backend asked for by name is tried without looking at the display or gAutoIsHeadless;
    // those matter only to "auto".
    if (chosen.load) {
        if (const VLUiBackend* backend = TryOpen(chosen))
            return backend;
        vorlane::diag::Linef("the %s interface cannot run here; running headless",
                             std::string(chosen.name).c_str());
        return TryOpen(headless);
    }
    // auto: GTK only where a display is named; its absence is no reason to complain.
    if (HasDisplay() && !gAutoIsHeadless.load()) {
        if (const VLUiBackend* backend = TryOpen(gtk))
            return backend;
        vorlane::diag::Linef("no GTK interface on this display; running headless");
    }
    return TryOpen(headless);
}

}  // namespace

const VLUiHost& UiHost() {
    return kHost;
}

// Concurrent first callers wait here until one of them has finished choosing. The module hook and
// the backend's open run inside call_once, so neither may call UiBackend() itself.
const VLUiBackend& UiBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        gOpen.store(Choose());
        std::atexit(TeardownAtExit);
    });
    return *gOpen.load();
}

// A second call replaces a hook that has not run yet.
void WhenUiModuleLoaded(void (*hook)()) {
    gModuleHook.store(hook);
    if (gOpen.load())
        RunModuleHook();
}

void PreferHeadlessForAuto() {
    gAutoIsHeadless.store(true);
}

// A forecast from the environment alone: false means that a display is named, not that GTK will
// open, and Choose may still end up headless.
bool InterfaceWillBeHeadless() {
    const std::string_view wanted = Setting();
    if (wanted == "headless")
        return true;
    if (wanted == "gtk")
        return !HasDisplay();
    return !HasDisplay() || gAutoIsHeadless.load();
}

const VLUiBackend* UiBackendIfOpen() {
    return gOpen.load();
}

}  // namespace vorlane::events
