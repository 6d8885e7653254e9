// The Movie Toolbox's own interface to its importers (not part of the program's API).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/carriers/MacFile.h"
#include "movies/Movies.h"

namespace vorlane::movies {

// A sound media whose sample data lives in a handle: imported sounds. The media reads through
// the handle on every fetch, since an unlocked handle's block may move.
struct HandleSoundMedia {
    Handle data = nullptr;               // the handle the movie's default data reference names
    uint32_t offset = 0;                 // where this sound's bytes begin in the handle
    uint32_t length = 0;                 // bytes of sample data
    SoundDescription description{};      // dataFormat, numChannels, sampleSize, compressionID, rate
    uint32_t bytesPerPacket = 0;         // one frame for PCM; one compressed packet otherwise
    uint32_t framesPerPacket = 1;        // 1 for PCM; e.g. 64 for "ima4", 6 for "MAC3"
    TimeScale timeScale = 0;             // the integer part of the sample rate
    std::vector<uint8_t> waveExtension;  // the description's "wave" extension, may be empty
};

// Adds a sound track reading from a handle; nullptr (GetMoviesError set) on failure.
Track AddHandleSoundTrack(Movie movie, const HandleSoundMedia& media);

// The handle named by the movie's default "hndl" data reference, or nullptr.
Handle DefaultDataHandle(Movie movie);

}  // namespace vorlane::movies
