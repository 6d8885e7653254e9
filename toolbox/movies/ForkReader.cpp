#include "movies/ForkReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlane::movies {

std::shared_ptr<ForkReader> ForkReader::Open(const files::ForkSource& source, OSErr* err) {
    std::shared_ptr<ForkReader> reader(new ForkReader);
    if (source.bytes) {
        reader->bytes_ = source.bytes;
        reader->length_ = source.bytes->size();
        return reader;
    }
    int fd = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno == ENOENT ? fnfErr : errno == EACCES ? permErr : ioErr;
        return nullptr;
    }
    reader->fd_ = fd;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *err = ioErr;
        return nullptr;
    }
    // The carrier's range, clipped to what the file really holds.
    uint64_t fileSize = uint64_t(st.st_size);
    reader->offset_ = source.offset < fileSize ? source.offset : fileSize;
    uint64_t room = fileSize - reader->offset_;
    reader->length_ = source.length < room ? source.length : room;
    return reader;
}

ForkReader::~ForkReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ForkReader::Read(uint64_t pos, void* dst, size_t n) const {
    if (pos > length_ || n > length_ - pos)
        return false;
    if (bytes_) {
        std::memcpy(dst, bytes_->data() + pos, n);
        return true;
    }
    auto* out = static_cast<uint8_t*>(dst);
    uint64_t at = offset_ + pos;
    while (n > 0) {
        ssize_t got = ::pread(fd_, out, n, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        at += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}

}  // namespace vorlane::movies
