// The platform's one way to read a file's bytes, and its one mapping of errno to OSErr.
// Every reader of a Linux file (the carriers, the fork reader, the Finder-information
// look-up, the launch preloader) opens it through ReadOnlyFile, so that each of them meets
// a FIFO, a device or a vanished file the same way and reports the same error for it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "files/Files.h"

namespace vorlane::files {

// The File Manager's error for a failed system call: fnfErr (no such file or folder on the
// way), permErr, bdNamErr (a name too long), notAFileErr (a folder), ioErr for the rest.
OSErr OSErrFromErrno(int error);

class ReadOnlyFile {
  public:
    // Opens path for reading, never blocking (a FIFO put in a file's place cannot stall the
    // open) and only when it is a regular file: anything else gives fnfErr (notAFileErr for a
    // folder) and no descriptor.
    static ReadOnlyFile Open(const std::string& path, OSErr* err = nullptr);

    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // What fstat said when the file was opened.
    const struct stat& Status() const { return status_; }
    uint64_t Size() const { return uint64_t(status_.st_size); }

    // Exactly n bytes at offset into dst; false on an error or when the file ends first (it
    // shrank since it was opened).
    bool ReadAt(uint64_t offset, void* dst, size_t n) const;
    // Up to n bytes at offset, fewer where the file ends; nothing on an error.
    std::optional<size_t> ReadUpTo(uint64_t offset, void* dst, size_t n) const;

  private:
    int fd_ = -1;
    struct stat status_ {};
};

}  // namespace vorlane::files
