// libpulse writes its own log lines to standard error ("mmap() failed: ...", "socket(): Too many
// open files"), unprefixed and beside the program's own. Every failure that matters reaches the
// pulse output as an error code, which it reports in its own words through the diagnostic
// writer; the library's log is sent nowhere. Its target is set by libpulse's common library
// (which libpulse depends on, and whose functions are exported though its header is not
// installed): a target is parsed from its name, "null", so no layout of the library's own is
// assumed beyond an opaque pointer.
#include <dlfcn.h>

#include "sound/outputs/PulseLibrary.h"

namespace vorlane::sound {

void QuietPulseLibraryLog(void* handle) {
    using ParseTarget = void* (*)(const char*);
    using SetTarget = int (*)(void*);
    using FreeTarget = void (*)(void*);
    auto parse = reinterpret_cast<ParseTarget>(dlsym(handle, "pa_log_parse_target"));
    auto set = reinterpret_cast<SetTarget>(dlsym(handle, "pa_log_set_target"));
    auto release = reinterpret_cast<FreeTarget>(dlsym(handle, "pa_log_target_free"));
    if (!parse || !set || !release)
        return;  // a libpulse without them: its lines stay where they were
    if (void* target = parse("null")) {
        set(target);
        release(target);
    }
}

}  // namespace vorlane::sound
