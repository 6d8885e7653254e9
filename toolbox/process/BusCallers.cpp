// The check of every call made to the program on the bus. It runs as a filter on GDBus's own
// worker thread, which reads every connection's messages: a call refused there never reaches
// the thread that acts on it, and none of its strings is copied. The bus says whose a caller's
// connection is (GetConnectionUnixUser); that question is asked on a connection of its own,
// read here in turn, since the worker that would read its answer on the shared connection is
// the one waiting for it.
#include "process/BusCallers.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "diagnostics/Diagnostics.h"

namespace vorlane::process {
namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr guint kLookupTimeoutSeconds = 5;
// A reply to a look-up larger than this is no reply to it.
constexpr gssize kMostReplyBytes = 64 * 1024;

// A blocking connection to the session bus of its own, for asking who a caller is.
class CallerLookup {
  public:
    std::optional<uid_t> UnixUser(const char* name) {
        if (!stream_ && !Connect())
            return std::nullopt;
        GVariant* reply = Call("GetConnectionUnixUser", g_variant_new("(s)", name));
        if (!reply)
            return std::nullopt;
        std::optional<uid_t> uid;
        if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)"))) {
            guint32 value = 0;
            g_variant_get(reply, "(u)", &value);
            uid = value;
        }
        g_variant_unref(reply);
        return uid;
    }

  private:
    bool Connect() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address)
            stream_ = g_dbus_address_get_stream_sync(address, nullptr, nullptr, &error);
        g_free(address);
        if (stream_ && G_IS_SOCKET_CONNECTION(stream_)) {
            g_socket_set_timeout(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream_)),
                                 kLookupTimeoutSeconds);
        }
        if (!stream_ || !Authenticate() || !Call("Hello", nullptr)) {
            diag::Linef("cannot learn who calls on the session bus (%s)",
                        error ? error->message : "the bus did not let this program in");
            g_clear_error(&error);
            Close();
            return false;
        }
        return true;
    }

    void Close() {
        if (stream_)
            g_object_unref(stream_);
        stream_ = nullptr;
    }

    bool Write(const void* data, size_t size) {
        gsize written = 0;
        return g_output_stream_write_all(g_io_stream_get_output_stream(stream_), data, size,
                                         &written, nullptr, nullptr) &&
               written == size;
    }

    bool Read(void* data, size_t size) {
        gsize got = 0;
        return g_input_stream_read_all(g_io_stream_get_input_stream(stream_), data, size, &got,
                                       nullptr, nullptr) &&
               got == size;
    }

    // SASL EXTERNAL: the bus knows this process's user from the socket itself.
    bool Authenticate() {
        std::string hex;
        for (char c : std::to_string(getuid())) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", unsigned(uint8_t(c)));
            hex += two;
        }
        const std::string auth = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
        if (!Write(auth.data(), auth.size()))
            return false;
        std::string line;
        for (char c = 0; line.size() < 256 && !line.ends_with("\r\n");) {
            if (!Read(&c, 1))
                return false;
            line += c;
        }
        return line.starts_with("OK ") && Write("BEGIN\r\n", 7);
    }

    // The body of the bus's reply to method, or null when it failed or gave an error.
    GVariant* Call(const char* method, GVariant* parameters) {
        GDBusMessage* call =
            g_dbus_message_new_method_call(kBusName, "/org/freedesktop/DBus", kBusName, method);
        if (parameters)
            g_dbus_message_set_body(call, parameters);
        const guint32 serial = ++serial_;
        g_dbus_message_set_serial(call, serial);
        gsize size = 0;
        guchar* blob = g_dbus_message_to_blob(call, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
        g_object_unref(call);
        const bool sent = blob && Write(blob, size);
        g_free(blob);
        if (!sent) {
            Close();
            return nullptr;
        }
        // Signals (NameAcquired) may come first.
        for (;;) {
            GDBusMessage* reply = ReadMessage();
            if (!reply) {
                Close();
                return nullptr;
            }
            if (g_dbus_message_get_reply_serial(reply) != serial) {
                g_object_unref(reply);
                continue;
            }
            GVariant* body = nullptr;
            if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
                body = g_dbus_message_get_body(reply);
                body = body ? g_variant_ref(body) : g_variant_new("()");
            }
            g_object_unref(reply);
            return body;
        }
    }

    GDBusMessage* ReadMessage() {
        guchar header[16];
        if (!Read(header, sizeof header))
            return nullptr;
        const gssize size = g_dbus_message_bytes_needed(header, sizeof header, nullptr);
        if (size < gssize(sizeof header) || size > kMostReplyBytes)
            return nullptr;
        std::string blob(reinterpret_cast<const char*>(header), sizeof header);
        blob.resize(size_t(size));
        if (!Read(blob.data() + sizeof header, blob.size() - sizeof header))
            return nullptr;
        return g_dbus_message_new_from_blob(reinterpret_cast<guchar*>(blob.data()), blob.size(),
                                            G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    }

    GIOStream* stream_ = nullptr;
    guint32 serial_ = 0;
};

struct Callers {
    std::mutex lock;
    CallerLookup lookup;
    std::map<std::string, uid_t, std::less<>> known;  // unique names are never given again
};

Callers& TheCallers() {
    static Callers* callers = new Callers;  // used by the bus's worker to the end of the process
    return *callers;
}

// Whether the caller's connection is of this program's user.
bool CallerIsOurs(const char* sender) {
    Callers& c = TheCallers();
    std::lock_guard guard(c.lock);
    auto found = c.known.find(sender);
    if (found == c.known.end()) {
        const std::optional<uid_t> uid = c.lookup.UnixUser(sender);
        if (!uid)
            return false;
        found = c.known.emplace(sender, *uid).first;
    }
    return found->second == getuid();
}

// What a call carries, counted without copying: its strings, and whether one is too large.
struct Count {
    size_t strings = 0;
    bool tooLarge = false;
    bool otherHost = false;
};

void CountStrings(GVariant* value, bool uris, Count* count) {
    if (count->tooLarge || count->strings > kMostCallStrings)
        return;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_SIGNATURE)) {
        gsize length = 0;
        const gchar* text = g_variant_get_string(value, &length);
        ++count->strings;
        count->tooLarge = length > kMostCallStringBytes;
        count->otherHost = count->otherHost || (uris && NamesAnotherHost({text, length}));
        return;
    }
    if (!g_variant_is_container(value))
        return;
    // A container larger than every string it could hold is refused without a walk.
    if (g_variant_get_size(value) > (kMostCallStringBytes + 16) * kMostCallStrings) {
        count->tooLarge = true;
        return;
    }
    const gsize n = g_variant_n_children(value);
    for (gsize i = 0; i < n && !count->tooLarge && count->strings <= kMostCallStrings; ++i) {
        GVariant* child = g_variant_get_child_value(value, i);
        CountStrings(child, uris, count);
        g_variant_unref(child);
    }
}

// The calls whose strings are files to open: the application's Open and the player's OpenUri.
bool CarriesUris(GDBusMessage* call) {
    const char* interface = g_dbus_message_get_interface(call);
    const char* member = g_dbus_message_get_member(call);
    if (!interface || !member)
        return false;
    const std::string_view i(interface), m(member);
    return (i == "org.gtk.Application" && m == "Open") ||
           (i == "org.freedesktop.Application" && m == "Open") ||
           (i == "org.mpris.MediaPlayer2.Player" && m == "OpenUri");
}

GDBusMessage* Refuse(GDBusConnection* bus, GDBusMessage* call, const char* error, const char* why) {
    if (!(g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
        GDBusMessage* reply = g_dbus_message_new_method_error_literal(call, error, why);
        g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(reply);
    }
    diag::Verbosef("bus", "refused %s.%s from %s: %s", g_dbus_message_get_interface(call),
                   g_dbus_message_get_member(call), g_dbus_message_get_sender(call), why);
    g_object_unref(call);
    return nullptr;
}

GDBusMessage* CheckCall(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    const char* sender = g_dbus_message_get_sender(message);
    if (!sender || std::string_view(sender) == kBusName)
        return message;
    if (const char* self = g_dbus_connection_get_unique_name(bus);
        !self || std::string_view(sender) != self) {
        if (!CallerIsOurs(sender))
            return Refuse(bus, message, "org.freedesktop.DBus.Error.AccessDenied",
                          "only the user running Vorlane may call it");
    }
    if (GVariant* body = g_dbus_message_get_body(message)) {
        Count count;
        CountStrings(body, CarriesUris(message), &count);
        if (count.tooLarge || count.strings > kMostCallStrings)
            return Refuse(bus, message, "org.freedesktop.DBus.Error.InvalidArgs",
                          "a call may carry at most 4096 strings of at most 64 KiB each");
        if (count.otherHost)
            return Refuse(bus, message, "org.freedesktop.DBus.Error.InvalidArgs",
                          "only local files can be played");
    }
    return message;
}

}  // namespace

bool NamesAnotherHost(std::string_view uri) {
    if (uri.size() < 7 || strncasecmp(uri.data(), "file://", 7) != 0)
        return false;
    const std::string_view rest = uri.substr(7);
    const std::string_view host = rest.substr(0, rest.find('/'));
    return !host.empty() && !(host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0);
}

void GuardBusCalls(GDBusConnection* bus) {
    static GDBusConnection* guarded = nullptr;
    if (guarded == bus)
        return;
    guarded = bus;
    g_dbus_connection_add_filter(bus, CheckCall, nullptr, nullptr);
}

}  // namespace vorlane::process
