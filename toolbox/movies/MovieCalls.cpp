// The program's Movie Toolbox calls: movies, tracks, media and their samples.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "diagnostics/Diagnostics.h"
#include "diagnostics/ErrorReasons.h"
#include "diagnostics/Guarded.h"
#include "files/carriers/MacFile.h"
#include "memory/Memory.h"
#include "movies/Demuxer.h"
#include "movies/FileMovie.h"
#include "movies/MovieFiles.h"
#include "movies/MovieInternals.h"
#include "movies/MovieObjects.h"
#include "movies/sys7/Sd2Movie.h"
#include "movies/sys7/SoundDesigner.h"
#include "movies/sys7/Sys7Import.h"
#include "nowplaying/NowPlaying.h"
#include "sound/ChannelLimit.h"
#include "sound/Sound.h"

namespace vorlane::movies {
namespace {

// NewMovieFromFile stores this in resId when the movie was opened straight from the data fork; a
// movie built by importing sound gets 0 instead.
constexpr SInt16 movieInDataForkResID = -1;
constexpr OSType kSoundDesignerType = VL_FOURCC('S', 'd', '2', 'f');
// The most one fetch returns when the caller sets no byte limit.
constexpr uint64_t kUnlimitedRunBytes = 1 << 20;

// A movie for imported sound: its data reference names a new handle that the movie owns.
Movie NewImportMovie() {
    // The handles are attached to the movie only once both exist. On the failure path the movie
    // does not know of them yet, so each is disposed by hand before the movie itself.
    Movie movie = NewMovie(newMovieActive);
    std::shared_ptr<MovieObject> m = FindMovie(movie);
    if (!m)
        return nullptr;
    Handle data = NewHandle(0);
    Handle ref = NewHandle(sizeof(Handle));
    if (!data || !ref) {
        if (data)
            DisposeHandle(data);
        if (ref)
            DisposeHandle(ref);
        DisposeMovie(movie);
        return nullptr;
    }
    // The reference's block holds the value of the data handle, not the sound bytes: *ref is one
    // Handle wide and names data, which starts at zero length.
    std::memcpy(*ref, &data, sizeof data);
    m->defaultDataRef = ref;
    m->defaultDataRefType = HandleDataHandlerSubType;
    m->ownedDataHandle = data;
    return movie;
}

// The most channels of any of the movie's sound tracks, as their descriptions give them.
int MostSoundChannels(const MovieObject& movie) {
    // Stays 0 for a movie without sound tracks, which then passes the caller's channel limit.
    int most = 0;
    for (const auto& track : movie.tracks) {
        const MediaObject& media = *track->media;
        // A description shorter than the struct is skipped, since the copy below would read past
        // its end.
        if (media.mediaType != SoundMediaType ||
            media.description.size() < sizeof(SoundDescription))
            continue;
        SoundDescription d;
        std::memcpy(&d, media.description.data(), sizeof d);
        // The field is a signed 16-bit number. Going through uint16_t makes a stored 0xFFFF count
        // as 65535 rather than -1, which would lose to every other track in max and slip under the
        // channel limit.
        most = std::max(most, int(uint16_t(d.numChannels)));
    }
    return most;
}

}  // namespace
}  // namespace vorlane::movies

using namespace vorlane::movies;
using vorlane::files::MacFileParts;

extern "C" OSErr EnterMovies(void) {
    // FFmpeg's libraries are loaded by the first movie that needs them, not here.
    return Fail(noErr);
}

extern "C" void ExitMovies(void) {
    // Resets the error and nothing else: no movie is disposed here.
    SetMoviesError(noErr);
}

// Tries the readers in a fixed order: Sound Designer II, then the data fork as a movie file, then
// import of System 7 sound, and reports a failure only when none of them applies. The file must
// have been opened with OpenMovieFile, since resRefNum is turned back into a path. On failure
// theMovie stays null and resId is not written.
extern "C" OSErr NewMovieFromFile(Movie* theMovie, SInt16 resRefNum, SInt16* resId,
                                  StringPtr resName, SInt16 newMovieFlags,
                                  Boolean* dataRefWasChanged) {
    return vorlane::diag::Guarded(
        "NewMovieFromFile",
        [&]() -> OSErr {
            (void)newMovieFlags;
            if (!theMovie)
                return Fail(paramErr);
            *theMovie = nullptr;
            if (dataRefWasChanged)
                *dataRefWasChanged = false;
            if (resName)
                resName[0] = 0;
            std::string path;
            if (!MovieFilePath(resRefNum, &path))
                return Fail(rfNumErr);

            MacFileParts parts = vorlane::files::ReadMacFile(path);
            std::unique_ptr<MovieObject> movie;
            std::string why;
            // Starts as a failure so that a file for which no reader is tried, such as one with an
            // empty data fork, still falls through to the sound resources and the error reports
            // below.
            OSErr err = noMovieFound;
            // Sound Designer II (by type or name) and a data fork that is a "snd " resource are
            // asked for first: their bytes are raw PCM, or a header no other format has.
            const bool sd2 = vorlane::movies::sys7::IsSd2File(parts);
            bool soundResourceData = false;
            try {
                if (sd2)
                    err = OpenSd2Movie(parts, &movie, &why);
                // A file whose Finder type says Sound Designer II ends here when it cannot be
                // opened. One matched in another way goes on to the other readers, as the match
                // may have been a coincidence.
                if (err != noErr && sd2 && parts.finderInfo &&
                    parts.finderInfo->fdType == kSoundDesignerType) {
                    vorlane::diag::FileFailed(path,
                                              err == noMovieFound
                                                  ? vorlane::diag::Reason::kCannotDecode
                                                  : vorlane::diag::ReasonForError(
                                                        err, vorlane::diag::Reason::kUnreadable),
                                              why);
                    return Fail(err);
                }
                soundResourceData = err != noErr && DataForkIsSoundResource(parts);
                // OpenFileMovie is left out when the data fork is itself a sound resource, which
                // the import below handles, or when there are no bytes to read.
                if (err != noErr && !soundResourceData && !parts.dataFork.empty())
                    err = OpenFileMovie(parts.dataFork, path, &movie, &why);
            } catch (const std::bad_alloc&) {
                vorlane::diag::FileFailed(path, vorlane::diag::Reason::kOutOfMemory);
                return Fail(memFullErr);
            }
            if (err == noErr) {
                // Sound that no channel can play is refused here, where the file is opened, rather
                // than accepted and then lost on the way to the output.
                if (int channels = MostSoundChannels(*movie);
                    channels > vorlane::sound::kMaxPlayableChannels) {
                    vorlane::diag::FileFailed(
                        path, vorlane::diag::Reason::kTooManyChannels,
                        std::to_string(channels) + "; at most " +
                            std::to_string(vorlane::sound::kMaxPlayableChannels) + " can play");
                    return Fail(badFormat);
                }
                *theMovie = Register(std::move(movie));
                if (resId)
                    *resId = movieInDataForkResID;
                return Fail(noErr);
            }
            // Reached only when no reader opened the file. Sound resources can therefore still
            // rescue a file whose data fork was tried and failed; that failure is then not
            // reported.
            if (soundResourceData || HasSoundResources(parts)) {
                Movie imported = NewImportMovie();
                if (!imported)
                    return Fail(memFullErr);
                // The forks are moved into the import, so parts must not be read after this line.
                // Both ways out of this block return before the checks further down look at
                // parts.dataFork.
                OSErr importErr = ImportSystem7Sound(std::move(parts), imported);
                if (importErr != noErr) {
                    // DisposeMovie ends by setting the movies error to noErr, so Fail(importErr)
                    // has to come after it or the reason would be wiped.
                    DisposeMovie(imported);
                    return Fail(importErr);
                }
                *theMovie = imported;
                if (resId)
                    *resId = 0;
                return Fail(noErr);
            }
            if (parts.dataFork.empty()) {
                // Nothing to open: say what the file holds instead.
                const bool emptyFile = !parts.resourceFork && parts.dataFork.path == path;
                vorlane::diag::FileFailed(path, emptyFile ? vorlane::diag::Reason::kEmptyFile
                                                          : vorlane::diag::Reason::kHoldsNoSound);
                return Fail(err);
            }
            // The reason alone, in plain words; what the reading libraries said is for the
            // verbose output.
            if (!why.empty())
                vorlane::diag::Verbosef("movie", "%s: %s", vorlane::diag::Printable(path).c_str(),
                                        vorlane::diag::Printable(why).c_str());
            vorlane::diag::FileFailed(
                path, vorlane::diag::ReasonForError(err, vorlane::diag::Reason::kUnreadable));
            return Fail(err);
        },
        [](OSErr err) { return Fail(err); });
}

// The flags are ignored; the new movie starts with a default MovieObject. This last function turns
// an error into the call's own return type, here a null movie.
extern "C" Movie NewMovie(SInt32 flags) {
    return vorlane::diag::Guarded(
        "NewMovie",
        [&]() -> Movie {
            (void)flags;
            Movie movie = Register(std::make_unique<MovieObject>());
            SetMoviesError(noErr);
            return movie;
        },
        [](OSErr err) {
            Fail(err);
            return nullptr;
        });
}

extern "C" void DisposeMovie(Movie theMovie) {
    // Looking the movie up first makes a second dispose of the same movie report invalidMovie
    // instead of reaching Unregister.
    if (!FindMovie(theMovie)) {
        Fail(invalidMovie);
        return;
    }
    Unregister(theMovie);
    SetMoviesError(noErr);
}

// The movie keeps its own copy of the reference, so the caller still owns dataRef. For a handle
// reference only the handle's value is copied, not the data it names.
extern "C" OSErr SetMovieDefaultDataRef(Movie theMovie, Handle dataRef, OSType dataRefType) {
    return vorlane::diag::Guarded(
        "SetMovieDefaultDataRef",
        [&]() -> OSErr {
            std::shared_ptr<MovieObject> m = FindMovie(theMovie);
            if (!m)
                return Fail(invalidMovie);
            if (!dataRef || !*dataRef)
                return Fail(paramErr);
            Size size = GetHandleSize(dataRef);
            // GetHandleSize has no error result of its own, so a bad handle shows only in
            // MemError.
            if (MemError() != noErr)
                return Fail(paramErr);
            // A handle reference must be long enough to hold a Handle: where pointers take 8
            // bytes, a 4-byte reference is refused.
            if (dataRefType == HandleDataHandlerSubType && size < Size(sizeof(Handle)))
                return Fail(invalidDataRef);
            Handle copy = NewHandle(size);
            if (!copy) {
                // The error is also kept on the movie, and cleared again by the next copy that
                // succeeds. memFullErr stands in when MemError gives no reason.
                m->defaultDataRefError = MemError() != noErr ? MemError() : OSErr(memFullErr);
                return Fail(m->defaultDataRefError);
            }
            m->defaultDataRefError = noErr;
            std::memcpy(*copy, *dataRef, size_t(size));
            // The old reference goes only after the new copy is filled. A failed allocation thus
            // leaves the movie as it was, and passing in the movie's own reference still copies
            // live bytes.
            if (m->defaultDataRef)
                DisposeHandle(m->defaultDataRef);
            m->defaultDataRef = copy;
            m->defaultDataRefType = dataRefType;
            return Fail(noErr);
        },
        [](OSErr err) { return Fail(err); });
}

extern "C" Track GetMovieIndTrackType(Movie theMovie, SInt32 index, OSType trackType,
                                      SInt32 flags) {
    std::shared_ptr<MovieObject> m = FindMovie(theMovie);
    if (!m) {
        Fail(invalidMovie);
        return nullptr;
    }
    // Without the characteristic flag, or with a characteristic other than the two below, the code
    // is compared with the media type as it stands.
    OSType wanted = trackType;
    if (flags & movieTrackCharacteristic) {
        // Hearing and seeing: the characteristics of sound and of video tracks.
        if (trackType == VL_FOURCC('e', 'a', 'r', 's'))
            wanted = SoundMediaType;
        else if (trackType == VL_FOURCC('e', 'y', 'e', 's'))
            wanted = VideoMediaType;
    }
    // The index counts matching tracks from 1, because seen goes up only after the type matches.
    // With tracks video, sound, sound and index 2 for sound, the video is passed over, the first
    // sound makes seen 1 and the second makes it 2 and is returned. An index of 0 or less matches
    // nothing.
    SInt32 seen = 0;
    for (auto& track : m->tracks) {
        if (track->media->mediaType == wanted && ++seen == index) {
            SetMoviesError(noErr);
            return TrackRef(track.get());
        }
    }
    // Finding no such track is not an error: the result is null with noErr, which is how callers
    // tell it from a bad movie.
    SetMoviesError(noErr);
    return nullptr;
}

extern "C" Media GetTrackMedia(Track theTrack) {
    std::shared_ptr<TrackObject> t = FindTrack(theTrack);
    if (!t) {
        Fail(invalidTrack);
        return nullptr;
    }
    SetMoviesError(noErr);
    return MediaRef(t->media.get());
}

// The result is in units of the media's time scale. A duration of 0 can be real or a failure, so
// only the movies error tells them apart.
extern "C" TimeValue GetMediaDuration(Media theMedia) {
    std::shared_ptr<MediaObject> media = FindMedia(theMedia);
    if (!media) {
        Fail(invalidMedia);
        return 0;
    }
    // TimeValue has 32 bits. At 44100 units a second that is about 13.5 hours; a longer duration
    // is refused rather than cut off.
    if (media->duration > INT32_MAX) {
        Fail(invalidDuration);
        return 0;
    }
    // Asking for the duration also passes it on in seconds: 441000 units at a scale of 44100 give
    // 10.0. A scale of 0 would divide by zero.
    if (media->timeScale > 0)
        vorlane::nowplaying::SetDuration(double(media->duration) / media->timeScale);
    SetMoviesError(noErr);
    return TimeValue(media->duration);
}

extern "C" TimeScale GetMediaTimeScale(Media theMedia) {
    std::shared_ptr<MediaObject> media = FindMedia(theMedia);
    if (!media) {
        Fail(invalidMedia);
        return 0;
    }
    SetMoviesError(noErr);
    return media->timeScale;
}

// Plan chooses a run of samples starting from time and within the limits, Read fetches its bytes,
// and the results are written last. Size and sample count are zeroed first, so a failed call
// leaves them at 0, except when one sample is too large. The data handle and the description may
// already have changed by the time a later step fails.
extern "C" OSErr GetMediaSample(Media theMedia, Handle dataOut, SInt32 maxSizeToGrow, SInt32* size,
                                TimeValue time, TimeValue* sampleTime, TimeValue* durationPerSample,
                                SampleDescriptionHandle sampleDescriptionH,
                                SInt32* sampleDescriptionIndex, SInt32 maxNumberOfSamples,
                                SInt32* numberOfSamples, SInt16* sampleFlags) {
    return vorlane::diag::Guarded(
        "GetMediaSample",
        [&]() -> OSErr {
            if (size)
                *size = 0;
            if (numberOfSamples)
                *numberOfSamples = 0;
            std::shared_ptr<MediaObject> media = FindMedia(theMedia);
            if (!media)
                return Fail(invalidMedia);
            if (maxSizeToGrow < 0 || maxNumberOfSamples < 0)
                return Fail(paramErr);
            // A maxSizeToGrow of 0 means no limit from the caller, and the run is then held to
            // 1048576 bytes.
            uint64_t limit = maxSizeToGrow > 0 ? uint64_t(maxSizeToGrow) : kUnlimitedRunBytes;
            RunPlan plan;
            OSErr err = media->Plan(time, limit, uint32_t(maxNumberOfSamples), &plan);
            // Plan's paramErr has this meaning only if it planned nothing although the sample size
            // is known. With a limit of 4 and samples of 6 bytes, size becomes 6, so the caller
            // can ask again with enough room.
            if (err == paramErr && plan.count == 0 && plan.bytesPerSample > 0 &&
                maxSizeToGrow > 0 && plan.bytesPerSample > uint64_t(maxSizeToGrow)) {
                // One sample alone is larger than the caller allows: say how large it is.
                if (size)
                    *size = SInt32(std::min<uint64_t>(plan.bytesPerSample, INT32_MAX));
                return Fail(paramErr);
            }
            if (err != noErr)
                return Fail(err);
            // The results are 32-bit, so larger values must be turned away before the casts below.
            if (plan.bytes() > uint64_t(INT32_MAX) || plan.startTime > INT32_MAX)
                return Fail(invalidTime);
            Size bytes = Size(plan.bytes());
            // With a null dataOut nothing is read, yet the run's size, time and count are still
            // returned.
            if (dataOut) {
                Size have = GetHandleSize(dataOut);
                if (OSErr memErr = MemError(); memErr != noErr)
                    return Fail(memErr);
                // The handle grows when needed but does not shrink, so its own size may exceed the
                // data. Callers must go by the returned size.
                if (have < bytes) {
                    SetHandleSize(dataOut, bytes);
                    if (OSErr memErr = MemError(); memErr != noErr)
                        return Fail(memErr);
                }
                // The handle is dereferenced only now because resizing can move its block.
                if (OSErr readErr = media->Read(plan, reinterpret_cast<uint8_t*>(*dataOut));
                    readErr != noErr)
                    return Fail(readErr);
            }
            if (sampleDescriptionH) {
                GetMediaSampleDescription(theMedia, 1, sampleDescriptionH);
                // The result of the call above is not used, so its failure is picked up from the
                // movies error.
                if (GetMoviesError() != noErr)
                    return GetMoviesError();
            }
            if (sampleDescriptionIndex)
                *sampleDescriptionIndex = 1;
            if (size)
                *size = bytes;
            if (sampleTime)
                *sampleTime = TimeValue(plan.startTime);
            if (durationPerSample)
                *durationPerSample = TimeValue(plan.durationPerSample);
            if (numberOfSamples)
                *numberOfSamples = SInt32(plan.count);
            if (sampleFlags)
                *sampleFlags = 0;
            return Fail(noErr);
        },
        [](OSErr err) { return Fail(err); });
}
