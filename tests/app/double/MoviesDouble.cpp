// Movie Toolbox and the importer component: movies made of the tracks a test declares, a sound
// media whose samples come from a script, and one sample description.
#include <algorithm>
#include <cstring>

#include "Double.h"

using vldouble::D;
using vldouble::Double;

namespace {

using MovieObj = Double::MovieObj;
using TrackObj = Double::TrackObj;
using MediaObj = Double::MediaObj;

struct ImporterObj : Double::Object {};

std::string Num(long value) {
    return std::to_string(value);
}

// Null, an unknown address and a disposed movie all give nullptr and a violation that names the
// call, so callers only need to stop.
MovieObj* LiveMovie(Movie m, const char* call) {
    MovieObj* movie = D().Find<MovieObj>(m);
    if (movie == nullptr || !movie->alive) {
        D().Violation(std::string(call) + " with " + D().Fmt(m) + ", which is no live movie");
        return nullptr;
    }
    return movie;
}

// Tracks are appended in the order they are declared, after those the movie already has. This
// order decides which track GetMovieIndTrackType finds for an index.
void AddTracks(MovieObj* movie, const std::vector<vldouble::TrackConfig>& tracks) {
    for (const auto& config : tracks) {
        TrackObj* track = D().Make<TrackObj>("track");
        track->type = config.type;
        // A declared track may have no media, which lets a test try a caller against that case.
        if (config.hasMedia) {
            track->media = D().Make<MediaObj>("media");
            track->media->movie = movie;
        }
        movie->tracks.push_back(track);
    }
}

}  // namespace

OSErr EnterMovies(void) {
    if (auto err = D().Enter("EnterMovies", {})) {
        return *err;
    }
    return noErr;
}

void ExitMovies(void) {
    D().Enter("ExitMovies", {});
}

OSErr GetMoviesError(void) {
    Double& d = D();
    d.Enter("GetMoviesError", {});
    // Reading leaves the error set. GetMediaSampleDescription, which returns nothing itself,
    // reports through it.
    d.Result(Num(d.moviesError));
    return d.moviesError;
}

OSErr OpenMovieFile(const FSSpec* fileSpec, SInt16* resRefNum, SInt8 permission) {
    Double& d = D();
    if (auto err = d.Enter("OpenMovieFile",
                           {Double::Spec(fileSpec), Double::Out(resRefNum), Num(permission)})) {
        // On a scripted failure no file counts as open and the caller's reference number stays
        // unwritten, so there is nothing to close.
        return *err;
    }
    *resRefNum = d.nextRefNum++;
    d.movieFiles[*resRefNum] = true;
    d.Result(Num(*resRefNum));
    return noErr;
}

OSErr CloseMovieFile(SInt16 resRefNum) {
    Double& d = D();
    d.Enter("CloseMovieFile", {Num(resRefNum)});
    auto it = d.movieFiles.find(resRefNum);
    // Closed files stay in the map as false, so a second close is caught like the close of a
    // number that was never given out.
    if (it == d.movieFiles.end() || !it->second) {
        d.Violation("CloseMovieFile of a movie file that is not open");
        return paramErr;
    }
    it->second = false;
    return noErr;
}

OSErr NewMovieFromFile(Movie* theMovie, SInt16 resRefNum, SInt16* resId, StringPtr resName,
                       SInt16 newMovieFlags, Boolean* dataRefWasChanged) {
    Double& d = D();
    // The resource ID is logged by value, not just as an output, because the caller also passes a
    // value in through it.
    std::string id = resId ? "&" + Num(*resId) : "nil";
    if (auto err =
            d.Enter("NewMovieFromFile", {Double::Out(theMovie), Num(resRefNum), id, d.Fmt(resName),
                                         Num(newMovieFlags), Double::Out(dataRefWasChanged)})) {
        return *err;
    }
    // Looking up an unknown number adds it as false, so it counts as closed here and in a later
    // CloseMovieFile. After the report the movie is still made, and the test runs on.
    if (!d.movieFiles[resRefNum]) {
        d.Violation("NewMovieFromFile from a movie file that is not open");
    }
    MovieObj* movie = d.Make<MovieObj>("movie");
    AddTracks(movie, d.config.movieTracks);
    *theMovie = reinterpret_cast<Movie>(movie);
    // The caller may pass null when it does not care about this flag.
    if (dataRefWasChanged) {
        *dataRefWasChanged = false;
    }
    d.Result(movie->name);
    return noErr;
}

Movie NewMovie(SInt32 flags) {
    Double& d = D();
    if (d.Enter("NewMovie", {Num(flags)})) {
        return nullptr;
    }
    // The movie starts without tracks and without a data handle of its own choosing:
    // SetMovieDefaultDataRef must name one before MovieImportFile can add tracks.
    MovieObj* movie = d.Make<MovieObj>("movie");
    d.Result(movie->name);
    return reinterpret_cast<Movie>(movie);
}

void DisposeMovie(Movie theMovie) {
    Double& d = D();
    d.Enter("DisposeMovie", {d.Fmt(theMovie)});
    MovieObj* movie = d.Find<MovieObj>(theMovie);
    if (movie == nullptr) {
        d.Violation("DisposeMovie of " + d.Fmt(theMovie) + ", which is no movie");
        return;
    }
    if (!movie->alive) {
        d.Violation(movie->name + " disposed twice");
        return;
    }
    // A movie must be disposed before the handle that holds its data. Releasing the handle first
    // is reported here, but the movie is still disposed.
    if (movie->dataHandle) {
        Double::HandleBlock* data = d.FindHandle(movie->dataHandle);
        if (data == nullptr || !data->alive) {
            d.Violation(movie->name + " disposed after the handle it reads from");
        }
    }
    movie->alive = false;
    // Tracks and media end with their movie. The objects stay known but not alive, so
    // GetTrackMedia and LiveMedia report a later use of them.
    for (TrackObj* track : movie->tracks) {
        track->alive = false;
        if (track->media) {
            track->media->alive = false;
        }
    }
}

OSErr SetMovieDefaultDataRef(Movie theMovie, Handle dataRef, OSType dataRefType) {
    Double& d = D();
    // The reference is shown with the handle it names: "h2=>h1".
    std::string ref = d.Fmt(dataRef);
    // A data reference is a handle whose contents are another handle, the one with the data. It is
    // read only if the outer block is live and exactly the size of a handle; otherwise this stays
    // null. It is read before Enter because the log shows both.
    Handle named = nullptr;
    Double::HandleBlock* refBlock = d.FindHandle(dataRef);
    if (refBlock && refBlock->alive && refBlock->size == static_cast<Size>(sizeof(Handle))) {
        std::memcpy(&named, refBlock->data.get(), sizeof named);
        ref += "=>" + d.Fmt(named);
    }
    if (auto err =
            d.Enter("SetMovieDefaultDataRef", {d.Fmt(theMovie), ref, Double::Code(dataRefType)})) {
        return *err;
    }
    if (MovieObj* movie = LiveMovie(theMovie, "SetMovieDefaultDataRef")) {
        // The movie remembers the data handle and not the reference around it. The caller may
        // dispose of the reference after this call, but must keep the data handle until the movie
        // is disposed.
        movie->dataHandle = named;
    }
    return noErr;
}

Track GetMovieIndTrackType(Movie theMovie, SInt32 index, OSType trackType, SInt32 flags) {
    Double& d = D();
    if (d.Enter("GetMovieIndTrackType",
                {d.Fmt(theMovie), Num(index), Double::Code(trackType), Num(flags)})) {
        return nullptr;
    }
    MovieObj* movie = LiveMovie(theMovie, "GetMovieIndTrackType");
    if (movie == nullptr) {
        return nullptr;
    }
    // The index counts from 1 and only over tracks of the wanted type. With the tracks video,
    // sound, sound, index 2 for sound gives the third track. The type is tested first so that
    // other tracks do not raise the count.
    SInt32 seen = 0;
    for (TrackObj* track : movie->tracks) {
        if (track->type == trackType && ++seen == index) {
            d.Result(track->name);
            return reinterpret_cast<Track>(track);
        }
    }
    d.Result("nil");
    return nullptr;
}

Media GetTrackMedia(Track theTrack) {
    Double& d = D();
    if (d.Enter("GetTrackMedia", {d.Fmt(theTrack)})) {
        return nullptr;
    }
    TrackObj* track = d.Find<TrackObj>(theTrack);
    if (track == nullptr || !track->alive) {
        d.Violation("GetTrackMedia of no live track");
        return nullptr;
    }
    // A track without media gives null and no violation, as this is a state a test can declare.
    d.Result(d.Fmt(track->media));
    return reinterpret_cast<Media>(track->media);
}

namespace {

// Catches media whose movie has been disposed, since DisposeMovie ends them together.
MediaObj* LiveMedia(Media m, const char* call) {
    MediaObj* media = D().Find<MediaObj>(m);
    if (media == nullptr || !media->alive) {
        D().Violation(std::string(call) + " with " + D().Fmt(m) + ", which is no live media");
        return nullptr;
    }
    return media;
}

}  // namespace

TimeValue GetMediaDuration(Media theMedia) {
    Double& d = D();
    d.Enter("GetMediaDuration", {d.Fmt(theMedia)});
    // A bad media is reported, but the declared duration is returned all the same.
    LiveMedia(theMedia, "GetMediaDuration");
    d.Result(Num(d.config.mediaDuration));
    return d.config.mediaDuration;
}

TimeScale GetMediaTimeScale(Media theMedia) {
    Double& d = D();
    d.Enter("GetMediaTimeScale", {d.Fmt(theMedia)});
    // The sample rate is a 16.16 fixed-point number, so the shift drops the fraction: 22050 Hz is
    // stored as 1445068800 and gives 22050. One unit of media time is therefore one sample.
    return static_cast<TimeScale>(d.config.description.sampleRate >> 16);
}

void GetMediaSampleDescription(Media theMedia, SInt32 index, SampleDescriptionHandle descH) {
    Double& d = D();
    if (auto err =
            d.Enter("GetMediaSampleDescription", {d.Fmt(theMedia), Num(index), d.Fmt(descH)})) {
        // The function has no return value, so each path leaves its outcome in moviesError.
        // Success sets noErr, which clears an earlier error.
        d.moviesError = *err;
        return;
    }
    if (descH == nullptr) {
        d.moviesError = nilHandleErr;
        return;
    }
    // The media is checked first, so a bad one leaves the handle at its old size. The resize fails
    // if the handle is dead, or is locked and too small.
    if (LiveMedia(theMedia, "GetMediaSampleDescription") == nullptr ||
        !d.ResizeHandle(descH, sizeof(SoundDescription))) {
        d.moviesError = paramErr;
        return;
    }
    SoundDescription desc = d.config.description;
    // The size field is filled in here, so it is right whatever the test put into its description.
    desc.descSize = sizeof desc;
    // The handle is dereferenced only now, because the resize may have moved its data.
    std::memcpy(*descH, &desc, sizeof desc);
    d.moviesError = noErr;
}

OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension, OSType idType) {
    Double& d = D();
    if (auto err = d.Enter(
            "GetSoundDescriptionExtension",
            {d.Fmt(desc), *extension ? "&" + d.Fmt(*extension) : "&nil", Double::Code(idType)})) {
        return *err;
    }
    // There is an extension only if the test declares one, and only under this type. Any other
    // request gives paramErr and leaves the caller's handle alone.
    if (!d.config.waveExtension || idType != siDecompressionParams) {
        return paramErr;
    }
    const std::vector<UInt8>& bytes = *d.config.waveExtension;
    Size size = static_cast<Size>(bytes.size());
    // The test chooses between two behaviours. In the first the old handle is released and a new
    // one stored, so the caller must go on with the value in *extension and not with a copy taken
    // before. In the second the handle is resized in place, so it must not be null.
    if (d.config.extensionReplacesHandle) {
        d.ReleaseHandle(*extension);
        *extension = d.AllocHandle(size);
    } else if (*extension == nullptr) {
        return nilHandleErr;
    } else if (!d.ResizeHandle(*extension, size)) {
        return memFullErr;
    }
    // Both branches leave a live handle of exactly this size, so the bytes fit.
    std::memcpy(**extension, bytes.data(), bytes.size());
    d.Result(d.Fmt(*extension));
    return noErr;
}

OSErr GetMediaSample(Media theMedia, Handle dataOut, SInt32 maxSizeToGrow, SInt32* size,
                     TimeValue time, TimeValue* sampleTime, TimeValue* durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, SInt32* sampleDescriptionIndex,
                     SInt32 maxNumberOfSamples, SInt32* numberOfSamples, SInt16* sampleFlags) {
    Double& d = D();
    if (auto err =
            d.Enter("GetMediaSample",
                    {d.Fmt(theMedia), d.Fmt(dataOut), Num(maxSizeToGrow), Double::Out(size),
                     Num(time), Double::Out(sampleTime), Double::Out(durationPerSample),
                     d.Fmt(sampleDescriptionH), d.Fmt(sampleDescriptionIndex),
                     Num(maxNumberOfSamples), Double::Out(numberOfSamples), d.Fmt(sampleFlags)})) {
        return *err;
    }
    if (LiveMedia(theMedia, "GetMediaSample") == nullptr) {
        return invalidMedia;
    }
    // The handle must be locked for the call. An unlocked one is reported, and the read goes on.
    if (!d.IsLocked(dataOut)) {
        d.Violation("GetMediaSample into " + d.Fmt(dataOut) + ", which is not locked");
    }
    vldouble::SampleRun run;
    // Scripted runs come first, one for each call that gets this far, whatever time was asked for.
    // Only when they are used up are runs worked out from the duration.
    if (!d.config.sampleRuns.empty()) {
        run = d.config.sampleRuns.front();
        d.config.sampleRuns.pop_front();
    } else {
        // At least 1, so that the division below cannot be by zero.
        SInt32 bytesPer = std::max<SInt32>(d.config.autoBytesPerSample, 1);
        // A run ends at the end of the media or at the byte limit, whichever comes first. With
        // duration 1000, time 900, 4 bytes a sample and a limit of 4096, it is min(100, 1024) =
        // 100 samples, or 400 bytes. At time 1000 nothing is left, which is reported as
        // invalidTime.
        SInt32 samples = std::min<SInt32>(d.config.mediaDuration - time, maxSizeToGrow / bytesPer);
        if (time < 0 || samples <= 0) {
            d.Violation("GetMediaSample at " + Num(time) + ", outside the media");
            return invalidTime;
        }
        run = {noErr, samples * bytesPer, time, 1, samples};
    }
    *size = run.bytes;
    // The size is written before this test, so a failing run still tells how many bytes it has.
    // The other outputs stay untouched.
    if (run.err != noErr) {
        d.Result("error " + Num(run.err) + ", " + Num(run.bytes) + " bytes");
        return run.err;
    }
    if (run.bytes > maxSizeToGrow) {
        d.Violation("scripted run larger than the byte limit");
    }
    Double::HandleBlock* block = d.FindHandle(dataOut);
    // The handle grows if it is too small but never shrinks here, so the caller must go by the
    // returned size. As a locked handle cannot grow, it has to be large enough before the call.
    if (block && block->size < run.bytes && !d.ResizeHandle(dataOut, run.bytes)) {
        return memLockedErr;
    }
    if (block) {
        // The data pointer is fetched after the resize, which may have replaced it. Bytes beyond
        // the run keep what they held.
        std::memset(block->data.get(), 0x5A, static_cast<size_t>(run.bytes));
    }
    *sampleTime = run.time;
    *durationPerSample = run.durationPerSample;
    *numberOfSamples = run.samples;
    d.Result(Num(run.bytes) + " bytes at " + Num(run.time) + ", " + Num(run.samples) + " x " +
             Num(run.durationPerSample));
    return noErr;
}

OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci) {
    Double& d = D();
    if (auto err = d.Enter(
            "OpenADefaultComponent",
            {Double::Code(componentType), Double::Code(componentSubType), Double::Out(ci)})) {
        *ci = nullptr;
        // Both failures also set the instance to null, so a caller that tests only the instance
        // sees them.
        return *err;
    }
    if (!d.config.importerAvailable) {
        *ci = nullptr;
        d.Result("none");
        return cantFindHandler;
    }
    ImporterObj* importer = d.Make<ImporterObj>("importer");
    *ci = reinterpret_cast<ComponentInstance>(importer);
    d.Result(importer->name);
    return noErr;
}

OSErr CloseComponent(ComponentInstance aComponentInstance) {
    Double& d = D();
    d.Enter("CloseComponent", {d.Fmt(aComponentInstance)});
    ImporterObj* importer = d.Find<ImporterObj>(aComponentInstance);
    // Closing clears the alive flag but does not forget the object, so a second close is reported
    // here.
    if (importer == nullptr || !importer->alive) {
        d.Violation("CloseComponent of no open component");
        return paramErr;
    }
    importer->alive = false;
    return noErr;
}

ComponentResult MovieImportFile(MovieImportComponent ci, const FSSpec* theFile, Movie theMovie,
                                Track targetTrack, Track* usedTrack, TimeValue atTime,
                                TimeValue* addedDuration, SInt32 inFlags, SInt32* outFlags) {
    Double& d = D();
    if (auto err = d.Enter("MovieImportFile",
                           {d.Fmt(ci), Double::Spec(theFile), d.Fmt(theMovie), d.Fmt(targetTrack),
                            Double::Out(usedTrack), Num(atTime), Double::Out(addedDuration),
                            Num(inFlags), Double::Out(outFlags)})) {
        return *err;
    }
    ImporterObj* importer = d.Find<ImporterObj>(ci);
    MovieObj* movie = LiveMovie(theMovie, "MovieImportFile");
    // Enter has already logged the call. For a dead movie LiveMovie has reported too, so the log
    // then shows two violations.
    if (importer == nullptr || !importer->alive || movie == nullptr) {
        d.Violation("MovieImportFile without an open importer and a live movie");
        return badComponentInstance;
    }
    // The sample data goes where the movie's default data reference points.
    if (movie->dataHandle == nullptr || !d.ResizeHandle(movie->dataHandle, 1024)) {
        // Reached if SetMovieDefaultDataRef has named no handle, if that handle has been released,
        // or if it is locked and smaller than 1024 bytes. No tracks are added then.
        d.Violation("import into a movie without a live default data handle");
        return dataNoDataRef;
    }
    AddTracks(movie, d.config.importedTracks);
    // The new tracks were appended, so the last one imported is at the back of the list. A caller
    // that passes null does not get it.
    if (usedTrack) {
        *usedTrack =
            movie->tracks.empty() ? nullptr : reinterpret_cast<Track>(movie->tracks.back());
    }
    *addedDuration = d.config.mediaDuration;
    *outFlags = 0;
    return noErr;
}
