/*
 * Opens regular files read-only and reads ranges of them by absolute offset. Open yields an object
 * that either owns a descriptor with its fstat result or holds none, and the destructor and moves
 * see to it that a descriptor is closed once. ReadUpTo does the reading and ReadAt adds the demand
 * for the full count. Failed system calls in Open go through OSErrFromErrno.
 */
#include "files/ReadOnlyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vorlane::files {

OSErr OSErrFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
            return fnfErr;
        case EACCES:
        case EPERM:
            return permErr;
        case ENAMETOOLONG:
            return bdNamErr;
        case EISDIR:
            return notAFileErr;
        default:
            return ioErr;
    }
}

ReadOnlyFile ReadOnlyFile::Open(const std::string& path, OSErr* err) {
    ReadOnlyFile file;
    OSErr result = noErr;
    // O_NONBLOCK lets the open of a FIFO without a writer return at once. A folder opens too, so
    // the type is checked afterwards, on the descriptor itself, where the path can no longer be
    // swapped.
    file.fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd_ < 0) {
        result = OSErrFromErrno(errno);
    } else if (fstat(file.fd_, &file.status_) != 0) {
        result = OSErrFromErrno(errno);
    } else if (!S_ISREG(file.status_.st_mode)) {
        // Devices, pipes and sockets are never read: reading could block or consume data.
        result = S_ISDIR(file.status_.st_mode) ? OSErr(notAFileErr) : OSErr(fnfErr);
    }
    // Assigning an empty object closes the descriptor and clears the status, so a rejected file
    // looks the same as one that never opened.
    if (result != noErr)
        file = ReadOnlyFile();
    if (err)
        *err = result;
    return file;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0)
        close(fd_);
}

// The source is left with -1, so its destructor closes nothing.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        status_ = other.status_;
    }
    return *this;
}

std::optional<size_t> ReadOnlyFile::ReadUpTo(uint64_t offset, void* dst, size_t n) const {
    if (fd_ < 0)
        return std::nullopt;
    auto* out = static_cast<uint8_t*>(dst);
    size_t got = 0;
    while (got < n) {
        // pread may deliver less than asked, hence the loop. It leaves the file position alone, so
        // reads don't depend on their order. An error discards the count even if earlier steps had
        // filled part of dst.
        ssize_t step = pread(fd_, out + got, n - got, off_t(offset + got));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            return std::nullopt;
        if (step == 0)
            break;  // the end of the file
        got += size_t(step);
    }
    return got;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* dst, size_t n) const {
    auto got = ReadUpTo(offset, dst, n);
    return got && *got == n;
}

}  // namespace vorlane::files
