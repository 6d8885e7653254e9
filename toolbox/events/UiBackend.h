// The UI backend: what shows the menu bar, alerts and the open dialog, and reports the mouse
// button. One backend is chosen at the first call that needs it, from the table in
// UiBackends.cpp, by VORLANE_UI: "auto" (default) tries GTK when a display is named and falls
// back to headless; "gtk" or "headless" name one.
//
// The GTK backend is a module loaded with dlopen only when it is chosen, so headless runs
// neither link nor load GTK. The module is named kVLUiGtkModuleName and is looked for in
// $VORLANE_MODULE_DIR, then beside the executable, then in <exe dir>/../lib/vorlane, then in
// the installed library folder. It exports one C function, kVLUiGtkEntryName, of type
// VLUiBackendEntry, returning its backend table (or nil when it cannot work at all).
//
// Everything here is plain C so that the module needs nothing from the executable but what
// VLUiHost hands it. Every backend call happens on the main thread (a backend may service its
// toolkit on a thread of its own while the main thread is busy elsewhere). Strings are UTF-8.
#pragma once

#include "core/MacTypes.h"
#include "events/Events.h"

VL_EXTERN_C_BEGIN

enum { kVLUiBackendAbiVersion = 5 };

#define kVLUiGtkModuleName "vorlane-ui-gtk.so"
#define kVLUiGtkEntryName "vorlane_ui_gtk_backend"

// What the platform is doing, for a backend to show: the file playing, how far it has got, and
// why the last file did not play.
typedef struct VLUiNowPlaying {
    UInt64 fileNumber;  // counts the files begun (0: none yet)
    Boolean playing;    // a sound channel plays the file's sound
    double elapsedSeconds;
    double totalSeconds;    // 0 while not known
    char displayName[256];  // the file's name as the user knows it, "" before the first
    // "Could not play NAME: REASON" for the last file that failed, until another one begins;
    // "" when none has.
    char failure[512];
    Boolean paused;  // the file's sound is paused, its time standing still
} VLUiNowPlaying;

// What the executable offers a backend.
typedef struct VLUiHost {
    UInt32 abiVersion;
    // Queues an event for WaitNextEvent (mouseDown with where in the menu bar, keyDown with
    // the character in message and cmdKey in modifiers, ...); any thread.
    void (*postEvent)(const EventRecord* event);
    // The user asked the program to quit (the menu bar's surface was closed, the session
    // ends): queues the quit-application Apple event; any thread.
    void (*requestQuit)(void);
    // Waits until timeoutMs has passed (-1: no limit, 0: do not block) or wakeUp is called,
    // servicing the process's GLib main context meanwhile (GTK runs on it).
    void (*waitOnMainContext)(SInt32 timeoutMs);
    // Ends a waitOnMainContext early; any thread.
    void (*wakeUp)(void);
    // One line on standard error, "vorlane: " put before it.
    void (*diagnostic)(const char* line);
    // Fills *out with the state of the moment; any thread.
    void (*nowPlaying)(VLUiNowPlaying* out);
    // Pauses the file playing, or resumes it where it stopped; nothing while none plays.
    void (*togglePause)(void);
    // Files dropped on a window: queued as one open-documents event, as the file manager's
    // are (after what plays now). Each is an absolute path, or a URL that is not a local file
    // (its open then fails with its reason); any thread.
    void (*openDocuments)(const char* const* paths, SInt32 count);
} VLUiHost;

// One item of a menu as the Menu Manager hands it over.
typedef struct VLUiMenuItem {
    const char* text;   // "-" for a separator line
    UInt16 commandKey;  // the command-key character, 0 for none
    Boolean enabled;
    Boolean separator;
} VLUiMenuItem;

typedef struct VLUiMenu {
    SInt16 menuID;
    const char* title;  // the Apple menu's title is the apple character "\xEF\xA3\xBF"
                        // or whatever the resource holds, already UTF-8
    Boolean enabled;
    const VLUiMenuItem* items;
    SInt32 itemCount;
} VLUiMenu;

typedef struct VLUiAlert {
    SInt16 kind;       // kAlertStopAlert, kAlertNoteAlert, kAlertCautionAlert, kAlertPlainAlert
    const char* text;  // the alert's message (its static text items, joined by "\n")
    const char* const* buttons;  // button titles, item order
    SInt32 buttonCount;
    const SInt16* buttonItems;  // the item number of each button
    SInt16 defaultItem;         // the item of the default button (Return)
} VLUiAlert;

typedef struct VLUiChooseFiles {
    const char* title;  // nil: the backend's default
    Boolean allowMultiple;
    Boolean allFilesFilter;  // offer an "all files" filter
    // Called once per chosen file, in the dialog's order, with its absolute path.
    void (*addPath)(void* context, const char* path);
    void* context;
} VLUiChooseFiles;

typedef struct VLUiBackend {
    UInt32 abiVersion;  // kVLUiBackendAbiVersion
    const char* name;   // "gtk", "headless"
    const char* description;
    // Opens the backend (a display, a toolkit); false when it cannot run here. Nothing else
    // is called on a backend whose open failed.
    Boolean (*open)(const VLUiHost* host);
    // Takes everything down; the process is about to end.
    void (*teardown)(void);
    // True after a press in one of the backend's own windows made while a sound channel
    // played, once per press (so a click shorter than the time between two calls counts), and
    // while such a press lasts. Presses elsewhere, or made while nothing played, never count.
    Boolean (*button)(void);
    // True when the global point lies in the menu bar that the backend shows.
    Boolean (*inMenuBar)(Point where);
    // The main screen's size in pixels, 0 x 0 when unknown.
    void (*screenSize)(SInt16* width, SInt16* height);
    // Shows (or replaces) the menu bar; count 0 hides it.
    void (*setMenuBar)(const VLUiMenu* menus, SInt32 count);
    // Tracks the menus from a mouse-down at where until a choice or dismissal: the choice
    // as (menu id << 16) | item, 0 for none. The chosen title stays highlighted.
    SInt32 (*menuSelect)(Point where);
    // Highlights the title of menuID (0: none).
    void (*hiliteMenu)(SInt16 menuID);
    // Shows an alert modally; the item number of the button that dismissed it.
    SInt16 (*alert)(const VLUiAlert* alert);
    // Shows the open dialog modally: true when the user confirmed (the paths were passed to
    // addPath), false when cancelled.
    Boolean (*chooseFiles)(const VLUiChooseFiles* request);
    // What plays has changed (a file begun, playing started, paused, resumed or ended, a
    // failure): the backend reads nowPlaying again. Called on any thread and must return at
    // once; nil for a backend that shows nothing of it.
    void (*nowPlayingChanged)(void);
} VLUiBackend;

typedef const VLUiBackend* (*VLUiBackendEntry)(void);

VL_EXTERN_C_END

#ifdef __cplusplus
namespace vorlane::events {

// The backend in use, opened at the first call (never nil: headless is the last resort).
const VLUiBackend& UiBackend();
// The backend if one has been opened already, else nil (for teardown at exit).
const VLUiBackend* UiBackendIfOpen();
// Runs hook once the chosen backend's module is loaded, before the backend opens (at once if it
// is open already): for work that should run beside the backend's start-up rather than take
// turns with the loading of its module.
void WhenUiModuleLoaded(void (*hook)());
// With VORLANE_UI=auto (or unset), choose the headless backend even where a display is named:
// for a launch from a terminal. Called before the backend is chosen.
void PreferHeadlessForAuto();
// Whether the backend to be chosen is the headless one (decided from the setting and the
// display, without opening anything).
bool InterfaceWillBeHeadless();

}  // namespace vorlane::events
#endif
