// Sound Designer II files as movies: one sound track over the data fork's PCM, read in place,
// with the format the resource fork gives (SoundDesigner.h).
#pragma once

#include <memory>
#include <string>

#include "files/carriers/MacFile.h"
#include "movies/MovieObjects.h"

namespace vorlane::movies {

// noErr and *movie for a Sound Designer II file; noMovieFound (with *why) when the fork lacks
// the format, or the data fork holds no whole frame; fnfErr, permErr or ioErr when the data
// fork cannot be read.
OSErr OpenSd2Movie(const files::MacFileParts& parts, std::unique_ptr<MovieObject>* movie,
                   std::string* why);

}  // namespace vorlane::movies
