// libavformat over a ForkReader through a custom I/O context, so a fork inside a container
// file or in memory reads like a plain file.
#pragma once

#include <memory>
#include <string>

#include "movies/ForkReader.h"

struct AVFormatContext;
struct AVIOContext;

namespace vorlane::movies {

class Demuxer {
  public:
    // Opens and reads the header; nullptr when libavformat does not recognise the bytes.
    // name (the file's path) only helps probing by extension. *why gets libav's reason, and
    // *err (if given) the error: memFullErr when memory ran out, noMovieFound otherwise.
    static std::unique_ptr<Demuxer> Open(std::shared_ptr<ForkReader> reader,
                                         const std::string& name, std::string* why,
                                         OSErr* err = nullptr);
    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    AVFormatContext* context() const { return format_; }

  private:
    Demuxer() = default;
    struct Cursor {
        std::shared_ptr<ForkReader> reader;
        uint64_t pos = 0;
        uint64_t end = 0;  // what libavformat is shown of the fork
    };
    static int ReadPacket(void* opaque, uint8_t* buf, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    Cursor cursor_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

}  // namespace vorlane::movies
