// One instance per user session, through GApplication on the D-Bus session bus: a later
// launch hands its files to the running instance, which queues them as an open-documents
// event; the "quit" action and the end of the session queue a quit event. Everything on the bus
// runs on the bus thread, so the running instance answers while the program plays.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"
#include "process/BusCallers.h"
#include "process/BusThread.h"
#include "process/GioLibrary.h"
#include "process/Launch.h"
#include "process/MediaPlayer.h"

namespace vorlane::process {
namespace {

constexpr const char* kApplicationID = "org.vorlane.Vorlane";
constexpr const char* kApplicationPath = "/org/vorlane/Vorlane";
// How often a launch tries again when the running instance left the bus under its hands.
constexpr int kJoinAttempts = 5;
// A running instance answers on its bus thread at once; one that does not within this is hung.
constexpr int kHandOverTimeoutMs = 5000;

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

// Replies still to be sent (the one to a "quit" activation, say, which the bus thread may still
// be answering) go out before the process ends; a bus thread that is stuck does not hold it up.
void FlushAtExit() {
    RunOnBusThread(
        [] {
            if (!g_dbus_connection_is_closed(gPrimaryBus))
                g_dbus_connection_flush_sync(gPrimaryBus, nullptr, nullptr);
        },
        G_PRIORITY_LOW, std::chrono::seconds(1));
}

// The running instance is no longer there to take a request: it left the bus (or gave up its
// name) between this launch finding it and asking it.
bool InstanceWentAway(const GError* error) {
    return error && error->domain == G_DBUS_ERROR &&
           (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
            error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_NO_REPLY);
}

enum class Joined { kAlone, kPrimary, kHandedOver, kFailed, kRetry };

// The process that took the files, as the bus knows it (0 when it cannot say): set on the bus
// thread before the launch that handed them over is told so.
guint32 gTakenBy = 0;

guint32 NameOwnerProcess(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", kApplicationID), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs, nullptr, nullptr);
    guint32 pid = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
    }
    return pid;
}

// Asks the running instance to open paths and waits for its answer: GApplication's own open
// sends the request without waiting, so a request to an instance that has just left would be
// lost without a word.
Joined HandToPrimary(GApplication* app, const std::vector<std::string>& paths) {
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (paths.empty()) {
        g_application_activate(app);
        if (bus)
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return Joined::kHandedOver;
    }
    if (!bus)
        return Joined::kFailed;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& path : paths) {
        GFile* file = g_file_new_for_path(path.c_str());
        char* uri = g_file_get_uri(file);
        g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
        g_object_unref(file);
    }
    GVariant* parameters = g_variant_new("(ass@a{sv})", &uris, "",
                                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kApplicationID, kApplicationPath, "org.gtk.Application", "Open", parameters,
        G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOverTimeoutMs, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        gTakenBy = NameOwnerProcess(bus);
        return Joined::kHandedOver;
    }
    Joined result = Joined::kRetry;
    if (!InstanceWentAway(error)) {
        vorlane::diag::Linef("cannot hand the files to the running instance (%s)",
                             error ? error->message : "no answer");
        result = Joined::kFailed;
    }
    g_clear_error(&error);
    return result;
}

void BecomePrimary(GApplication* app) {
    // The application stays registered for the life of the process.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed", G_CALLBACK(OnBusClosed), nullptr);
        gPrimaryBus = bus;
        std::atexit(FlushAtExit);
        PublishMediaPlayer(bus);
    }
}

// One try at joining the application's name. Runs on the bus thread, so that the application's
// requests are dispatched there.
Joined TryToJoin(const std::vector<std::string>& files, bool lastTry) {
    GApplication* app = g_application_new(kApplicationID, G_APPLICATION_HANDLES_OPEN);
    static const GActionEntry kActions[] = {
        {"quit", OnQuitAction, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(app), kActions, G_N_ELEMENTS(kActions), nullptr);
    g_signal_connect(app, "open", G_CALLBACK(OnOpen), nullptr);
    g_signal_connect(app, "activate", G_CALLBACK(OnActivate), nullptr);
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        // A running instance that left while this one asked for its actions: try again.
        const bool retry = !lastTry && InstanceWentAway(error);
        if (!retry) {
            vorlane::diag::Linef("running as a lone instance (%s)",
                                 error ? error->message : "no session bus");
        }
        g_clear_error(&error);
        g_object_unref(app);
        return retry ? Joined::kRetry : Joined::kAlone;
    }
    if (!g_application_get_is_remote(app)) {
        BecomePrimary(app);
        return Joined::kPrimary;
    }
    const Joined result = HandToPrimary(app, files);
    g_object_unref(app);
    return result;
}

Joined Join(const std::vector<std::string>& files) {
    if (std::string why; SessionBusIsForeign(&why)) {
        vorlane::diag::Linef("running as a lone instance (%s)", why.c_str());
        return Joined::kAlone;
    }
    // The calls of other users, and calls larger than any request, are refused before the
    // application's objects go on the bus. The bus is the one connection the application uses
    // too, held from here to the end of the process.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
        GuardBusCalls(bus);
    for (int attempt = 1; attempt <= kJoinAttempts; ++attempt) {
        if (Joined joined = TryToJoin(files, attempt == kJoinAttempts); joined != Joined::kRetry)
            return joined;
    }
    vorlane::diag::Line("cannot hand the files to the running instance (it keeps leaving the bus)");
    return Joined::kFailed;
}

}  // namespace

void JoinOrBecomePrimary(const std::vector<std::string>& files) {
    if (!SessionBusNamed() || !GioLibrary().Load())
        return;
    // GDBus starts a thread of its own for the connection and ends the process when it cannot:
    // a thread that cannot start now (no memory or threads left to the process) leaves the
    // program alone instead, before that.
    try {
        std::thread([] {}).join();
    } catch (const std::system_error& e) {
        vorlane::diag::Linef("running as a lone instance (no thread for the session bus: %s)",
                             e.what());
        return;
    }
    Joined joined = Joined::kAlone;
    if (!RunOnBusThread([&] { joined = Join(files); })) {
        vorlane::diag::Linef("running as a lone instance (no thread for the session bus: %s)",
                             BusThreadFailure().c_str());
        return;
    }
    // Typed in a terminal, the launch says where its files went: it ends at once, and they
    // play elsewhere.
    if (joined == Joined::kHandedOver && !files.empty() &&
        (isatty(STDIN_FILENO) || isatty(STDERR_FILENO))) {
        if (gTakenBy != 0)
            vorlane::diag::Linef("playing in the running Vorlane (process %u)", gTakenBy);
        else
            vorlane::diag::Line("playing in the running Vorlane");
    }
    if (joined == Joined::kHandedOver || joined == Joined::kFailed) {
        std::fflush(nullptr);
        std::exit(joined == Joined::kHandedOver ? EXIT_SUCCESS : EXIT_FAILURE);
    }
}

void LeaveSessionBus() {
    if (!gPrimaryBus)
        return;
    RunOnBusThread([] {
        if (g_dbus_connection_is_closed(gPrimaryBus))
            return;
        WithdrawMediaPlayer();
        GVariant* result = g_dbus_connection_call_sync(
            gPrimaryBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", kApplicationID), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (result)
            g_variant_unref(result);
    });
    // The bus delivered every request made before the release ahead of its reply, and they wait
    // on the bus thread's context now: once they have run, what was handed over is queued.
    // Requests made later find no one and their launches play the files themselves.
    RunOnBusThread([] {}, G_PRIORITY_LOW);
}

}  // namespace vorlane::process
