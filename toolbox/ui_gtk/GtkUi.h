// The GTK interface's parts and the state they share. GTK runs in the process's GLib main
// context: on the main thread while the host services it (the program waits for events, or reads
// the button), and on the module's own servicing thread while the main thread is busy elsewhere
// (a sound playing), so that presses are seen and the status is drawn all the same. GTK is used
// by one thread at a time: whoever owns the main context, and the backend's calls from the host
// hold GtkLock, which the servicing thread holds too while it owns the context.
#pragma once

#include <gtk/gtk.h>

#include <mutex>
#include <string>

#include "events/UiBackend.h"

namespace vorlane::ui_gtk {

// The window's class and, on Wayland, its application id: what the desktop file is known by.
inline constexpr const char* kApplicationId = "org.vorlane.Vorlane";

// Gives the windows the desktop's icon (an icon theme look-up, done once): when the menu bar
// is first on screen, or before a dialog that comes first.
void SetDefaultIcon();

// The host functions the backend was opened with.
const VLUiHost& Host();

// Held by every backend call and by the servicing thread while it runs the main context.
std::recursive_mutex& GtkLock();
// Services the main context on a thread of the module's whenever no one else does, until
// StopServicing (called before GTK is taken down).
void StartServicing();
void StopServicing();
// Dispatches what is pending on the main context, if this thread can own it.
void ServicePending();

// Has fontconfig read its configuration and caches on a thread of its own, beside GTK's
// start-up on the calling thread (GtkWarmUp.cpp).
void StartFontWarmUp();

// The accessibility bridge, kept out of gtk_init (GtkAccessibilityBridge.cpp): held back around
// gtk_init, started once the window has first been drawn, or at once before a dialog that comes
// first; cancelled when the interface is taken down before it started.
void HoldBackAccessibilityBridge();
void AccessibilityBridgeHeldBackDone();
void StartAccessibilityBridgeAfterFirstDraw(GtkWidget* window);
void StartAccessibilityBridge();
void CancelAccessibilityBridge();

// The menu bar's window: built hidden at open, shown once it has menus.
void CreateMenuWindow();
void DestroyMenuWindow();
// The window, for dialogs to stay above; nil when it is not on screen.
GtkWindow* VisibleMenuWindow();

void SetMenus(const VLUiMenu* menus, SInt32 count);
// The host's word that what plays has changed; any thread.
void NowPlayingChanged();
SInt32 TakeMenuChoice(Point where);
// Whether event (a press) lies on the menu bar window's content, the menus and the status, not
// on a title bar GTK draws in the window nor in another window.
bool OnMenuWindowContent(const GdkEvent* event);
void Highlight(SInt16 menuID);
Boolean PointInMenuBar(Point where);

SInt16 RunAlert(const VLUiAlert* alert);
Boolean RunFileChooser(const VLUiChooseFiles* request);

Boolean PointerButtonDown();
void MainScreenSize(SInt16* width, SInt16* height);
// Sees every event GDK delivers to the module's windows before GTK does: a press made while a
// sound plays is latched for PointerButtonDown (and kept from the menus, which do not answer
// then).
void WatchPointerButtons();

// The state shown to the right of the menus and in the window's title, updated four times a
// second from whatever thread services the main context.
GtkWidget* CreateStatusArea(GtkWindow* window);
// A line of text as wide as chars characters, drawn again (never laid out again with the
// window) when it changes (GtkStatusText.cpp).
GtkWidget* NewStatusText(int chars);
void SetStatusText(GtkWidget* widget, const std::string& text);
void StopStatusUpdates();
// For the tests that drive the window: where its parts lie, one "layout" line in the status log
// (VORLANE_UI_STATUS_LOG), if there is one.
void LogLayout(const std::string& line);

// Gives a window the keyboard focus as soon as it is on screen (there may be no window
// manager to do it).
void FocusWhenMapped(GtkWidget* window);

}  // namespace vorlane::ui_gtk
