#include "movies/ForkReader.h"

#include <cstring>

namespace vorlane::movies {

std::shared_ptr<ForkReader> ForkReader::Open(const files::ForkSource& source, OSErr* err) {
    std::shared_ptr<ForkReader> reader(new ForkReader);
    if (source.bytes) {
        reader->bytes_ = source.bytes;
        reader->length_ = source.bytes->size();
        return reader;
    }
    // The file may have been replaced since the carriers looked at it: by a FIFO, which must
    // not stall the open, or by something else that is not a file.
    OSErr openErr = noErr;
    reader->file_ = files::ReadOnlyFile::Open(source.path, &openErr);
    if (!reader->file_.IsOpen()) {
        *err = openErr;
        return nullptr;
    }
    // The carrier's range, clipped to what the file really holds.
    const uint64_t fileSize = reader->file_.Size();
    reader->offset_ = source.offset < fileSize ? source.offset : fileSize;
    const uint64_t room = fileSize - reader->offset_;
    reader->length_ = source.length < room ? source.length : room;
    return reader;
}

bool ForkReader::Read(uint64_t pos, void* dst, size_t n) const {
    if (pos > length_ || n > length_ - pos)
        return false;
    if (bytes_) {
        std::memcpy(dst, bytes_->data() + pos, n);
        return true;
    }
    return file_.ReadAt(offset_ + pos, dst, n);
}

}  // namespace vorlane::movies
