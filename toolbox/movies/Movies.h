// Movie Toolbox: movies, tracks, media and sample descriptions, and the Component Manager
// calls that open a movie importer.
//
// A movie opened from a file is what libavformat reads; each audio stream is a sound track
// ("soun"), each video stream a video track ("vide"), in file order. A media's time scale is
// its sample rate. Uncompressed media count one frame as one sample, compressed media one
// packet.
#pragma once

#include "core/MacTypes.h"
#include "files/Files.h"

VL_EXTERN_C_BEGIN

typedef struct MovieType** Movie;
typedef struct TrackType** Track;
typedef struct MediaType** Media;
typedef SInt32 TimeValue;
typedef SInt32 TimeScale;
typedef SInt32 ComponentResult;
typedef struct ComponentInstanceRecord* ComponentInstance;
typedef ComponentInstance MovieImportComponent;
typedef Handle SampleDescriptionHandle;

enum {
    badComponentInstance = -2147450879,  // 0x80008001 as a ComponentResult
    invalidComponentID = -3000,
    componentNotCaptured = -3001,
};

enum {
    newMovieActive = 1 << 0,
    newMovieDontResolveDataRefs = 1 << 1,
    newMovieDontAskUnresolvedDataRefs = 1 << 2,
};

enum {
    movieTrackMediaType = 1 << 0,
    movieTrackCharacteristic = 1 << 1,
    movieTrackEnabledOnly = 1 << 2,
};

#define SoundMediaType VL_FOURCC('s', 'o', 'u', 'n')
#define VideoMediaType VL_FOURCC('v', 'i', 'd', 'e')
#define MovieImportType VL_FOURCC('e', 'a', 't', ' ')
#define HandleDataHandlerSubType VL_FOURCC('h', 'n', 'd', 'l')
#define kQTFileTypeSystemSevenSound VL_FOURCC('s', 'f', 'i', 'l')
#define kQTFileTypeMovie VL_FOURCC('M', 'o', 'o', 'V')

#pragma pack(push, 2)
typedef struct SoundDescription {
    SInt32 descSize;    // bytes of the description, extensions included
    OSType dataFormat;  // "twos", "sowt", "ima4", ".mp3", "mp4a", ...
    SInt32 resvd1;
    SInt16 resvd2;
    SInt16 dataRefIndex;
    SInt16 version;
    SInt16 revlevel;
    SInt32 vendor;
    SInt16 numChannels;
    SInt16 sampleSize;     // bits per decoded sample
    SInt16 compressionID;  // 0 none, -1 fixed-rate compressed, -2 variable rate
    SInt16 packetSize;
    UnsignedFixed sampleRate;
} SoundDescription;
typedef SoundDescription* SoundDescriptionPtr;
typedef SoundDescriptionPtr* SoundDescriptionHandle;
#pragma pack(pop)

OSErr EnterMovies(void);
void ExitMovies(void);
// The result of the last Movie Toolbox call.
OSErr GetMoviesError(void);

OSErr OpenMovieFile(const FSSpec* fileSpec, SInt16* resRefNum, SInt8 permission);
OSErr CloseMovieFile(SInt16 resRefNum);
OSErr NewMovieFromFile(Movie* theMovie, SInt16 resRefNum, SInt16* resId, StringPtr resName,
                       SInt16 newMovieFlags, Boolean* dataRefWasChanged);
Movie NewMovie(SInt32 flags);
void DisposeMovie(Movie theMovie);
OSErr SetMovieDefaultDataRef(Movie theMovie, Handle dataRef, OSType dataRefType);

// Tracks by index (1-based) among those of a media type (flags movieTrackMediaType).
Track GetMovieIndTrackType(Movie theMovie, SInt32 index, OSType trackType, SInt32 flags);
Media GetTrackMedia(Track theTrack);

TimeValue GetMediaDuration(Media theMedia);
TimeScale GetMediaTimeScale(Media theMedia);
// Fills descH (resized to fit) with the index-th (1-based) sample description.
void GetMediaSampleDescription(Media theMedia, SInt32 index, SampleDescriptionHandle descH);
// Puts the bytes of the description's extension of type idType into the handle *extension
// names, resized to exactly their size (a new handle when *extension is nil). An extension
// the description lacks: paramErr, *extension left as it was.
OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension, OSType idType);

// Reads a run of samples starting with the one that holds time: consecutive whole samples of
// one size and one duration, as many as fit in maxSizeToGrow bytes (0: up to 1 MiB) and
// maxNumberOfSamples (when it is not 0). dataOut is resized to the run's size unless it
// already holds that much; the bytes go to its start. *sampleTime is the first sample's start,
// which may lie before time. Errors: invalidTime outside the media; paramErr when one sample
// alone is larger than maxSizeToGrow (then *size is that sample's size, else 0).
OSErr GetMediaSample(Media theMedia, Handle dataOut, SInt32 maxSizeToGrow, SInt32* size,
                     TimeValue time, TimeValue* sampleTime, TimeValue* durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, SInt32* sampleDescriptionIndex,
                     SInt32 maxNumberOfSamples, SInt32* numberOfSamples, SInt16* sampleFlags);

// Component Manager: the default component of a type and subtype ("eat ", "sfil").
OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci);
OSErr CloseComponent(ComponentInstance aComponentInstance);
ComponentResult MovieImportFile(MovieImportComponent ci, const FSSpec* theFile, Movie theMovie,
                                Track targetTrack, Track* usedTrack, TimeValue atTime,
                                TimeValue* addedDuration, SInt32 inFlags, SInt32* outFlags);

VL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(SoundDescription) == 36);
#endif
