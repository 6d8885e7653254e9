#include "movies/LaunchPreload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "libav/Libav.h"
#include "movies/FlacHeaders.h"
#include "movies/Mp3Headers.h"
#include "movies/OggHeaders.h"
#include "movies/PcmHeaders.h"

namespace vorlane::movies {
namespace {

// Closes on every path.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }
};

bool ContainerNeedingLibavformat(const uint8_t (&head)[12]) {
    // WAV and AIFF that the header reader declined (compressed sound, unusual headers) are
    // libavformat's to read.
    for (const char* magic : {"OggS", "RIFF", "FORM"})
        if (std::memcmp(head, magic, 4) == 0)
            return true;
    // QuickTime and MPEG-4 files open with one of these atoms.
    static const char* const kAtoms[] = {"ftyp", "moov", "mdat", "wide", "free", "skip"};
    for (const char* atom : kAtoms)
        if (std::memcmp(head + 4, atom, 4) == 0)
            return true;
    return false;
}

// Joined at exit: a load still under way finishes before the process ends.
struct Preloader {
    std::thread worker;
    ~Preloader() {
        if (worker.joinable())
            worker.join();
    }
};

void Load(LibraryNeeds needs) {
    // The loads report their own failures, once; the opening meets the same result later.
    if (needs.decoder)
        libav::Load(libav::Library::Avcodec);
    if (needs.reader)
        libav::Load(libav::Library::Avformat);
}

}  // namespace

LibraryNeeds LibrariesToOpen(const std::string& path) {
    // Not blocking: a FIFO must neither stall the open nor lose what it holds.
    Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return {};
    const uint64_t size = uint64_t(st.st_size);
    auto read = [fd = file.fd, size](uint64_t pos, void* dst, size_t n) {
        if (pos > size || n > size - pos)
            return false;
        auto* out = static_cast<uint8_t*>(dst);
        while (n > 0) {
            ssize_t got = pread(fd, out, n, off_t(pos));
            if (got <= 0)
                return false;
            out += got;
            pos += uint64_t(got);
            n -= size_t(got);
        }
        return true;
    };
    if (ReadPcmHeader(size, read))
        return {};
    if (ReadFlacHeader(size, read) || ReadMp3Header(size, read))
        return {true, false};
    // Ogg Vorbis and Opus are read and decoded without FFmpeg.
    if (BeginsOggStream(size, read))
        return {};
    uint8_t head[12] = {};
    if (read(0, head, sizeof head) && ContainerNeedingLibavformat(head))
        return {true, true};
    return {};
}

void PreloadFor(const std::vector<std::string>& paths) {
    static Preloader preloader;
    if (preloader.worker.joinable())
        return;
    // Judging takes a few small reads; only the loading is worth a thread.
    LibraryNeeds all;
    for (size_t i = 0; i < paths.size() && !(all.decoder && all.reader); ++i) {
        LibraryNeeds needs = LibrariesToOpen(paths[i]);
        all.decoder = all.decoder || needs.decoder;
        all.reader = all.reader || needs.reader;
    }
    if (all.decoder || all.reader)
        preloader.worker = std::thread(Load, all);
}

}  // namespace vorlane::movies
