// Forwarding definitions of every libpulse function the pulse output calls; the program does
// not link libpulse, and these load it on first use.
#include <pulse/pulseaudio.h>

#include "sound/outputs/PulseLibrary.h"

namespace vorlane::sound {

// Routes the pa_ calls of the pulse output to a libpulse opened at run time, through one library
// object that the forwarders below all name. That object is a function-local static: it is built
// on the first call, once even if several threads arrive together, so it does not depend on the
// order in which other files' statics are set up. It is given the versioned runtime name, which is
// present without the development package, and QuietPulseLibraryLog, which needs the loaded
// library's handle to look up the log functions. Callers share the object by reference and must
// not keep using it during static destruction at exit.
loader::LazyLibrary& PulseLibrary() {
    static loader::LazyLibrary pulse("libpulse.so.0", QuietPulseLibraryLog);
    return pulse;
}

}  // namespace vorlane::sound

using vorlane::sound::PulseLibrary;

// An entry gives the library, the return type, the function's name, its parameters and then the
// arguments to pass on. The last two are in parentheses so that their commas do not split them
// into further macro arguments; a function without parameters has (void) and (). The arguments
// must repeat the parameter names in the same order: in pa_proplist_sets, key and value have the
// same type, so swapping them would still compile and store the pair the wrong way round. A
// libpulse function newly called elsewhere needs an entry here too, or the program fails to link.
// The entries stand outside the namespace because libpulse's header declares these names globally.
VL_FORWARD(PulseLibrary(), pa_channel_map*, pa_channel_map_init_extend,
           (pa_channel_map * m, unsigned channels, pa_channel_map_def_t def), (m, channels, def))
VL_FORWARD(PulseLibrary(), int, pa_context_connect,
           (pa_context * c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api),
           (c, server, flags, api))
VL_FORWARD(PulseLibrary(), void, pa_context_disconnect, (pa_context * c), (c))
VL_FORWARD(PulseLibrary(), void, pa_mainloop_api_once,
           (pa_mainloop_api * m, void (*callback)(pa_mainloop_api* m, void* userdata),
            void* userdata),
           (m, callback, userdata))
VL_FORWARD(PulseLibrary(), int, pa_context_errno, (const pa_context* c), (c))
VL_FORWARD(PulseLibrary(), pa_context_state_t, pa_context_get_state, (const pa_context* c), (c))
VL_FORWARD(PulseLibrary(), pa_context*, pa_context_new_with_proplist,
           (pa_mainloop_api * api, const char* name, const pa_proplist* props), (api, name, props))
VL_FORWARD(PulseLibrary(), pa_operation*, pa_context_get_sink_info_by_index,
           (pa_context * c, uint32_t index, pa_sink_info_cb_t cb, void* userdata),
           (c, index, cb, userdata))
VL_FORWARD(PulseLibrary(), pa_time_event*, pa_context_rttime_new,
           (const pa_context* c, pa_usec_t usec, pa_time_event_cb_t cb, void* userdata),
           (c, usec, cb, userdata))
VL_FORWARD(PulseLibrary(), void, pa_context_set_state_callback,
           (pa_context * c, pa_context_notify_cb_t cb, void* userdata), (c, cb, userdata))
VL_FORWARD(PulseLibrary(), void, pa_context_unref, (pa_context * c), (c))
VL_FORWARD(PulseLibrary(), void, pa_operation_cancel, (pa_operation * o), (o))
VL_FORWARD(PulseLibrary(), void, pa_operation_unref, (pa_operation * o), (o))
VL_FORWARD(PulseLibrary(), void, pa_proplist_free, (pa_proplist * p), (p))
VL_FORWARD(PulseLibrary(), pa_proplist*, pa_proplist_new, (void), ())
VL_FORWARD(PulseLibrary(), int, pa_proplist_sets,
           (pa_proplist * p, const char* key, const char* value), (p, key, value))
VL_FORWARD(PulseLibrary(), pa_usec_t, pa_rtclock_now, (void), ())
VL_FORWARD(PulseLibrary(), int, pa_stream_connect_playback,
           (pa_stream * s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags,
            const pa_cvolume* volume, pa_stream* sync),
           (s, dev, attr, flags, volume, sync))
VL_FORWARD(PulseLibrary(), int, pa_stream_disconnect, (pa_stream * s), (s))
VL_FORWARD(PulseLibrary(), pa_operation*, pa_stream_cork,
           (pa_stream * s, int b, pa_stream_success_cb_t cb, void* userdata), (s, b, cb, userdata))
VL_FORWARD(PulseLibrary(), pa_operation*, pa_stream_drain,
           (pa_stream * s, pa_stream_success_cb_t cb, void* userdata), (s, cb, userdata))
VL_FORWARD(PulseLibrary(), pa_stream_state_t, pa_stream_get_state, (const pa_stream* s), (s))
VL_FORWARD(PulseLibrary(), uint32_t, pa_stream_get_device_index, (const pa_stream* s), (s))
VL_FORWARD(PulseLibrary(), int, pa_stream_get_time, (pa_stream * s, pa_usec_t* usec), (s, usec))
VL_FORWARD(PulseLibrary(), const pa_timing_info*, pa_stream_get_timing_info, (pa_stream * s), (s))
VL_FORWARD(PulseLibrary(), const pa_buffer_attr*, pa_stream_get_buffer_attr, (pa_stream * s), (s))
VL_FORWARD(PulseLibrary(), pa_operation*, pa_stream_set_buffer_attr,
           (pa_stream * s, const pa_buffer_attr* attr, pa_stream_success_cb_t cb, void* userdata),
           (s, attr, cb, userdata))
VL_FORWARD(PulseLibrary(), pa_stream*, pa_stream_new_with_proplist,
           (pa_context * c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map,
            pa_proplist* props),
           (c, name, ss, map, props))
VL_FORWARD(PulseLibrary(), pa_operation*, pa_stream_proplist_update,
           (pa_stream * s, pa_update_mode_t mode, pa_proplist* props, pa_stream_success_cb_t cb,
            void* userdata),
           (s, mode, props, cb, userdata))
VL_FORWARD(PulseLibrary(), void, pa_stream_set_state_callback,
           (pa_stream * s, pa_stream_notify_cb_t cb, void* userdata), (s, cb, userdata))
VL_FORWARD(PulseLibrary(), void, pa_stream_set_underflow_callback,
           (pa_stream * s, pa_stream_notify_cb_t cb, void* userdata), (s, cb, userdata))
VL_FORWARD(PulseLibrary(), void, pa_stream_set_write_callback,
           (pa_stream * s, pa_stream_request_cb_t cb, void* userdata), (s, cb, userdata))
VL_FORWARD(PulseLibrary(), pa_operation*, pa_stream_trigger,
           (pa_stream * s, pa_stream_success_cb_t cb, void* userdata), (s, cb, userdata))
VL_FORWARD(PulseLibrary(), void, pa_stream_unref, (pa_stream * s), (s))
VL_FORWARD(PulseLibrary(), pa_operation*, pa_stream_update_timing_info,
           (pa_stream * s, pa_stream_success_cb_t cb, void* userdata), (s, cb, userdata))
VL_FORWARD(PulseLibrary(), size_t, pa_stream_writable_size, (const pa_stream* s), (s))
VL_FORWARD(PulseLibrary(), int, pa_stream_write,
           (pa_stream * s, const void* data, size_t bytes, pa_free_cb_t freeCb, int64_t offset,
            pa_seek_mode_t seek),
           (s, data, bytes, freeCb, offset, seek))
VL_FORWARD(PulseLibrary(), const char*, pa_strerror, (int error), (error))
VL_FORWARD(PulseLibrary(), void, pa_threaded_mainloop_free, (pa_threaded_mainloop * m), (m))
VL_FORWARD(PulseLibrary(), pa_mainloop_api*, pa_threaded_mainloop_get_api,
           (pa_threaded_mainloop * m), (m))
VL_FORWARD(PulseLibrary(), void, pa_threaded_mainloop_lock, (pa_threaded_mainloop * m), (m))
VL_FORWARD(PulseLibrary(), pa_threaded_mainloop*, pa_threaded_mainloop_new, (void), ())
VL_FORWARD(PulseLibrary(), void, pa_threaded_mainloop_signal,
           (pa_threaded_mainloop * m, int waitForAccept), (m, waitForAccept))
VL_FORWARD(PulseLibrary(), int, pa_threaded_mainloop_start, (pa_threaded_mainloop * m), (m))
VL_FORWARD(PulseLibrary(), void, pa_threaded_mainloop_stop, (pa_threaded_mainloop * m), (m))
VL_FORWARD(PulseLibrary(), void, pa_threaded_mainloop_unlock, (pa_threaded_mainloop * m), (m))
VL_FORWARD(PulseLibrary(), void, pa_threaded_mainloop_wait, (pa_threaded_mainloop * m), (m))
VL_FORWARD(PulseLibrary(), size_t, pa_usec_to_bytes, (pa_usec_t usec, const pa_sample_spec* spec),
           (usec, spec))
