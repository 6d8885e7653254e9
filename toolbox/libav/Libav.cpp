#include "libav/Libav.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
}

namespace vorlane::libav {
namespace {

// The least that libav's allocator hands out in one block. Demuxers allocate what a file's
// header claims before reading it (a RIFF INFO tag of 2 GB is zeroed whole, and only then found
// to be missing): a claim beyond what the file can hold fails as damaged input instead of
// taking the machine's memory. What a file really holds needs at most a few times its size in
// one block (the packet index of a long file, grown by doubling; a cover read whole).
constexpr size_t kLargestLibavBlock = 32u << 20;
constexpr uint64_t kBlockBytesPerFileByte = 4;

std::atomic<uint64_t> gLargestBlock{kLargestLibavBlock};
void (*gMaxAlloc)(size_t) = nullptr;

// Diagnostics are the toolbox's own: libav's log stays quiet. Its blocks are bounded.
void SetUpAvutil(void* avutil) {
    auto setLevel = reinterpret_cast<void (*)(int)>(dlsym(avutil, "av_log_set_level"));
    if (setLevel)
        setLevel(AV_LOG_QUIET);
    gMaxAlloc = reinterpret_cast<void (*)(size_t)>(dlsym(avutil, "av_max_alloc"));
    if (gMaxAlloc)
        gMaxAlloc(size_t(gLargestBlock.load()));
}

}  // namespace

loader::LazyLibrary& Get(Library library) {
    // The versions the toolbox was compiled against: another major version has another ABI.
    static loader::LazyLibrary avutil("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                                      SetUpAvutil);
    // The others depend on libavutil, whose log is set quiet when it loads: it loads first.
    using loader::LazyLibrary;
    static LazyLibrary avcodec("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), nullptr,
                               LazyLibrary::WhenMissing::Report, &avutil);
    static LazyLibrary avformat("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), nullptr,
                                LazyLibrary::WhenMissing::Report, &avutil);
    static LazyLibrary swresample("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
                                  nullptr, LazyLibrary::WhenMissing::Report, &avutil);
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

std::string ErrorText(int rc) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    return text;
}

void AllowBlocksFor(uint64_t fileBytes) {
    const uint64_t wanted = fileBytes > SIZE_MAX / kBlockBytesPerFileByte
                                ? SIZE_MAX
                                : fileBytes * kBlockBytesPerFileByte;
    uint64_t now = gLargestBlock.load();
    while (wanted > now && !gLargestBlock.compare_exchange_weak(now, wanted)) {
    }
    if (wanted > now && gMaxAlloc)
        gMaxAlloc(size_t(wanted));
}

bool Load(Library library) {
    return Get(library).Load();
}

}  // namespace vorlane::libav
