// Forwarding definitions of the GIO and GObject functions the single-instance code calls. The
// program links none of them; GIO (with GLib, GObject and what they depend on) is loaded only
// when a session bus is there to join.
#include <gio/gio.h>

#include "libglib/Glib.h"
#include "process/GioLibrary.h"

namespace vorlane::process {

// Lets the session bus and media player code call GIO and GObject under their usual names, while
// one shared library object stands behind the calls. GioLibrary hands out that object, and each
// VL_FORWARD entry below names it along with the function's return type, name, parameters and the
// arguments to pass on. An entry must agree with the declaration in gio.h, and its argument list
// must keep the order of the parameters. Since the program does not link GIO, a newly used
// function of it needs an entry here or the link fails.
loader::LazyLibrary& GioLibrary() {
    // GLib first: the toolbox's own GLib calls go through its forwarders.
    static loader::LazyLibrary gio("libgio-2.0.so.0", nullptr,
                                   loader::LazyLibrary::WhenMissing::Report, &libglib::Library());
    // The object is built once, by the first call, even when several threads arrive together,
    // because a function's static is initialised under the language's own guard. Every later call
    // returns the same object, so all the forwarders share one library rather than each holding
    // its own. Building it on demand also means that no other file's static objects have to be
    // constructed before it, apart from what libglib::Library() itself needs.
    return gio;
}

}  // namespace vorlane::process

using vorlane::process::GioLibrary;

// GObject: found through GIO, which depends on it.
VL_FORWARD(GioLibrary(), void, g_object_unref, (gpointer object), (object))
VL_FORWARD(GioLibrary(), gulong, g_signal_connect_data,
           (gpointer instance, const gchar* signal, GCallback handler, gpointer data,
            GClosureNotify destroy, GConnectFlags flags),
           (instance, signal, handler, data, destroy, flags))
VL_FORWARD(GioLibrary(), GTypeInstance*, g_type_check_instance_cast,
           (GTypeInstance * instance, GType type), (instance, type))
VL_FORWARD(GioLibrary(), gboolean, g_type_check_instance_is_a,
           (GTypeInstance * instance, GType type), (instance, type))

// GIO
VL_FORWARD(GioLibrary(), void, g_action_map_add_action_entries,
           (GActionMap * map, const GActionEntry* entries, gint count, gpointer data),
           (map, entries, count, data))
VL_FORWARD(GioLibrary(), GType, g_action_map_get_type, (void), ())
VL_FORWARD(GioLibrary(), void, g_application_activate, (GApplication * app), (app))
VL_FORWARD(GioLibrary(), GDBusConnection*, g_application_get_dbus_connection, (GApplication * app),
           (app))
VL_FORWARD(GioLibrary(), gboolean, g_application_get_is_remote, (GApplication * app), (app))
VL_FORWARD(GioLibrary(), GApplication*, g_application_new,
           (const gchar* id, GApplicationFlags flags), (id, flags))
VL_FORWARD(GioLibrary(), void, g_application_open,
           (GApplication * app, GFile** files, gint count, const gchar* hint),
           (app, files, count, hint))
VL_FORWARD(GioLibrary(), gboolean, g_application_register,
           (GApplication * app, GCancellable* cancellable, GError** error),
           (app, cancellable, error))
VL_FORWARD(GioLibrary(), GDBusConnection*, g_bus_get_sync,
           (GBusType type, GCancellable* cancellable, GError** error), (type, cancellable, error))
VL_FORWARD(GioLibrary(), uid_t, g_credentials_get_unix_user,
           (GCredentials * credentials, GError** error), (credentials, error))
VL_FORWARD(GioLibrary(), GVariant*, g_dbus_connection_call_sync,
           (GDBusConnection * bus, const gchar* name, const gchar* path, const gchar* interface,
            const gchar* method, GVariant* parameters, const GVariantType* reply,
            GDBusCallFlags flags, gint timeout, GCancellable* cancellable, GError** error),
           (bus, name, path, interface, method, parameters, reply, flags, timeout, cancellable,
            error))
VL_FORWARD(GioLibrary(), gboolean, g_dbus_connection_flush_sync,
           (GDBusConnection * bus, GCancellable* cancellable, GError** error),
           (bus, cancellable, error))
VL_FORWARD(GioLibrary(), GIOStream*, g_dbus_connection_get_stream, (GDBusConnection * bus), (bus))
VL_FORWARD(GioLibrary(), gboolean, g_dbus_connection_is_closed, (GDBusConnection * bus), (bus))
VL_FORWARD(GioLibrary(), void, g_dbus_connection_set_exit_on_close,
           (GDBusConnection * bus, gboolean exit), (bus, exit))
VL_FORWARD(GioLibrary(), char*, g_file_get_path, (GFile * file), (file))
VL_FORWARD(GioLibrary(), char*, g_file_get_uri, (GFile * file), (file))
VL_FORWARD(GioLibrary(), GFile*, g_file_new_for_path, (const char* path), (path))
VL_FORWARD(GioLibrary(), GSocket*, g_socket_connection_get_socket, (GSocketConnection * connection),
           (connection))
VL_FORWARD(GioLibrary(), GType, g_socket_connection_get_type, (void), ())
VL_FORWARD(GioLibrary(), GCredentials*, g_socket_get_credentials,
           (GSocket * socket, GError** error), (socket, error))
VL_FORWARD(GioLibrary(), GQuark, g_dbus_error_quark, (void), ())
VL_FORWARD(GioLibrary(), gboolean, g_dbus_connection_emit_signal,
           (GDBusConnection * bus, const gchar* destination, const gchar* path,
            const gchar* interface, const gchar* signal, GVariant* parameters, GError** error),
           (bus, destination, path, interface, signal, parameters, error))
VL_FORWARD(GioLibrary(), guint, g_dbus_connection_register_object,
           (GDBusConnection * bus, const gchar* path, GDBusInterfaceInfo* interface,
            const GDBusInterfaceVTable* vtable, gpointer data, GDestroyNotify free_data,
            GError** error),
           (bus, path, interface, vtable, data, free_data, error))
VL_FORWARD(GioLibrary(), void, g_dbus_method_invocation_return_dbus_error,
           (GDBusMethodInvocation * invocation, const gchar* name, const gchar* message),
           (invocation, name, message))
VL_FORWARD(GioLibrary(), void, g_dbus_method_invocation_return_value,
           (GDBusMethodInvocation * invocation, GVariant* parameters), (invocation, parameters))
VL_FORWARD(GioLibrary(), GDBusNodeInfo*, g_dbus_node_info_new_for_xml,
           (const gchar* xml, GError** error), (xml, error))
VL_FORWARD(GioLibrary(), void, g_dbus_node_info_unref, (GDBusNodeInfo * info), (info))
// The check of the bus's callers.
VL_FORWARD(GioLibrary(), guint, g_dbus_connection_add_filter,
           (GDBusConnection * bus, GDBusMessageFilterFunction filter, gpointer data,
            GDestroyNotify free_data),
           (bus, filter, data, free_data))
VL_FORWARD(GioLibrary(), const gchar*, g_dbus_connection_get_unique_name, (GDBusConnection * bus),
           (bus))
VL_FORWARD(GioLibrary(), gboolean, g_dbus_connection_send_message,
           (GDBusConnection * bus, GDBusMessage* message, GDBusSendMessageFlags flags,
            volatile guint32* serial, GError** error),
           (bus, message, flags, serial, error))
VL_FORWARD(GioLibrary(), gchar*, g_dbus_address_get_for_bus_sync,
           (GBusType type, GCancellable* cancellable, GError** error), (type, cancellable, error))
VL_FORWARD(GioLibrary(), GIOStream*, g_dbus_address_get_stream_sync,
           (const gchar* address, gchar** guid, GCancellable* cancellable, GError** error),
           (address, guid, cancellable, error))
VL_FORWARD(GioLibrary(), void, g_socket_set_timeout, (GSocket * socket, guint timeout),
           (socket, timeout))
VL_FORWARD(GioLibrary(), GInputStream*, g_io_stream_get_input_stream, (GIOStream * stream),
           (stream))
VL_FORWARD(GioLibrary(), GOutputStream*, g_io_stream_get_output_stream, (GIOStream * stream),
           (stream))
VL_FORWARD(GioLibrary(), gboolean, g_input_stream_read_all,
           (GInputStream * stream, void* buffer, gsize count, gsize* got, GCancellable* cancellable,
            GError** error),
           (stream, buffer, count, got, cancellable, error))
VL_FORWARD(GioLibrary(), gboolean, g_output_stream_write_all,
           (GOutputStream * stream, const void* buffer, gsize count, gsize* written,
            GCancellable* cancellable, GError** error),
           (stream, buffer, count, written, cancellable, error))
VL_FORWARD(GioLibrary(), GDBusMessage*, g_dbus_message_new_method_call,
           (const gchar* name, const gchar* path, const gchar* interface, const gchar* method),
           (name, path, interface, method))
VL_FORWARD(GioLibrary(), GDBusMessage*, g_dbus_message_new_method_error_literal,
           (GDBusMessage * call, const gchar* error, const gchar* message), (call, error, message))
VL_FORWARD(GioLibrary(), GDBusMessage*, g_dbus_message_new_from_blob,
           (guchar * blob, gsize size, GDBusCapabilityFlags capabilities, GError** error),
           (blob, size, capabilities, error))
VL_FORWARD(GioLibrary(), guchar*, g_dbus_message_to_blob,
           (GDBusMessage * message, gsize* size, GDBusCapabilityFlags capabilities, GError** error),
           (message, size, capabilities, error))
VL_FORWARD(GioLibrary(), gssize, g_dbus_message_bytes_needed,
           (guchar * blob, gsize size, GError** error), (blob, size, error))
VL_FORWARD(GioLibrary(), void, g_dbus_message_set_body, (GDBusMessage * message, GVariant* body),
           (message, body))
VL_FORWARD(GioLibrary(), void, g_dbus_message_set_serial, (GDBusMessage * message, guint32 serial),
           (message, serial))
VL_FORWARD(GioLibrary(), GVariant*, g_dbus_message_get_body, (GDBusMessage * message), (message))
VL_FORWARD(GioLibrary(), GDBusMessageFlags, g_dbus_message_get_flags, (GDBusMessage * message),
           (message))
VL_FORWARD(GioLibrary(), const gchar*, g_dbus_message_get_interface, (GDBusMessage * message),
           (message))
VL_FORWARD(GioLibrary(), const gchar*, g_dbus_message_get_member, (GDBusMessage * message),
           (message))
VL_FORWARD(GioLibrary(), GDBusMessageType, g_dbus_message_get_message_type,
           (GDBusMessage * message), (message))
VL_FORWARD(GioLibrary(), guint32, g_dbus_message_get_reply_serial, (GDBusMessage * message),
           (message))
VL_FORWARD(GioLibrary(), const gchar*, g_dbus_message_get_sender, (GDBusMessage * message),
           (message))
