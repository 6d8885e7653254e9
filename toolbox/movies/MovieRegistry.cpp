// The tables of live movies, tracks and media. References the program holds are checked here,
// so a stale or made-up reference gets an error instead of a wild read. A track or medium is
// found as a share of the movie that owns it: the movie, and with it the track, outlives a
// dispose on another thread until the call that found it ends.

#include "core/LiveTable.h"
#include "memory/Memory.h"
#include "movies/ForkReader.h"
#include "movies/MovieObjects.h"

namespace vorlane::movies {
namespace {

struct Registry {
    LiveTable<MovieObject> movies;
    LiveTable<TrackObject> tracks;
    LiveTable<MediaObject> media;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives every static destructor
    return *registry;
}

// What the last share of a movie does.
void ReleaseMovie(MovieObject* movie) {
    movie->tracks.clear();  // media may read through the data handle: release them first
    if (movie->defaultDataRef)
        DisposeHandle(movie->defaultDataRef);
    if (movie->ownedDataHandle)
        DisposeHandle(movie->ownedDataHandle);
    delete movie;
}

void AddTrackOf(Registry& r, const std::shared_ptr<MovieObject>& movie, TrackObject* track) {
    r.tracks.Add(track, std::shared_ptr<TrackObject>(movie, track));
    r.media.Add(track->media.get(), std::shared_ptr<MediaObject>(movie, track->media.get()));
}

}  // namespace
thread_local OSErr lastError = noErr;

void SetMoviesError(OSErr err) {
    lastError = err;
}

Movie Register(std::unique_ptr<MovieObject> movie) {
    Registry& r = TheRegistry();
    std::shared_ptr<MovieObject> owner(movie.release(), ReleaseMovie);
    for (auto& track : owner->tracks)
        AddTrackOf(r, owner, track.get());
    r.movies.Add(owner.get(), owner);
    return reinterpret_cast<Movie>(owner.get());
}

std::shared_ptr<MovieObject> FindMovie(Movie movie) {
    return TheRegistry().movies.Find(movie);
}

std::shared_ptr<TrackObject> FindTrack(Track track) {
    return TheRegistry().tracks.Find(track);
}

std::shared_ptr<MediaObject> FindMedia(Media media) {
    return TheRegistry().media.Find(media);
}

Track AddTrack(MovieObject* movie, std::unique_ptr<MediaObject> media) {
    auto track = std::make_unique<TrackObject>();
    track->movie = movie;
    track->media = std::move(media);
    TrackObject* raw = track.get();
    movie->tracks.push_back(std::move(track));
    // A movie not yet registered has its tracks registered with it.
    Registry& r = TheRegistry();
    if (auto owner = r.movies.Find(movie))
        AddTrackOf(r, owner, raw);
    return TrackRef(raw);
}

void Unregister(Movie movie) {
    Registry& r = TheRegistry();
    std::shared_ptr<MovieObject> owned = r.movies.Remove(movie);
    if (!owned)
        return;
    for (auto& track : owned->tracks) {
        r.tracks.Remove(track.get());
        r.media.Remove(track->media.get());
    }
}

}  // namespace vorlane::movies

extern "C" OSErr GetMoviesError(void) {
    return vorlane::movies::lastError;
}
