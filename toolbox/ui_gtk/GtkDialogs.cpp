// Alerts as modal message dialogs, and the open dialog as the desktop's file chooser (its
// portal where there is one, GTK's own dialog otherwise).
#include <string>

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

}  // namespace

SInt16 RunAlert(const VLUiAlert* alert) {
    if (!alert)
        return -1;
    // The first line is the message, the rest its explanation.
    const std::string text = alert->text ? alert->text : "";
    const size_t newline = text.find('\n');
    const std::string primary = text.substr(0, newline);
    GtkWidget* dialog = gtk_message_dialog_new(VisibleMenuWindow(), GTK_DIALOG_MODAL,
                                               MessageType(alert->kind), GTK_BUTTONS_NONE, "%s",
                                               primary.c_str());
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
    if (!request)
        return false;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request->title ? request->title : "Open", VisibleMenuWindow(),
        GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, request->allowMultiple);
    gtk_file_chooser_set_local_only(files, TRUE);

    static const char* const kSoundExtensions[] = {
        "wav", "wave", "aif", "aiff", "aifc", "snd", "au", "caf", "mp3", "m4a", "aac", "mp4",
        "flac", "ogg", "oga", "opus", "mov", "qt", "sfil", "mace", nullptr};
    GtkFileFilter* sounds = gtk_file_filter_new();
    gtk_file_filter_set_name(sounds, "Sound Files");
    gtk_file_filter_add_mime_type(sounds, "audio/*");
    AddPatterns(sounds, kSoundExtensions);
    gtk_file_chooser_add_filter(files, sounds);
    if (request->allFilesFilter) {
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, "All Files");
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(files, all);
    }

    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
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
