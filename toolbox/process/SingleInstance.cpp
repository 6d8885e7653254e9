// One instance per user session, through GApplication on the D-Bus session bus: a later
// launch hands its files to the running instance, which queues them as an open-documents
// event; the "quit" action and the end of the session queue a quit event.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"
#include "process/GioLibrary.h"
#include "process/Launch.h"

namespace vorlane::process {
namespace {

constexpr const char* kApplicationID = "org.vorlane.Vorlane";

// Only a bus that is named (or the usual per-user socket) counts: D-Bus's autolaunch would
// start a bus of its own, or complain, where there is none.
bool SessionBusNamed() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat info {};
    const std::string socket = std::string(runtime) + "/bus";
    return stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A bus that can be reached must be this user's own: documents handed over on a bus that
// another user runs (or one reached over the network, whose peer cannot be known) could come
// from anyone. The daemon's user is the peer of the bus socket. A bus that cannot be reached
// at all is left to GApplication, which then runs without one.
bool SessionBusIsForeign(std::string* why) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    bool ours = false;
    GIOStream* stream = g_dbus_connection_get_stream(bus);
    if (G_IS_SOCKET_CONNECTION(stream)) {
        GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
        if (GCredentials* peer = g_socket_get_credentials(socket, nullptr)) {
            uid_t uid = g_credentials_get_unix_user(peer, nullptr);
            ours = uid == getuid();
            if (!ours)
                *why = "the session bus belongs to user " + std::to_string(uid);
            g_object_unref(peer);
        } else {
            *why = "the session bus's owner cannot be known";
        }
    } else {
        *why = "the session bus's owner cannot be known";
    }
    g_object_unref(bus);
    return !ours;
}

void AskToQuit() {
    events::SetQuitRequested();
    events::RequestQuit();
}

void OnOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer) {
    std::vector<std::string> paths;
    for (gint i = 0; i < count; ++i) {
        if (char* path = g_file_get_path(files[i])) {
            paths.emplace_back(path);
            g_free(path);
        } else {
            char* uri = g_file_get_uri(files[i]);
            vorlane::diag::Linef("%s is not a local file",
                                 vorlane::diag::Printable(uri ? uri : "(file)").c_str());
            g_free(uri);
        }
    }
    if (!paths.empty())
        QueueOpening(paths);
}

// A launch without files only brings the running instance forward: it has no window.
void OnActivate(GApplication*, gpointer) {}

void OnQuitAction(GSimpleAction*, GVariant*, gpointer) {
    AskToQuit();
}

void OnBusClosed(GDBusConnection*, gboolean, GError*, gpointer) {
    AskToQuit();
}

GDBusConnection* gPrimaryBus = nullptr;

// Replies still queued (the one to a "quit" activation, say) go out before the process ends.
void FlushAtExit() {
    if (gPrimaryBus && !g_dbus_connection_is_closed(gPrimaryBus)) {
        g_dbus_connection_flush_sync(gPrimaryBus, nullptr, nullptr);
    }
}

void HandToPrimary(GApplication* app, const std::vector<std::string>& paths) {
    if (paths.empty()) {
        g_application_activate(app);
    } else {
        std::vector<GFile*> files;
        for (const std::string& path : paths)
            files.push_back(g_file_new_for_path(path.c_str()));
        g_application_open(app, files.data(), static_cast<gint>(files.size()), "");
        for (GFile* file : files)
            g_object_unref(file);
    }
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::fflush(nullptr);
    std::exit(0);
}

}  // namespace

void JoinOrBecomePrimary(const std::vector<std::string>& files) {
    if (!SessionBusNamed() || !GioLibrary().Load())
        return;
    if (std::string why; SessionBusIsForeign(&why)) {
        vorlane::diag::Linef("running as a lone instance (%s)", why.c_str());
        return;
    }
    GApplication* app = g_application_new(kApplicationID, G_APPLICATION_HANDLES_OPEN);
    static const GActionEntry kActions[] = {
        {"quit", OnQuitAction, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(app), kActions, G_N_ELEMENTS(kActions), nullptr);
    g_signal_connect(app, "open", G_CALLBACK(OnOpen), nullptr);
    g_signal_connect(app, "activate", G_CALLBACK(OnActivate), nullptr);
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        vorlane::diag::Linef("running as a lone instance (%s)",
                             error ? error->message : "no session bus");
        g_clear_error(&error);
        g_object_unref(app);
        return;
    }
    if (g_application_get_is_remote(app))
        HandToPrimary(app, files);
    // The primary instance: the application stays registered for the life of the process.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed", G_CALLBACK(OnBusClosed), nullptr);
        gPrimaryBus = bus;
        std::atexit(FlushAtExit);
    }
}

void LeaveSessionBus() {
    if (!gPrimaryBus || g_dbus_connection_is_closed(gPrimaryBus))
        return;
    GVariant* result = g_dbus_connection_call_sync(
        gPrimaryBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", kApplicationID), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (result)
        g_variant_unref(result);
    // The bus delivered every request made before the release ahead of its reply; they wait
    // on the main context now.
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i)
        g_main_context_iteration(nullptr, FALSE);
}

}  // namespace vorlane::process
