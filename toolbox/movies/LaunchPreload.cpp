#include "movies/LaunchPreload.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "files/ReadOnlyFile.h"
#include "libav/Libav.h"
#include "movies/FlacHeaders.h"
#include "movies/Mp3Headers.h"
#include "movies/OggHeaders.h"
#include "movies/PcmHeaders.h"
#include "movies/QuickTimeSound.h"

namespace vorlane::movies {
namespace {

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
    const files::ReadOnlyFile file = files::ReadOnlyFile::Open(path);
    if (!file.IsOpen() || file.Size() == 0)
        return {};
    const uint64_t size = file.Size();
    auto read = [&file, size](uint64_t pos, void* dst, size_t n) {
        return pos <= size && n <= size - pos && file.ReadAt(pos, dst, n);
    };
    // QuickTime movies of plain or IMA 4:1 sound are read and decoded here too.
    if (ReadPcmHeader(size, read) || ReadQuickTimeSound(size, read))
        return {};
    // FLAC, MP3, Ogg Vorbis and Opus are read and decoded without FFmpeg.
    if (ReadFlacHeader(size, read) || ReadMp3Header(size, read) || BeginsOggStream(size, read))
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
    // Without a thread to spare the libraries load when first used, as without the preload.
    if (all.decoder || all.reader) {
        try {
            preloader.worker = std::thread(Load, all);
        } catch (const std::system_error&) {
        }
    }
}

}  // namespace vorlane::movies
