// The libraries that the documents a process was started with will need, loaded on a thread of
// their own while the interface comes up, so that the first sound does not wait for them.
#pragma once

#include <string>
#include <vector>

namespace vorlane::movies {

// What opening a file will load of FFmpeg, judged from its first bytes as the movie toolbox
// judges them: nothing for WAV and AIFF of uncompressed sound, FLAC, MP3, Ogg Vorbis and Opus
// (read and decoded without FFmpeg), libavcodec and libavformat for other WAV and AIFF files and
// QuickTime/MPEG-4 files. Files of any other kind, and anything that is not a regular file, are
// left to their opening.
struct LibraryNeeds {
    bool decoder = false;  // libavcodec
    bool reader = false;   // libavformat
    bool operator==(const LibraryNeeds&) const = default;
};
LibraryNeeds LibrariesToOpen(const std::string& path);

// Loads what the files need on a thread of its own. The process waits for it before it exits.
void PreloadFor(const std::vector<std::string>& paths);

}  // namespace vorlane::movies
