// The objects behind the Movie Toolbox's opaque references, and the table of live ones that
// every call checks a reference against before it touches it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "movies/Movies.h"

namespace vorlane::movies {

class ForkReader;

// The result that the next GetMoviesError reports.
void SetMoviesError(OSErr err);
inline OSErr Fail(OSErr err) {
    SetMoviesError(err);
    return err;
}

// A run planned by a media: count consecutive samples of one size and one duration.
struct RunPlan {
    uint64_t firstSample = 0;
    uint32_t count = 0;
    uint32_t bytesPerSample = 0;
    int64_t startTime = 0;
    int64_t durationPerSample = 0;
    uint64_t bytes() const { return uint64_t(count) * bytesPerSample; }
};

class MediaObject {
  public:
    virtual ~MediaObject() = default;

    OSType mediaType = 0;
    TimeScale timeScale = 0;
    int64_t duration = 0;              // in timeScale units
    std::vector<uint8_t> description;  // a SoundDescription and its atoms; empty for video

    // The run that begins with the sample holding time, within byteLimit bytes and
    // sampleLimit samples (0: no limit). invalidTime past the end; paramErr (plan->bytesPerSample
    // set) when one sample alone is larger than byteLimit.
    virtual OSErr Plan(int64_t time, uint64_t byteLimit, uint32_t sampleLimit,
                       RunPlan* plan) const = 0;
    // Copies a planned run's bytes to dst (plan.bytes() of room).
    virtual OSErr Read(const RunPlan& plan, uint8_t* dst) const = 0;
};

struct TrackObject {
    struct MovieObject* movie = nullptr;
    std::unique_ptr<MediaObject> media;
};

struct MovieObject {
    std::vector<std::unique_ptr<TrackObject>> tracks;
    std::shared_ptr<ForkReader> source;  // the file the media read from, if any
    Handle defaultDataRef = nullptr;     // the movie's own copy of its default data reference
    OSType defaultDataRefType = 0;
    OSErr defaultDataRefError = noErr;  // why the last reference given could not be kept
    Handle ownedDataHandle = nullptr;   // a data handle the movie made itself and disposes
};

// Registration of live objects. The Find calls return nullptr for anything not live, and
// otherwise a share of the movie that owns the object, so that a movie disposed by another
// thread meanwhile lives until the finder lets go.
Movie Register(std::unique_ptr<MovieObject> movie);
std::shared_ptr<MovieObject> FindMovie(Movie movie);
std::shared_ptr<TrackObject> FindTrack(Track track);
std::shared_ptr<MediaObject> FindMedia(Media media);
Track AddTrack(MovieObject* movie, std::unique_ptr<MediaObject> media);
void Unregister(Movie movie);  // the movie and everything it owns go with its last share

inline Track TrackRef(TrackObject* t) {
    return reinterpret_cast<Track>(t);
}
inline Media MediaRef(MediaObject* m) {
    return reinterpret_cast<Media>(m);
}

}  // namespace vorlane::movies
