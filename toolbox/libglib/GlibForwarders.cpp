// Forwarding definitions of every GLib function the toolbox calls. The variadic ones are made
// here from their va_list forms, as GLib makes them itself.
#include <glib-unix.h>

#include <cstdarg>

#include "libglib/Glib.h"

namespace vorlane::libglib {

// Gives the toolbox GLib's own function names, each call being passed on to the library opened at
// run time. Every VL_FORWARD registers its name with the one LazyLibrary before main; the first
// forwarded call loads GLib and looks up the whole list, and later calls only read the stored
// address. Variadic arguments cannot be handed on through a forwarder, so those functions gather
// them in a va_list and call a forwarded va_list form. A name listed here that the installed GLib
// lacks makes the whole library count as not loaded, and any forwarded call then ends the process.
loader::LazyLibrary& Library() {
    // Local to the function so that it is built when the first forwarder registers itself,
    // whatever the order of static initialisation. With the default arguments, a failed load is
    // reported on standard error.
    static loader::LazyLibrary glib("libglib-2.0.so.0");
    return glib;
}

}  // namespace vorlane::libglib

using vorlane::libglib::Library;

// Memory and errors.
VL_FORWARD(Library(), void, g_free, (gpointer memory), (memory))
VL_FORWARD(Library(), void, g_clear_error, (GError * *error), (error))
VL_FORWARD(Library(), void, g_error_free, (GError * error), (error))
VL_FORWARD(Library(), GError*, g_error_new_valist,
           (GQuark domain, gint code, const gchar* format, va_list args),
           (domain, code, format, args))

extern "C" void g_set_error(GError** error, GQuark domain, gint code, const gchar* format, ...) {
    // A null error means the caller wants no details: nothing is formatted, and this call does not
    // load GLib.
    if (!error)
        return;
    va_list args;
    va_start(args, format);
    // Goes through the forwarder above, so it may be the call that loads GLib. The new error
    // belongs to this function until it is either stored or freed below.
    GError* made = g_error_new_valist(domain, code, format, args);
    // The callee has read from args, so nothing but va_end may be done with it now.
    va_end(args);
    // An error already set is kept, as GLib keeps it (after a warning).
    if (*error)
        g_error_free(made);
    else
        *error = made;
}

// Strings and file names.
VL_FORWARD(Library(), gchar*, g_canonicalize_filename,
           (const gchar* filename, const gchar* relative_to), (filename, relative_to))
VL_FORWARD(Library(), gchar*, g_filename_to_uri,
           (const gchar* filename, const gchar* hostname, GError** error),
           (filename, hostname, error))
VL_FORWARD(Library(), gchar*, g_utf8_make_valid, (const gchar* text, gssize length), (text, length))

// Main contexts, loops and sources.
VL_FORWARD(Library(), GMainContext*, g_main_context_default, (void), ())
VL_FORWARD(Library(), GMainContext*, g_main_context_new, (void), ())
VL_FORWARD(Library(), gboolean, g_main_context_acquire, (GMainContext * context), (context))
VL_FORWARD(Library(), void, g_main_context_release, (GMainContext * context), (context))
VL_FORWARD(Library(), gboolean, g_main_context_iteration,
           (GMainContext * context, gboolean may_block), (context, may_block))
VL_FORWARD(Library(), void, g_main_context_push_thread_default, (GMainContext * context), (context))
VL_FORWARD(Library(), GMainLoop*, g_main_loop_new, (GMainContext * context, gboolean is_running),
           (context, is_running))
VL_FORWARD(Library(), void, g_main_loop_run, (GMainLoop * loop), (loop))
VL_FORWARD(Library(), GSource*, g_idle_source_new, (void), ())
VL_FORWARD(Library(), GSource*, g_timeout_source_new, (guint interval), (interval))
VL_FORWARD(Library(), guint, g_source_attach, (GSource * source, GMainContext* context),
           (source, context))
VL_FORWARD(Library(), void, g_source_destroy, (GSource * source), (source))
VL_FORWARD(Library(), void, g_source_set_callback,
           (GSource * source, GSourceFunc func, gpointer data, GDestroyNotify notify),
           (source, func, data, notify))
VL_FORWARD(Library(), void, g_source_set_priority, (GSource * source, gint priority),
           (source, priority))
VL_FORWARD(Library(), void, g_source_unref, (GSource * source), (source))
VL_FORWARD(Library(), guint, g_unix_fd_add,
           (gint fd, GIOCondition condition, GUnixFDSourceFunc function, gpointer data),
           (fd, condition, function, data))

// Variants.
VL_FORWARD(Library(), const GVariantType*, g_variant_type_checked_, (const gchar* type), (type))
VL_FORWARD(Library(), GVariant*, g_variant_new_va,
           (const gchar* format, const gchar** endptr, va_list* app), (format, endptr, app))
VL_FORWARD(Library(), void, g_variant_get_va,
           (GVariant * value, const gchar* format, const gchar** endptr, va_list* app),
           (value, format, endptr, app))
VL_FORWARD(Library(), GVariant*, g_variant_new_array,
           (const GVariantType* type, GVariant* const* children, gsize count),
           (type, children, count))
VL_FORWARD(Library(), GVariant*, g_variant_new_boolean, (gboolean value), (value))
VL_FORWARD(Library(), GVariant*, g_variant_new_double, (gdouble value), (value))
VL_FORWARD(Library(), GVariant*, g_variant_new_int64, (gint64 value), (value))
VL_FORWARD(Library(), GVariant*, g_variant_new_object_path, (const gchar* path), (path))
VL_FORWARD(Library(), GVariant*, g_variant_new_string, (const gchar* text), (text))
VL_FORWARD(Library(), GVariant*, g_variant_new_strv, (const gchar* const* strv, gssize length),
           (strv, length))
VL_FORWARD(Library(), GVariant*, g_variant_ref, (GVariant * value), (value))
VL_FORWARD(Library(), void, g_variant_unref, (GVariant * value), (value))
VL_FORWARD(Library(), GVariant*, g_variant_get_child_value, (GVariant * value, gsize index),
           (value, index))
VL_FORWARD(Library(), gsize, g_variant_get_size, (GVariant * value), (value))
VL_FORWARD(Library(), const gchar*, g_variant_get_string, (GVariant * value, gsize* length),
           (value, length))
VL_FORWARD(Library(), gboolean, g_variant_is_container, (GVariant * value), (value))
VL_FORWARD(Library(), gboolean, g_variant_is_of_type, (GVariant * value, const GVariantType* type),
           (value, type))
VL_FORWARD(Library(), gsize, g_variant_n_children, (GVariant * value), (value))
VL_FORWARD(Library(), void, g_variant_builder_init,
           (GVariantBuilder * builder, const GVariantType* type), (builder, type))
VL_FORWARD(Library(), void, g_variant_builder_add_value,
           (GVariantBuilder * builder, GVariant* value), (builder, value))
VL_FORWARD(Library(), GVariant*, g_variant_builder_end, (GVariantBuilder * builder), (builder))

extern "C" GVariant* g_variant_new(const gchar* format, ...) {
    va_list args;
    va_start(args, format);
    // The null endptr says that format is one complete format string with nothing after it. The
    // list is passed by address because GLib advances it while reading: for "(si)" it takes a
    // string pointer, then an int. No compiler check ties the arguments to the format, so a
    // mismatch reads the wrong values.
    GVariant* value = g_variant_new_va(format, nullptr, &args);
    va_end(args);
    // The new value carries a floating reference, which the first container or call that sinks it
    // takes over; a caller that keeps it must sink it itself.
    return value;
}

// Here the variadic arguments are mostly places to write to: "(si)" needs the address of a string
// pointer and that of an int. What GLib stores through them outlives args, so ending the list
// afterwards loses nothing.
extern "C" void g_variant_get(GVariant* value, const gchar* format, ...) {
    va_list args;
    va_start(args, format);
    g_variant_get_va(value, format, nullptr, &args);
    va_end(args);
}

// Works in two steps, building a value from the format as g_variant_new does and then adding it,
// so only the va_list constructor and the plain add function need forwarding.
extern "C" void g_variant_builder_add(GVariantBuilder* builder, const gchar* format, ...) {
    va_list args;
    va_start(args, format);
    GVariant* value = g_variant_new_va(format, nullptr, &args);
    va_end(args);
    // The builder sinks the floating reference of the new value and owns it from here; an unref
    // after this line would release a reference that the builder still relies on.
    g_variant_builder_add_value(builder, value);
}
