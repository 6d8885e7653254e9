// Ogg Vorbis and Ogg Opus files read by the movie toolbox itself (OggHeaders), so that they
// play without libavformat; what the movie gives equals what libavformat's reading gives.
#pragma once

#include <memory>

#include "movies/ForkReader.h"
#include "movies/MovieObjects.h"

namespace vorlane::movies {

// A movie of the file's one sound track, or nothing when the file is not one that OggHeaders
// reads (libavformat's to read then).
std::unique_ptr<MovieObject> OpenOggFileMovie(const std::shared_ptr<ForkReader>& fork);

}  // namespace vorlane::movies
