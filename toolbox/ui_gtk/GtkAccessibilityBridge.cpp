// The accessibility bridge (at-spi) after the menu bar's first frame. gtk_init would start it
// before any window: it looks for the accessibility bus (a second display connection, a D-Bus
// call, the first time in a session the start of the bus itself), connects and registers the
// program, which puts tens of milliseconds before the window is on screen. Kept out of gtk_init,
// it starts once the window has been drawn (or before a dialog that comes first), and
// assistive technologies find the program and its windows as before. A NO_AT_BRIDGE of the
// user's own is left as it is: then the bridge never starts.
#include <dlfcn.h>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

constexpr const char* kNoBridge = "NO_AT_BRIDGE";

bool gHeldBack = false;  // the bridge was kept out of gtk_init and has not started yet
guint gStartSource = 0;

gboolean StartFromIdle(gpointer) {
    gStartSource = 0;
    StartAccessibilityBridge();
    return G_SOURCE_REMOVE;
}

}  // namespace

void HoldBackAccessibilityBridge() {
    if (g_getenv(kNoBridge))
        return;
    // The bridge reads the variable when GTK starts it; it is taken away again once gtk_init is
    // done, so that nothing else (programs started from here) sees it.
    g_setenv(kNoBridge, "1", TRUE);
    gHeldBack = true;
}

void AccessibilityBridgeHeldBackDone() {
    if (gHeldBack)
        g_unsetenv(kNoBridge);
}

void StartAccessibilityBridge() {
    if (!gHeldBack)
        return;
    gHeldBack = false;
    if (gStartSource) {
        g_source_remove(gStartSource);
        gStartSource = 0;
    }
    // GTK's own dependency, loaded with it where GTK was built with one.
    void* bridge = dlopen("libatk-bridge-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!bridge)
        return;
    using Init = int (*)(int*, char***);
    if (auto init = reinterpret_cast<Init>(dlsym(bridge, "atk_bridge_adaptor_init")))
        init(nullptr, nullptr);
    dlclose(bridge);
}

void StartAccessibilityBridgeAfterFirstDraw(GtkWidget* window) {
    if (!gHeldBack)
        return;
    // After the draw handlers: the frame is on its way to the display, and the bridge's calls
    // wait for the next turn of the main context.
    g_signal_connect_after(window, "draw",
                           G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer) -> gboolean {
                               g_signal_handlers_disconnect_by_data(w, &gStartSource);
                               if (gHeldBack && !gStartSource)
                                   gStartSource = g_idle_add(StartFromIdle, nullptr);
                               return FALSE;
                           }),
                           &gStartSource);
}

void CancelAccessibilityBridge() {
    if (gStartSource) {
        g_source_remove(gStartSource);
        gStartSource = 0;
    }
    gHeldBack = false;
}

}  // namespace vorlane::ui_gtk
