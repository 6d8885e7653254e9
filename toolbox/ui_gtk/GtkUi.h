// The GTK interface's parts and the state they share. Everything runs on the main thread, in
// the GLib main context that the host services while the program waits.
#pragma once

#include <gtk/gtk.h>

#include "events/UiBackend.h"

namespace vorlane::ui_gtk {

// The host functions the backend was opened with.
const VLUiHost& Host();

// The menu bar's window: built hidden at open, shown once it has menus.
void CreateMenuWindow();
void DestroyMenuWindow();
// The window, for dialogs to stay above; nil when it is not on screen.
GtkWindow* VisibleMenuWindow();

void SetMenus(const VLUiMenu* menus, SInt32 count);
SInt32 TakeMenuChoice(Point where);
void Highlight(SInt16 menuID);
Boolean PointInMenuBar(Point where);

SInt16 RunAlert(const VLUiAlert* alert);
Boolean RunFileChooser(const VLUiChooseFiles* request);

Boolean PointerButtonDown();
void MainScreenSize(SInt16* width, SInt16* height);
// Notes a button press or release seen in one of our windows (for displays where the
// pointer cannot be asked about outside them).
void NoteButton(bool down);

// Gives a window the keyboard focus as soon as it is on screen (there may be no window
// manager to do it).
void FocusWhenMapped(GtkWidget* window);

}  // namespace vorlane::ui_gtk
