// The media player's objects, answered on the bus thread from the shared playback state, and its
// changes announced as the state changes, from whichever thread made them.
#include "process/MediaPlayer.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apple_events/AEPlatform.h"
#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"
#include "nowplaying/NowPlaying.h"
#include "process/BusThread.h"
#include "process/Launch.h"
#include "sound/outputs/QuitWatch.h"

namespace vorlane::process {
namespace {

constexpr const char* kBusName = "org.mpris.MediaPlayer2.vorlane";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// The types the desktop file claims, separated by commas (set by the build from that file).
constexpr std::string_view kMimeTypes = VORLANE_DESKTOP_MIME_TYPES;

struct Published {
    GDBusConnection* bus = nullptr;
    // The file and status last announced, so that only changes are announced.
    uint64_t announcedFile = 0;
    bool announcedPlaying = false;
    bool announcedPaused = false;
};

// Touched on the bus thread only; never destroyed, as the thread runs to the end of the process.
Published& ThePlayer() {
    static Published* published = new Published;
    return *published;
}

// Orders a stop of the file playing against the end of that file, so that a stop meant for it
// never stops the next one.
std::mutex& FileStopLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Strings on the bus are UTF-8; a file's name need not be.
GVariant* Text(std::string_view bytes) {
    char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    GVariant* text = g_variant_new_string(valid);
    g_free(valid);
    return text;
}

GVariant* MimeTypes() {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (std::string_view rest = kMimeTypes; !rest.empty();) {
        const size_t comma = rest.find(',');
        const std::string_view type = rest.substr(0, comma);
        if (!type.empty())
            g_variant_builder_add_value(&list, Text(type));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return g_variant_builder_end(&list);
}

std::string TrackId(const nowplaying::State& state) {
    return "/org/vorlane/Vorlane/track/" + std::to_string(state.fileNumber);
}

GVariant* Metadata(const nowplaying::State& state) {
    GVariantBuilder entries;
    g_variant_builder_init(&entries, G_VARIANT_TYPE("a{sv}"));
    if (!state.playing) {
        g_variant_builder_add(&entries, "{sv}", "mpris:trackid",
                              g_variant_new_object_path(kNoTrack));
        return g_variant_builder_end(&entries);
    }
    g_variant_builder_add(&entries, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(TrackId(state).c_str()));
    g_variant_builder_add(&entries, "{sv}", "xesam:title",
                          Text(diag::Publishable(state.displayName)));
    char* absolute = g_canonicalize_filename(state.path.c_str(), nullptr);
    if (char* uri = g_filename_to_uri(absolute, nullptr, nullptr)) {
        g_variant_builder_add(&entries, "{sv}", "xesam:url", g_variant_new_string(uri));
        g_free(uri);
    }
    g_free(absolute);
    if (state.totalSeconds > 0) {
        g_variant_builder_add(&entries, "{sv}", "mpris:length",
                              g_variant_new_int64(static_cast<gint64>(state.totalSeconds * 1e6)));
    }
    return g_variant_builder_end(&entries);
}

const char* Status(const nowplaying::State& state) {
    if (!state.playing)
        return "Stopped";
    return state.paused ? "Paused" : "Playing";
}

GVariant* RootProperty(std::string_view name) {
    if (name == "CanQuit")
        return g_variant_new_boolean(TRUE);
    if (name == "CanRaise" || name == "HasTrackList")
        return g_variant_new_boolean(FALSE);
    if (name == "Identity")
        return g_variant_new_string("Vorlane");
    if (name == "DesktopEntry")
        return g_variant_new_string("org.vorlane.Vorlane");
    if (name == "SupportedUriSchemes") {
        const char* const schemes[] = {"file"};
        return g_variant_new_strv(schemes, 1);
    }
    if (name == "SupportedMimeTypes")
        return MimeTypes();
    return nullptr;
}

GVariant* PlayerProperty(std::string_view name) {
    const nowplaying::State state = nowplaying::Current();
    if (name == "PlaybackStatus")
        return g_variant_new_string(Status(state));
    if (name == "Metadata")
        return Metadata(state);
    if (name == "Position")
        return g_variant_new_int64(state.playing ? gint64(state.elapsedSeconds * 1e6) : 0);
    if (name == "Rate" || name == "Volume" || name == "MinimumRate" || name == "MaximumRate")
        return g_variant_new_double(1.0);
    if (name == "CanGoNext" || name == "CanControl")
        return g_variant_new_boolean(TRUE);
    // Play resumes a paused file; clients take CanPlay to say whether there is a track at all,
    // and offer neither its metadata nor a stop without it.
    if (name == "CanPlay" || name == "CanPause")
        return g_variant_new_boolean(state.playing);
    if (name == "CanGoPrevious" || name == "CanSeek")
        return g_variant_new_boolean(FALSE);
    return nullptr;
}

GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                      const gchar* name, GError** error, gpointer) {
    GVariant* value =
        std::string_view(interface) == kRootInterface ? RootProperty(name) : PlayerProperty(name);
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

// Nothing here changes the rate or the volume.
gboolean SetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                     GVariant*, GError** error, gpointer) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "%s cannot be changed", name);
    return FALSE;
}

// The file playing stops at once, as a quit silences it (what is queued is dropped), paused or
// not; with wholeEvent the rest of the files opened with it play nothing either, else the next
// one plays.
void StopFilePlaying(bool wholeEvent) {
    std::lock_guard guard(FileStopLock());
    if (!nowplaying::Current().playing) {
        if (wholeEvent)
            events::RequestStop(true);  // between two files the rest are still stopped
        return;
    }
    // The program sees the stop when the channel hands its sounds back: asked for first.
    events::RequestStop(wholeEvent);
    nowplaying::SetPaused(false);
    sound::RequestCut();
}

// A local file is queued as a later launch hands it over.
void OpenUri(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const gchar* uri = nullptr;
    g_variant_get(parameters, "(&s)", &uri);
    // As on the command line: "file:" URIs of this host only.
    const std::optional<std::string> path = ae::PathFromFileURL(uri);
    if (!path || path->empty()) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.InvalidArgs", "only local file URIs open");
        return;
    }
    QueueOpening({*path});
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void CallMethod(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                gpointer) {
    const std::string_view name(method);
    if (std::string_view(interface) == kRootInterface) {
        if (name == "Quit") {
            // As closing the window does.
            events::SetQuitRequested();
            events::RequestQuit();
        }
    } else if (name == "Next" || name == "Stop") {
        StopFilePlaying(name == "Stop");
    } else if (name == "Pause" || name == "Play" || name == "PlayPause") {
        // The file playing stands still where it is, or goes on from there.
        if (name == "PlayPause")
            nowplaying::TogglePause();
        else
            nowplaying::SetPaused(name == "Pause");
    } else if (name == "OpenUri") {
        OpenUri(parameters, invocation);
        return;
    }
    // Raise, Previous, Seek and SetPosition have nothing to do.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void AnnounceChanges() {
    Published& p = ThePlayer();
    if (!p.bus)
        return;
    const nowplaying::State state = nowplaying::Current();
    const uint64_t file = state.playing ? state.fileNumber : 0;
    if (file == p.announcedFile && state.playing == p.announcedPlaying &&
        state.paused == p.announcedPaused)
        return;
    p.announcedFile = file;
    p.announcedPlaying = state.playing;
    p.announcedPaused = state.paused;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string(Status(state)));
    g_variant_builder_add(&changed, "{sv}", "Metadata", Metadata(state));
    g_variant_builder_add(&changed, "{sv}", "CanPlay", g_variant_new_boolean(state.playing));
    g_variant_builder_add(&changed, "{sv}", "CanPause", g_variant_new_boolean(state.playing));
    g_dbus_connection_emit_signal(
        p.bus, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
}

void OnStateChanged(const nowplaying::State& state) {
    if (!state.playing) {
        std::lock_guard guard(FileStopLock());
        events::DropFileStop();
    }
    PostToBusThread(AnnounceChanges);
}

void CallBus(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        ThePlayer().bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        method, parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply)
        g_variant_unref(reply);
    if (error) {
        diag::Linef("media controls: %s", error->message);
        g_error_free(error);
    }
}

}  // namespace

void PublishMediaPlayer(GDBusConnection* bus) {
    static const GDBusInterfaceVTable kVTable = {CallMethod, GetProperty, SetProperty, {}};
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node) {
        diag::Linef("media controls: %s", error->message);
        g_error_free(error);
        return;
    }
    for (int i = 0; node->interfaces[i]; ++i) {
        if (!g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[i], &kVTable,
                                               nullptr, nullptr, &error)) {
            diag::Linef("media controls: %s", error->message);
            g_clear_error(&error);
        }
    }
    g_dbus_node_info_unref(node);
    ThePlayer().bus = bus;
    nowplaying::AddListener(OnStateChanged);
    // Queued behind an instance that is leaving, if one still holds the name: the bus hands it
    // over when that one goes.
    CallBus("RequestName", g_variant_new("(su)", kBusName, 0u));
    AnnounceChanges();
}

void WithdrawMediaPlayer() {
    if (ThePlayer().bus)
        CallBus("ReleaseName", g_variant_new("(s)", kBusName));
}

}  // namespace vorlane::process
