// The pointer's button and the screen's size.
#include <algorithm>
#include <atomic>

#include "ui_gtk/GtkUi.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace vorlane::ui_gtk {
namespace {

constexpr guint kAnyButton =
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

bool gSeenDown = false;

}  // namespace

void NoteButton(bool down) {
    gSeenDown = down;
}

Boolean PointerButtonDown() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return false;
#ifdef GDK_WINDOWING_X11
    // The X server knows the buttons wherever the pointer is, over our windows or not.
    if (GDK_IS_X11_DISPLAY(display)) {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
        GdkModifierType mask = GdkModifierType(0);
        if (pointer && root)
            gdk_window_get_device_position(root, pointer, nullptr, nullptr, &mask);
        return (mask & kAnyButton) != 0;
    }
#endif
    // Elsewhere only presses in our own windows can be seen.
    return gSeenDown;
}

void MainScreenSize(SInt16* width, SInt16* height) {
    GdkRectangle area{0, 0, 0, 0};
    if (GdkDisplay* display = gdk_display_get_default()) {
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor)
            monitor = gdk_display_get_monitor(display, 0);
        if (monitor)
            gdk_monitor_get_geometry(monitor, &area);
    }
    if (width)
        *width = static_cast<SInt16>(std::clamp(area.width, 0, 32767));
    if (height)
        *height = static_cast<SInt16>(std::clamp(area.height, 0, 32767));
}

}  // namespace vorlane::ui_gtk
