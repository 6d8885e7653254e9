// Chooses and opens the UI backend: by VORLANE_UI, or in table order for "auto".
#include "events/UiBackends.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"

namespace vorlane::events {
namespace {

const UiBackendEntry kTable[] = {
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
    WaitOnMainContext(timeoutMs < 0 ? -1 : timeoutMs);
}
void HostDiagnostic(const char* line) {
    diag::Line(line ? line : "");
    std::fflush(stderr);
}

const VLUiHost kHost = {
    kVLUiBackendAbiVersion, HostPostEvent, HostRequestQuit, HostWait, WakeUp, HostDiagnostic,
};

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

void RunModuleHook() {
    if (void (*hook)() = gModuleHook.exchange(nullptr))
        hook();
}

const VLUiBackend* TryOpen(const UiBackendEntry& entry) {
    const VLUiBackend* backend = entry.load();
    if (!backend || backend->abiVersion != kVLUiBackendAbiVersion)
        return nullptr;
    RunModuleHook();
    return backend->open(&kHost) ? backend : nullptr;
}

void TeardownAtExit() {
    if (const VLUiBackend* backend = UiBackendIfOpen())
        backend->teardown();
}

std::atomic<const VLUiBackend*> gOpen{nullptr};

const VLUiBackend* Choose() {
    const char* setting = std::getenv("VORLANE_UI");
    std::string_view wanted = setting && *setting ? setting : "auto";
    const UiBackendEntry& headless = kTable[std::size(kTable) - 1];
    if (wanted != "auto") {
        for (const UiBackendEntry& entry : kTable) {
            if (wanted != entry.name)
                continue;
            if (const VLUiBackend* backend = TryOpen(entry))
                return backend;
            vorlane::diag::Linef("the %s interface cannot run here; running headless", entry.name);
            return TryOpen(headless);
        }
        vorlane::diag::Linef("VORLANE_UI=%s is not known (auto, gtk, headless)", setting);
    }
    // auto: GTK only where a display is named; its absence is no reason to complain.
    if (HasDisplay() && !gAutoIsHeadless.load()) {
        if (const VLUiBackend* backend = TryOpen(kTable[0]))
            return backend;
        vorlane::diag::Linef("no GTK interface on this display; running headless");
    }
    return TryOpen(headless);
}

}  // namespace

std::span<const UiBackendEntry> UiBackendTable() {
    return kTable;
}
const VLUiHost& UiHost() {
    return kHost;
}

const VLUiBackend& UiBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        gOpen.store(Choose());
        std::atexit(TeardownAtExit);
    });
    return *gOpen.load();
}

void WhenUiModuleLoaded(void (*hook)()) {
    gModuleHook.store(hook);
    if (gOpen.load())
        RunModuleHook();
}

void PreferHeadlessForAuto() {
    gAutoIsHeadless.store(true);
}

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
