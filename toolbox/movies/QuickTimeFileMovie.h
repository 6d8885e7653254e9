// QuickTime movies of one sound track of plain or IMA 4:1 samples, read without libavformat.
#pragma once

#include <memory>

#include "movies/ForkReader.h"
#include "movies/MovieObjects.h"

namespace vorlane::movies {

// The movie as libavformat's reading of it gives it, or nothing when the file is not one that
// QuickTimeSound.h's reader vouches for.
std::unique_ptr<MovieObject> OpenQuickTimeFileMovie(const std::shared_ptr<ForkReader>& fork);

}  // namespace vorlane::movies
