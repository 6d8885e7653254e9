// The module's entry point and its backend table.
#include <clocale>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

const VLUiHost* gHost = nullptr;
bool gOpen = false;

Boolean Open(const VLUiHost* host) {
    if (gOpen)
        return true;
    if (!host || host->abiVersion != kVLUiBackendAbiVersion)
        return false;
    // The program's number formatting stays the C library's default: GTK is not to change
    // the process's locale.
    gtk_disable_setlocale();
    if (!g_get_prgname())
        g_set_prgname("vorlane");
    g_set_application_name("Vorlane");
    // A menu bar and dialogs draw nothing with OpenGL, yet GDK's X11 backend would load the GL
    // stack (with Mesa's LLVM) to choose visuals: some 50 MB and tens of milliseconds at every
    // start. A setting of the user's own is left as it is.
    g_setenv("GDK_GL", "disable", FALSE);
    if (!gtk_init_check(nullptr, nullptr))
        return false;
    gHost = host;
    gtk_window_set_default_icon_name("org.vorlane.Vorlane");
    CreateMenuWindow();
    gOpen = true;
    return true;
}

void Teardown() {
    if (!gOpen)
        return;
    DestroyMenuWindow();
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_flush(display);
    gOpen = false;
}

void SetMenuBar(const VLUiMenu* menus, SInt32 count) {
    SetMenus(menus, count);
}

const VLUiBackend kBackend = {
    kVLUiBackendAbiVersion,
    "gtk",
    "GTK 3: a menu bar window, the desktop's file chooser, message dialogs",
    Open,
    Teardown,
    PointerButtonDown,
    PointInMenuBar,
    MainScreenSize,
    SetMenuBar,
    TakeMenuChoice,
    Highlight,
    RunAlert,
    RunFileChooser,
};

}  // namespace

const VLUiHost& Host() {
    return *gHost;
}

}  // namespace vorlane::ui_gtk

extern "C" __attribute__((visibility("default"))) const VLUiBackend* vorlane_ui_gtk_backend(void) {
    return &vorlane::ui_gtk::kBackend;
}
