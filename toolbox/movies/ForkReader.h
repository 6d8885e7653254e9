// Random access to the bytes of a data fork: a range of a Linux file (read with pread, so
// readers never share a file position) or bytes already in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/ReadOnlyFile.h"
#include "files/carriers/MacFile.h"

namespace vorlane::movies {

class ForkReader {
  public:
    // nullptr with *err set (fnfErr, permErr, ioErr) when the fork cannot be opened; a path
    // that is no longer a regular file is fnfErr (notAFileErr for a folder).
    static std::shared_ptr<ForkReader> Open(const files::ForkSource& source, OSErr* err);
    ForkReader(const ForkReader&) = delete;
    ForkReader& operator=(const ForkReader&) = delete;

    uint64_t size() const { return length_; }
    // Copies n bytes at pos of the fork to dst; false unless all of them are there.
    bool Read(uint64_t pos, void* dst, size_t n) const;

  private:
    ForkReader() = default;
    files::ReadOnlyFile file_;
    std::string path_;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace vorlane::movies
