/*
 * Opens the fork once and offers it to a row of format readers, then to libavformat if none of
 * them takes it. A reader's null means it declines, so the next one gets the same ForkReader; the
 * first movie returned ends the search. A fork that is unreadable or empty returns its error
 * before any reader runs.
 */
#include "movies/FileMovie.h"

#include "diagnostics/Diagnostics.h"
#include "movies/HeaderFileMovies.h"
#include "movies/OggFileMovie.h"
#include "movies/QuickTimeFileMovie.h"

namespace vorlane::movies {
namespace {

// A sound track whose media has zero duration counts as no sound, and so does a movie with video
// alone.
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
    static constexpr struct {
        const char* name;
        std::unique_ptr<MovieObject> (*open)(const std::shared_ptr<ForkReader>& fork);
    } kHeaderReaders[] = {
        {"WAV or AIFF", OpenPcmFileMovie},
        {"FLAC", OpenFlacFileMovie},
        {"MP3", OpenMp3FileMovie},
        {"Ogg", OpenOggFileMovie},
        {"QuickTime", OpenQuickTimeFileMovie},
    };
    for (const auto& reader : kHeaderReaders) {
        if (auto movie = reader.open(fork)) {
            diag::Verbosef("movie", "opened by the header reader for %s", reader.name);
            // A movie with nothing to hear is reported here yet still returned with noErr; *why
            // stays untouched on this path.
            if (!PlaysAnySound(*movie))
                diag::FileFailed(name, diag::Reason::kHoldsNoSound);
            *out = std::move(movie);
            return noErr;
        }
    }
    // What libavformat said when it cannot open the file is the movie toolbox's verbose line.
    const OSErr result = OpenLibavFileMovie(fork, name, out, why);
    if (result == noErr)
        diag::Verbose("movie", "opened by libavformat");
    return result;
}

}  // namespace vorlane::movies
