#include "movies/Demuxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <string_view>

#include "libav/Libav.h"
#include "movies/ZeroTail.h"

namespace vorlane::movies {
namespace {
constexpr int kIoBufferSize = 64 * 1024;

// The demuxers of the sound containers the player reads. Anything else libavformat knows
// (playlists, session descriptions, stream protocols, concatenation lists, image sequences,
// video containers) is refused, whatever its name: those reach the network or other files.
constexpr const char* kSoundContainers =
    "wav,w64,aiff,au,caf,mp3,flac,ogg,matroska,webm,mov,mp4,m4a,aac,ac3,eac3,wv,tta,asf";

// A demuxer opens further resources through this hook (segments of a playlist, references of
// a movie to other files); a file player reads the one file it was given and nothing else.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Whether one of the demuxer's names (a list such as "mov,mp4,m4a") is among the containers.
bool IsSoundContainer(std::string_view names) {
    auto has = [](std::string_view list, std::string_view name) {
        while (!list.empty()) {
            size_t comma = list.find(',');
            if (list.substr(0, comma) == name)
                return true;
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
        return false;
    };
    std::string_view rest = names;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        if (has(kSoundContainers, rest.substr(0, comma)))
            return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

// Streams of bare frames, which a parser splits: zeros after the last frame would become one
// frame as long as they are.
bool IsFrameStream(std::string_view name) {
    for (std::string_view frames : {"flac", "mp3", "aac", "ac3", "eac3"})
        if (name == frames)
            return true;
    return false;
}

}  // namespace

int Demuxer::ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* c = static_cast<Cursor*>(opaque);
    uint64_t total = c->end;
    if (c->pos >= total)
        return AVERROR_EOF;
    uint64_t n = std::min<uint64_t>(uint64_t(size), total - c->pos);
    if (!c->reader->Read(c->pos, buf, size_t(n)))
        return AVERROR(EIO);
    c->pos += n;
    return int(n);
}

int64_t Demuxer::Seek(void* opaque, int64_t offset, int whence) {
    auto* c = static_cast<Cursor*>(opaque);
    int64_t total = int64_t(c->end);
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return total;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = int64_t(c->pos) + offset;
            break;
        case SEEK_END:
            target = total + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    c->pos = uint64_t(target);
    return target;
}

std::unique_ptr<Demuxer> Demuxer::Open(std::shared_ptr<ForkReader> reader, const std::string& name,
                                       std::string* why, OSErr* err) {
    OSErr unused = noErr;
    if (!err)
        err = &unused;
    *err = noMovieFound;
    if (!libav::Load(libav::Library::Avformat)) {
        if (libav::LoadFailedForMemory(libav::Library::Avformat)) {
            *why = "not enough memory to load libavformat";
            *err = memFullErr;
        } else {
            *why = "libavformat cannot be loaded";
        }
        return nullptr;
    }
    libav::AllowBlocksFor(reader->size());
    std::unique_ptr<Demuxer> d(new Demuxer);
    d->cursor_.reader = std::move(reader);
    d->cursor_.end = d->cursor_.reader->size();
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) {
        *why = "out of memory";
        *err = memFullErr;
        return nullptr;
    }
    d->io_ = avio_alloc_context(buffer, kIoBufferSize, 0, &d->cursor_, &Demuxer::ReadPacket,
                                nullptr, &Demuxer::Seek);
    if (!d->io_) {
        av_free(buffer);
        *why = "out of memory";
        *err = memFullErr;
        return nullptr;
    }
    d->format_ = avformat_alloc_context();
    if (!d->format_) {
        *why = "out of memory";
        *err = memFullErr;
        return nullptr;
    }
    d->format_->pb = d->io_;
    d->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    d->format_->io_open = RefuseNestedOpen;
    d->format_->format_whitelist = av_strdup(kSoundContainers);
    d->format_->protocol_whitelist = av_strdup("file");
    if (!d->format_->format_whitelist || !d->format_->protocol_whitelist) {
        *why = "out of memory";
        *err = memFullErr;
        return nullptr;
    }
    // Probed here first so that a refused kind can be named; the open probes again from the
    // bytes the probe kept, with the same list on the context as a second guard.
    const AVInputFormat* probed = nullptr;
    int rc = av_probe_input_buffer2(d->io_, &probed, name.c_str(), nullptr, 0, 0);
    if (rc < 0 || !probed) {
        *why = libav::ErrorText(rc);
        return nullptr;
    }
    if (!IsSoundContainer(probed->name)) {
        *why = probed->long_name ? probed->long_name : probed->name;
        return nullptr;
    }
    if (IsFrameStream(probed->name))
        d->cursor_.end = EndBeforeZeroTail(*d->cursor_.reader, 0);
    rc = avformat_open_input(&d->format_, name.c_str(), nullptr, nullptr);
    if (rc < 0) {  // avformat_open_input freed the context on failure
        // libav's blocks are bounded (Libav.cpp): running out is a header's claim.
        *why = rc == AVERROR(ENOMEM) ? "a header claims more than a sound file holds"
                                     : libav::ErrorText(rc);
        return nullptr;
    }
    *err = noErr;
    return d;
}

Demuxer::~Demuxer() {
    if (format_)
        avformat_close_input(&format_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

}  // namespace vorlane::movies
