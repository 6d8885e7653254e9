// The module's entry point and its backend table.
#include <clocale>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

const VLUiHost* gHost = nullptr;
bool gOpen = false;

// A loaded X server may drop a connection while it sets up others; a display that does not
// answer at all is known after a few tries.
bool OpenDisplay() {
    constexpr int kTries = 5;
    for (int attempt = 1;; ++attempt) {
        if (gtk_init_check(nullptr, nullptr))
            return true;
        if (attempt == kTries)
            return false;
        g_usleep(G_USEC_PER_SEC / 20 * attempt);
    }
}

Boolean Open(const VLUiHost* host) {
    std::lock_guard gtk(GtkLock());
    if (gOpen)
        return true;
    if (!host || host->abiVersion != kVLUiBackendAbiVersion)
        return false;
    // The program's number formatting stays the C library's default: GTK is not to change
    // the process's locale.
    gtk_disable_setlocale();
    if (!g_get_prgname())
        g_set_prgname(kApplicationId);
    g_set_application_name("Vorlane");
    // A menu bar and dialogs draw nothing with OpenGL, yet GDK's X11 backend would load the GL
    // stack (with Mesa's LLVM) to choose visuals: some 50 MB and tens of milliseconds at every
    // start. A setting of the user's own is left as it is.
    g_setenv("GDK_GL", "disable", FALSE);
    StartFontWarmUp();
    HoldBackAccessibilityBridge();
    const bool opened = OpenDisplay();
    AccessibilityBridgeHeldBackDone();
    if (!opened)
        return false;
    // Set once GDK is up: the start-up replaces what was set before it.
    gdk_set_program_class(kApplicationId);
    gHost = host;
    WatchPointerButtons();
    CreateMenuWindow();
    gOpen = true;
    StartServicing();
    return true;
}

void Teardown() {
    // Not under the lock: the servicing thread may be waiting for it to finish its turn.
    StopServicing();
    std::lock_guard gtk(GtkLock());
    if (!gOpen)
        return;
    CancelAccessibilityBridge();
    DestroyMenuWindow();
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_flush(display);
    gOpen = false;
}

// Each call from the host runs GTK with the servicing thread kept out.
template <auto Call, typename... Args>
auto Locked(Args... args) {
    std::lock_guard gtk(GtkLock());
    return Call(args...);
}

const VLUiBackend kBackend = {
    kVLUiBackendAbiVersion,
    "gtk",
    "GTK 3: a menu bar window with the status, the desktop's file chooser, message dialogs",
    Open,
    Teardown,
    Locked<PointerButtonDown>,
    Locked<PointInMenuBar, Point>,
    Locked<MainScreenSize, SInt16*, SInt16*>,
    Locked<SetMenus, const VLUiMenu*, SInt32>,
    Locked<TakeMenuChoice, Point>,
    Locked<Highlight, SInt16>,
    Locked<RunAlert, const VLUiAlert*>,
    Locked<RunFileChooser, const VLUiChooseFiles*>,
    NowPlayingChanged,
};

}  // namespace

const VLUiHost& Host() {
    return *gHost;
}

}  // namespace vorlane::ui_gtk

extern "C" __attribute__((visibility("default"))) const VLUiBackend* vorlane_ui_gtk_backend(void) {
    return &vorlane::ui_gtk::kBackend;
}
