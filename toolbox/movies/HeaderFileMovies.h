// The files read from their headers, without libavformat: WAV and AIFF of plain uncompressed
// sound, native FLAC, MP3. Each gives what libavformat's reading of the same file gives, or
// nothing when the file is not one it vouches for.
#pragma once

#include <memory>

#include "movies/ForkReader.h"
#include "movies/MovieObjects.h"

namespace vorlane::movies {

// A WAV or AIFF file of plain uncompressed sound, read from its header alone; nothing when the
// header is not one of those, or says more than this reader knows.
std::unique_ptr<MovieObject> OpenPcmFileMovie(const std::shared_ptr<ForkReader>& fork);

// A native FLAC file: the metadata read here, the frames split here as libavformat's own reading
// splits them. Nothing when the file is not one, or its frames do not lie back to back after the
// metadata, each whole, to the end.
std::unique_ptr<MovieObject> OpenFlacFileMovie(const std::shared_ptr<ForkReader>& fork);

// An MP3 file: the tags read here, the frames split here as libavformat's reading splits them,
// and the gapless padding of a LAME tag applied as it applies it.
std::unique_ptr<MovieObject> OpenMp3FileMovie(const std::shared_ptr<ForkReader>& fork);

}  // namespace vorlane::movies
