// The pointer's button and the screen's size.
//
// Only presses in the module's own windows are seen (GDK delivers no others), and of those only
// presses on the menu bar window's content (the menus and the status) made while a sound
// channel plays count: the click that chose a file, or one made before its sound began, never
// stops it, and the title bar and buttons that GTK draws in the window itself (client-side
// decorations, as on GNOME's Wayland session) keep doing what they do. A counted press is latched
// until the button is next read, so that a click shorter than the time between two reads is not
// missed.
#include <algorithm>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

constexpr guint kAnyButton =
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

// Touched only by whoever runs GTK at the moment (see GtkUi.h), so no lock of their own.
struct Presses {
    bool latched = false;         // a counted press not yet read
    UInt64 latchedFile = 0;       // the file that played when it was made
    bool held = false;            // a counted press whose release has not come yet
    GdkWindow* heldIn = nullptr;  // where it was made, to ask the pointer whether it lasts
};
Presses gPresses;

VLUiNowPlaying NowPlaying() {
    VLUiNowPlaying state{};
    Host().nowPlaying(&state);
    return state;
}

bool IsPress(GdkEventType type) {
    return type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS ||
           type == GDK_TOUCH_BEGIN;
}

bool IsRelease(GdkEventType type) {
    return type == GDK_BUTTON_RELEASE || type == GDK_TOUCH_END || type == GDK_TOUCH_CANCEL;
}

void OnEvent(GdkEvent* event, gpointer) {
    const GdkEventType type = event->type;
    if (IsPress(type) && OnMenuWindowContent(event)) {
        const VLUiNowPlaying state = NowPlaying();
        if (state.playing) {
            gPresses.latched = true;
            gPresses.latchedFile = state.fileNumber;
            gPresses.held = true;
            gPresses.heldIn = event->any.window;
            return;  // a stop, not a click on the menus
        }
    } else if (IsRelease(type) && gPresses.held) {
        gPresses.held = false;
        gPresses.heldIn = nullptr;
        return;  // the end of a press the menus never saw
    } else if (type == GDK_GRAB_BROKEN) {
        gPresses.held = false;
        gPresses.heldIn = nullptr;
    }
    gtk_main_do_event(event);
}

// The release of a held press can be lost (the window went away, a grab was broken): ask the
// pointer whether a button is still down.
bool StillDown() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return false;
    GdkWindow* window = gPresses.heldIn;
    if (!window || gdk_window_is_destroyed(window))
        window = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    GdkModifierType mask = GdkModifierType(0);
    gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
    return (mask & kAnyButton) != 0;
}

}  // namespace

void WatchPointerButtons() {
    gdk_event_handler_set(OnEvent, nullptr, nullptr);
}

Boolean PointerButtonDown() {
    // What came in since the last read is looked at first.
    ServicePending();
    const VLUiNowPlaying state = NowPlaying();
    bool down = gPresses.latched && gPresses.latchedFile == state.fileNumber;
    gPresses.latched = false;
    if (gPresses.held && !StillDown()) {
        gPresses.held = false;
        gPresses.heldIn = nullptr;
    }
    return down || gPresses.held;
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
