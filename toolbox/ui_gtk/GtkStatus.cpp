// The status to the right of the menus: the file playing with its elapsed and total time and
// a hint that a click stops it, or why the last file did not play, or (nothing played yet) how
// to bring files in; and the window's title, which names the file playing. Read from the host
// on the main context when the host says what plays has changed, and, while a file plays on
// screen, once for each second its time shows: nothing wakes while the window is idle, paused
// or hidden, and the window is drawn again only when what it shows has changed.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

// The elapsed time the host reports is a little behind the sound (it follows the output's
// position as the channel reads it): the time shown is read again this long after it should
// have turned to the next second, and never sooner than kSoonestMs after the last reading.
constexpr double kTickLateSeconds = 0.15;
constexpr guint kSoonestMs = 100;
constexpr guint kLatestMs = 1200;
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
    // What was last set of each, to change nothing that has not changed: a label given a new
    // text is laid out again with the window around it, and a title goes to the display.
    std::string shown, shownText, shownHint, shownTitle;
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
    if (text != gStatus.shownText) {
        gStatus.shownText = text;
        SetStatusText(gStatus.text, text);
        // The idle hint is a hint: drawn dimmed, as the one beside a file playing is.
        gtk_widget_set_sensitive(gStatus.text, text != kIdleHint);
    }
    if (hint != gStatus.shownHint) {
        gStatus.shownHint = hint;
        gtk_label_set_text(GTK_LABEL(gStatus.hint), hint.c_str());
    }
    if (title != gStatus.shownTitle) {
        gStatus.shownTitle = title;
        gtk_window_set_title(gStatus.window, title.c_str());
    }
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

gboolean OnTick(gpointer);

// Shows the host's state, and while a file plays unpaused in the window on screen, reads it
// again when its time should next show another second.
void Refresh() {
    if (!gStatus.window)
        return;  // taken down
    if (gStatus.timer) {
        g_source_remove(gStatus.timer);
        gStatus.timer = 0;
    }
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
    if (state.playing && !state.paused && gtk_widget_get_mapped(GTK_WIDGET(gStatus.window))) {
        const double elapsed = std::isfinite(state.elapsedSeconds) && state.elapsedSeconds > 0
                                   ? state.elapsedSeconds
                                   : 0;
        const double untilNext = std::floor(elapsed) + 1 - elapsed + kTickLateSeconds;
        const guint ms =
            guint(std::clamp(std::lround(untilNext * 1000), long(kSoonestMs), long(kLatestMs)));
        gStatus.timer = g_timeout_add(ms, OnTick, nullptr);
    }
}

gboolean OnTick(gpointer) {
    gStatus.timer = 0;  // this source ends here
    Refresh();
    return G_SOURCE_REMOVE;
}

// One refresh queued on the main context for however many changes come before it runs.
std::atomic<bool> gChangeQueued{false};
std::atomic<bool> gAnnounced{false};  // the window is up: changes are worth queuing

gboolean OnChange(gpointer) {
    gChangeQueued = false;
    Refresh();
    return G_SOURCE_REMOVE;
}

}  // namespace

void NowPlayingChanged() {
    if (gAnnounced && !gChangeQueued.exchange(true)) {
        g_idle_add(OnChange, nullptr);
        // A source added from another thread wakes only a context someone owns; the
        // servicing thread sleeps on the context's wake-up without owning it.
        g_main_context_wakeup(nullptr);
    }
}

GtkWidget* CreateStatusArea(GtkWindow* window) {
    gStatus.window = window;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_margin_start(box, 8);
    gtk_widget_set_margin_end(box, 8);
    gStatus.text = NewStatusText(kTextChars);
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
    gStatus.shownText = gStatus.shownHint = "";
    gStatus.shownTitle = kAppTitle;  // the window's own, set as it was made
    Refresh();
    // Shown (again): the time runs on from where it is; hidden, nothing reads it.
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         Refresh();
                         return FALSE;
                     }),
                     nullptr);
    gAnnounced = true;
    return box;
}

void StopStatusUpdates() {
    gAnnounced = false;
    if (gStatus.timer)
        g_source_remove(gStatus.timer);
    gStatus.timer = 0;
    if (gStatus.log)
        std::fclose(gStatus.log);
    gStatus.log = nullptr;
    gStatus = Status{};
}

}  // namespace vorlane::ui_gtk
