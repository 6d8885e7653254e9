// The movie importer for System 7 sound files: the first "snd " resource of a file's
// resource fork, appended to the movie's default data handle as one sound track.
#pragma once

#include "files/carriers/MacFile.h"
#include "movies/Movies.h"

namespace vorlane::movies {

// Imports parts' first "snd " resource (else a data fork that is one) into movie. noMovieFound (or
// a closer error) when the file has none or it cannot be understood; then nothing is added. When
// the fork lies in a file, its copy in parts is let go before the sound is read into the movie's
// handle, so that a long sound is not held twice.
OSErr ImportSystem7Sound(files::MacFileParts parts, Movie movie);

// Whether the fork holds at least one "snd " resource.
bool HasSoundResources(const files::MacFileParts& parts);

// Whether the data fork is one "snd " resource on its own (files::IsSoundResourceData), as
// resource editors export one; ImportSystem7Sound plays it when the fork holds no "snd ".
bool DataForkIsSoundResource(const files::MacFileParts& parts);

}  // namespace vorlane::movies
