// What the menu bar's first frame needs that can be made ready beside GTK's own start-up:
// fontconfig reads its configuration (dozens of XML files) and font caches on the first text
// laid out, which is the window's first size request. Started on a thread as soon as GTK is
// loaded, that reading overlaps gtk_init and the loading of the theme on the main thread.
#include <dlfcn.h>

#include <thread>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {

void StartFontWarmUp() {
    // Pango's fontconfig, already loaded with GTK: nothing is loaded here that GTK would not.
    void* fontconfig = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!fontconfig)
        return;
    auto init = reinterpret_cast<int (*)()>(dlsym(fontconfig, "FcInit"));
    if (!init) {
        dlclose(fontconfig);
        return;
    }
    try {
        // fontconfig's initialisation is thread-safe: whoever asks first loads it, and Pango
        // finds it loaded (or loads it itself, should it come first).
        std::thread([init, fontconfig] {
            init();
            dlclose(fontconfig);
        }).detach();
    } catch (const std::system_error&) {
        dlclose(fontconfig);  // no thread to spare: Pango initialises it when it needs it
    }
}

}  // namespace vorlane::ui_gtk
