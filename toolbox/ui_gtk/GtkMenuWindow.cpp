// The menu bar: a small window holding a GtkMenuBar made from the Menu Manager's menus, and
// the status beside it.
//
// Choosing an item is turned into what the program expects of a click in the menu bar: a
// mouse-down at the menu's title, after which MenuSelect answers the item that was chosen.
// A menu closed without a choice gives a mouse-down that answers no choice. Control plus a
// key in the window is a key-down with the command key.
#include <algorithm>
#include <cctype>
#include <deque>
#include <string>
#include <vector>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

constexpr const char* kChoiceKey = "vorlane-choice";
constexpr int kMinimumWidth = 320;

struct Title {
    SInt16 menuID;
    GtkWidget* widget;
};

GtkWidget* gWindow = nullptr;
GtkWidget* gContent = nullptr;  // the row of the menus and the status
GtkWidget* gMenuBar = nullptr;
std::vector<Title> gTitles;
SInt16 gHighlighted = 0;

// Choices made in the menus, each waiting for the MenuSelect of the mouse-down posted for it.
std::deque<SInt32> gChoices;
// The choice made while the menus were open; the menu bar's deactivation comes first.
SInt32 gChoiceThisTime = 0;
guint gPostSource = 0;

// Hardware key codes held down, so that repeats of a held key are told apart.
std::vector<guint16> gKeysDown;

Point PointOf(GtkWidget* widget) {
    Point where{0, 0};
    GdkWindow* window = gWindow ? gtk_widget_get_window(gWindow) : nullptr;
    if (!window)
        return where;
    gint x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    gint wx = 0, wy = 0;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    gtk_widget_translate_coordinates(widget, gWindow, a.width / 2, a.height / 2, &wx, &wy);
    where.h = static_cast<SInt16>(x + wx);
    where.v = static_cast<SInt16>(y + wy);
    return where;
}

GtkWidget* TitleWidget(SInt16 menuID) {
    for (const Title& t : gTitles) {
        if (t.menuID == menuID)
            return t.widget;
    }
    return nullptr;
}

gboolean PostMouseDown(gpointer) {
    gPostSource = 0;
    const SInt32 choice = gChoiceThisTime;
    gChoiceThisTime = 0;
    gChoices.push_back(choice);
    GtkWidget* title = TitleWidget(static_cast<SInt16>(choice >> 16));
    if (!title && !gTitles.empty())
        title = gTitles.front().widget;
    EventRecord event{};
    event.what = mouseDown;
    event.where = title ? PointOf(title) : Point{0, 0};
    event.modifiers = 0;  // the button is down
    Host().postEvent(&event);
    return G_SOURCE_REMOVE;
}

void SchedulePost() {
    if (!gPostSource)
        gPostSource = g_idle_add(PostMouseDown, nullptr);
}

void OnItemActivate(GtkMenuItem* item, gpointer) {
    gChoiceThisTime = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kChoiceKey));
    SchedulePost();
}

// The menus closed, with or without a choice; an item's activation follows in the same turn.
void OnMenuBarDeactivate(GtkMenuShell*, gpointer) {
    SchedulePost();
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* key, gpointer) {
    const bool held =
        std::find(gKeysDown.begin(), gKeysDown.end(), key->hardware_keycode) != gKeysDown.end();
    if (!held)
        gKeysDown.push_back(key->hardware_keycode);
    // The space bar pauses the file playing and resumes it, once per press.
    if (key->keyval == GDK_KEY_space &&
        (key->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) == 0) {
        if (!held)
            Host().togglePause();
        return TRUE;
    }
    if ((key->state & GDK_CONTROL_MASK) == 0)
        return FALSE;
    // Ctrl+Q is the desktop's quit key: it quits at once, as closing the window does, also
    // while a file plays and the program reads no keys until its files end.
    if (gdk_keyval_to_lower(key->keyval) == GDK_KEY_q &&
        (key->state & (GDK_SHIFT_MASK | GDK_MOD1_MASK)) == 0) {
        if (!held)
            Host().requestQuit();
        return TRUE;
    }
    const gunichar c = gdk_keyval_to_unicode(key->keyval);
    if (c == 0 || c >= 0x80)
        return FALSE;
    EventRecord event{};
    event.what = held ? autoKey : keyDown;
    event.message =
        static_cast<UInt32>(c) | (static_cast<UInt32>(key->hardware_keycode & 0xFF) << 8);
    event.modifiers = cmdKey | btnState;
    if (key->state & GDK_SHIFT_MASK)
        event.modifiers |= shiftKey;
    if (key->state & GDK_MOD1_MASK)
        event.modifiers |= optionKey;
    Host().postEvent(&event);
    return TRUE;
}

gboolean OnKeyRelease(GtkWidget*, GdkEventKey* key, gpointer) {
    std::erase(gKeysDown, key->hardware_keycode);
    return FALSE;
}

gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer) {
    gKeysDown.clear();
    return FALSE;
}

// Closing the menu bar is asking the program to quit (what is queued to play is dropped); the
// window stays until the program ends.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer) {
    Host().requestQuit();
    return TRUE;
}

// Files dropped on the window (a text/uri-list, as file managers give) go to the program as
// one open-documents event, as the file manager's "open with" does: while a file plays, they
// play after it. Local files by their paths; other URLs as they are, for their open to say why
// it cannot play them.
void OnDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                        guint, gpointer) {
    gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
    std::vector<std::string> paths;
    for (gchar** uri = uris; uri && *uri; ++uri) {
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        } else {
            paths.emplace_back(*uri);
        }
    }
    g_strfreev(uris);
    std::vector<const char*> list;
    for (const std::string& path : paths)
        list.push_back(path.c_str());
    // The drop is finished by GTK (GTK_DEST_DEFAULT_DROP).
    if (!list.empty())
        Host().openDocuments(list.data(), static_cast<SInt32>(list.size()));
}

// The parts of the window as the tests see them: the window's own rectangle (what a window
// manager places: the title bar GTK draws, if any, and the content, without shadows) as its
// size, then the content, the title bar and its close button (0 0 0 0 for none) within it.
struct Found {
    GtkWidget* titlebar = nullptr;
    GtkWidget* close = nullptr;
};

void FindCloseButton(GtkWidget* widget, gpointer data) {
    auto* found = static_cast<Found*>(data);
    if (GTK_IS_BUTTON(widget) &&
        gtk_style_context_has_class(gtk_widget_get_style_context(widget), "close"))
        found->close = widget;
    else if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), FindCloseButton, data);
}

void FindTitlebar(GtkWidget* widget, gpointer data) {
    if (widget != gContent)
        static_cast<Found*>(data)->titlebar = widget;
}

void LogLayoutOf(GtkWidget* window) {
    Found found;
    gtk_container_forall(GTK_CONTAINER(window), FindTitlebar, &found);
    if (found.titlebar && !gtk_widget_get_visible(found.titlebar))
        found.titlebar = nullptr;
    GtkAllocation content, bar{0, 0, 0, 0}, close{0, 0, 0, 0};
    gtk_widget_get_allocation(gContent, &content);
    GtkAllocation frame = content;
    if (found.titlebar) {
        gtk_widget_get_allocation(found.titlebar, &bar);
        gdk_rectangle_union(&frame, &bar, &frame);
        FindCloseButton(found.titlebar, &found);
        if (found.close)
            gtk_widget_get_allocation(found.close, &close);
    }
    auto within = [&](const GtkAllocation& a) {
        return a.width == 0 ? std::string("0 0 0 0")
                            : std::to_string(a.x - frame.x) + " " + std::to_string(a.y - frame.y) +
                                  " " + std::to_string(a.width) + " " + std::to_string(a.height);
    };
    const std::string layout = "window " + std::to_string(frame.width) + " " +
                               std::to_string(frame.height) + " content " + within(content) +
                               " titlebar " + within(bar) + " close " + within(close);
    // Never destroyed: the process's exit handlers run before the interface is taken down, and
    // the servicing thread may still lay the window out meanwhile.
    static std::string* logged = new std::string;
    if (layout != *logged)
        LogLayout(*logged = layout);
}

GtkWidget* MakeItem(const VLUiMenu& menu, SInt32 index) {
    const VLUiMenuItem& item = menu.items[index];
    if (item.separator)
        return gtk_separator_menu_item_new();
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text ? item.text : "");
    if (item.commandKey >= 0x20 && item.commandKey < 0x80) {
        const guint keyval = gdk_unicode_to_keyval(std::tolower(item.commandKey));
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), keyval,
                                  GDK_CONTROL_MASK);
    }
    gtk_widget_set_sensitive(widget, item.enabled && menu.enabled);
    const SInt32 choice =
        static_cast<SInt32>(static_cast<UInt32>(static_cast<UInt16>(menu.menuID)) << 16 |
                            static_cast<UInt16>(index + 1));
    g_object_set_data(G_OBJECT(widget), kChoiceKey, GINT_TO_POINTER(choice));
    g_signal_connect(widget, "activate", G_CALLBACK(OnItemActivate), nullptr);
    return widget;
}

}  // namespace

void SetDefaultIcon() {
    if (!gtk_window_get_default_icon_name())
        gtk_window_set_default_icon_name(kApplicationId);
}

namespace {

// The icon is looked up in the icon themes (their caches and the image loaders) once the menu
// bar is on screen: the window shows without waiting for it, and GTK gives the window its icon
// as soon as it is set.
void SetIconWhenMapped(GtkWidget* window) {
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         SetDefaultIcon();
                         return FALSE;
                     }),
                     nullptr);
}

}  // namespace

void FocusWhenMapped(GtkWidget* window) {
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                         if (GdkWindow* gdk = gtk_widget_get_window(w))
                             gdk_window_focus(gdk, GDK_CURRENT_TIME);
                         return FALSE;
                     }),
                     nullptr);
}

void CreateMenuWindow() {
    gWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(gWindow), "Vorlane");
    gtk_window_set_role(GTK_WINDOW(gWindow), "menubar");
    gtk_window_set_resizable(GTK_WINDOW(gWindow), FALSE);
    gtk_widget_set_size_request(gWindow, kMinimumWidth, -1);
    gtk_window_move(GTK_WINDOW(gWindow), 0, 0);
    // The menus, then the status; a press anywhere on them stops the sound playing.
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gContent = row;
    gMenuBar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(row), gMenuBar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), CreateStatusArea(GTK_WINDOW(gWindow)), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(gWindow), row);
    gtk_widget_add_events(gWindow, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(gWindow, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);
    g_signal_connect(gWindow, "key-release-event", G_CALLBACK(OnKeyRelease), nullptr);
    g_signal_connect(gWindow, "focus-out-event", G_CALLBACK(OnFocusOut), nullptr);
    g_signal_connect(gWindow, "delete-event", G_CALLBACK(OnDelete), nullptr);
    g_signal_connect(gMenuBar, "deactivate", G_CALLBACK(OnMenuBarDeactivate), nullptr);
    gtk_drag_dest_set(gWindow, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(gWindow);
    g_signal_connect(gWindow, "drag-data-received", G_CALLBACK(OnDragDataReceived), nullptr);
    FocusWhenMapped(gWindow);
    SetIconWhenMapped(gWindow);
    StartAccessibilityBridgeAfterFirstDraw(gWindow);
    g_signal_connect(gWindow, "size-allocate",
                     G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer) { LogLayoutOf(w); }),
                     nullptr);
}

void DestroyMenuWindow() {
    StopStatusUpdates();
    if (gPostSource) {
        g_source_remove(gPostSource);
        gPostSource = 0;
    }
    // Menus open are closed while the menu bar is still in its window: it looks for the window
    // as it lets go of its grab.
    if (gMenuBar) {
        gtk_menu_shell_cancel(GTK_MENU_SHELL(gMenuBar));
        gtk_widget_destroy(gMenuBar);
    }
    if (gWindow)
        gtk_widget_destroy(gWindow);
    gWindow = nullptr;
    gContent = nullptr;
    gMenuBar = nullptr;
    gTitles.clear();
}

GtkWindow* VisibleMenuWindow() {
    return gWindow && gtk_widget_get_visible(gWindow) ? GTK_WINDOW(gWindow) : nullptr;
}

void SetMenus(const VLUiMenu* menus, SInt32 count) {
    if (!gMenuBar)
        return;
    gtk_container_foreach(
        GTK_CONTAINER(gMenuBar), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); },
        nullptr);
    gTitles.clear();
    gHighlighted = 0;
    for (SInt32 m = 0; m < count && menus; ++m) {
        const VLUiMenu& menu = menus[m];
        GtkWidget* title = gtk_menu_item_new_with_label(menu.title ? menu.title : "");
        GtkWidget* list = gtk_menu_new();
        for (SInt32 i = 0; i < menu.itemCount && menu.items; ++i)
            gtk_menu_shell_append(GTK_MENU_SHELL(list), MakeItem(menu, i));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), list);
        gtk_widget_set_sensitive(title, menu.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(gMenuBar), title);
        gTitles.push_back(Title{menu.menuID, title});
    }
    if (count > 0) {
        gtk_widget_show_all(gWindow);
    } else {
        gtk_widget_hide(gWindow);
    }
}

SInt32 TakeMenuChoice(Point) {
    if (gChoices.empty())
        return 0;
    const SInt32 choice = gChoices.front();
    gChoices.pop_front();
    Highlight(static_cast<SInt16>(choice >> 16));
    return choice;
}

void Highlight(SInt16 menuID) {
    gHighlighted = menuID;
    for (const Title& t : gTitles) {
        if (t.menuID == menuID && menuID != 0)
            gtk_widget_set_state_flags(t.widget, GTK_STATE_FLAG_PRELIGHT, FALSE);
        else
            gtk_widget_unset_state_flags(t.widget, GTK_STATE_FLAG_PRELIGHT);
    }
}

bool OnMenuWindowContent(const GdkEvent* event) {
    GdkWindow* window = event ? event->any.window : nullptr;
    if (!gWindow || !gContent || !window || !gtk_widget_get_realized(gContent))
        return false;
    if (gdk_window_get_toplevel(window) != gtk_widget_get_window(gWindow))
        return false;
    gdouble x = 0, y = 0;
    if (!gdk_event_get_root_coords(event, &x, &y))
        return false;
    // The row draws on the window's own surface: its allocation is relative to that.
    gint originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(gContent), &originX, &originY);
    GtkAllocation row;
    gtk_widget_get_allocation(gContent, &row);
    x -= originX + row.x;
    y -= originY + row.y;
    return x >= 0 && y >= 0 && x < row.width && y < row.height;
}

Boolean PointInMenuBar(Point where) {
    GtkWindow* window = VisibleMenuWindow();
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!gdk)
        return false;
    gint x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const gint width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
    return where.h >= x && where.h < x + width && where.v >= y && where.v < y + height;
}

}  // namespace vorlane::ui_gtk
