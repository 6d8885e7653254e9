// The table of live movies, tracks and media. References the program holds are checked here,
// so a stale or made-up reference gets an error instead of a wild read.
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "memory/Memory.h"
#include "movies/ForkReader.h"
#include "movies/MovieObjects.h"

namespace vorlane::movies {
namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<const void*, std::unique_ptr<MovieObject>> movies;
    std::unordered_set<const void*> tracks;
    std::unordered_set<const void*> media;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives every static destructor
    return *registry;
}

}  // namespace
thread_local OSErr lastError = noErr;
namespace {}  // namespace

void SetMoviesError(OSErr err) {
    lastError = err;
}

Movie Register(std::unique_ptr<MovieObject> movie) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    MovieObject* raw = movie.get();
    for (auto& track : raw->tracks) {
        r.tracks.insert(track.get());
        r.media.insert(track->media.get());
    }
    r.movies.emplace(raw, std::move(movie));
    return reinterpret_cast<Movie>(raw);
}

MovieObject* FindMovie(Movie movie) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    auto it = r.movies.find(movie);
    return it == r.movies.end() ? nullptr : it->second.get();
}

TrackObject* FindTrack(Track track) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    return r.tracks.count(track) ? reinterpret_cast<TrackObject*>(track) : nullptr;
}

MediaObject* FindMedia(Media media) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    return r.media.count(media) ? reinterpret_cast<MediaObject*>(media) : nullptr;
}

Track AddTrack(MovieObject* movie, std::unique_ptr<MediaObject> media) {
    auto track = std::make_unique<TrackObject>();
    track->movie = movie;
    track->media = std::move(media);
    TrackObject* raw = track.get();
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    if (r.movies.count(movie)) {
        r.tracks.insert(raw);
        r.media.insert(raw->media.get());
    }
    movie->tracks.push_back(std::move(track));
    return TrackRef(raw);
}

void Unregister(Movie movie) {
    std::unique_ptr<MovieObject> owned;
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.lock);
        auto it = r.movies.find(movie);
        if (it == r.movies.end())
            return;
        owned = std::move(it->second);
        r.movies.erase(it);
        for (auto& track : owned->tracks) {
            r.tracks.erase(track.get());
            r.media.erase(track->media.get());
        }
    }
    owned->tracks.clear();  // media may read through the data handle: release them first
    if (owned->defaultDataRef)
        DisposeHandle(owned->defaultDataRef);
    if (owned->ownedDataHandle)
        DisposeHandle(owned->ownedDataHandle);
}

}  // namespace vorlane::movies

extern "C" OSErr GetMoviesError(void) {
    return vorlane::movies::lastError;
}
