// Alerts as modal message dialogs, and the open dialog as the desktop's file chooser (its
// portal where there is one, GTK's own dialog otherwise).
#include <algorithm>
#include <cstring>
#include <string>

#include "formats/FileNames.h"
#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

GtkMessageType MessageType(SInt16 kind) {
    switch (kind) {
        case 0:  // stop
            return GTK_MESSAGE_ERROR;
        case 1:  // note
            return GTK_MESSAGE_INFO;
        case 2:  // caution
            return GTK_MESSAGE_WARNING;
        default:
            return GTK_MESSAGE_OTHER;
    }
}

// Button titles are plain text: an underscore is not a mnemonic.
std::string Literal(const char* title) {
    std::string out;
    for (const char* p = title ? title : ""; *p; ++p) {
        out += *p;
        if (*p == '_')
            out += '_';
    }
    return out;
}

void AddPatterns(GtkFileFilter* filter, const char* const* extensions) {
    for (const char* const* e = extensions; *e; ++e) {
        std::string lower = std::string("*.") + *e;
        std::string upper = lower;
        for (char& c : upper)
            c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, lower.c_str());
        gtk_file_filter_add_pattern(filter, upper.c_str());
    }
}

// A name without a dot past its first character: "Sosumi", not "notes.txt" (nor ".hidden").
gboolean HasNoExtension(const GtkFileFilterInfo* info, gpointer) {
    const char* name = info && info->display_name ? info->display_name : "";
    return name[0] != '\0' && std::strchr(name + 1, '.') == nullptr;
}

// GTK's own chooser (where there is no portal) picks its size from the font or from the size
// it saved last time, whatever the screen, and centres itself on the small menu bar window;
// keep it on the screen, and where no window manager places it, in its middle.
void FitChooserOnScreen() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next) {
        GtkWindow* window = GTK_WINDOW(node->data);
        if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window)))
            continue;
        // A bound as well as a size: the chooser sizes itself again later (from the size it
        // saved last time, or as its contents change), and GTK keeps every such size within it.
        GdkGeometry bound{};
        bound.max_width = area.width * 9 / 10;
        bound.max_height = area.height * 9 / 10;
        gtk_window_set_geometry_hints(window, nullptr, &bound, GDK_HINT_MAX_SIZE);
        gint width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        width = std::min(width, bound.max_width);
        height = std::min(height, bound.max_height);
        gtk_window_resize(window, width, height);
        gtk_window_move(window, area.x + (area.width - width) / 2,
                        area.y + (area.height - height) / 2);
    }
    g_list_free(windows);
}

struct ChooserWait {
    GMainLoop* loop;
    gint response;
};

void OnChooserResponse(GtkNativeDialog*, gint response, gpointer data) {
    auto* wait = static_cast<ChooserWait*>(data);
    wait->response = response;
    g_main_loop_quit(wait->loop);
}

}  // namespace

SInt16 RunAlert(const VLUiAlert* alert) {
    SetDefaultIcon();
    StartAccessibilityBridge();
    if (!alert)
        return -1;
    // The first line is the message, the rest its explanation.
    const std::string text = alert->text ? alert->text : "";
    const size_t newline = text.find('\n');
    const std::string primary = text.substr(0, newline);
    GtkWidget* dialog =
        gtk_message_dialog_new(VisibleMenuWindow(), GTK_DIALOG_MODAL, MessageType(alert->kind),
                               GTK_BUTTONS_NONE, "%s", primary.c_str());
    if (newline != std::string::npos)
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 text.c_str() + newline + 1);
    gtk_window_set_title(GTK_WINDOW(dialog), "Vorlane");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    SInt16 defaultItem = alert->defaultItem;
    if (alert->buttonCount > 0 && alert->buttons && alert->buttonItems) {
        for (SInt32 i = 0; i < alert->buttonCount; ++i)
            gtk_dialog_add_button(GTK_DIALOG(dialog), Literal(alert->buttons[i]).c_str(),
                                  alert->buttonItems[i]);
    } else {
        // An alert without buttons could not be dismissed.
        gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", defaultItem);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultItem);
    FocusWhenMapped(dialog);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closed by the window manager: as if the default button had been pressed.
    return response > 0 ? static_cast<SInt16>(response) : defaultItem;
}

Boolean RunFileChooser(const VLUiChooseFiles* request) {
    SetDefaultIcon();
    StartAccessibilityBridge();
    if (!request)
        return false;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(request->title ? request->title : "Open", VisibleMenuWindow(),
                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, request->allowMultiple);
    gtk_file_chooser_set_local_only(files, TRUE);

    // Sound files and the classic files that carry sounds, by their extensions and types
    // (formats/FileNames.h), and files without an extension (a classic sound file's fork kept
    // beside it or in its attributes; a Sound Designer II file of Finder type "Sd2f").
    GtkFileFilter* sounds = gtk_file_filter_new();
    gtk_file_filter_set_name(sounds, "Sound Files");
    gtk_file_filter_add_mime_type(sounds, vorlane::formats::kSoundMimeFamily);
    for (const char* const* type = vorlane::formats::kClassicMimeTypes; *type; ++type)
        gtk_file_filter_add_mime_type(sounds, *type);
    AddPatterns(sounds, vorlane::formats::kSoundExtensions);
    gtk_file_filter_add_custom(sounds, GTK_FILE_FILTER_DISPLAY_NAME, HasNoExtension, nullptr,
                               nullptr);
    gtk_file_chooser_add_filter(files, sounds);
    if (request->allFilesFilter) {
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, "All Files");
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(files, all);
    }

    // Modal: a loop of its own on the main context until the user answers.
    ChooserWait wait{g_main_loop_new(nullptr, FALSE), GTK_RESPONSE_CANCEL};
    const gulong handler =
        g_signal_connect(chooser, "response", G_CALLBACK(OnChooserResponse), &wait);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    FitChooserOnScreen();
    g_main_loop_run(wait.loop);
    g_signal_handler_disconnect(chooser, handler);
    g_main_loop_unref(wait.loop);
    const gint response = wait.response;
    bool chosen = false;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* list = gtk_file_chooser_get_files(files);
        for (GSList* node = list; node; node = node->next) {
            char* path = g_file_get_path(G_FILE(node->data));
            if (path && request->addPath) {
                request->addPath(request->context, path);
                chosen = true;
            }
            g_free(path);
        }
        g_slist_free_full(list, g_object_unref);
    }
    g_object_unref(chooser);
    return chosen;
}

}  // namespace vorlane::ui_gtk
