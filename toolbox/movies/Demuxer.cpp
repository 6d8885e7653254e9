#include "movies/Demuxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "libav/Libav.h"

namespace vorlane::movies {
namespace {
constexpr int kIoBufferSize = 64 * 1024;
}

int Demuxer::ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* c = static_cast<Cursor*>(opaque);
    uint64_t total = c->reader->size();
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
    int64_t total = int64_t(c->reader->size());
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
                                       std::string* why) {
    if (!libav::Load(libav::Library::Avformat)) {
        *why = "libavformat cannot be loaded";
        return nullptr;
    }
    std::unique_ptr<Demuxer> d(new Demuxer);
    d->cursor_.reader = std::move(reader);
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) {
        *why = "out of memory";
        return nullptr;
    }
    d->io_ = avio_alloc_context(buffer, kIoBufferSize, 0, &d->cursor_, &Demuxer::ReadPacket,
                                nullptr, &Demuxer::Seek);
    if (!d->io_) {
        av_free(buffer);
        *why = "out of memory";
        return nullptr;
    }
    d->format_ = avformat_alloc_context();
    if (!d->format_) {
        *why = "out of memory";
        return nullptr;
    }
    d->format_->pb = d->io_;
    d->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    int rc = avformat_open_input(&d->format_, name.c_str(), nullptr, nullptr);
    if (rc < 0) {  // avformat_open_input freed the context on failure
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        *why = text;
        return nullptr;
    }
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
