#include "movies/FileMovie.h"

#include "diagnostics/Diagnostics.h"

#include "movies/HeaderFileMovies.h"
#include "movies/OggFileMovie.h"

namespace vorlane::movies {
namespace {

bool PlaysAnySound(const MovieObject& movie) {
    for (const auto& track : movie.tracks)
        if (track->media && track->media->mediaType == SoundMediaType && track->media->duration > 0)
            return true;
    return false;
}

}  // namespace

OSErr OpenFileMovie(const files::ForkSource& source, const std::string& name,
                    std::unique_ptr<MovieObject>* out, std::string* why) {
    OSErr err = noErr;
    auto fork = ForkReader::Open(source, &err);
    if (!fork) {
        *why = "cannot read the file";
        return err;
    }
    if (fork->size() == 0) {
        *why = "empty data fork";
        return noMovieFound;
    }
    // The formats read here first; libavformat for the rest, and for what these decline.
    for (auto open : {OpenPcmFileMovie, OpenFlacFileMovie, OpenMp3FileMovie, OpenOggFileMovie}) {
        if (auto movie = open(fork)) {
            if (!PlaysAnySound(*movie))
                diag::FileFailed(name, diag::Reason::kHoldsNoSound);
            *out = std::move(movie);
            return noErr;
        }
    }
    return OpenLibavFileMovie(fork, name, out, why);
}

}  // namespace vorlane::movies
