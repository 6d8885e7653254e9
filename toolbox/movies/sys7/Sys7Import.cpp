// Placeholder until the "snd " importer lands: no file has importable sound resources yet.
#include "movies/sys7/Sys7Import.h"

namespace vorlane::movies {

OSErr ImportSystem7Sound(const files::MacFileParts&, Movie) { return noMovieFound; }
bool HasSoundResources(const files::MacFileParts&) { return false; }

}  // namespace vorlane::movies
