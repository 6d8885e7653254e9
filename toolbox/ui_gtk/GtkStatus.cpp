// The status to the right of the menus: the file playing with its elapsed and total time and
// a hint that a click stops it, or why the last file did not play, or (nothing played yet) how
// to bring files in; and the window's title,
// which names the file playing. Read from the host four times a second by a timer on the main
// context, so it stays current while the program's thread is busy playing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

constexpr guint kUpdateMs = 250;
constexpr const char* kAppTitle = "Vorlane";
// What the window says while nothing plays and nothing failed: how files come in.
constexpr const char* kIdleHint = "Choose File \u25B8 Open\u2026 or drop sound files here";
// The status's width in characters, whatever it says: the window keeps its width while files
// come and go (where GTK draws the title bar, its close button stays where it was).
constexpr int kTextChars = 52;
constexpr int kHintChars = 18;

struct Status {
    GtkWindow* window = nullptr;
    GtkWidget* text = nullptr;
    GtkWidget* hint = nullptr;
    guint timer = 0;
    std::string shown;  // the text and hint last set, to change nothing when nothing changed
    FILE* log = nullptr;
};
Status gStatus;

// m:ss, or h:mm:ss from an hour on.
std::string Clock(double seconds) {
    const long total = std::isfinite(seconds) && seconds > 0 ? std::lround(std::floor(seconds)) : 0;
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// Names come from outside: what GTK is handed must be valid UTF-8.
std::string Valid(const char* text) {
    gchar* valid = g_utf8_make_valid(text, -1);
    std::string out = valid;
    g_free(valid);
    return out;
}

void Show(const std::string& text, const std::string& hint, const std::string& title) {
    const std::string shown = text + '\n' + hint + '\n' + title;
    if (shown == gStatus.shown)
        return;
    gStatus.shown = shown;
    gtk_label_set_text(GTK_LABEL(gStatus.text), text.c_str());
    gtk_label_set_text(GTK_LABEL(gStatus.hint), hint.c_str());
    // The idle hint is a hint: drawn dimmed, as the one beside a file playing is.
    gtk_widget_set_sensitive(gStatus.text, text != kIdleHint);
    gtk_window_set_title(gStatus.window, title.c_str());
    // What the window shows, one line per change, for the tests that drive it.
    if (gStatus.log) {
        std::fprintf(gStatus.log, "%s%s%s\t%s\n", text.c_str(), hint.empty() ? "" : "  ",
                     hint.c_str(), title.c_str());
        std::fflush(gStatus.log);
    }
}

}  // namespace

void LogLayout(const std::string& line) {
    if (gStatus.log) {
        std::fprintf(gStatus.log, "layout\t%s\n", line.c_str());
        std::fflush(gStatus.log);
    }
}

namespace {

gboolean Update(gpointer) {
    VLUiNowPlaying state{};
    Host().nowPlaying(&state);
    if (state.playing) {
        const std::string name = Valid(state.displayName);
        // Paused, the sign says so and the time stands still.
        std::string text =
            (state.paused ? "\u23F8 " : "\u25B6 ") + name + "  " + Clock(state.elapsedSeconds);
        if (state.totalSeconds > 0)
            text += " / " + Clock(state.totalSeconds);
        Show(text, "click here to stop", name + " \u2014 " + kAppTitle);
    } else if (state.failure[0]) {
        Show(Valid(state.failure), "", kAppTitle);
    } else {
        Show(kIdleHint, "", kAppTitle);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

GtkWidget* CreateStatusArea(GtkWindow* window) {
    gStatus.window = window;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_margin_start(box, 8);
    gtk_widget_set_margin_end(box, 8);
    gStatus.text = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(gStatus.text), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_width_chars(GTK_LABEL(gStatus.text), kTextChars);
    gtk_label_set_max_width_chars(GTK_LABEL(gStatus.text), kTextChars);
    gtk_label_set_xalign(GTK_LABEL(gStatus.text), 0);
    gtk_label_set_single_line_mode(GTK_LABEL(gStatus.text), TRUE);
    gStatus.hint = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(gStatus.hint), PANGO_ELLIPSIZE_END);
    gtk_label_set_width_chars(GTK_LABEL(gStatus.hint), kHintChars);
    gtk_label_set_max_width_chars(GTK_LABEL(gStatus.hint), kHintChars);
    gtk_label_set_xalign(GTK_LABEL(gStatus.hint), 1);
    gtk_widget_set_sensitive(gStatus.hint, FALSE);  // drawn dimmed: a hint, not the state
    gtk_box_pack_start(GTK_BOX(box), gStatus.text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gStatus.hint, FALSE, FALSE, 0);
    if (const char* path = std::getenv("VORLANE_UI_STATUS_LOG"); path && *path)
        gStatus.log = std::fopen(path, "a");
    gStatus.shown.clear();
    gStatus.timer = g_timeout_add(kUpdateMs, Update, nullptr);
    return box;
}

void StopStatusUpdates() {
    if (gStatus.timer)
        g_source_remove(gStatus.timer);
    gStatus.timer = 0;
    if (gStatus.log)
        std::fclose(gStatus.log);
    gStatus.log = nullptr;
    gStatus = Status{};
}

}  // namespace vorlane::ui_gtk
