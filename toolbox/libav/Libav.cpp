#include "libav/Libav.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
}

namespace vorlane::libav {
namespace {

struct Entry {
    const char* file;
    std::once_flag once;
    void* handle = nullptr;
};

// The versions the toolbox was compiled against: a library of another major version has
// another ABI.
Entry gLibraries[] = {
    {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), {}, nullptr},
    {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), {}, nullptr},
    {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), {}, nullptr},
    {"libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), {}, nullptr},
};

Entry& EntryFor(Library library) {
    return gLibraries[static_cast<int>(library)];
}

void Open(Entry& e) {
    e.handle = dlopen(e.file, RTLD_NOW | RTLD_LOCAL);
    if (!e.handle) {
        const char* why = dlerror();
        std::fprintf(stderr, "vorlane: cannot load %s: %s\n", e.file, why ? why : "not found");
        return;
    }
    if (&e == &EntryFor(Library::Avutil)) {
        // Diagnostics are the toolbox's own: libav's log stays quiet.
        auto setLevel = reinterpret_cast<void (*)(int)>(dlsym(e.handle, "av_log_set_level"));
        if (setLevel)
            setLevel(AV_LOG_QUIET);
    }
}

}  // namespace

bool Load(Library library) {
    if (library != Library::Avutil && !Load(Library::Avutil))
        return false;
    Entry& e = EntryFor(library);
    std::call_once(e.once, [&e] { Open(e); });
    return e.handle != nullptr;
}

bool IsLoaded(Library library) {
    void* handle = dlopen(EntryFor(library).file, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);  // drops only the reference RTLD_NOLOAD added
    return handle != nullptr;
}

const char* FileName(Library library) {
    return EntryFor(library).file;
}

void* Symbol(Library library, const char* name) {
    if (!Load(library))
        std::exit(70);  // the one line above says why
    void* address = dlsym(EntryFor(library).handle, name);
    if (!address) {
        std::fprintf(stderr, "vorlane: %s has no %s\n", FileName(library), name);
        std::exit(70);
    }
    return address;
}

}  // namespace vorlane::libav
