#include "movies/ForkReader.h"

#include <cstring>

#include "diagnostics/Diagnostics.h"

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
    reader->path_ = source.path;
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
    const auto got = file_.ReadUpTo(offset_ + pos, dst, n);
    if (got && *got == n)
        return true;
    // Within the length the file had when it was opened: it shrank, or its disk failed, under
    // the reading. Whatever reads it ends there; the user learns why.
    diag::FileNoteOnce(path_, got ? "was cut short while it played"
                                  : "could not be read any more while it played");
    return false;
}

}  // namespace vorlane::movies
