// FFmpeg's libraries, loaded when a sound first needs them. Every libav* call the toolbox makes
// goes through forwarding functions of the same name (LibavForwarders.cpp), which load their
// library on first use; callers that can report a failure ask Load first.
#pragma once

#include <cstdint>
#include <string>

#include "loader/LazyLibrary.h"

namespace vorlane::libav {

enum class Library { Avutil, Avcodec, Avformat, Swresample };

// The library as the toolbox loads it ("libavcodec.so.59": the version it was built against).
loader::LazyLibrary& Get(Library library);

// Loads the library (libavutil first) once per process; false, after one `vorlane:` line on
// standard error, when it cannot be loaded.
bool Load(Library library);

// Whether the library did not load because memory ran out: the call that needed it fails for
// lack of memory, not for what it was given.
inline bool LoadFailedForMemory(Library library) {
    return Get(library).Failure() == loader::LoadFailure::kNoMemory;
}

// libav's own words for an error code it returned (av_strerror).
std::string ErrorText(int rc);
// Lets libav's allocator hand out blocks as large as a file of fileBytes can need: what a
// demuxer allocates for a header's claims is bounded by what the file holds (a few times its
// size: its index takes 24 bytes a packet), never below 32 MiB. The bound only grows, as files
// opened earlier may still be playing. Call before a file is opened through libavformat.
void AllowBlocksFor(uint64_t fileBytes);

// Whether the library is in this process, loaded by the toolbox or by anyone else.
inline bool IsLoaded(Library library) {
    return Get(library).IsLoaded();
}

}  // namespace vorlane::libav
