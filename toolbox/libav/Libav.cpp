#include "libav/Libav.h"

#include <dlfcn.h>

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

// Diagnostics are the toolbox's own: libav's log stays quiet.
void QuietLog(void* avutil) {
    auto setLevel = reinterpret_cast<void (*)(int)>(dlsym(avutil, "av_log_set_level"));
    if (setLevel)
        setLevel(AV_LOG_QUIET);
}

}  // namespace

loader::LazyLibrary& Get(Library library) {
    // The versions the toolbox was compiled against: another major version has another ABI.
    static loader::LazyLibrary avutil("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                                      QuietLog);
    static loader::LazyLibrary avcodec("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    static loader::LazyLibrary avformat("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
    static loader::LazyLibrary swresample(
        "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR));
    switch (library) {
        case Library::Avutil:
            return avutil;
        case Library::Avcodec:
            return avcodec;
        case Library::Avformat:
            return avformat;
        case Library::Swresample:
            break;
    }
    return swresample;
}

bool Load(Library library) {
    if (library != Library::Avutil && !Get(Library::Avutil).Load())
        return false;
    return Get(library).Load();
}

}  // namespace vorlane::libav
